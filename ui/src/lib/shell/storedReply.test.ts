import { afterEach, describe, expect, it, vi } from 'vitest';
import channelSource from './channel.js?raw';
import type { BridgeChannel } from '../bridge';

// Large answers: the shell settles the call with `__replyStored` and a
// one-time address; the bridge fetches it and parses it in the JSON worker
// (or on the page when no worker can start). Each test loads the bridge
// afresh, since the worker is started once per page.

type NativeChannel = BridgeChannel & {
  __reply(id: number, ok: boolean, value: unknown): void;
  __replyStored(id: number, url: string, size: number): void;
};

const answer = [[{ id: 1, path: '/Volumes/Library/Door', filename: 'Door ü.wav', algorithm: ['Keep'] }], [{ id: 2, why: 'a\u2028b' }]];

function install(target: object): { channel: NativeChannel; posted: { id: number; cmd: string }[] } {
  const posted: { id: number; cmd: string }[] = [];
  const installer = new Function(`${channelSource}\nreturn installOrvaneChannel;`)();
  const channel = installer(target, { native: true, label: 'main', post: (t: string) => posted.push(JSON.parse(t)) }) as NativeChannel;
  return { channel, posted };
}

/** A fetch that serves each address once, as the shell does. */
function oneTimeServer(bodies: Record<string, string>) {
  const fetched: string[] = [];
  const fetchStub = vi.fn(async (url: string) => {
    fetched.push(url);
    const body = bodies[url];
    delete bodies[url];
    return body === undefined ? new Response('Not found', { status: 404 }) : new Response(body, { status: 200 });
  });
  vi.stubGlobal('fetch', fetchStub);
  return fetched;
}

/** Stands in for the page's worker: runs the worker module's handler on a later turn. */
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
    postMessage(message: { job: number; bytes: ArrayBuffer }, transfer: ArrayBuffer[]) {
      made.at(-1)!.transferred = transfer.includes(message.bytes);
      const text = new TextDecoder().decode(message.bytes);
      setTimeout(() => {
        try {
          this.onmessage?.({ data: { job: message.job, ok: true, value: JSON.parse(text) } });
        } catch {
          this.onmessage?.({ data: { job: message.job, ok: false } });
        }
      }, 0);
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
  ])('resolve invoke with the same value, parsed %s, fetched once', async (_name, mode) => {
    const target = {};
    const { channel, posted } = install(target);
    const bridge = await freshBridge();
    const made = stubWorker(mode);
    const url = 'orvane://app/__reply/0123456789abcdef0123456789abcdef';
    const fetched = oneTimeServer({ [url]: JSON.stringify(answer) });
    bridge.setBridge({ ...bridge.channelTransport, invoke: (cmd, args) => channel.invoke(cmd, args ?? {}) });
    channel.resolveStored = bridge.resolveStoredReply;

    const call = bridge.invoke('search', { enabled: {} });
    channel.__replyStored(posted[0].id, url, 123);
    await expect(call).resolves.toEqual(answer);
    expect(fetched).toEqual([url]);
    expect(made).toHaveLength(1);
    expect(made[0].url).toContain('jsonParser.worker');
    if (mode === 'works') expect(made[0].transferred).toBe(true);

    // A second fetch of the same address fails, and says so.
    await expect(bridge.resolveStoredReply(url)).rejects.toBe('Orvane hit an internal error: the answer could not be fetched (404)');
  });

  it.each([
    ['broken JSON', '[[{"id": 1,', 'Orvane hit an internal error: the answer was not valid JSON'],
    ['a failed fetch', undefined, 'Orvane hit an internal error: the answer could not be fetched (404)'],
  ])('reject the call with the error text for %s', async (_name, body, error) => {
    for (const mode of ['works', 'fails-to-start'] as const) {
      const bridge = await freshBridge();
      stubWorker(mode);
      const url = `orvane://app/__reply/${mode}`;
      oneTimeServer(body === undefined ? {} : { [url]: body });
      await expect(bridge.resolveStoredReply(url)).rejects.toBe(error);
    }
  });

  it('are handed to the resolver the bridge installs on the native channel', async () => {
    const { channel } = install(window);
    const bridge = await freshBridge();
    expect(channel.resolveStored).toBe(bridge.resolveStoredReply);
  });
});

describe('large answers on the plain channel', () => {
  it('are fetched and parsed by its own fallback, and stray replies are ignored', async () => {
    const target = {};
    const { channel, posted } = install(target);
    const url = 'orvane://app/__reply/plain';
    oneTimeServer({ [url]: JSON.stringify(answer) });
    const call = channel.invoke('search', {});
    channel.__replyStored(999, url, 10);
    channel.__replyStored(posted[0].id, url, 10);
    await expect(call).resolves.toEqual(answer);

    const again = channel.invoke('search', {});
    channel.__replyStored(posted[1].id, url, 10);
    await expect(again).rejects.toBe('Orvane hit an internal error: the answer could not be fetched (404)');

    const broken = channel.invoke('search', {});
    oneTimeServer({ [url]: '{' });
    channel.__replyStored(posted[2].id, url, 1);
    await expect(broken).rejects.toBe('Orvane hit an internal error: the answer was not valid JSON');
  });
});
