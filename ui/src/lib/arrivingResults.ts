// The first rows of a search's answer while the rest of it is still arriving:
// a preview to look at, in the order of the answer, held apart from the
// result set. Nothing else reads it: the counts, marks, sorting, the Show
// filter and the assistant work on the result set, which is filled only once
// the whole answer is in. The search stays running meanwhile, so Cancel and a
// newer search still take effect. What the result set needs to know of every
// group (the index of its groups, their counts, the keepers) is found as each
// part arrives, while its records are fresh, and handed over with the answer.
import { writable, type Readable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from './types';
import { isRelevant } from './results/filters';
import { addKeepers, freshReasonContext, whyTextWith, type KeeperEntry } from './results/keeper';
import { GroupIndexBuilder } from './results/groupIndex';
import { ListCountsBuilder } from './results/listCounts';
import type { PreparedGroups } from './results/loading';
import type { ReasonContext } from './algorithms';
import { ShownRows } from './results/shownRows';
console.log('Loading module: arrivingResults.ts');

/** The preview holds the answer's first relevant groups up to about this many rows. */
export const PREVIEW_ROWS = 5000;
/** Once this many rows are shown (more than a screen holds), the preview stays as it is. */
export const PREVIEW_SCREEN_ROWS = 200;
/** Between two updates of the preview while it fills, in milliseconds. */
export const PREVIEW_PERIOD_MS = 1000;

// Every change on screen while the answer arrives is a frame to draw, and a
// frame over a table of rows takes time from taking the answer in: the
// preview changes only until a screenful is shown, and shows no running count.

/** What the table shows of an arriving answer. */
export interface ArrivingRows {
  /** The rows of `groups`, in order. */
  rows: ResultRecord[];
  /** The relevant groups among the answer's first elements, in the answer's order. */
  groups: ResultGroup[];
  /** Each group's first row, and one more entry: the row count. */
  starts: Int32Array;
  /** The same rows as the table reads them. */
  shown: ShownRows;
  /** The "Why" text of a row of the preview. */
  why(rec: ResultRecord): string;
}

const rowsWritable = writable<ArrivingRows | null>(null);
/** The preview of the answer arriving now, or null (none arrives, or none of its rows are in yet). */
export const arrivingRowsStore: Readable<ArrivingRows | null> = { subscribe: rowsWritable.subscribe };

let current: AnswerArrival | null = null;

/** One search's answer as it arrives: `take` is handed to the call as its look at the elements. */
export class AnswerArrival {
  private readonly groups: ResultGroup[] = [];
  private readonly rows: ResultRecord[] = [];
  private readonly starts: number[] = [0];
  private readonly keepers = new Map<number, KeeperEntry>();
  /** The groups whose keepers are in `keepers`. */
  private keyed = 0;
  // The index of the answer's groups so far, their counts and the keepers
  // of all of them, for the result set; `preparing` ends at an element that
  // is not a group or a part that fails, and they are then found from the
  // whole answer.
  private readonly indexer = new GroupIndexBuilder();
  private readonly counter = new ListCountsBuilder();
  private readonly allKeepers = new Map<number, KeeperEntry>();
  private preparing = true;
  private readonly context: ReasonContext = freshReasonContext();
  /** Enough rows are shown, or held: the preview takes no more. */
  private full = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private lastShown = -Infinity;
  private shownRows = 0;

  /** Becomes the arriving answer; an earlier one's preview goes. */
  constructor() {
    current?.end();
    current = this;
    rowsWritable.set(null);
  }

  /** The back end's answer has begun to arrive: the search itself is over. */
  began = false;

  /** Elements of the answer, in order (the share of it taken in so far is not shown). */
  readonly take = (elements: unknown[], _share: number): void => {
    this.began = true;
    if (current !== this) return;
    try {
      this.prepare(elements);
    } catch {
      // Found from the whole answer once it is in.
    }
    if (this.full) return;
    const before = this.rows.length;
    for (let i = 0; i < elements.length && !this.full; i++) {
      const g = elements[i];
      if (!Array.isArray(g) || !isRelevant(g as ResultGroup)) continue;
      this.groups.push(g as ResultGroup);
      for (const r of g as ResultRecord[]) this.rows.push(r);
      this.starts.push(this.rows.length);
      if (this.rows.length >= PREVIEW_ROWS) this.full = true;
    }
    if (this.rows.length === before) return;
    // The first rows show at once; more only until a screenful is shown, at most once a period.
    if (this.shownRows === 0) this.show();
    else this.timer ??= setTimeout(() => this.show(), Math.max(0, this.lastShown + PREVIEW_PERIOD_MS - Date.now()));
  };

  /** Indexes and counts the groups of a part and notes their keepers. */
  private prepare(elements: unknown[]): void {
    if (!this.preparing) return;
    // Until the part is in whole.
    this.preparing = false;
    this.indexer.add(elements);
    if (!this.indexer.allGroups) return;
    this.counter.add(elements as ResultGroup[]);
    addKeepers(elements as ResultGroup[], this.allKeepers);
    this.preparing = true;
  }

  /** What was found for `groups` as they arrived, when they are this answer's
   *  elements in order; the index of the groups is kept with them from now
   *  on. Undefined when they are not, or not all was found. */
  prepared(groups: ResultGroup[]): PreparedGroups | undefined {
    const counts = this.preparing ? this.counter.countsOf(groups) : null;
    if (!counts || !this.indexer.indexOf(groups)) return undefined;
    return { groups, keepers: this.allKeepers, counts };
  }

  private show(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (current !== this || this.rows.length === this.shownRows) return;
    this.lastShown = Date.now();
    this.shownRows = this.rows.length;
    if (this.shownRows >= PREVIEW_SCREEN_ROWS) this.full = true;
    const groups = this.groups.slice();
    addKeepers(groups.slice(this.keyed), this.keepers);
    this.keyed = groups.length;
    const keepers = this.keepers;
    const context = this.context;
    const starts = Int32Array.from(this.starts);
    rowsWritable.set({
      rows: this.rows.slice(),
      groups,
      starts,
      shown: new ShownRows(groups, null, starts),
      why: (rec) => whyTextWith(rec, keepers, context),
    });
  }

  /** The answer is in, failed or was dropped: its preview goes. */
  end(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (current !== this) return;
    current = null;
    rowsWritable.set(null);
  }
}
