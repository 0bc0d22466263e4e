import { describe, expect, it } from 'vitest';
import { type CompactPart, ElementDecoder, ElementEncoder, tableLimit } from './compactElements';

// The worker writes each part of an array answer in the compact form and the
// page builds the values back: what the page ends with must be what
// JSON.parse gives for the answer's text, key order and all, part after
// part (later parts refer back to the strings and key lists of earlier ones).

const row = (id: number, extra: Record<string, unknown> = {}) => ({
  id,
  path: '/Volumes/Library/Doors',
  filename: `Door ${id}.wav`,
  algorithm: id % 2 ? ['Keep'] : ['Basic', 'SimilarFilename'],
  channels: 2,
  bitdepth: 24,
  samplerate: 48000,
  duration: '0:01.500',
  description: 'Door slam, close',
  ...extra,
});

/** The elements of `text`, sent in parts of `per` elements each through one
 *  encoder and one decoder, each part handed over as a worker's message is. */
function roundTrip(text: string, per = 2): unknown[] {
  const elements = JSON.parse(text) as unknown[];
  const encoder = new ElementEncoder();
  const decoder = new ElementDecoder();
  const out: unknown[] = [];
  for (let at = 0; at === 0 || at < elements.length; at += per) {
    const { part, transfer } = encoder.encode(elements.slice(at, at + per));
    const moved = structuredClone(part, { transfer }) as CompactPart;
    out.push(...decoder.decode(moved));
  }
  return out;
}

const tenMegabytes = 'x'.repeat(10 * 1024 * 1024 - 3) + '"é,';

const cases: [string, string][] = [
  ['an empty result', '[]'],
  ['one record', JSON.stringify([[row(1)]])],
  ['groups of one', JSON.stringify([[row(1)], [row(2)], [row(3)], [row(4)], [row(5)]])],
  ['empty groups among others', JSON.stringify([[], [row(1), row(2)], [], [row(3)]])],
  [
    'records with extra columns',
    JSON.stringify([
      [
        row(1, { why: 'Same file name as record 2', value: 'Door', matches: { 2: 91, 17: 80.5 } }),
        row(2, { peak_db: -0.5, trim: [0.25, 1.5, 0], downsample: [96000, 48000] }),
        row(3, { matches: {}, why: '' }),
      ],
    ]),
  ],
  [
    'a file name that is not UTF-8',
    JSON.stringify([[row(1, { filepath: 'Caf\uFFFD.wav\u00004361668e2e776176' })], [row(2, { filepath: 'Caf\uFFFD.wav\u00004361668e2e776176' })]]),
  ],
  [
    'texts with quotes, escapes and commas',
    '[[{"id":1,"path":"a,b],[c","filename":"say \\"hi\\"\\n\\t\\\\","description":"\\u2028\\u2029 \\ud83d\\udd0a \\u0000","why":"\\ud800 alone"}],' +
      '[{"id":2,"path":"a,b],[c","filename":"Métal","description":"€ 5","why":"\\udfff"}]]',
  ],
  ['10 MB cells, twice', JSON.stringify([[row(1, { description: tenMegabytes })], [row(2, { description: tenMegabytes, value: tenMegabytes })]])],
  [
    'numbers of every kind',
    '[[0,-0,1,-1,268435455,268435456,-268435456,-268435457,9007199254740993,1e300,-1e-300,5e-324,0.1,2.5,1E3,-0.0,123456789012]]',
  ],
  ['null, true, false and nesting', '[[null,true,false,[],{},[[[]]],{"a":{"b":{"c":[null,{}]}}}]]'],
  [
    'keys of every kind',
    '[{"__proto__":1,"constructor":2,"toString":"x"},{"":0,"a b":1,"é":2},{"7":1,"b":2,"3":3,"a":4},{"a":1,"a":2,"b":3},' +
      `{${Array.from({ length: 20 }, (_, i) => `"k${i}":${i}`).join(',')}},{"__proto__":{"x":1}}]`,
  ],
  ['values that are not arrays of objects', '["text",1,null,true,[1,"a"],"text"]'],
];

// The cases with ten-megabyte texts or tens of thousands of strings build and
// compare tens of megabytes: a second or two alone, many times that beside a
// full test run, so they get more than the usual time.
const heavy = 120_000;

