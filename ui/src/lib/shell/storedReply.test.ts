import { afterEach, describe, expect, it, vi } from 'vitest';
import channelSource from './channel.js?raw';
import { parseGzipPieces } from './storedAnswer';
import type { BridgeChannel } from '../bridge';

// Large answers: the shell settles the call with `__replyStored`, the one-time
// addresses of the answer's gzip pieces and the size of its text; the bridge
// fetches the pieces and the JSON worker (or the page, when no worker can
// start) unpacks, joins and parses them. Each test loads the bridge afresh,
// since the worker is started once per page.

type NativeChannel = BridgeChannel & {
  __replyStored(id: number, urls: string[], size: number): void;
};

const answer = [[{ id: 1, path: '/Volumes/Library/Door', filename: 'Door ü.wav', algorithm: ['Keep'] }], [{ id: 2, why: 'a\u2028b €' }]];

function install(target: object): { channel: NativeChannel; posted: { id: number; cmd: string }[] } {
  const posted: { id: number; cmd: string }[] = [];
  const installer = new Function(`${channelSource}\nreturn installOrvaneChannel;`)();
  const channel = installer(target, { native: true, label: 'main', post: (t: string) => posted.push(JSON.parse(t)) }) as NativeChannel;
  return { channel, posted };
}

async function gzip(bytes: Uint8Array): Promise<ArrayBuffer> {
  return new Response(new Response(bytes).body!.pipeThrough(new CompressionStream('gzip'))).arrayBuffer();
}

/** The answer's text in gzip pieces cut every `every` bytes (through
 *  characters of several bytes too), served once each as the shell does. */
async function serve(text: string, every: number, name = 'a') {
  const bytes = new TextEncoder().encode(text);
  const bodies: Record<string, ArrayBuffer | string> = {};
  const urls: string[] = [];
  for (let at = 0, i = 0; at < bytes.length; at += every, i++) {
    const url = `orvane://app/__reply/${name}${i}`;
    urls.push(url);
    bodies[url] = await gzip(bytes.slice(at, at + every));
  }
  const fetched: string[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      fetched.push(url);
      const body = bodies[url];
      delete bodies[url];
      return body === undefined ? new Response('Not found', { status: 404 }) : new Response(body, { status: 200 });
    }),
  );
  return { urls, size: bytes.length, fetched, bodies };
}

/** Stands in for the page's worker: runs the worker's unpacking on a later turn. */
function stubWorker(mode: 'works' | 'fails-to-start') {
  const made: { url: string; transferred: boolean }[] = [];
  class FakeWorker {
    onmessage: ((m: { data: unknown }) => void) | null = null;
    onerror: ((e: { message: string }) => void) | null = null;
    constructor(url: URL | string) {
      made.push({ url: String(url), transferred: false });
      setTimeout(() => {
        if (mode === 'fails-to-start') this.onerror?.({ message: 'refused by policy' });
        else this.onmessage?.({ data: 'ready' });
      }, 0);
    }
    postMessage(message: { job: number; pieces: ArrayBuffer[]; size: number }, transfer: ArrayBuffer[]) {
      made.at(-1)!.transferred = message.pieces.every((p) => transfer.includes(p));
      parseGzipPieces(message.pieces, message.size).then(
        (value) => this.onmessage?.({ data: { job: message.job, ok: true, value } }),
        (error) => this.onmessage?.({ data: { job: message.job, ok: false, error: String(error) } }),
      );
    }
  }
  vi.stubGlobal('Worker', FakeWorker);
  return made;
}

async function freshBridge() {
  vi.resetModules();
  return import('../bridge');
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('large answers through the bridge', () => {
  it.each([
    ['in the JSON worker', 'works' as const],
    ['on the page when the worker cannot start', 'fails-to-start' as const],
  ])('resolve invoke with the same value, unpacked %s, each piece fetched once', async (_name, mode) => {
    const { channel, posted } = install({});
    const bridge = await freshBridge();
    const made = stubWorker(mode);
    const served = await serve(JSON.stringify(answer), 7);
    expect(served.urls.length).toBeGreaterThan(10);
    bridge.setBridge({ ...bridge.channelTransport, invoke: (cmd, args) => channel.invoke(cmd, args ?? {}) });
    channel.resolveStored = bridge.resolveStoredReply;

    const call = bridge.invoke('search', { enabled: {} });
    channel.__replyStored(posted[0].id, served.urls, served.size);
    await expect(call).resolves.toEqual(answer);
    expect([...served.fetched].sort()).toEqual([...served.urls].sort());
    expect(made).toHaveLength(1);
    expect(made[0].url).toContain('jsonParser.worker');
    if (mode === 'works') expect(made[0].transferred).toBe(true);

    // A second fetch of the same addresses fails, and says so.
    await expect(bridge.resolveStoredReply(served.urls, served.size)).rejects.toBe(
      'Orvane hit an internal error: the answer could not be fetched (404)',
    );
  });

  it('reject the call with the error text of what went wrong', async () => {
    for (const mode of ['works', 'fails-to-start'] as const) {
      const bridge = await freshBridge();
      stubWorker(mode);
      const cases: [string, () => Promise<{ urls: string[]; size: number }>, string][] = [
        ['broken JSON', () => serve('[[{"id": 1,', 4, mode), 'Orvane hit an internal error: the answer was not valid JSON'],
        ['a missing piece', async () => {
          const s = await serve(JSON.stringify(answer), 50, mode);
          delete s.bodies[s.urls[1]];
          return s;
        }, 'Orvane hit an internal error: the answer could not be fetched (404)'],
        ['a piece that is not gzip', async () => {
          const s = await serve(JSON.stringify(answer), 50, mode);
          s.bodies[s.urls[0]] = '[1]';
          return s;
        }, 'Orvane hit an internal error: the answer could not be unpacked'],
        ['a size other than announced', async () => {
          const s = await serve(JSON.stringify(answer), 50, mode);
          return { urls: s.urls, size: s.size + 1 };
        }, 'Orvane hit an internal error: the answer could not be unpacked'],
      ];
      for (const [name, make, error] of cases) {
        const { urls, size } = await make();
        await expect(bridge.resolveStoredReply(urls, size), `${mode}: ${name}`).rejects.toBe(error);
      }
    }
  });

  it('are handed to the resolver the bridge installs on the native channel', async () => {
    const { channel } = install(window);
    const bridge = await freshBridge();
    expect(channel.resolveStored).toBe(bridge.resolveStoredReply);
  });
});

describe('large answers on a channel without the bridge', () => {
  it('reject the call, and stray replies are ignored', async () => {
    const { channel, posted } = install({});
    const call = channel.invoke('search', {});
    channel.__replyStored(999, ['orvane://app/__reply/x'], 10);
    channel.__replyStored(posted[0].id, ['orvane://app/__reply/x'], 10);
    await expect(call).rejects.toBe('Orvane hit an internal error: this page cannot receive large answers');
  });
});
