// The page's JSON worker: parses the text of large answers (handed over as
// UTF-8 bytes) off the page's main thread and sends back the value.
console.log('Loading module: jsonParser.worker.ts');

interface ParseRequest {
  job: number;
  bytes: ArrayBuffer;
}

const scope = self as unknown as {
  onmessage: ((m: MessageEvent<ParseRequest>) => void) | null;
  postMessage(message: unknown): void;
};

scope.onmessage = (m) => {
  const { job, bytes } = m.data;
  let value: unknown;
  try {
    value = JSON.parse(new TextDecoder().decode(bytes));
  } catch {
    scope.postMessage({ job, ok: false });
    return;
  }
  scope.postMessage({ job, ok: true, value });
};
scope.postMessage('ready');
