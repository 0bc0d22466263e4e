// A page as the native shell sets it up, for the tests of large answers: the
// shell's channel, a bridge module loaded afresh (the JSON worker starts once
// per page) and talking through that channel, fetch answering the one-time
// addresses of an answer's gzip pieces, and a stand-in for the JSON worker.
import { vi } from 'vitest';
import channelSource from '../shell/channel.js?raw';
import { parseGzipPieces, unpackPieceParts } from '../shell/storedAnswer';
import type { BridgeChannel } from '../bridge';

export type NativeChannel = BridgeChannel & {
  __replyStored(id: number, urls: string[], size: number, arrays?: boolean): void;
};

/** The shell's channel installed on `target`; `posted` holds what the page sent. */
export function installChannel(target: object): { channel: NativeChannel; posted: { id: number; cmd: string }[] } {
  const posted: { id: number; cmd: string }[] = [];
  const installer = new Function(`${channelSource}\nreturn installOrvaneChannel;`)();
  const channel = installer(target, { native: true, label: 'main', post: (t: string) => posted.push(JSON.parse(t)) }) as NativeChannel;
  return { channel, posted };
}

export async function gzip(bytes: Uint8Array<ArrayBuffer>): Promise<ArrayBuffer> {
  return new Response(new Response(bytes).body!.pipeThrough(new CompressionStream('gzip'))).arrayBuffer();
}

export interface PieceServer {
  /** What each address answers, once: a missing one answers 404. */
  bodies: Record<string, ArrayBuffer | string>;
  /** The addresses fetched, in the order their answers went out. */
  fetched: string[];
  /** Addresses whose answer waits until its release in `held` is called. */
  hold: Set<string>;
  held: Map<string, () => void>;
}

/** Stubs fetch with the shell's one-time addresses. */
export function servePieces(): PieceServer {
  const server: PieceServer = { bodies: {}, fetched: [], hold: new Set(), held: new Map() };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      if (server.hold.has(url)) await new Promise<void>((r) => server.held.set(url, r));
      server.fetched.push(url);
      const body = server.bodies[url];
      delete server.bodies[url];
      return body === undefined ? new Response('Not found', { status: 404 }) : new Response(body, { status: 200 });
    }),
  );
  return server;
}

export interface WorkerRecord {
  /** The address of every worker started. */
  started: string[];
  /** Every message posted: a whole answer's pieces, or one piece (`index`)
   *  of an array answer; `transferred` when its pieces went as transfers. */
  messages: { job: number; index?: number; transferred: boolean }[];
}

/** Stands in for the page's worker: the worker's own unpacking (a piece's
 *  parts one message each), one message at a time on later turns; or a
 *  worker that cannot start. */
export function stubWorker(mode: 'works' | 'fails-to-start'): WorkerRecord {
  const record: WorkerRecord = { started: [], messages: [] };
  class FakeWorker {
    onmessage: ((m: { data: unknown }) => void) | null = null;
    onerror: ((e: { message: string }) => void) | null = null;
    queue: Promise<void> = Promise.resolve();
    constructor(url: URL | string) {
      record.started.push(String(url));
      setTimeout(() => {
        if (mode === 'fails-to-start') this.onerror?.({ message: 'refused by policy' });
        else this.onmessage?.({ data: 'ready' });
      }, 0);
    }
    postMessage(m: { job: number; index?: number; piece?: ArrayBuffer; pieces?: ArrayBuffer[]; size?: number }, transfer: ArrayBuffer[]) {
      const sent = m.piece ? [m.piece] : m.pieces ?? [];
      record.messages.push({ job: m.job, index: m.index, transferred: sent.length > 0 && sent.every((p) => transfer.includes(p)) });
      this.queue = this.queue.then(async () => {
        if (m.piece) {
          try {
            const { bytes, parts } = await unpackPieceParts(m.piece);
            parts.forEach(({ compact, text }, part) =>
              this.onmessage?.({ data: { job: m.job, index: m.index, part, parts: parts.length, ok: true, bytes, compact, text } }),
            );
          } catch (e) {
            this.onmessage?.({ data: { job: m.job, index: m.index, ok: false, error: String(e) } });
          }
          return;
        }
        parseGzipPieces(m.pieces!, m.size!).then(
          (value) => this.onmessage?.({ data: { job: m.job, ok: true, value } }),
          (error) => this.onmessage?.({ data: { job: m.job, ok: false, error: String(error) } }),
        );
      });
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  return record;
}

/** The bridge module loaded afresh. */
export async function freshBridge() {
  vi.resetModules();
  return import('../bridge');
}

/**
 * A native page: its channel (on a target of its own), a fresh bridge whose
 * commands go through the channel and which resolves the channel's large
 * answers, the worker stand-in and the piece server.
 */
export async function nativePage(mode: 'works' | 'fails-to-start') {
  const { channel, posted } = installChannel({});
  const bridge = await freshBridge();
  const worker = stubWorker(mode);
  const server = servePieces();
  bridge.setBridge({ ...bridge.channelTransport, invoke: (cmd, args) => channel.invoke(cmd, args ?? {}) });
  channel.resolveStored = bridge.resolveStoredReply;
  return { channel, posted, bridge, worker, server };
}
