// Large answers as the page receives them: the back end keeps the JSON text
// as gzip pieces under one-time addresses; here the pieces are unpacked,
// joined in order into the text of the announced size and parsed. Runs in the
// page's JSON worker, or on the page where no worker can start.
console.log('Loading module: storedAnswer.ts');

export const notJson = 'Orvane hit an internal error: the answer was not valid JSON';
export const notUnpacked = 'Orvane hit an internal error: the answer could not be unpacked';

async function gunzip(piece: ArrayBuffer): Promise<Uint8Array> {
  const stream = new Response(piece).body!.pipeThrough(new DecompressionStream('gzip'));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

/** The value of an answer given as its gzip pieces; rejects with the error text. */
export async function parseGzipPieces(pieces: ArrayBuffer[], size: number): Promise<unknown> {
  let text = '';
  try {
    const parts = await Promise.all(pieces.map(gunzip));
    const decoder = new TextDecoder('utf-8', { fatal: false });
    let total = 0;
    for (const part of parts) {
      total += part.length;
      text += decoder.decode(part, { stream: true });
    }
    text += decoder.decode();
    if (total !== size) throw new Error(`${total} bytes instead of ${size}`);
  } catch {
    throw notUnpacked;
  }
  try {
    return JSON.parse(text);
  } catch {
    throw notJson;
  }
}
