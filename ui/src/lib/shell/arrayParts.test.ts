import { afterEach, describe, expect, it, vi } from 'vitest';
import { gzip, nativePage } from '../test-support/nativePage';
import { splitArrayText } from './storedAnswer';

// The page parses a piece of an array answer in parts, one a turn: each part
// an array of whole elements of the piece, in order.

afterEach(() => {
  vi.unstubAllGlobals();
});

describe('splitArrayText', () => {
  const tricky = String.raw`["a,b","c\"],[d","\\",{"k":[1,{"x":","}]},[[]],"ü,"]`;
  const cases: [string, string, number, string[]][] = [
    ['a cut at every top-level comma', '[1,2,3]', 1, ['[1]', '[2]', '[3]']],
    ['commas in strings and nested values are no cuts', tricky, 1, [
      '["a,b"]',
      String.raw`["c\"],[d"]`,
      String.raw`["\\"]`,
      '[{"k":[1,{"x":","}]}]',
      '[[[]]]',
      '["ü,"]',
    ]],
    ['a cut once a part reaches its length', '[10,20,30,40,50]', 6, ['[10,20]', '[30,40,50]']],
    ['a short text stays whole', '[1,2,3]', 100, ['[1,2,3]']],
    ['an empty array stays whole', '[]', 1, ['[]']],
    ['no array', '{"a":1,"b":2}', 1, ['{"a":1,"b":2}']],
    ['space around the array', ' [1,2,3]', 1, [' [1,2,3]']],
    ['a string that never closes', '[1,"2,3]', 1, ['[1,"2,3]']],
    ['brackets that do not match', '[[1,2,3]', 1, ['[[1,2,3]']],
  ];
  it.each(cases)('%s', (_name, text, length, parts) => {
    expect(splitArrayText(text, length)).toEqual(parts);
  });

  it('gives parts whose elements are the array, in order', () => {
    const rows = Array.from({ length: 400 }, (_, i) => [{ id: i, filename: `Door "${i}" ], [ \\ ü.wav`, tags: ['Keep', ',' ] }]);
    const text = JSON.stringify(rows);
    const parts = splitArrayText(text, 1000);
    expect(parts.length).toBeGreaterThan(10);
    expect(parts.flatMap((p) => JSON.parse(p))).toEqual(rows);
  });
});

describe('array pieces taken in parts', () => {
  it.each(['works', 'fails-to-start'] as const)('resolve with the whole answer when each piece is parsed in parts (%s)', async (mode) => {
    const { channel, posted, bridge, server } = await nativePage(mode);
    // Pieces of about 1.5 MB of text: several parts each.
    const row = (id: number) => ({ id, path: '/Volumes/Library/Doors', filename: `Door ${id} ü.wav`, description: 'x'.repeat(3000), algorithm: ['Basic'] });
    const groups = Array.from({ length: 1000 }, (_, g) => [row(2 * g), row(2 * g + 1)]);
    const urls: string[] = [];
    for (const [i, [from, to]] of [[0, 250], [250, 1000]].entries()) {
      const url = `orvane://app/__reply/parts${mode}${i}`;
      urls.push(url);
      server.bodies[url] = await gzip(new TextEncoder().encode(JSON.stringify(groups.slice(from, to))));
    }
    const call = bridge.invoke('search', {});
    channel.__replyStored(posted[0].id, urls, new TextEncoder().encode(JSON.stringify(groups)).length, true);
    await expect(call).resolves.toEqual(groups);
  });

  // The back end cuts between elements, so each piece holds one at least.
  it('resolve with a single record, and with empty groups, as pieces', async () => {
    const { channel, posted, bridge, server } = await nativePage('works');
    for (const [name, pieces] of [
      ['a single record beside an empty group', [[[{ id: 1, filename: 'A.wav' }]], [[]]]],
      ['empty groups', [[[]], [[]]]],
    ] as [string, unknown[][][]][]) {
      const urls: string[] = [];
      for (const [i, piece] of pieces.entries()) {
        const url = `orvane://app/__reply/${name}${i}`;
        urls.push(url);
        server.bodies[url] = await gzip(new TextEncoder().encode(JSON.stringify(piece)));
      }
      const whole = pieces.flat();
      const call = bridge.invoke('search', {});
      channel.__replyStored(posted.at(-1)!.id, urls, new TextEncoder().encode(JSON.stringify(whole)).length, true);
      await expect(call, name).resolves.toEqual(whole);
    }
  });
});
