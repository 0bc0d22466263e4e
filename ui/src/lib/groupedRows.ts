// Where each row of the results table sits, kept per group rather than per
// row: a million rows in a few hundred thousand groups cost one pass over the
// groups, and a row's place is found by a search among them when it is drawn.
import type { ResultGroup } from './types';
import { FIRST_IN_GROUP, LAST_IN_GROUP } from './tableLayout';

/**
 * The rows' heights and offsets from the group structure: a group's first and
 * last rows are 2 px taller each (a one-row group 4 px), and the table's last
 * row counts as the last of its group. Without groups every row is a group of
 * its own.
 */
export class GroupedRows {
  readonly count: number;
  readonly total: number;
  private readonly base: number;
  private readonly alone: boolean;
  /** Per run of rows: its first row (one more entry: the row count). */
  private readonly starts: Int32Array;
  /** Per run: its top offset (one more entry: the total height). */
  private readonly tops: Float64Array;
  /** Per run: the group it shows (its place in the group list), or -1. */
  private readonly groupIds: Int32Array;
  /** Per run: whether its first row opens a group, its last row closes one. */
  private readonly ends: Uint8Array;
  private readonly runs: number;

  constructor(groups: readonly ResultGroup[], rowCount: number, base: number) {
    this.count = Math.max(0, rowCount);
    this.base = base;
    this.alone = groups.length === 0;
    const cap = this.alone ? 1 : groups.length + 2;
    this.starts = new Int32Array(cap);
    this.tops = new Float64Array(cap);
    this.groupIds = new Int32Array(cap);
    this.ends = new Uint8Array(cap);
    if (this.alone) {
      this.runs = 0;
      this.total = this.count * (base + 4);
      return;
    }
    let runs = 0;
    let row = 0;
    let top = 0;
    const add = (start: number, end: number, flags: number, group: number) => {
      this.starts[runs] = start;
      this.tops[runs] = top;
      this.groupIds[runs] = group;
      this.ends[runs] = flags;
      top += (end - start) * base + (flags & FIRST_IN_GROUP ? 2 : 0) + (flags & LAST_IN_GROUP ? 2 : 0);
      runs++;
    };
    for (let k = 0; k < groups.length && row < this.count; k++) {
      const n = groups[k].length;
      if (n === 0) continue;
      const end = Math.min(row + n, this.count);
      add(row, end, FIRST_IN_GROUP | LAST_IN_GROUP, k);
      row = end;
    }
    // Rows past the groups belong to none; the table's last row still closes.
    if (row < this.count) add(row, this.count, LAST_IN_GROUP, -1);
    this.starts[runs] = this.count;
    this.tops[runs] = top;
    this.runs = runs;
    this.total = top;
  }

  /** The run holding `row`: the last whose first row is at or before it. */
  private runOf(row: number): number {
    let lo = 0;
    let hi = this.runs - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.starts[mid] <= row) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** FIRST_IN_GROUP and LAST_IN_GROUP bits of a row. */
  edges(row: number): number {
    if (row < 0 || row >= this.count) return 0;
    if (this.alone) return FIRST_IN_GROUP | LAST_IN_GROUP;
    const s = this.runOf(row);
    const flags = this.ends[s];
    return (row === this.starts[s] ? flags & FIRST_IN_GROUP : 0) | (row === this.starts[s + 1] - 1 ? flags & LAST_IN_GROUP : 0);
  }

  height(row: number): number {
    const e = this.edges(row);
    return this.base + (e & FIRST_IN_GROUP ? 2 : 0) + (e & LAST_IN_GROUP ? 2 : 0);
  }

  /** The top offset of a row (the total height for the row past the end). */
  top(row: number): number {
    if (row >= this.count) return this.total;
    if (row <= 0) return 0;
    if (this.alone) return row * (this.base + 4);
    const s = this.runOf(row);
    const start = this.starts[s];
    return this.tops[s] + (row - start) * this.base + (row > start && this.ends[s] & FIRST_IN_GROUP ? 2 : 0);
  }

  /** The place in the group list of a row's group, or -1. */
  groupOf(row: number): number {
    if (this.alone || row < 0 || row >= this.count) return -1;
    return this.groupIds[this.runOf(row)];
  }

  /** The row at a vertical offset (the last row for offsets past the end). */
  rowAt(y: number): number {
    const n = this.count;
    if (n <= 0 || y <= 0) return 0;
    const step = this.alone ? this.base + 4 : this.base;
    if (this.alone) return step > 0 ? Math.min(n - 1, Math.floor(y / step)) : n - 1;
    let lo = 0;
    let hi = this.runs - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (this.tops[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    const start = this.starts[lo];
    const last = this.starts[lo + 1] - 1;
    const first = this.height(start);
    const off = y - this.tops[lo];
    if (off < first || last === start) return start;
    if (step <= 0) return last;
    return Math.min(last, start + 1 + Math.floor((off - first) / step));
  }

  /** The rows to render: those in the viewport plus `overscan` each side, as [start, end). */
  visibleRange(scrollTop: number, viewportHeight: number, overscan: number): [number, number] {
    const n = this.count;
    if (n <= 0) return [0, 0];
    const first = this.rowAt(Math.max(0, scrollTop));
    const last = this.rowAt(Math.max(0, scrollTop + viewportHeight - 1));
    return [Math.max(0, first - overscan), Math.min(n, last + 1 + overscan)];
  }
}
