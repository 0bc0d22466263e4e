import { afterEach, describe, expect, it, vi } from 'vitest';
import { gzip, installChannel, nativePage, type PieceServer } from '../test-support/nativePage';
import { writeCompactPiece } from '../test-support/compactWriter';
import { ElementDecoder } from './compactElements';
import { JsonWork, type PieceRequest } from './jsonWork';
import { notUnpacked, readCompactPiece } from './storedAnswer';

// The helpers start only in the window's own page.
installChannel(window);

// An array answer shared out between several JSON workers, each writing its
// pieces' elements in the compact form or reading pieces the back end wrote
// in it: the page takes the parts in in the answer's order whatever order
// they come back in, and ends with what JSON.parse gives for the whole
// answer.

const row = (id: number) => ({
  id,
  path: `/Volumes/Library/Folder ${id % 3}`,
  filename: `Take ${id} "a,b],[c".wav`,
  algorithm: id % 2 ? ['Keep'] : ['Basic'],
  duration: '0:01.500',
  ...(id % 4 === 0 ? { why: `Same file name as record ${id - 1}`, matches: { [id - 1]: 93.5 } } : {}),
});

async function serve(server: PieceServer, groups: unknown[][], cuts: number[], name: string) {
  const whole = JSON.stringify(groups);
  const urls: string[] = [];
  const bounds = [0, ...cuts, groups.length];
  for (let i = 0; i + 1 < bounds.length; i++) {
    const url = `orvane://app/__reply/${name}${i}`;
    urls.push(url);
    server.bodies[url] = await gzip(new TextEncoder().encode(JSON.stringify(groups.slice(bounds[i], bounds[i + 1]))));
  }
  return { urls, size: new TextEncoder().encode(whole).length };
}

/** JSON workers doing the real work, each message moved as a worker's
 *  message is; the first answers slowest, so later pieces come back first.
 *  Workers numbered in `refused` cannot start, those in `crashing` fail on
 *  their first piece. Gives what each worker was handed. */
function compactWorkers(cores = 6, refused: number[] = [], crashing: number[] = []) {
  const lanes: { pieces: number[]; work: JsonWork }[] = [];
  class CompactWorker {
    onmessage: ((m: { data: unknown }) => void) | null = null;
    onerror: ((e: { message: string }) => void) | null = null;
    private queue: Promise<void> = Promise.resolve();
    private lane: { pieces: number[]; work: JsonWork };
    private delay: number;
    private crash: boolean;
    constructor() {
      this.delay = lanes.length === 0 ? 30 : 1;
      this.crash = crashing.includes(lanes.length);
      const refuse = refused.includes(lanes.length);
      this.lane = {
        pieces: [],
        work: new JsonWork((message, t) => {
          const back = structuredClone(message, { transfer: (t ?? []) as ArrayBuffer[] });
          setTimeout(() => this.onmessage?.({ data: back }), this.delay);
        }),
      };
      lanes.push(this.lane);
      setTimeout(() => (refuse ? this.onerror?.({ message: 'refused' }) : this.onmessage?.({ data: 'ready' })), 0);
    }
    postMessage(m: unknown, transfer: ArrayBuffer[] = []) {
      const moved = structuredClone(m, { transfer }) as PieceRequest;
      if (moved.index !== undefined) this.lane.pieces.push(moved.index);
      if (this.crash) {
        setTimeout(() => this.onerror?.({ message: 'crashed' }), 1);
        return;
      }
      this.queue = this.queue.then(() => this.lane.work.handle(moved));
    }
  }
  vi.stubGlobal('Worker', CompactWorker);
  vi.stubGlobal('navigator', { ...navigator, hardwareConcurrency: cores });
  return lanes;
}

