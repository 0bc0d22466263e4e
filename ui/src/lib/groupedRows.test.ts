import { describe, it, expect } from 'vitest';
import { GroupedRows } from './groupedRows';
import type { ResultGroup, ResultRecord } from './types';

const groupsOf = (...sizes: number[]): ResultGroup[] => sizes.map((n) => Array.from({ length: n }, () => ({}) as ResultRecord));

// Heights by hand at a 32 px row: +2 for a group's first row, +2 for its last.
const cases: { name: string; sizes: number[]; rows: number; heights: number[]; groupOf: number[] }[] = [
  { name: 'groups of 3, 1 and 2', sizes: [3, 1, 2], rows: 6, heights: [34, 32, 34, 36, 34, 34], groupOf: [0, 0, 0, 1, 2, 2] },
  { name: 'an empty group keeps the others in their places', sizes: [2, 0, 1], rows: 3, heights: [34, 34, 36], groupOf: [0, 0, 2] },
  { name: 'rows past the groups belong to none; the last still closes', sizes: [2], rows: 4, heights: [34, 34, 32, 34], groupOf: [0, 0, -1, -1] },
  { name: 'a group cut short by the row count closes at the last row', sizes: [3], rows: 2, heights: [34, 34], groupOf: [0, 0] },
  { name: 'without groups each row is its own', sizes: [], rows: 2, heights: [36, 36], groupOf: [-1, -1] },
];

describe('rows placed by their groups', () => {
  it.each(cases)('$name', ({ sizes, rows, heights, groupOf }) => {
    const starts = Int32Array.from([0, ...sizes.map((_, k) => sizes.slice(0, k + 1).reduce((x, y) => x + y, 0))]);
    // The same places whether the groups' first rows are given or read from the groups.
    const given = new GroupedRows(groupsOf(...sizes), rows, 32, starts);
    expect(Array.from({ length: rows }, (_, i) => [given.top(i), given.height(i), given.groupOf(i)])).toEqual(
      heights.map((h, i) => [heights.slice(0, i).reduce((x, y) => x + y, 0), h, groupOf[i]]),
    );
    const g = new GroupedRows(groupsOf(...sizes), rows, 32);
    expect(Array.from({ length: rows }, (_, i) => g.height(i))).toEqual(heights);
    expect(Array.from({ length: rows }, (_, i) => g.groupOf(i))).toEqual(groupOf);
    let top = 0;
    heights.forEach((h, i) => {
      expect(g.top(i)).toBe(top);
      expect(g.rowAt(top)).toBe(i);
      expect(g.rowAt(top + h - 1)).toBe(i);
      expect([given.rowAt(top), given.rowAt(top + h - 1), given.edges(i)]).toEqual([i, i, g.edges(i)]);
      top += h;
    });
    expect(g.total).toBe(top);
    expect(given.total).toBe(top);
    expect(g.top(rows)).toBe(top);
    expect(g.rowAt(top + 1000)).toBe(rows - 1);
  });

  it('finds the rows in view plus the overscan on each side', () => {
    const g = new GroupedRows(groupsOf(...Array(1000).fill(1)), 1000, 32);
    expect(g.rowAt(36 * 10 + 5)).toBe(10);
    expect(g.visibleRange(36 * 500, 360, 20)).toEqual([480, 530]);
    expect(g.visibleRange(0, 360, 20)).toEqual([0, 30]);
    expect(new GroupedRows([], 0, 32).visibleRange(0, 360, 20)).toEqual([0, 0]);
  });

  it('a new set of groups with other sizes places the rows afresh', () => {
    const before = new GroupedRows(groupsOf(1, 1, 1, 1), 4, 32);
    expect(before.top(3)).toBe(108);
    const after = new GroupedRows(groupsOf(4), 4, 32);
    expect([after.top(1), after.top(2), after.top(3), after.total]).toEqual([34, 66, 98, 132]);
  });
});