describe('the compact form of an array answer', () => {
  it.each(cases)('gives what JSON.parse gives: %s', (_name, text) => {
    const expected = JSON.parse(text);
    for (const per of [1, 3]) {
      const got = roundTrip(text, per);
      expect(got).toEqual(expected);
      expect(JSON.stringify(got)).toBe(JSON.stringify(expected));
    }
  }, heavy);

  it('keeps "__proto__" an own key, never the prototype', () => {
    const [a, b] = roundTrip('[{"__proto__":1,"x":2},{"__proto__":{"polluted":true}}]') as Record<string, unknown>[];
    for (const o of [a, b]) {
      expect(Object.getPrototypeOf(o)).toBe(Object.prototype);
      expect(Object.keys(o)[0]).toBe('__proto__');
    }
    expect(Object.getOwnPropertyDescriptor(a, '__proto__')?.value).toBe(1);
    expect((b as { polluted?: boolean }).polluted).toBeUndefined();
    expect(({} as { polluted?: boolean }).polluted).toBeUndefined();
  });

  it('keeps -0 apart from 0', () => {
    const [[zero, minus]] = roundTrip('[[0,-0]]') as number[][];
    expect(Object.is(zero, 0)).toBe(true);
    expect(Object.is(minus, -0)).toBe(true);
  });

  it('gives a string that repeats once, and every object its own', () => {
    const text = JSON.stringify([[row(1), row(3)], [row(5)]]);
    const [[a, b], [c]] = roundTrip(text, 1) as ReturnType<typeof row>[][];
    expect(a).not.toBe(b);
    expect(a.algorithm).not.toBe(b.algorithm);
    expect(a.algorithm).toEqual(c.algorithm);
    // One string for the three folders, across parts too: the form sends it once.
    const encoder = new ElementEncoder();
    const first = encoder.encode(JSON.parse(text).slice(0, 1)).part;
    const second = encoder.encode(JSON.parse(text).slice(1)).part;
    expect([...first.kept, ...first.own].filter((t) => t === '/Volumes/Library/Doors')).toHaveLength(1);
    expect([...second.kept, ...second.own]).not.toContain('/Volumes/Library/Doors');
  });

  it('starts its tables afresh after many strings, on both sides', () => {
    const count = tableLimit + 60_000;
    // Each name twice, so that the column's strings are kept.
    const elements = Array.from({ length: count }, (_, i) => [`name ${i}`, `name ${i}`, 'shared', { id: i, name: `name ${i}` }]);
    const text = JSON.stringify(elements);
    const got = roundTrip(text, 50_000);
    expect(got).toEqual(elements);
    const encoder = new ElementEncoder();
    const resets = [0, 1, 2, 3].map((p) => encoder.encode(elements.slice(p * 30_000, (p + 1) * 30_000)).part.reset);
    expect(resets).toEqual([false, false, false, true]);
  }, heavy);

  it('keeps the strings of a column that repeats, and sends texts of their own with their part alone', () => {
    const rows = (from: number) => Array.from({ length: 2000 }, (_, i) => row(from + i));
    const encoder = new ElementEncoder();
    encoder.encode(rows(0));
    const { part } = encoder.encode(rows(2000));
    // Only the new file names: each sent with the part alone, none kept.
    expect(part.kept).toEqual([]);
    expect(part.own).toEqual(rows(2000).map((r) => r.filename));
    const decoder = new ElementDecoder();
    const again = new ElementEncoder();
    const all = [...rows(0), ...rows(2000)];
    const got = [...decoder.decode(again.encode(all.slice(0, 2000)).part), ...decoder.decode(again.encode(all.slice(2000)).part)];
    expect(got).toEqual(all);
  });

  it('takes objects of thousands of key lists', () => {
    const elements = Array.from({ length: 6000 }, (_, i) => ({ [`key ${i}`]: i, shared: 'x' }));
    const text = JSON.stringify(elements);
    expect(roundTrip(text, 1000)).toEqual(elements);
    expect(JSON.stringify(roundTrip(text, 1000))).toBe(text);
  });

  it('refuses a part that does not follow what came before', () => {
    const encoder = new ElementEncoder();
    encoder.encode([row(1)]);
    const second = encoder.encode([row(3)]).part;
    // The first part never reached this side: its strings and keys are unknown.
    expect(() => new ElementDecoder().decode(second)).toThrow();
    // A part cut short, or with words left over, after parts that were taken in.
    const again = new ElementEncoder();
    const decoder = new ElementDecoder();
    decoder.decode(again.encode([row(1)]).part);
    const next = again.encode([row(3), row(5)]).part;
    expect(() => decoder.decode({ ...next, tape: next.tape.slice(0, next.tape.length - 1) })).toThrow();
    const longer = new Int32Array(next.tape.length + 1);
    longer.set(next.tape);
    expect(() => decoder.decode({ ...next, kept: [], tape: longer })).toThrow();
  });
});
