import { afterEach, describe, expect, it, vi } from 'vitest';
import { gzip, nativePage, type PieceServer } from '../test-support/nativePage';

// An array answer (a search's groups) comes as pieces that are JSON arrays of
// whole elements, cut by the back end between two elements: the bridge hands
// each piece to the JSON worker as soon as it is fetched (or takes it in on
// the page when no worker can start) and joins the elements in order.

const row = (id: number) => ({ id, path: '/Volumes/Library/Doors', filename: `Door ${id} ü.wav`, algorithm: ['Keep'], why: 'a,b],[c' });

/** `groups` as the back end cuts them: each piece the groups `cuts` delimits,
 *  written as an array; the announced size is that of the whole answer. */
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

afterEach(() => {
  vi.unstubAllGlobals();
});

const modes: [string, 'works' | 'fails-to-start'][] = [
  ['in the JSON worker', 'works'],
  ['on the page when the worker cannot start', 'fails-to-start'],
];

describe('array answers in array pieces', () => {
  it.each(modes)('resolve invoke with the whole answer, taken in %s piece by piece', async (_name, mode) => {
    const { channel, posted, bridge, worker, server } = await nativePage(mode);
    const messages = worker.messages;
    // One record in a group of its own, empty groups, large groups.
    const groups = [[row(1)], [], [row(2), row(3)], [row(4)], Array.from({ length: 50 }, (_, i) => row(10 + i)), [row(99)]];
    const served = await serve(server, groups, [1, 2, 4, 5], 'a');

    const call = bridge.invoke('search', { enabled: {} });
    channel.__replyStored(posted[0].id, served.urls, served.size, true);
    await expect(call).resolves.toEqual(groups);
    expect([...server.fetched].sort()).toEqual([...served.urls].sort());
    if (mode === 'works') {
      expect(messages.map((m) => m.index)).toEqual([0, 1, 2, 3, 4]);
      expect(messages.every((m) => m.transferred)).toBe(true);
    } else {
      expect(messages).toEqual([]);
    }
  });

  it.each(modes)('reject with the text of what went wrong, %s', async (_name, mode) => {
    const { bridge, server } = await nativePage(mode);
    const groups = [[row(1)], [row(2)], [row(3)]];
    const cases: [string, () => Promise<{ urls: string[]; size: number }>, string][] = [
      ['a missing piece', async () => {
        const s = await serve(server, groups, [1, 2], `m${mode}`);
        delete server.bodies[s.urls[1]];
        return s;
      }, 'Orvane hit an internal error: the answer could not be fetched (404)'],
      ['a piece that is not gzip', async () => {
        const s = await serve(server, groups, [1, 2], `g${mode}`);
        server.bodies[s.urls[2]] = '[1]';
        return s;
      }, 'Orvane hit an internal error: the answer could not be unpacked'],
      ['a piece that is not JSON', async () => {
        const s = await serve(server, groups, [1, 2], `j${mode}`);
        server.bodies[s.urls[1]] = await gzip(new TextEncoder().encode('[{"id": 2'));
        return s;
      }, 'Orvane hit an internal error: the answer was not valid JSON'],
      ['a piece that is no array', async () => {
        const s = await serve(server, groups, [1, 2], `o${mode}`);
        server.bodies[s.urls[1]] = await gzip(new TextEncoder().encode('{"id": 2}'));
        return s;
      }, 'Orvane hit an internal error: the answer was not valid JSON'],
      ['a size other than announced', async () => {
        const s = await serve(server, groups, [1, 2], `s${mode}`);
        return { urls: s.urls, size: s.size + 1 };
      }, 'Orvane hit an internal error: the answer could not be unpacked'],
      ['no pieces at all', async () => ({ urls: [], size: 2 }), 'Orvane hit an internal error: the answer could not be unpacked'],
    ];
    for (const [name, make, error] of cases) {
      const { urls, size } = await make();
      await expect(bridge.resolveStoredReply(urls, size, true), `${mode}: ${name}`).rejects.toBe(error);
    }
    // After a failure the next hand-over still works.
    const s = await serve(server, groups, [1], `ok${mode}`);
    await expect(bridge.resolveStoredReply(s.urls, s.size, true)).resolves.toEqual(groups);
  });

  it('stop fetching when a hand-over failed part of the way', async () => {
    const { bridge, server } = await nativePage('works');
    const groups = Array.from({ length: 12 }, (_, i) => [row(i)]);
    const s = await serve(server, groups, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11], 'stop');
    delete server.bodies[s.urls[0]];
    await expect(bridge.resolveStoredReply(s.urls, s.size, true)).rejects.toBe(
      'Orvane hit an internal error: the answer could not be fetched (404)',
    );
    // Four fetches run side by side; none starts after the failure.
    expect(server.fetched.length).toBeLessThanOrEqual(4);
  });

  it.each(modes)('of a search started while an earlier answer still arrives each settle with their own, %s', async (_name, mode) => {
    const { channel, posted, bridge, server } = await nativePage(mode);
    const first = Array.from({ length: 6 }, (_, i) => [row(i)]);
    const second = [[row(100), row(101)], [row(102)]];
    const a = await serve(server, first, [2, 4], 'first');
    const b = await serve(server, second, [1], 'second');
    // The first answer's last piece arrives only after the second answer is in.
    server.hold.add(a.urls[2]);

    const one = bridge.invoke('search', {});
    const two = bridge.invoke('search', {});
    channel.__replyStored(posted[0].id, a.urls, a.size, true);
    channel.__replyStored(posted[1].id, b.urls, b.size, true);
    await expect(two).resolves.toEqual(second);
    await vi.waitFor(() => expect(server.held.has(a.urls[2])).toBe(true));
    server.held.get(a.urls[2])!();
    await expect(one).resolves.toEqual(first);
  });

  it('are still taken whole when the shell sends them in plain pieces', async () => {
    const { channel, posted, bridge, server } = await nativePage('works');
    for (const groups of [[], [[row(1)]]]) {
      const text = new TextEncoder().encode(JSON.stringify(groups));
      const url = `orvane://app/__reply/plain${groups.length}`;
      server.bodies[url] = await gzip(text);
      const call = bridge.invoke('search', {});
      channel.__replyStored(posted.at(-1)!.id, [url], text.length);
      await expect(call).resolves.toEqual(groups);
    }
  });
});
