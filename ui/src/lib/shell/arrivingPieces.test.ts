import { afterEach, describe, expect, it, vi } from 'vitest';
import { gzip, nativePage, type PieceServer } from '../test-support/nativePage';

// The caller of a command with a large array answer sees the answer's
// elements as they are taken in, in order, and can stop the hand-over; the
// call still settles with the whole answer, or with "Aborted" once stopped.

const row = (id: number) => ({ id, path: '/Volumes/Library/Rain', filename: `Rain ${id}.wav`, algorithm: ['Basic'], why: 'x],[y' });

/** Each of `pieces` as one gzip array piece; the announced size is the whole answer's. */
async function serve(server: PieceServer, pieces: unknown[][][], name: string) {
  const urls: string[] = [];
  for (let i = 0; i < pieces.length; i++) {
    const url = `orvane://app/__reply/${name}${i}`;
    urls.push(url);
    server.bodies[url] = await gzip(new TextEncoder().encode(JSON.stringify(pieces[i])));
  }
  return { urls, size: new TextEncoder().encode(JSON.stringify(pieces.flat())).length };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

const modes: [string, 'works' | 'fails-to-start'][] = [
  ['in the JSON worker', 'works'],
  ['on the page', 'fails-to-start'],
];

describe('an arriving array answer', () => {
  it.each(modes)('is shown to its caller element by element, in order, parsed %s', async (_name, mode) => {
    const { channel, posted, server } = await nativePage(mode);
    const pieces = [[[row(1)], [row(2), row(3)]], [[row(4)]], [[], [row(5)]]];
    const served = await serve(server, pieces, `in${mode}`);
    const seen: unknown[] = [];
    const shares: number[] = [];
    const call = channel.invoke('search', {}, {
      arriving: (elements: unknown[], share: number) => {
        seen.push(...elements);
        shares.push(share);
      },
    });
    channel.__replyStored(posted[0].id, served.urls, served.size, true);
    await expect(call).resolves.toEqual(pieces.flat());
    expect(seen).toEqual(pieces.flat());
    // A first look with nothing as the hand-over begins, then one per piece
    // here (each is far smaller than a part), the last at the whole.
    expect(shares).toHaveLength(4);
    expect(shares[0]).toBe(0);
    expect(shares.every((s, i) => i === 0 || s > shares[i - 1])).toBe(true);
    expect(shares.at(-1)).toBe(1);
  });

  it('is still taken whole when its look at the elements fails', async () => {
    const { channel, posted, server } = await nativePage('works');
    const pieces = [[[row(1)]], [[row(2)]]];
    const served = await serve(server, pieces, 'bad');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const call = channel.invoke('search', {}, {
      arriving: () => {
        throw new Error('a broken look');
      },
    });
    channel.__replyStored(posted[0].id, served.urls, served.size, true);
    await expect(call).resolves.toEqual(pieces.flat());
    expect(error).toHaveBeenCalled();
  });

  it.each(modes)('stops when its caller stops it: "Aborted" at once, nothing more taken or fetched, %s', async (_name, mode) => {
    const { channel, posted, server } = await nativePage(mode);
    const pieces = Array.from({ length: 10 }, (_, i) => [[row(i)]]);
    const served = await serve(server, pieces, `stop${mode}`);
    // From the third piece on, each waits until the test lets it go.
    for (const url of served.urls.slice(2)) server.hold.add(url);
    const stop = new AbortController();
    const seen: unknown[] = [];
    const call = channel.invoke('search', {}, { arriving: (e: unknown[]) => seen.push(...e), signal: stop.signal });
    channel.__replyStored(posted[0].id, served.urls, served.size, true);
    await vi.waitFor(() => expect(seen).toEqual(pieces.slice(0, 2).flat()));
    stop.abort();
    await expect(call).rejects.toBe('Aborted');
    // Four fetches run side by side: those under way (pieces 2 to 5) end, none starts after.
    await vi.waitFor(() => expect(server.held.size).toBe(4));
    for (const release of server.held.values()) release();
    await new Promise((r) => setTimeout(r, 20));
    expect(seen).toEqual(pieces.slice(0, 2).flat());
    expect([...server.fetched].sort()).toEqual(served.urls.slice(0, 6).sort());
  });

  it('stopped before it is announced, fetches nothing', async () => {
    const { channel, posted, server } = await nativePage('works');
    const served = await serve(server, [[[row(1)]], [[row(2)]]], 'early');
    const stop = new AbortController();
    const call = channel.invoke('search', {}, { signal: stop.signal });
    stop.abort();
    channel.__replyStored(posted[0].id, served.urls, served.size, true);
    await expect(call).rejects.toBe('Aborted');
    expect(server.fetched).toEqual([]);
  });

  it('a stop given to a plain answer too: nothing is parsed after it', async () => {
    const { channel, posted, server } = await nativePage('works');
    const text = new TextEncoder().encode(JSON.stringify([[row(1)]]));
    const url = 'orvane://app/__reply/plainstop';
    server.bodies[url] = await gzip(text);
    server.hold.add(url);
    const stop = new AbortController();
    const call = channel.invoke('search', {}, { signal: stop.signal });
    channel.__replyStored(posted[0].id, [url], text.length);
    await vi.waitFor(() => expect(server.held.has(url)).toBe(true));
    stop.abort();
    server.held.get(url)!();
    await expect(call).rejects.toBe('Aborted');
  });
});
