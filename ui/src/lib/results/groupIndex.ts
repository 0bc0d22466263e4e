// What the filters ask of a group list, found in one pass over its records and
// kept with it: the groups that hold records, the groups that hold each tag,
// the records of each reason, whether any record has similar audio's matches
// or a trim, and the relevant groups. A million records are
// read once per list, not once for every change of the filter.
import type { ResultGroup } from '../types';
console.log('Loading module: groupIndex.ts');

/** The tags that marking adds and removes in place: no index holds them. */
export const MARK_TAGS: ReadonlySet<string> = new Set(['Keep', 'NoConvert', 'NoTrim', 'NoDownsample']);

/** A list of group indexes that grows without moving every entry each time. */
export class IndexList {
  private data: Uint32Array;
  length = 0;
  constructor(capacity = 16) {
    this.data = new Uint32Array(Math.max(1, capacity));
  }
  push(i: number): void {
    if (this.length === this.data.length) {
      const next = new Uint32Array(this.data.length * 2);
      next.set(this.data);
      this.data = next;
    }
    this.data[this.length++] = i;
  }
  /** The index pushed last, or -1. */
  last(): number {
    return this.length ? this.data[this.length - 1] : -1;
  }
  /** The indexes, in a buffer of their own size. */
  done(): Uint32Array {
    return this.length === this.data.length ? this.data : this.data.slice(0, this.length);
  }
}

export interface GroupIndex {
  /** The groups with at least one record. */
  nonEmpty: Uint32Array;
  /** For every tag but the marks, the groups where a record carries it, in order. */
  byTag: Map<string, Uint32Array>;
  /** For every tag, how many records carry it. */
  tagCounts: Map<string, number>;
  /** Some record has similar audio's matches; some has a trim. */
  withMatches: boolean;
  withTrim: boolean;
}

const indexes = new WeakMap<ResultGroup[], GroupIndex>();

/** The index of a group list, made the first time it is asked for. */
export function groupIndex(groups: ResultGroup[]): GroupIndex {
  let index = indexes.get(groups);
  if (index) return index;
  const n = groups.length;
  const nonEmpty = new IndexList(n);
  const lists = new Map<string, IndexList>();
  const tagCounts = new Map<string, number>();
  let withMatches = false;
  let withTrim = false;
  for (let i = 0; i < n; i++) {
    const g = groups[i];
    if (g.length > 0) nonEmpty.push(i);
    for (let j = 0; j < g.length; j++) {
      const r = g[j];
      if (r.matches) withMatches = true;
      if (r.trim) withTrim = true;
      const a = r.algorithm;
      if (!a) continue;
      for (let k = 0; k < a.length; k++) {
        const t = a[k];
        tagCounts.set(t, (tagCounts.get(t) ?? 0) + 1);
        if (MARK_TAGS.has(t)) continue;
        let list = lists.get(t);
        if (!list) lists.set(t, (list = new IndexList()));
        // A group is listed once however many of its records carry the tag.
        if (list.last() !== i) list.push(i);
      }
    }
  }
  const byTag = new Map<string, Uint32Array>();
  for (const [t, list] of lists) byTag.set(t, list.done());
  index = { nonEmpty: nonEmpty.done(), byTag, tagCounts, withMatches, withTrim };
  indexes.set(groups, index);
  return index;
}

// The relevant groups depend on the marks of single records (a record alone
// that is only kept is not relevant): kept until the marks change.
let relevant = new WeakMap<ResultGroup[], Uint32Array>();

export function relevantIndex(groups: ResultGroup[], isRelevant: (g: ResultGroup) => boolean): Uint32Array {
  let index = relevant.get(groups);
  if (index) return index;
  const list = new IndexList(Math.min(groups.length, 1 << 16));
  for (let i = 0; i < groups.length; i++) if (isRelevant(groups[i])) list.push(i);
  index = list.done();
  relevant.set(groups, index);
  return index;
}

/** Marks changed: which groups are relevant is found again when next asked. */
export function forgetRelevance(): void {
  relevant = new WeakMap();
}
