import { afterEach, describe, expect, it, vi } from 'vitest';
import { freshBridge, gzip, installChannel, nativePage, type PieceServer } from '../test-support/nativePage';

// Large answers: the shell settles the call with `__replyStored`, the one-time
// addresses of the answer's gzip pieces and the size of its text; the bridge
// fetches the pieces and the JSON worker (or the page, when no worker can
// start) unpacks, joins and parses them. Each test loads the bridge afresh,
// since the worker is started once per page.

const answer = [[{ id: 1, path: '/Volumes/Library/Door', filename: 'Door ü.wav', algorithm: ['Keep'] }], [{ id: 2, why: 'a\u2028b €' }]];

/** The answer's text in gzip pieces cut every `every` bytes (through
 *  characters of several bytes too), served once each as the shell does. */
async function serve(server: PieceServer, text: string, every: number, name = 'a') {
  const bytes = new TextEncoder().encode(text);
  const urls: string[] = [];
  for (let at = 0, i = 0; at < bytes.length; at += every, i++) {
    const url = `orvane://app/__reply/${name}${i}`;
    urls.push(url);
    server.bodies[url] = await gzip(bytes.slice(at, at + every));
  }
  return { urls, size: bytes.length };
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('large answers through the bridge', () => {
  it.each([
    ['in the JSON worker', 'works' as const],
    ['on the page when the worker cannot start', 'fails-to-start' as const],
  ])('resolve invoke with the same value, unpacked %s, each piece fetched once', async (_name, mode) => {
    const { channel, posted, bridge, worker, server } = await nativePage(mode);
    const served = await serve(server, JSON.stringify(answer), 7);
    expect(served.urls.length).toBeGreaterThan(10);

    const call = bridge.invoke('search', { enabled: {} });
    channel.__replyStored(posted[0].id, served.urls, served.size);
    await expect(call).resolves.toEqual(answer);
    expect([...server.fetched].sort()).toEqual([...served.urls].sort());
    expect(worker.started).toHaveLength(1);
    expect(worker.started[0]).toContain('jsonParser.worker');
    if (mode === 'works') expect(worker.messages.map((m) => m.transferred)).toEqual([true]);

    // A second fetch of the same addresses fails, and says so.
    await expect(bridge.resolveStoredReply(served.urls, served.size)).rejects.toBe(
      'Orvane hit an internal error: the answer could not be fetched (404)',
    );
  });

  it('reject the call with the error text of what went wrong', async () => {
    for (const mode of ['works', 'fails-to-start'] as const) {
      const { bridge, server } = await nativePage(mode);
      const cases: [string, () => Promise<{ urls: string[]; size: number }>, string][] = [
        ['broken JSON', () => serve(server, '[[{"id": 1,', 4, `${mode}-json`), 'Orvane hit an internal error: the answer was not valid JSON'],
        ['a missing piece', async () => {
          const s = await serve(server, JSON.stringify(answer), 50, `${mode}-missing`);
          delete server.bodies[s.urls[1]];
          return s;
        }, 'Orvane hit an internal error: the answer could not be fetched (404)'],
        ['a piece that is not gzip', async () => {
          const s = await serve(server, JSON.stringify(answer), 50, `${mode}-gzip`);
          server.bodies[s.urls[0]] = '[1]';
          return s;
        }, 'Orvane hit an internal error: the answer could not be unpacked'],
        ['a size other than announced', async () => {
          const s = await serve(server, JSON.stringify(answer), 50, `${mode}-size`);
          return { urls: s.urls, size: s.size + 1 };
        }, 'Orvane hit an internal error: the answer could not be unpacked'],
      ];
      for (const [name, make, error] of cases) {
        const { urls, size } = await make();
        await expect(bridge.resolveStoredReply(urls, size), `${mode}: ${name}`).rejects.toBe(error);
      }
    }
  });

  it('are taken from the page process where it offers them, once each, and not fetched', async () => {
    const { channel, posted, bridge, worker, server } = await nativePage('works');
    const served = await serve(server, JSON.stringify(answer), 7, 'taken');
    const taken: string[] = [];
    // As the page process does: the bytes later, in an array of their own; a
    // piece given once, then refused.
    window.__orvaneTakePiece = (address, done) => {
      taken.push(address);
      const body = server.bodies[address];
      delete server.bodies[address];
      setTimeout(() =>
        body instanceof ArrayBuffer ? done(new Uint8Array(body.slice(0))) : done(null, 'no such answer is waiting for this page'),
      );
    };
    try {
      const call = bridge.invoke('search', { enabled: {} });
      channel.__replyStored(posted[0].id, served.urls, served.size);
      await expect(call).resolves.toEqual(answer);
      expect([...taken].sort()).toEqual([...served.urls].sort());
      expect(server.fetched).toEqual([]);
      expect(worker.messages.map((m) => m.transferred)).toEqual([true]);

      await expect(bridge.resolveStoredReply(served.urls, served.size)).rejects.toBe(
        'Orvane hit an internal error: the answer could not be fetched (no such answer is waiting for this page)',
      );
    } finally {
      delete window.__orvaneTakePiece;
    }
  });

  it('are handed to the resolver the bridge installs on the native channel', async () => {
    const { channel } = installChannel(window);
    const bridge = await freshBridge();
    expect(channel.resolveStored).toBe(bridge.resolveStoredReply);
  });
});

describe('large answers on a channel without the bridge', () => {
  it('reject the call, and stray replies are ignored', async () => {
    const { channel, posted } = installChannel({});
    const call = channel.invoke('search', {});
    channel.__replyStored(999, ['orvane://app/__reply/x'], 10);
    channel.__replyStored(posted[0].id, ['orvane://app/__reply/x'], 10);
    await expect(call).rejects.toBe('Orvane hit an internal error: this page cannot receive large answers');
  });
});
