// The order and the rows the table shows under a sort and a filter, and the
// marked counts that follow the marks, with every expected list written out.
import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import {
  clearResults,
  filteredItemsStore,
  filtersStore,
  installResultSetHooks,
  loadResults,
  setCollationLocale,
  setFilter,
  shownMarkedStore,
  sortBy,
  sortColumnStore,
  sortDirectionStore,
  toggleMark,
  totalChecksStore,
} from './metadata';
import type { ResultGroup, ResultRecord } from './types';
import { one, recordMaker } from './test-support/resultFixture';

const { rec, reset } = recordMaker();
const shown = (field: keyof ResultRecord = 'filename') => get(filteredItemsStore).map((r) => r[field]);
const ids = () => get(filteredItemsStore).map((r) => r.id);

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
afterEach(() => setCollationLocale());

/** Sorts by a column (ascending), then again (descending); the rows shown each time. */
function bothWays(column: string, field: keyof ResultRecord = column as keyof ResultRecord): [unknown[], unknown[]] {
  sortBy(column);
  const up = shown(field);
  sortBy(column);
  return [up, shown(field)];
}

describe('sorting the shown groups', () => {
  it.each([
    {
      what: 'equal values keep the order of the answer in both directions',
      column: 'filename',
      groups: () => ['b', 'a', 'b', 'a'].map((f) => one(rec(f))),
      field: 'id' as const,
      asc: [2, 4, 1, 3],
      desc: [1, 3, 2, 4],
    },
    {
      what: 'empty and missing values come first going up and last going down',
      column: 'description',
      groups: () => [one(rec('1', ['Basic'], { description: 'x' })), one(rec('2', ['Basic'], { description: '' })), one(rec('3', ['Basic'], { description: undefined })), one(rec('4', ['Basic'], { description: 'a' }))],
      field: 'filename' as const,
      asc: ['2', '3', '4', '1'],
      desc: ['1', '4', '2', '3'],
    },
    {
      what: 'numbers written as text sort as numbers',
      column: 'samplerate',
      groups: () => ['96000', '48000', '192000', '44100'].map((sr) => one(rec(sr, ['Basic'], { samplerate: sr }))),
      field: 'filename' as const,
      asc: ['44100', '48000', '96000', '192000'],
      desc: ['192000', '96000', '48000', '44100'],
    },
    {
      what: 'letters of either case sort together, small before capital',
      column: 'filename',
      groups: () => ['beta', 'Alpha', 'alpha', 'Beta'].map((f) => one(rec(f))),
      field: 'filename' as const,
      asc: ['alpha', 'Alpha', 'beta', 'Beta'],
      desc: ['Beta', 'beta', 'Alpha', 'alpha'],
    },
    {
      what: 'groups move whole by their first record, their records in their own order',
      column: 'filename',
      groups: () => [[rec('z', ['Keep']), rec('a copy')], [rec('m', ['Keep']), rec('b copy')]],
      field: 'filename' as const,
      asc: ['m', 'b copy', 'z', 'a copy'],
      desc: ['z', 'a copy', 'm', 'b copy'],
    },
    {
      what: 'durations sort by their length, hours before minutes',
      column: 'duration',
      groups: () => ['1:00:00.000', '59:59.000', '0:05.500', '10:00.000'].map((d) => one(rec(d, ['Basic'], { duration: d }))),
      field: 'filename' as const,
      asc: ['0:05.500', '10:00.000', '59:59.000', '1:00:00.000'],
      desc: ['1:00:00.000', '59:59.000', '10:00.000', '0:05.500'],
    },
  ])('$what', ({ column, groups, field, asc, desc }) => {
    loadResults(groups(), false, null);
    expect(bothWays(column, field)).toEqual([asc, desc]);
  });

  it('sorts the relevant groups as it sorts them all, the others left out', () => {
    loadResults(
      [one(rec('d', ['Keep'])), [rec('c', ['Keep']), rec('c2')], one(rec('a', ['Keep'])), one(rec('b')), one(rec('e', ['Keep']))],
      false,
      null,
    );
    sortBy('filename');
    expect(shown()).toEqual(['b', 'c', 'c2']);
    setFilter('All');
    expect(shown()).toEqual(['a', 'b', 'c', 'c2', 'd', 'e']);
    sortBy('filename');
    expect(shown()).toEqual(['e', 'd', 'c', 'c2', 'b', 'a']);
    setFilter('Relevant');
    expect(shown()).toEqual(['c', 'c2', 'b']);
  });

  it('keeps a sorted filter in step with marks that change which groups it shows', () => {
    loadResults([one(rec('k', ['Keep'])), [rec('m', ['Keep']), rec('m2')], one(rec('c', ['Keep']))], false, null);
    sortBy('filename');
    expect(shown()).toEqual(['m', 'm2']);
    // Unchecking Keep on a record alone makes its group relevant.
    setFilter('All');
    toggleMark(get(filteredItemsStore).find((r) => r.filename === 'c')!);
    setFilter('Relevant');
    expect(shown()).toEqual(['c', 'm', 'm2']);
    expect(get(filtersStore).find((f) => f.id === 'Relevant')!.count).toBe(3);
  });
});

