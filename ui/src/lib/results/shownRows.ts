// The shown rows: the filter's groups in the sort's order, read where they
// lie, with the lists of every shown group and row made only when asked for.
import type { ResultGroup, ResultRecord } from '../types';
import { placeholderRow } from './sort';
console.log('Loading module: shownRows.ts');

const groupStarts = new WeakMap<readonly ResultGroup[], Int32Array>();

/** The first row of each shown group (one more entry: the row count), for a shown group list handed out. */
export function groupStartsOf(groups: readonly ResultGroup[]): Int32Array | undefined {
  return groupStarts.get(groups);
}

/**
 * The shown rows: the filter's groups in the sort's order, read where they
 * lie. The table draws a few of them at a time, so the lists of every shown
 * group and row (a million entries each under All) are made only when
 * something asks for them whole, and then once.
 */
export class ShownRows {
  private groupList: ResultGroup[] | null = null;
  private rowList: ResultRecord[] | null = null;

  constructor(
    private readonly picked: ResultGroup[],
    private readonly order: Uint32Array | null,
    /** Each shown group's first row (one more entry: the rows in all). */
    readonly starts: Int32Array,
  ) {}

  /** The shown groups. */
  get groupCount(): number {
    return this.starts.length - 1;
  }

  /** The rows the table shows: the placeholder row alone when the filter leaves none. */
  get length(): number {
    return this.starts[this.starts.length - 1] || 1;
  }

  /** The k-th shown group. */
  group(k: number): ResultGroup {
    return this.picked[this.order ? this.order[k] : k];
  }

  /** The shown group holding a row: the last whose first row is at or before it. */
  private groupOfRow(row: number): number {
    const s = this.starts;
    let lo = 0;
    let hi = s.length - 2;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (s[mid] <= row) lo = mid;
      else hi = mid - 1;
    }
    return lo;
  }

  /** The group found last: rows read one after another need no search. */
  private near = 0;

  /** The row at a place, or undefined past the ends. */
  at(row: number): ResultRecord | undefined {
    if (!Number.isInteger(row) || row < 0 || row >= this.length) return undefined;
    if (this.groupCount === 0) return placeholderRow;
    const s = this.starts;
    let k = this.near;
    if (row < s[k] || row >= s[k + 1]) k = row >= s[k + 1] && row < s[k + 2] ? k + 1 : this.groupOfRow(row);
    this.near = k;
    return this.group(k)[row - s[k]];
  }

  /** The rows from `start` up to `end` (not included). */
  slice(start: number, end: number): ResultRecord[] {
    const from = Math.max(0, start);
    const to = Math.min(this.length, end);
    if (to <= from) return [];
    if (this.groupCount === 0) return [placeholderRow];
    const out: ResultRecord[] = [];
    let k = this.groupOfRow(from);
    let j = from - this.starts[k];
    let g = this.group(k);
    for (let row = from; row < to; row++) {
      if (j >= g.length) {
        g = this.group(++k);
        j = 0;
      }
      out.push(g[j++]);
    }
    return out;
  }

  /** The shown groups as one list, in their order. */
  groups(): ResultGroup[] {
    if (this.groupList) return this.groupList;
    const order = this.order;
    let list = this.picked;
    // Lists of a million entries are made at their size and filled: growing
    // them an entry at a time costs far more in the page.
    if (order) {
      list = new Array(order.length);
      for (let k = 0; k < order.length; k++) list[k] = this.picked[order[k]];
    }
    groupStarts.set(list, this.starts);
    return (this.groupList = list);
  }

  /** The shown rows as one list, or the placeholder row alone. */
  items(): ResultRecord[] {
    if (this.rowList) return this.rowList;
    const rows = this.starts[this.starts.length - 1];
    if (!rows) return (this.rowList = [placeholderRow]);
    const items: ResultRecord[] = new Array(rows);
    let at = 0;
    for (let k = 0; k < this.groupCount; k++) {
      const g = this.group(k);
      for (let j = 0; j < g.length; j++) items[at++] = g[j];
    }
    return (this.rowList = items);
  }
}
