// Where each row of the results table sits, kept per group rather than per
// row: a million rows in a few hundred thousand groups cost one pass over the
// groups, and a row's place is found by a search among them when it is drawn.
import type { ResultGroup } from './types';
import { FIRST_IN_GROUP, LAST_IN_GROUP } from './tableLayout';
console.log('Loading module: groupedRows.ts');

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
  /** Per run: its top offset (one more entry: the total height); unused when `direct`. */
  private readonly tops: Float64Array;
  /** Per run: the group it shows (its place in the group list), or -1; unused when `direct`. */
  private readonly groupIds: Int32Array;
  /** Per run: whether its first row opens a group, its last row closes one; unused when `direct`. */
  private readonly ends: Uint8Array;
  private readonly runs: number;
  /** Every group holds rows and they cover the rows exactly: run k is group k, and nothing is copied. */
  private readonly direct: boolean;

  /** `starts`, when known, holds each group's first row (one more entry: the rows in all), so the groups need not be read. */
  constructor(groups: readonly ResultGroup[], rowCount: number, base: number, starts?: Int32Array) {
    this.count = Math.max(0, rowCount);
    this.base = base;
    this.alone = groups.length === 0;
    this.direct = false;
    const G = groups.length;
    if (!this.alone && starts && starts.length === G + 1 && starts[0] === 0 && starts[G] === this.count) {
      let ok = true;
      for (let k = 0; k < G && ok; k++) ok = starts[k + 1] > starts[k];
      if (ok) {
        this.direct = true;
        this.starts = starts;
        this.tops = new Float64Array(0);
        this.groupIds = new Int32Array(0);
        this.ends = new Uint8Array(0);
        this.runs = G;
        this.total = this.count * base + 4 * G;
        return;
      }
    }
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
    const sizes = starts && starts.length === groups.length + 1 ? starts : null;
    const runStarts = this.starts;
    const tops = this.tops;
    const ids = this.groupIds;
    const ends = this.ends;
    let runs = 0;
    let row = 0;
    let top = 0;
    for (let k = 0; k < groups.length && row < this.count; k++) {
      const n = sizes ? sizes[k + 1] - sizes[k] : groups[k].length;
      if (n <= 0) continue;
      const end = Math.min(row + n, this.count);
      runStarts[runs] = row;
      tops[runs] = top;
      ids[runs] = k;
      ends[runs] = FIRST_IN_GROUP | LAST_IN_GROUP;
      top += (end - row) * base + 4;
      runs++;
      row = end;
    }
    // Rows past the groups belong to none; the table's last row still closes.
    if (row < this.count) {
      runStarts[runs] = row;
      tops[runs] = top;
      ids[runs] = -1;
      ends[runs] = LAST_IN_GROUP;
      top += (this.count - row) * base + 2;
      runs++;
    }
    this.starts[runs] = this.count;
    this.tops[runs] = top;
    this.runs = runs;
    this.total = top;
  }

  /**
   * Rows placed by each group's first row alone (one more entry: the rows in
   * all), for groups that each hold at least one row.
   */
  static fromStarts(starts: Int32Array, base: number): GroupedRows {
    const groups = starts.length - 1;
    return new GroupedRows({ length: groups } as unknown as readonly ResultGroup[], groups >= 0 ? starts[groups] : 0, base, starts);
  }

  private runTop(s: number): number {
    return this.direct ? this.starts[s] * this.base + 4 * s : this.tops[s];
  }

  private runFlags(s: number): number {
    return this.direct ? FIRST_IN_GROUP | LAST_IN_GROUP : this.ends[s];
  }

  private runGroup(s: number): number {
    return this.direct ? s : this.groupIds[s];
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
    const flags = this.runFlags(s);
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
    return this.runTop(s) + (row - start) * this.base + (row > start && this.runFlags(s) & FIRST_IN_GROUP ? 2 : 0);
  }

  /** The place in the group list of a row's group, or -1. */
  groupOf(row: number): number {
    if (this.alone || row < 0 || row >= this.count) return -1;
    return this.runGroup(this.runOf(row));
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
      if (this.runTop(mid) <= y) lo = mid;
      else hi = mid - 1;
    }
    const start = this.starts[lo];
    const last = this.starts[lo + 1] - 1;
    const first = this.height(start);
    const off = y - this.runTop(lo);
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