/** A page whose JSON worker has its helpers, started as the main window does. */
async function pageWithHelpers(cores = 6, refused: number[] = [], crashing: number[] = []) {
  const page = await nativePage('works');
  const lanes = compactWorkers(cores, refused, crashing);
  page.bridge.startJsonHelpers();
  // One helper beside the JSON worker on four cores or more, none below.
  await vi.waitFor(() => expect(lanes.length).toBe(cores >= 4 ? 1 : 0));
  await new Promise((r) => setTimeout(r, 5));
  return { ...page, lanes };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('array answers parsed by several workers', () => {
  it('resolve with the whole answer in order, though later pieces come back first', async () => {
    const { channel, posted, bridge, server, lanes } = await pageWithHelpers();
    const groups = [[row(1)], [], [row(2), row(3)], [row(4)], Array.from({ length: 50 }, (_, i) => row(10 + i)), [row(99)], [row(100), row(4)]];
    const served = await serve(server, groups, [1, 2, 3, 4, 5, 6], 'c');

    const call = bridge.invoke('search', {});
    channel.__replyStored(posted[0].id, served.urls, served.size, true);
    const value = await call;
    expect(value).toEqual(JSON.parse(JSON.stringify(groups)));
    expect(JSON.stringify(value)).toBe(JSON.stringify(groups));
    // The JSON worker (started last) and its helper, one piece each in
    // turn; nothing kept once it is all in.
    expect(lanes.map((l) => l.pieces)).toEqual([[1, 3, 5], [0, 2, 4, 6]]);
    expect(lanes.map((l) => l.work.answersKept)).toEqual([0, 0]);
  });

  it('resolve with the whole answer where the cores are few: the worker unpacks, the page parses', async () => {
    const { bridge, server, lanes } = await pageWithHelpers(2);
    const groups = Array.from({ length: 12 }, (_, i) => [row(i), row(i + 1)]);
    const s = await serve(server, groups, [3, 6, 9], 'few');
    await expect(bridge.resolveStoredReply(s.urls, s.size, true)).resolves.toEqual(groups);
    expect(lanes.map((l) => l.pieces)).toEqual([[0, 1, 2, 3]]);
  });

  it('resolve with the whole answer when the helper cannot start: the worker unpacks, the page parses', async () => {
    const { bridge, server, lanes } = await pageWithHelpers(6, [0]);
    const groups = Array.from({ length: 12 }, (_, i) => [row(i), row(i + 1)]);
    const s = await serve(server, groups, [3, 6, 9], 'alone');
    await expect(bridge.resolveStoredReply(s.urls, s.size, true)).resolves.toEqual(groups);
    expect(lanes.map((l) => l.pieces)).toEqual([[], [0, 1, 2, 3]]);
  });

  it('reject when a helper fails part of the way, and the next answer still arrives', async () => {
    const { bridge, server, lanes } = await pageWithHelpers(6, [], [0]);
    const groups = Array.from({ length: 12 }, (_, i) => [row(i), row(i + 1)]);
    const s = await serve(server, groups, [1, 2, 3, 4, 5, 6, 7], 'crash');
    await expect(bridge.resolveStoredReply(s.urls, s.size, true)).rejects.toBe('Orvane hit an internal error: the answer was not valid JSON');
    const handedToFailed = lanes[0].pieces.length;
    expect(handedToFailed).toBeGreaterThan(0);
    // The failed helper is given no more.
    const t = await serve(server, groups, [4, 8], 'next');
    await expect(bridge.resolveStoredReply(t.urls, t.size, true)).resolves.toEqual(groups);
    expect(lanes[0].pieces.length).toBe(handedToFailed);
    expect(lanes[1].pieces.length).toBeGreaterThan(0);
  });

  it('reject with the text of what went wrong', async () => {
    const { bridge, server } = await pageWithHelpers();
    const groups = [[row(1)], [row(2)], [row(3)], [row(4)], [row(5)]];
    const cases: [string, (s: { urls: string[]; size: number }) => Promise<{ urls: string[]; size: number }>, string][] = [
      ['a piece that is not JSON', async (s) => {
        server.bodies[s.urls[2]] = await gzip(new TextEncoder().encode('[{"id": 2'));
        return s;
      }, 'Orvane hit an internal error: the answer was not valid JSON'],
      ['a piece that is no array', async (s) => {
        server.bodies[s.urls[3]] = await gzip(new TextEncoder().encode('{"id": 2}'));
        return s;
      }, 'Orvane hit an internal error: the answer was not valid JSON'],
      ['a piece cut short', async (s) => {
        server.bodies[s.urls[1]] = (server.bodies[s.urls[1]] as ArrayBuffer).slice(0, 20);
        return s;
      }, 'Orvane hit an internal error: the answer could not be unpacked'],
      ['a size other than announced', async (s) => ({ urls: s.urls, size: s.size - 1 }), 'Orvane hit an internal error: the answer could not be unpacked'],
    ];
    let n = 0;
    for (const [name, spoil, error] of cases) {
      const { urls, size } = await spoil(await serve(server, groups, [1, 2, 3, 4], `e${n++}`));
      await expect(bridge.resolveStoredReply(urls, size, true), name).rejects.toBe(error);
    }
    const s = await serve(server, groups, [2], 'after');
    await expect(bridge.resolveStoredReply(s.urls, s.size, true)).resolves.toEqual(groups);
  });

  it('of a search started while an earlier answer still arrives each settle with their own', async () => {
    const { channel, posted, bridge, server } = await pageWithHelpers();
    const first = Array.from({ length: 9 }, (_, i) => [row(i), row(i + 1)]);
    const second = [[row(100), row(101)], [row(102)], [row(4)]];
    const a = await serve(server, first, [2, 4, 6, 8], 'first');
    const b = await serve(server, second, [1, 2], 'second');
    server.hold.add(a.urls[3]);

    const one = bridge.invoke('search', {});
    const two = bridge.invoke('search', {});
    channel.__replyStored(posted[0].id, a.urls, a.size, true);
    channel.__replyStored(posted[1].id, b.urls, b.size, true);
    await expect(two).resolves.toEqual(second);
    await vi.waitFor(() => expect(server.held.has(a.urls[3])).toBe(true));
    server.held.get(a.urls[3])!();
    await expect(one).resolves.toEqual(first);
  });

  it('start no helpers outside the window\'s own page', async () => {
    const { bridge } = await nativePage('works');
    const lanes = compactWorkers();
    const channel = window.__ORVANE__ as unknown as { native: boolean };
    Object.defineProperty(channel, 'native', { value: false, configurable: true });
    try {
      bridge.startJsonHelpers();
    } finally {
      Object.defineProperty(channel, 'native', { value: true, configurable: true });
    }
    expect(lanes).toEqual([]);
  });
});

describe("pieces in the back end's compact form", () => {
  it('read into the values they were written from', () => {
    const first = [
      { id: 1, path: '/Lib', filename: 'Door slam take 1.wav', peak: -0.5, algorithm: ['Keep'] },
      { id: 2, path: '/Lib', filename: 'Door\u2019s slam take 2.wav', peak: null, algorithm: [] },
    ];
    const second = [[-0, 1.5, 2 ** 40, -(2 ** 28)], {}, { nested: { on: true, off: false } }, 'é', '🔊 and a longer text'];
    const piece = readCompactPiece(writeCompactPiece([first, second], 1234));
    expect(piece.bytes).toBe(1234);
    const decoder = new ElementDecoder();
    const values = piece.parts.flatMap(({ part }) => decoder.decode(part));
    expect(values).toEqual([
      { id: 1, path: '/Lib', filename: 'Door slam take 1.wav', peak: -0.5, algorithm: ['Keep'] },
      { id: 2, path: '/Lib', filename: 'Door’s slam take 2.wav', peak: null, algorithm: [] },
      [-0, 1.5, 1099511627776, -268435456],
      {},
      { nested: { on: true, off: false } },
      'é',
      '🔊 and a longer text',
    ]);
    expect(Object.is((values[2] as number[])[0], -0)).toBe(true);
    // Each part moves to the page in one buffer of its own.
    for (const { part, transfer } of piece.parts) {
      expect(transfer).toHaveLength(1);
      expect([part.tape.buffer, part.numbers.buffer, part.text!.lengths.buffer]).toEqual([transfer[0], transfer[0], transfer[0]]);
    }
  });

  it('damaged, are refused', () => {
    const whole = writeCompactPiece([[{ id: 1, filename: 'Door slam take 1.wav' }]], 40);
    const view = new DataView(whole.buffer);
    // The first string length follows the headers, the numbers and the tape.
    const firstLength = 16 + 40 + view.getUint32(16 + 12, true) * 8 + view.getUint32(16 + 8, true) * 4;
    const longer = whole.slice();
    new DataView(longer.buffer).setUint32(firstLength, view.getUint32(firstLength, true) + 1, true);
    const keyLists = whole.slice();
    keyLists[whole.length - 1 - [...whole].reverse().findIndex((b) => b === 0x5d)] = 0x7d; // the key lists' "]" made "}"
    const cases: [string, Uint8Array][] = [
      ['cut in its header', whole.slice(0, 30)],
      ['cut short', whole.slice(0, whole.length - 8)],
      ['with bytes left over', new Uint8Array([...whole, 0, 0, 0, 0, 0, 0, 0, 0])],
      ['with key lists that are not JSON', keyLists],
    ];
    for (const [name, bytes] of cases) {
      let thrown: unknown = 'nothing';
      try {
        readCompactPiece(bytes);
      } catch (e) {
        thrown = e;
      }
      expect(thrown, name).toBe(notUnpacked);
    }
    // Strings whose lengths do not fit their text are found where they are cut.
    expect(() => new ElementDecoder().decode(readCompactPiece(longer).parts[0].part)).toThrow('string lengths');
  });

  it.each([
    ['several workers', 6],
    ['one worker', 2],
  ])('mixed with pieces of JSON text resolve with the whole answer, with %s', async (_, cores) => {
    const { bridge, server, lanes } = await pageWithHelpers(cores);
    const groups = Array.from({ length: 24 }, (_, i) => [row(i), row(i + 1)]);
    // Twelve pieces of two groups each; some in the compact form, in two
    // parts. With two lanes, each has text, compact, text in turn.
    const compact = new Set([1, 4, 5, 7, 10]);
    const urls: string[] = [];
    for (let i = 0; i < 12; i++) {
      const slice = groups.slice(2 * i, 2 * i + 2);
      const text = new TextEncoder().encode(JSON.stringify(slice));
      const url = `orvane://app/__reply/mixed${cores}-${i}`;
      server.bodies[url] = await gzip(compact.has(i) ? writeCompactPiece([[slice[0]], [slice[1]]], text.length) : text);
      urls.push(url);
    }
    const size = new TextEncoder().encode(JSON.stringify(groups)).length;
    await expect(bridge.resolveStoredReply(urls, size, true)).resolves.toEqual(groups);
    if (cores === 6) expect(lanes.map((l) => l.pieces)).toEqual([[1, 3, 5, 7, 9, 11], [0, 2, 4, 6, 8, 10]]);
  });
});
