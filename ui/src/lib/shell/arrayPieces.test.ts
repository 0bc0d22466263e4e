import { afterEach, describe, expect, it, vi } from 'vitest';
import channelSource from './channel.js?raw';
import { parseGzipPieces, unpackPiece } from './storedAnswer';
import type { BridgeChannel } from '../bridge';

// An array answer (a search's groups) comes as pieces that are JSON arrays of
// whole elements, cut by the back end between two elements: the bridge hands
// each piece to the JSON worker as soon as it is fetched (or takes it in on
// the page when no worker can start) and joins the elements in order.

type NativeChannel = BridgeChannel & {
  __replyStored(id: number, urls: string[], size: number, arrays?: boolean): void;
};

function install(target: object): { channel: NativeChannel; posted: { id: number; cmd: string }[] } {
  const posted: { id: number; cmd: string }[] = [];
  const installer = new Function(`${channelSource}\nreturn installOrvaneChannel;`)();
  const channel = installer(target, { native: true, label: 'main', post: (t: string) => posted.push(JSON.parse(t)) }) as NativeChannel;
  return { channel, posted };
}

async function gzip(bytes: Uint8Array): Promise<ArrayBuffer> {
  return new Response(new Response(bytes).body!.pipeThrough(new CompressionStream('gzip'))).arrayBuffer();
}

const row = (id: number) => ({ id, path: '/Volumes/Library/Doors', filename: `Door ${id} ü.wav`, algorithm: ['Keep'], why: 'a,b],[c' });

/** `groups` as the back end cuts them: each piece the groups `cuts` delimits,
 *  written as an array; the announced size is that of the whole answer. */
const bodies: Record<string, ArrayBuffer | string> = {};
const fetched: string[] = [];
async function serve(groups: unknown[][], cuts: number[], name: string) {
  const whole = JSON.stringify(groups);
  const urls: string[] = [];
  const bounds = [0, ...cuts, groups.length];
  for (let i = 0; i + 1 < bounds.length; i++) {
    const url = `orvane://app/__reply/${name}${i}`;
    urls.push(url);
    bodies[url] = await gzip(new TextEncoder().encode(JSON.stringify(groups.slice(bounds[i], bounds[i + 1]))));
  }
  return { urls, size: new TextEncoder().encode(whole).length };
}

/** Fetches answer once each; `hold` keeps a piece back until released. */
const held = new Map<string, () => void>();
function stubFetch(hold: string[] = []) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
      if (hold.includes(url)) await new Promise<void>((r) => held.set(url, r));
      fetched.push(url);
      const body = bodies[url];
      delete bodies[url];
      return body === undefined ? new Response('Not found', { status: 404 }) : new Response(body, { status: 200 });
    }),
  );
}

/** Stands in for the page's worker: the worker's own unpacking, one message
 *  at a time on later turns. */