describe('filters of tags', () => {
  const answer = (): ResultGroup[] => [
    [rec('a', ['Keep']), rec('a copy', ['SimilarFilename']), rec('a 2', ['Basic'])],
    [rec('b', ['Keep']), rec('b copy', ['OfflineCopy'])],
    one(rec('c', ['Keep'])),
    [rec('d', ['Keep', 'DualMono']), rec('d 2', ['Basic', 'DualMono'])],
  ];

  it.each([
    ['Basic', ['a 2', 'd 2']],
    ['basic', ['a 2', 'd 2']],
    ['OFFLINECOPY', ['b copy']],
    ['dual_mono', ['d', 'd 2']],
    ['filename', ['a copy']],
    ['Keep', ['a', 'b', 'c', 'd']],
    ['Remove', ['a copy', 'a 2', 'b copy', 'd 2']],
    ['Nothing', ['Filter']],
  ])('%s shows %j', (filter, names) => {
    loadResults(answer(), false, null);
    setFilter(filter);
    expect(shown()).toEqual(names);
  });

  it('follows the marks under Keep and Remove', () => {
    loadResults(answer(), false, null);
    setFilter('Keep');
    toggleMark(get(filteredItemsStore).find((r) => r.filename === 'c')!);
    expect(shown()).toEqual(['a', 'b', 'd']);
    setFilter('Remove');
    expect(shown()).toEqual(['a copy', 'a 2', 'b copy', 'c', 'd 2']);
  });
});

describe('counts of the shown rows', () => {
  it('counts marked rows by kind and rows without Keep, step by step as marks change', () => {
    loadResults(
      [[rec('a', ['Keep']), rec('a 2')], one(rec('c', ['Keep'])), [rec('d', ['Keep', 'DualMono']), rec('d 2', ['Basic', 'DualMono'])]],
      false,
      null,
    );
    // Relevant: a 2 to remove; d and d 2 are dual mono to convert.
    expect(get(shownMarkedStore)).toEqual({ remove: 1, dual: 2, trim: 0, down: 0 });
    expect(get(totalChecksStore)).toBe(2);
    setFilter('All');
    toggleMark(get(filteredItemsStore).find((r) => r.filename === 'c')!);
    expect(get(shownMarkedStore)).toEqual({ remove: 2, dual: 2, trim: 0, down: 0 });
    expect(get(totalChecksStore)).toBe(3);
    toggleMark(get(filteredItemsStore).find((r) => r.filename === 'd 2')!);
    expect(get(shownMarkedStore)).toEqual({ remove: 2, dual: 1, trim: 0, down: 0 });
    setFilter('Relevant');
    expect(get(shownMarkedStore)).toEqual({ remove: 2, dual: 1, trim: 0, down: 0 });
    setFilter('Keep');
    // Kept rows: a and d (d is still marked to convert; d 2, never kept, is
    // no longer marked to convert); c lost its Keep.
    expect(shown()).toEqual(['a', 'd']);
    expect(get(shownMarkedStore)).toEqual({ remove: 0, dual: 1, trim: 0, down: 0 });
    expect(get(totalChecksStore)).toBe(0);
  });
});
