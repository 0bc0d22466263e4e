// The main window's side of the assistant's requests: listens for
// "mcp-request", runs the handler of the request's kind and answers with
// `mcp_reply`, one answer per request, whatever happens.
import { invoke, listen, type Unlisten } from '../bridge';
import { requestHandlers, type RequestHandler } from './handlers/index';
import { unwatchResultsVersion, watchResultsVersion } from './resultsVersion';
console.log('Loading module: requests.ts');

export interface AssistantRequest {
  id: number;
  kind: string;
  payload?: unknown;
}

export interface Reply {
  id: number;
  result: unknown;
  error: string | null;
}

/** The text an assistant sees for a failure: a thrown text as it is, an error's message alone. */
export function failureText(e: unknown): string {
  if (typeof e === 'string') return e;
  if (e instanceof Error) return e.message;
  return String(e);
}

/** Runs one request and builds its answer; never throws. */
export async function answerRequest(
  request: AssistantRequest,
  handlers: Record<string, RequestHandler> = requestHandlers,
): Promise<Reply> {
  const id = request?.id;
  const kind = String(request?.kind ?? '');
  const handler = Object.prototype.hasOwnProperty.call(handlers, kind) ? handlers[kind] : undefined;
  if (!handler) return { id, result: null, error: `Error: Unknown request: ${kind}` };
  const payload = request.payload ?? {};
  try {
    const result = await handler(payload as Record<string, unknown>);
    return { id, result: result === undefined ? null : result, error: null };
  } catch (e) {
    return { id, result: null, error: failureText(e) };
  }
}

let stop: Unlisten | null = null;

/** Starts answering (replacing a listener of an earlier start), then tells the back end the page listens. */
export async function startAnsweringAssistant(): Promise<void> {
  if (stop) {
    stop();
    stop = null;
  }
  watchResultsVersion();
  stop = await listen<AssistantRequest>('mcp-request', (request) => {
    void answerRequest(request).then((reply) =>
      invoke('mcp_reply', { id: reply.id, result: reply.result, error: reply.error }).catch((e) =>
        console.error('Could not answer the assistant:', e),
      ),
    );
  });
  await invoke('mcp_window_ready');
}

export function stopAnsweringAssistant(): void {
  if (stop) stop();
  stop = null;
  unwatchResultsVersion();
}