function stubWorker(mode: 'works' | 'fails-to-start') {
  const messages: { job: number; index?: number; transferred: boolean }[] = [];
  class FakeWorker {
    onmessage: ((m: { data: unknown }) => void) | null = null;
    onerror: ((e: { message: string }) => void) | null = null;
    queue: Promise<void> = Promise.resolve();
    constructor() {
      setTimeout(() => {
        if (mode === 'fails-to-start') this.onerror?.({ message: 'refused by policy' });
        else this.onmessage?.({ data: 'ready' });
      }, 0);
    }
    postMessage(m: { job: number; index?: number; piece?: ArrayBuffer; pieces?: ArrayBuffer[]; size?: number }, transfer: ArrayBuffer[]) {
      messages.push({ job: m.job, index: m.index, transferred: m.piece !== undefined && transfer.includes(m.piece) });
      this.queue = this.queue.then(async () => {
        if (m.piece) {
          try {
            const { bytes, text } = await unpackPiece(m.piece);
            this.onmessage?.({ data: { job: m.job, index: m.index, ok: true, bytes, text } });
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
  return messages;
}

async function freshBridge() {
  vi.resetModules();
  return import('../bridge');
}

afterEach(() => {
  vi.unstubAllGlobals();
  for (const k of Object.keys(bodies)) delete bodies[k];
  fetched.length = 0;
  held.clear();
});

const modes = [
  ['in the JSON worker', 'works' as const],
  ['on the page when the worker cannot start', 'fails-to-start' as const],
];

describe('array answers in array pieces', () => {
  it.each(modes)('resolve invoke with the whole answer, taken in %s piece by piece', async (_name, mode) => {
    const { channel, posted } = install({});
    const bridge = await freshBridge();
    const messages = stubWorker(mode);
    stubFetch();
    // One record in a group of its own, empty groups, large groups.
    const groups = [[row(1)], [], [row(2), row(3)], [row(4)], Array.from({ length: 50 }, (_, i) => row(10 + i)), [row(99)]];
    const served = await serve(groups, [1, 2, 4, 5], 'a');
    bridge.setBridge({ ...bridge.channelTransport, invoke: (cmd, args) => channel.invoke(cmd, args ?? {}) });
    channel.resolveStored = bridge.resolveStoredReply;

    const call = bridge.invoke('search', { enabled: {} });
    channel.__replyStored(posted[0].id, served.urls, served.size, true);
    await expect(call).resolves.toEqual(groups);
    expect([...fetched].sort()).toEqual([...served.urls].sort());
    if (mode === 'works') {
      expect(messages.map((m) => m.index)).toEqual([0, 1, 2, 3, 4]);
      expect(messages.every((m) => m.transferred)).toBe(true);
    } else {
      expect(messages).toEqual([]);
    }
  });

  it.each(modes)('reject with the text of what went wrong, %s', async (_name, mode) => {
    const bridge = await freshBridge();
    stubWorker(mode);
    stubFetch();
    const groups = [[row(1)], [row(2)], [row(3)]];
    const cases: [string, () => Promise<{ urls: string[]; size: number }>, string][] = [
      ['a missing piece', async () => {
        const s = await serve(groups, [1, 2], `m${mode}`);
        delete bodies[s.urls[1]];
        return s;
      }, 'Orvane hit an internal error: the answer could not be fetched (404)'],
      ['a piece that is not gzip', async () => {
        const s = await serve(groups, [1, 2], `g${mode}`);
        bodies[s.urls[2]] = '[1]';
        return s;
      }, 'Orvane hit an internal error: the answer could not be unpacked'],
      ['a piece that is not JSON', async () => {
        const s = await serve(groups, [1, 2], `j${mode}`);
        bodies[s.urls[1]] = await gzip(new TextEncoder().encode('[{"id": 2'));
        return s;
      }, 'Orvane hit an internal error: the answer was not valid JSON'],
      ['a piece that is no array', async () => {
        const s = await serve(groups, [1, 2], `o${mode}`);
        bodies[s.urls[1]] = await gzip(new TextEncoder().encode('{"id": 2}'));
        return s;
      }, 'Orvane hit an internal error: the answer was not valid JSON'],
      ['a size other than announced', async () => {
        const s = await serve(groups, [1, 2], `s${mode}`);
        return { urls: s.urls, size: s.size + 1 };
      }, 'Orvane hit an internal error: the answer could not be unpacked'],
      ['no pieces at all', async () => ({ urls: [], size: 2 }), 'Orvane hit an internal error: the answer could not be unpacked'],
    ];
    for (const [name, make, error] of cases) {
      const { urls, size } = await make();
      await expect(bridge.resolveStoredReply(urls, size, true), `${mode}: ${name}`).rejects.toBe(error);
    }
    // After a failure the next hand-over still works.
    const s = await serve(groups, [1], `ok${mode}`);
    await expect(bridge.resolveStoredReply(s.urls, s.size, true)).resolves.toEqual(groups);
  });

  it('stop fetching when a hand-over failed part of the way', async () => {
    const bridge = await freshBridge();
    stubWorker('works');
    const groups = Array.from({ length: 12 }, (_, i) => [row(i)]);
    const s = await serve(groups, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], 'stop');
    delete bodies[s.urls[0]];
    stubFetch();
    await expect(bridge.resolveStoredReply(s.urls, s.size, true)).rejects.toBe(
      'Orvane hit an internal error: the answer could not be fetched (404)',
    );
    // Four fetches run side by side; none starts after the failure.
    expect(fetched.length).toBeLessThanOrEqual(4);
  });

  it.each(modes)('of a search started while an earlier answer still arrives each settle with their own, %s', async (_name, mode) => {
    const { channel, posted } = install({});
    const bridge = await freshBridge();
    stubWorker(mode);
    const first = Array.from({ length: 6 }, (_, i) => [row(i)]);
    const second = [[row(100), row(101)], [row(102)]];
    const a = await serve(first, [2, 4], 'first');
    const b = await serve(second, [1], 'second');
    // The first answer's last piece arrives only after the second answer is in.
    stubFetch([a.urls[2]]);
    bridge.setBridge({ ...bridge.channelTransport, invoke: (cmd, args) => channel.invoke(cmd, args ?? {}) });
    channel.resolveStored = bridge.resolveStoredReply;

    const one = bridge.invoke('search', {});
    const two = bridge.invoke('search', {});
    channel.__replyStored(posted[0].id, a.urls, a.size, true);
    channel.__replyStored(posted[1].id, b.urls, b.size, true);
    await expect(two).resolves.toEqual(second);
    await vi.waitFor(() => expect(held.has(a.urls[2])).toBe(true));
    held.get(a.urls[2])!();
    await expect(one).resolves.toEqual(first);
  });

  it('are still taken whole when the shell sends them in plain pieces', async () => {
    const { channel, posted } = install({});
    const bridge = await freshBridge();
    stubWorker('works');
    stubFetch();
    for (const groups of [[], [[row(1)]]]) {
      const text = new TextEncoder().encode(JSON.stringify(groups));
      const url = `orvane://app/__reply/plain${groups.length}`;
      bodies[url] = await gzip(text);
      bridge.setBridge({ ...bridge.channelTransport, invoke: (cmd, args) => channel.invoke(cmd, args ?? {}) });
      channel.resolveStored = bridge.resolveStoredReply;
      const call = bridge.invoke('search', {});
      channel.__replyStored(posted.at(-1)!.id, [url], text.length);
      await expect(call).resolves.toEqual(groups);
    }
  });
});
