// Large answers as the page receives them: the back end keeps the JSON text
// as gzip pieces under one-time addresses; here the pieces are unpacked,
// joined in order into the text of the announced size and parsed. An array
// answer comes in pieces that are arrays themselves, each parsed on its own.
// Runs in the page's JSON worker, or on the page where no worker can start.
console.log('Loading module: storedAnswer.ts');

export const notJson = 'Orvane hit an internal error: the answer was not valid JSON';
export const notUnpacked = 'Orvane hit an internal error: the answer could not be unpacked';

export async function gunzip(piece: ArrayBuffer): Promise<Uint8Array> {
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

/** One piece of an array answer unpacked: its size in bytes and its text;
 *  rejects with the error text. */
export async function unpackPiece(piece: ArrayBuffer): Promise<{ bytes: number; text: string }> {
  try {
    const unpacked = await gunzip(piece);
    return { bytes: unpacked.length, text: new TextDecoder('utf-8', { fatal: false }).decode(unpacked) };
  } catch {
    throw notUnpacked;
  }
}

/** The elements of one piece of an array answer; throws the error text. */
export function parseArrayText(text: string): unknown[] {
  let elements: unknown;
  try {
    elements = JSON.parse(text);
  } catch {
    throw notJson;
  }
  if (!Array.isArray(elements)) throw notJson;
  return elements;
}

/** One piece of an array answer: its unpacked size in bytes and the
 *  elements it holds; rejects with the error text. */
export async function parseArrayPiece(piece: ArrayBuffer): Promise<{ bytes: number; elements: unknown[] }> {
  const { bytes, text } = await unpackPiece(piece);
  return { bytes, elements: parseArrayText(text) };
}

/** The size the pieces of an array answer unpack to together: the answer's
 *  text and, for each cut between two pieces, a closing and an opening
 *  bracket in place of the comma. */
export function arrayPiecesSize(size: number, pieces: number): number {
  return size + Math.max(pieces - 1, 0);
}
