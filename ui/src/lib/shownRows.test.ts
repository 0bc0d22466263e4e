// The rows of All kept per sort, and the shown rows as the table reads them
// where they lie: every expected list is written out by hand.
import { describe, it, expect, beforeEach, afterEach, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import {
  ShownRows,
  applyConverted,
  clearResults,
  filteredGroupsStore,
  filteredItemsStore,
  installResultSetHooks,
  loadResults,
  pruneSelection,
  removeFromResults,
  resultsStore,
  selectedItemsStore,
  setCollationLocale,
  setFilter,
  shownMarkedStore,
  shownRowsStore,
  sortBy,
  sortColumnStore,
  sortDirectionStore,
  toggleMark,
  totalChecksStore,
} from './metadata';
import type { ResultGroup, ResultRecord } from './types';
import { one, recordMaker } from './test-support/resultFixture';

const { rec, reset } = recordMaker();
const names = () => get(filteredItemsStore).map((r) => r.filename);
/** The names as the table reads them: row by row, and as one window. */
const read = () => {
  const s = get(shownRowsStore);
  const byRow: string[] = [];
  for (let i = 0; i < s.length; i++) byRow.push(s.at(i)!.filename);
  return { byRow, window: s.slice(0, s.length).map((r) => r.filename) };
};
const byName = (name: string) => get(filteredItemsStore).find((r) => r.filename === name)!;

beforeEach(() => {
  installFakeBridge();
  reset();
  installResultSetHooks({ openSource: () => null, preferences: () => ({}) });
  setCollationLocale('en');
  clearResults();
  setFilter('Relevant');
  sortColumnStore.set('');
  sortDirectionStore.set('asc');
});
afterEach(() => {
  setCollationLocale();
  vi.useRealTimers();
});

// Relevant: the groups of c and b; All adds the kept records alone (d, a, e).
const answer = (): ResultGroup[] => [
  one(rec('d', ['Keep'], { path: '/z' })),
  [rec('c', ['Keep'], { path: '/b' }), rec('c2', ['Basic'], { path: '/b' })],
  one(rec('a', ['Keep'], { path: '/y' })),
  one(rec('b', ['Basic'], { path: '/a' })),
  one(rec('e', ['Keep'], { path: '/x' })),
];

describe('All in a kept order', () => {
  it.each([
    {
      what: 'a sort, then All',
      steps: [() => sortBy('filename'), () => setFilter('All')],
      shows: [['b', 'c', 'c2'], ['a', 'b', 'c', 'c2', 'd', 'e']],
    },
    {
      what: 'All, another sort, and the first sort again',
      steps: [() => setFilter('All'), () => sortBy('filename'), () => sortBy('path'), () => sortBy('filename')],
      shows: [
        ['d', 'c', 'c2', 'a', 'b', 'e'],
        ['a', 'b', 'c', 'c2', 'd', 'e'],
        ['b', 'c', 'c2', 'e', 'a', 'd'],
        ['a', 'b', 'c', 'c2', 'd', 'e'],
      ],
    },
    {
      what: 'both directions under All, then another filter and All again',
      steps: [() => setFilter('All'), () => sortBy('filename'), () => sortBy('filename'), () => setFilter('Keep'), () => setFilter('All')],
      shows: [
        ['d', 'c', 'c2', 'a', 'b', 'e'],
        ['a', 'b', 'c', 'c2', 'd', 'e'],
        ['e', 'd', 'c', 'c2', 'b', 'a'],
        ['e', 'd', 'c', 'a'],
        ['e', 'd', 'c', 'c2', 'b', 'a'],
      ],
    },
    {
      what: 'All, then a record removed by processing',
      steps: [() => setFilter('All'), () => sortBy('filename'), () => removeFromResults([byName('c2').id, byName('a').id])],
      shows: [
        ['d', 'c', 'c2', 'a', 'b', 'e'],
        ['a', 'b', 'c', 'c2', 'd', 'e'],
        ['b', 'c', 'd', 'e'],
      ],
    },
    {
      what: 'All unsorted, then a new search',
      steps: [() => setFilter('All'), () => loadResults([one(rec('y', ['Keep'])), [rec('x', ['Keep']), rec('x2')]], false, null)],
      shows: [
        ['d', 'c', 'c2', 'a', 'b', 'e'],
        ['y', 'x', 'x2'],
      ],
    },
    {
      what: 'All sorted, then a new search in the same sort',
      steps: [() => setFilter('All'), () => sortBy('filename'), () => loadResults([one(rec('y', ['Keep'])), [rec('x', ['Keep']), rec('x2')]], false, null)],
      shows: [
        ['d', 'c', 'c2', 'a', 'b', 'e'],
        ['a', 'b', 'c', 'c2', 'd', 'e'],
        ['x', 'x2', 'y'],
      ],
    },
    {
      what: 'the same list stored again with a record added in place',
      steps: [
        () => setFilter('All'),
        () =>
          resultsStore.update((gs) => {
            gs[3].push(rec('b2'));
            return gs;
          }),
      ],
      shows: [
        ['d', 'c', 'c2', 'a', 'b', 'e'],
        ['d', 'c', 'c2', 'a', 'b', 'b2', 'e'],
      ],
    },
  ])('$what', ({ steps, shows }) => {
    loadResults(answer(), false, null);
    const seen: string[][] = [];
    for (const step of steps) {
      step();
      seen.push(names());
      const { byRow, window } = read();
      expect(byRow).toEqual(names());
      expect(window).toEqual(names());
    }
    expect(seen).toEqual(shows);
  });

  it('follows a conversion that changes the sorted column', () => {
    loadResults([one(rec('a', ['Keep', 'DualMono'])), one(rec('b', ['Keep'])), one(rec('c', ['Keep'], { channels: '1' }))], false, null);
    setFilter('All');
    sortBy('channels');
    expect(names()).toEqual(['c', 'a', 'b']);
    applyConverted([byName('a').id]);
    // a now has one channel as c has: the two keep the order of the answer.
    expect(names()).toEqual(['a', 'c', 'b']);
  });

  it('orders by similarity again when a mark changes which record is kept', () => {
    const [k1, r1, k2, r2] = [rec('k1', ['Keep']), rec('r1', ['SimilarAudio']), rec('k2', ['Keep']), rec('r2', ['SimilarAudio'])];
    k1.matches = { [r1.id]: 90 };
    r1.matches = { [k1.id]: 90 };
    k2.matches = { [r2.id]: 80 };
    r2.matches = { [k2.id]: 80 };
    loadResults([[k1, r1], [k2, r2]], false, null);
    setFilter('All');
    // A search with likenesses sorts by them, most alike first.
    expect(names()).toEqual(['k1', 'r1', 'k2', 'r2']);
    // k1 is no longer kept: its group has no kept record to be alike to, and goes last.
    toggleMark(k1);
    expect(names()).toEqual(['k2', 'r2', 'k1', 'r1']);
    toggleMark(k1);
    expect(names()).toEqual(['k1', 'r1', 'k2', 'r2']);
  });

  it('makes All ready once the sort is drawn, for the sort of that moment', () => {
    vi.useFakeTimers();
    loadResults(answer(), false, null);
    sortBy('path');
    expect(names()).toEqual(['b', 'c', 'c2']);
    // The direction changes before the page has drawn the first sort: All follows it.
    sortBy('path');
    vi.advanceTimersByTime(1000);
    setFilter('All');
    expect(names()).toEqual(['d', 'a', 'e', 'c', 'c2', 'b']);
    sortBy('path');
    expect(names()).toEqual(['b', 'c', 'c2', 'e', 'a', 'd']);
  });
});

describe('counts under a filter of reasons', () => {
  it('counts the rows it keeps as marks change', () => {
    loadResults(
      [
        [rec('a', ['Keep']), rec('a2', ['Basic'])],
        [rec('d', ['Keep', 'DualMono']), rec('d2', ['Basic', 'DualMono'])],
      ],
      false,
      null,
    );
    const counts = () => ({ marked: get(shownMarkedStore), unkept: get(totalChecksStore) });
    const kinds = (remove: number, dual: number) => ({ remove, dual, trim: 0, down: 0 });
    setFilter('Basic');
    expect(names()).toEqual(['a2', 'd2']);
    expect(counts()).toEqual({ marked: kinds(1, 1), unkept: 2 });
    toggleMark(byName('d2'));
    expect(counts()).toEqual({ marked: kinds(1, 0), unkept: 2 });
    toggleMark(byName('a2'));
    expect(counts()).toEqual({ marked: kinds(0, 0), unkept: 1 });
    setFilter('DualMono');
    expect(names()).toEqual(['d', 'd2']);
    expect(counts()).toEqual({ marked: kinds(0, 1), unkept: 1 });
  });
});

describe('records picked by a filter of reasons', () => {
  const mixed = (): ResultGroup[] => [
    [rec('a', ['Keep']), rec('a2', ['Basic']), rec('a3', ['Keep', 'basic']), rec('a4', ['Tags'])],
    [rec('w', ['Keep', 'Waveforms', 'SimilarAudio']), rec('w2', ['Subset'])],
    one(rec('x', ['Basic'])),
  ];
  const kinds = (remove: number) => ({ remove, dual: 0, trim: 0, down: 0 });

  it.each([
    { filter: 'Basic', shows: ['a2', 'a3', 'x'], marked: kinds(2), unkept: 2 },
    { filter: 'BASIC', shows: ['a2', 'a3', 'x'], marked: kinds(2), unkept: 2 },
    { filter: 'waveform', shows: ['w', 'w2'], marked: kinds(1), unkept: 1 },
    { filter: 'audiosuite', shows: ['a4'], marked: kinds(1), unkept: 1 },
    { filter: 'Subset', shows: ['w2'], marked: kinds(1), unkept: 1 },
  ])('$filter shows $shows', ({ filter, shows, marked, unkept }) => {
    loadResults(mixed(), false, null);
    setFilter(filter);
    expect(names()).toEqual(shows);
    expect(read().window).toEqual(shows);
    expect({ marked: get(shownMarkedStore), unkept: get(totalChecksStore) }).toEqual({ marked, unkept });
  });
});

describe('the shown rows read where they lie', () => {
  const groups = (): ResultGroup[] => [[rec('a'), rec('a2')], one(rec('b')), [rec('c'), rec('c2'), rec('c3')]];

  it.each([
    { what: 'in their own order', order: null, rows: ['a', 'a2', 'b', 'c', 'c2', 'c3'], starts: [0, 2, 3, 6] },
    { what: 'in another order', order: [2, 0, 1], rows: ['c', 'c2', 'c3', 'a', 'a2', 'b'], starts: [0, 3, 5, 6] },
    { what: 'some of them', order: [1, 2], rows: ['b', 'c', 'c2', 'c3'], starts: [0, 1, 4] },
  ])('$what', ({ order, rows, starts }) => {
    const gs = groups();
    const o = order ? Uint32Array.from(order) : null;
    const s = new ShownRows(gs, o, Int32Array.from(starts));
    expect(s.length).toBe(rows.length);
    expect(s.groupCount).toBe(starts.length - 1);
    expect(s.items().map((r) => r.filename)).toEqual(rows);
    expect(s.groups().map((g) => g[0].filename)).toEqual((order ?? [0, 1, 2]).map((k) => gs[k][0].filename));
    // Rows read out of order, and windows that start and end inside groups.
    const backwards = [];
    for (let i = rows.length - 1; i >= 0; i--) backwards.push(s.at(i)!.filename);
    expect(backwards).toEqual([...rows].reverse());
    expect(s.slice(1, rows.length - 1).map((r) => r.filename)).toEqual(rows.slice(1, rows.length - 1));
    expect(s.slice(-5, 100).map((r) => r.filename)).toEqual(rows);
    expect(s.slice(3, 3)).toEqual([]);
    expect([s.at(-1), s.at(rows.length), s.at(0.5)]).toEqual([undefined, undefined, undefined]);
  });

  it('is the placeholder row alone when nothing is shown', () => {
    const s = new ShownRows([], null, Int32Array.of(0));
    expect(s.length).toBe(1);
    expect(s.groupCount).toBe(0);
    expect(s.at(0)!.filename).toBe('Filter');
    expect(s.slice(0, 10).map((r) => r.filename)).toEqual(['Filter']);
    expect(s.items().map((r) => r.filename)).toEqual(['Filter']);
    expect(s.groups()).toEqual([]);
  });

  it('hands out the same lists however often they are asked for', () => {
    loadResults(answer(), false, null);
    setFilter('All');
    sortBy('filename');
    expect(get(filteredItemsStore)).toBe(get(filteredItemsStore));
    expect(get(filteredGroupsStore)).toBe(get(filteredGroupsStore));
  });

  it('keeps only the selected rows still shown', () => {
    loadResults(answer(), false, null);
    setFilter('All');
    selectedItemsStore.set(new Set([byName('a').id, byName('c2').id, byName('e').id]));
    setFilter('Relevant');
    pruneSelection(get(shownRowsStore));
    expect([...get(selectedItemsStore)]).toEqual([byName('c2').id]);
  });
});
