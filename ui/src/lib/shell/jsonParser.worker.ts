// The page's JSON worker: unpacks and parses large answers (their gzip
// pieces handed over from the page) off the page's main thread and sends
// back the value or the error text. The pieces of an array answer come one
// message each, in order, and each goes back unpacked, as text, as soon as
// it is: the page parses each piece's text itself (a piece's text is copied
// over in one go, where its parsed value would be rebuilt object by object),
// while the next is being unpacked here. A piece's text goes back in parts,
// arrays of whole elements, one message each, so the page parses one part a
// turn. Work is done one message at a time, in the order the messages came.
import { parseGzipPieces, unpackPieceParts } from './storedAnswer';

console.log('Loading module: jsonParser.worker.ts');

interface ParseRequest {
  job: number;
  pieces: ArrayBuffer[];
  size: number;
}

/** One piece of an array answer. */
interface PieceRequest {
  job: number;
  index: number;
  piece: ArrayBuffer;
}

const scope = self as unknown as {
  onmessage: ((m: MessageEvent<ParseRequest | PieceRequest>) => void) | null;
  postMessage(message: unknown): void;
};

async function handle(data: ParseRequest | PieceRequest): Promise<void> {
  if ('piece' in data) {
    const { job, index, piece } = data;
    try {
      const { bytes, texts } = await unpackPieceParts(piece);
      texts.forEach((text, part) => scope.postMessage({ job, index, part, parts: texts.length, ok: true, bytes, text }));
    } catch (e) {
      scope.postMessage({ job, index, ok: false, error: String(e) });
    }
    return;
  }
  const { job, pieces, size } = data;
  try {
    scope.postMessage({ job, ok: true, value: await parseGzipPieces(pieces, size) });
  } catch (e) {
    scope.postMessage({ job, ok: false, error: String(e) });
  }
}

let queue: Promise<void> = Promise.resolve();
scope.onmessage = (m) => {
  queue = queue.then(() => handle(m.data));
};
scope.postMessage('ready');
