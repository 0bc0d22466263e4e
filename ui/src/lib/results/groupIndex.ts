// What the filters ask of a group list, found in one pass over its records (or
// as the list arrives) and kept with it: the groups that hold records, the
// groups that hold each tag, the records of each reason, whether any record
// has similar audio's matches or a trim, and the relevant groups. A million
// records are read once per list, not once for every change of the filter.
import type { ResultGroup } from '../types';
console.log('Loading module: groupIndex.ts');

/** The tags that marking adds and removes in place: no index holds them. */
export const MARK_TAGS: ReadonlySet<string> = new Set(['Keep', 'NoConvert', 'NoTrim', 'NoDownsample']);

/** A list of whole numbers (group indexes, sizes) that grows without moving every entry each time. */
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
  /** The indexes, in a buffer of their own size. (A view of the list's
   *  buffer saved the copy, 20-45 ms for a million-group list, but the
   *  sorts and filters that then read it were slower.) */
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
  const index = indexes.get(groups);
  if (index) return index;
  const builder = new GroupIndexBuilder(groups.length);
  builder.add(groups);
  return builder.indexOf(groups)!;
}

/**
 * The index of a group list made from its elements in order, a run at a
 * time: a list that arrives in parts is indexed part by part as it arrives,
 * while its records are fresh in memory, and not in one more pass over a
 * million records once it is in.
 */
export class GroupIndexBuilder {
  private count = 0;
  // No run of elements failed part way.
  private whole = true;
  /** Every element added was a group (anything else counts as an empty one). */
  allGroups = true;
  private first: unknown = undefined;
  private last: unknown = undefined;
  private readonly nonEmpty: IndexList;
  private readonly lists = new Map<string, IndexList>();
  private readonly tagCounts = new Map<string, number>();
  private withMatches = false;
  private withTrim = false;

  constructor(capacity = 1 << 12) {
    this.nonEmpty = new IndexList(capacity);
  }

  /** Adds the list's next elements. */
  add(elements: readonly unknown[]): void {
    if (!this.whole || elements.length === 0) return;
    // Until the run is in whole, there is no index to give.
    this.whole = false;
    const base = this.count;
    const { nonEmpty, lists, tagCounts } = this;
    for (let k = 0; k < elements.length; k++) {
      const g = elements[k];
      if (!Array.isArray(g)) {
        this.allGroups = false;
        continue;
      }
      const i = base + k;
      if (g.length > 0) nonEmpty.push(i);
      for (let j = 0; j < g.length; j++) {
        const r = (g as ResultGroup)[j];
        if (r.matches) this.withMatches = true;
        if (r.trim) this.withTrim = true;
        const a = r.algorithm;
        if (!a) continue;
        for (let m = 0; m < a.length; m++) {
          const t = a[m];
          tagCounts.set(t, (tagCounts.get(t) ?? 0) + 1);
          if (MARK_TAGS.has(t)) continue;
          let list = lists.get(t);
          if (!list) lists.set(t, (list = new IndexList()));
          // A group is listed once however many of its records carry the tag.
          if (list.last() !== i) list.push(i);
        }
      }
    }
    if (base === 0) this.first = elements[0];
    this.last = elements[elements.length - 1];
    this.count = base + elements.length;
    this.whole = true;
  }

  /** The index of `groups`, kept with the list, when they are the elements added, in order; else null. */
  indexOf(groups: ResultGroup[]): GroupIndex | null {
    const n = this.count;
    if (!this.whole || groups.length !== n || (n > 0 && (groups[0] !== this.first || groups[n - 1] !== this.last))) return null;
    const byTag = new Map<string, Uint32Array>();
    for (const [t, list] of this.lists) byTag.set(t, list.done());
    const index: GroupIndex = { nonEmpty: this.nonEmpty.done(), byTag, tagCounts: this.tagCounts, withMatches: this.withMatches, withTrim: this.withTrim };
    indexes.set(groups, index);
    return index;
  }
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

/** Keeps `index` as the relevant groups of `groups`, found with their counts. */
export function keepRelevance(groups: ResultGroup[], index: Uint32Array): void {
  relevant.set(groups, index);
}

/** Marks changed: which groups are relevant is found again when next asked. */
export function forgetRelevance(): void {
  relevant = new WeakMap();
}
