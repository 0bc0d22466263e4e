// The counts of a group list that follow the marks: its records, the kept
// ones, those of relevant groups, the marked ones by kind, the size of every
// group and which groups are relevant. Found in one pass over the records,
// or run by run as a list arrives, while its records are fresh.
import type { ResultGroup } from '../types';
import { isRelevant } from './filters';
import { IndexList } from './groupIndex';
import { type MarkedKinds, keptIn, markFlags, markedWith, noMarkedKinds } from './marks';
console.log('Loading module: listCounts.ts');

export interface ListCounts {
  /** The list counted. */
  of: ResultGroup[];
  /** Records in all, kept, in relevant groups, and kept in relevant groups. */
  counts: { all: number; keep: number; relevant: number; relevantKeep: number };
  /** Marked records of all groups and of the relevant ones, by kind. */
  marked: { all: MarkedKinds; relevant: MarkedKinds };
  /** The size of every group. */
  sizes: Uint32Array;
  /** The relevant groups. */
  relevant: Uint32Array;
}

/** Counts the groups of a list in order, a run at a time. */
export class ListCountsBuilder {
  private count = 0;
  // No run failed part way.
  private whole = true;
  private readonly counts = { all: 0, keep: 0, relevant: 0, relevantKeep: 0 };
  private readonly marked = { all: noMarkedKinds(), relevant: noMarkedKinds() };
  private readonly sizes: IndexList;
  private readonly relevant: IndexList;

  constructor(capacity = 1 << 12) {
    this.sizes = new IndexList(capacity);
    this.relevant = new IndexList(Math.min(capacity, 1 << 16));
  }

  /** Adds the list's next groups. */
  add(groups: readonly ResultGroup[]): void {
    if (!this.whole || groups.length === 0) return;
    this.whole = false;
    const { counts, marked, sizes, relevant } = this;
    const base = this.count;
    for (let i = 0; i < groups.length; i++) {
      const g = groups[i];
      sizes.push(g.length);
      const rel = isRelevant(g);
      if (rel) relevant.push(base + i);
      let kept = 0;
      for (let j = 0; j < g.length; j++) {
        const r = g[j];
        const f = markFlags(r.algorithm);
        if (keptIn(f)) kept++;
        const kind = markedWith(r, f);
        if (kind) {
          marked.all[kind]++;
          if (rel) marked.relevant[kind]++;
        }
      }
      counts.all += g.length;
      counts.keep += kept;
      if (rel) {
        counts.relevant += g.length;
        counts.relevantKeep += kept;
      }
    }
    this.count = base + groups.length;
    this.whole = true;
  }

  /** The counts, once the groups added are those of `groups`; else null. */
  countsOf(groups: ResultGroup[]): ListCounts | null {
    if (!this.whole || groups.length !== this.count) return null;
    return { of: groups, counts: this.counts, marked: this.marked, sizes: this.sizes.done(), relevant: this.relevant.done() };
  }
}

/** The counts of a list as its marks are now. */
export function listCounts(groups: ResultGroup[]): ListCounts {
  const builder = new ListCountsBuilder(groups.length);
  builder.add(groups);
  return builder.countsOf(groups)!;
}
