// The page's JSON worker (and each of its helpers): unpacks and parses large
// answers (their gzip pieces handed over from the page) off the page's main
// thread and sends back the value, or an array answer's elements part by
// part, or the error text (see jsonWork.ts). Work is done one message at a
// time, in the order the messages came.
import { JsonWork, type ParseRequest, type PieceRequest } from './jsonWork';

console.log('Loading module: jsonParser.worker.ts');

const scope = self as unknown as {
  onmessage: ((m: MessageEvent<ParseRequest | PieceRequest>) => void) | null;
  postMessage(message: unknown, transfer?: Transferable[]): void;
};

const work = new JsonWork((message, transfer) => scope.postMessage(message, transfer ?? []));
let queue: Promise<void> = Promise.resolve();
scope.onmessage = (m) => {
  queue = queue.then(() => work.handle(m.data));
};
scope.postMessage('ready');
