// The page's JSON worker: unpacks and parses large answers (their gzip
// pieces handed over from the page) off the page's main thread and sends
// back the value or the error text.
import { parseGzipPieces } from './storedAnswer';

console.log('Loading module: jsonParser.worker.ts');

interface ParseRequest {
  job: number;
  pieces: ArrayBuffer[];
  size: number;
}

const scope = self as unknown as {
  onmessage: ((m: MessageEvent<ParseRequest>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = async (m) => {
  const { job, pieces, size } = m.data;
  try {
    scope.postMessage({ job, ok: true, value: await parseGzipPieces(pieces, size) });
  } catch (e) {
    scope.postMessage({ job, ok: false, error: String(e) });
  }
};
scope.postMessage('ready');
