// The shown view, kept up to date eagerly as the groups, the filter, the sort
// and the marks change.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';
import { type MarkChange, currentFilterStore, marksTick, resultsStore, sortColumnStore, sortDirectionStore } from './stores';
import { has, keeperIndex } from './keeper';
import { forgetRelevance, groupIndex } from './groupIndex';
import { type MarkedKinds, countMarked, markedAs, noMarkedKinds } from './marks';
import { placeholderRow, rankLater, sortOrder, warmCollation } from './sort';
import { type FilterEntry, type PickedGroups, filtersStore, filtersWritable, isRelevant, pickGroups } from './filters';
import { reasonLabels, reasonTagOrder } from '../algorithms';
console.log('Loading module: view.ts');

const filteredGroupsWritable = writable<ResultGroup[]>([]);
const filteredItemsWritable = writable<ResultRecord[]>([placeholderRow]);
const totalChecksWritable = writable(0);
export const filteredGroupsStore: Readable<ResultGroup[]> = { subscribe: filteredGroupsWritable.subscribe };
export const filteredItemsStore: Readable<ResultRecord[]> = { subscribe: filteredItemsWritable.subscribe };
const shownMarkedWritable = writable<MarkedKinds>(noMarkedKinds());
/** The shown rows marked for processing, by kind; kept step by step as marks change. */
export const shownMarkedStore: Readable<MarkedKinds> = { subscribe: shownMarkedWritable.subscribe };
/** The number of shown rows that do not carry `Keep`. */
export const totalChecksStore: Readable<number> = { subscribe: totalChecksWritable.subscribe };

export const view = {
  ready: false,
  groups: [] as ResultGroup[],
  column: '',
  direction: 'asc' as 'asc' | 'desc',
  filter: 'Relevant',
  /** The filter's groups, in the order of the group list. */
  picked: { index: new Uint32Array(0), groups: [] } as PickedGroups,
  /** Their order by the sort column (places in `picked`), or null for the order of the list. */
  order: null as Uint32Array | null,
  /** Records in all, kept, in relevant groups, and kept in relevant groups. */
  counts: { all: 0, keep: 0, relevant: 0, relevantKeep: 0 },
  reasons: [] as FilterEntry[],
  shownNonKeep: 0,
  /** Marked records of all groups and of the relevant ones, by kind. */
  marked: { all: noMarkedKinds(), relevant: noMarkedKinds() },
  /** Marked records among the shown rows, by kind. */
  shownMarked: noMarkedKinds(),
};

const isKeepOnly = (tags: string[] | undefined) => Array.isArray(tags) && tags.length === 1 && tags[0] === 'Keep';

function publishFilters(): void {
  const { all, keep, relevant } = view.counts;
  const v = (name: string, count: number): FilterEntry => ({ id: name, name, enabled: true, count, kind: 'view' });
  const out = [v('Relevant', relevant), v('All', all), v('Keep', keep), v('Remove', all - keep)];
  if (view.reasons.length) out.push({ id: 'spacer', name: '──────────' }, ...view.reasons);
  filtersWritable.set(out);
}

function recount(): void {
  let all = 0;
  let keep = 0;
  let relevant = 0;
  let relevantKeep = 0;
  const marked = { all: noMarkedKinds(), relevant: noMarkedKinds() };
  for (const g of view.groups) {
    const rel = isRelevant(g);
    let kept = 0;
    for (const r of g) {
      if (has(r, 'Keep')) kept++;
      const kind = markedAs(r);
      if (kind) {
        marked.all[kind]++;
        if (rel) marked.relevant[kind]++;
      }
    }
    all += g.length;
    keep += kept;
    if (rel) {
      relevant += g.length;
      relevantKeep += kept;
    }
  }
  view.counts = { all, keep, relevant, relevantKeep };
  view.marked = marked;
  const tagCounts = groupIndex(view.groups).tagCounts;
  view.reasons = [];
  for (const tag of reasonTagOrder) {
    const count = tagCounts.get(tag);
    if (count) view.reasons.push({ id: tag, name: reasonLabels[tag], enabled: true, count, kind: 'reason' });
  }
  publishFilters();
}

/** Shown rows without `Keep`: from the counts where the filter shows a whole class of records. */
function shownNonKeep(filtered: ResultGroup[]): number {
  const { all, keep, relevant, relevantKeep } = view.counts;
  if (view.filter === 'All' || view.filter === 'Remove') return all - keep;
  if (view.filter === 'Relevant') return relevant - relevantKeep;
  if (view.filter === 'Keep') return 0;
  let n = 0;
  for (const g of filtered) for (const r of g) if (!has(r, 'Keep')) n++;
  return n;
}

/** The filter's groups again; their order follows with `resort`. */
function refilter(): void {
  view.picked = pickGroups(view.groups, view.filter);
}

/** The filter's groups sorted: only they are sorted, the others play no part. */
function resort(): void {
  view.order = sortOrder(view.groups, view.picked.index, view.column, view.direction);
  // Only some groups were sorted: the others' places follow while the page is idle.
  const { groups, column } = view;
  if (view.picked.index.length < groups.length) rankLater(groups, column, () => view.groups === groups && view.column === column);
}

const groupStarts = new WeakMap<readonly ResultGroup[], Int32Array>();

/** The first row of each shown group (one more entry: the row count), as the rows were last built. */
export function groupStartsOf(groups: readonly ResultGroup[]): Int32Array | undefined {
  return groupStarts.get(groups);
}

/** The shown rows again; `reordered` when only their order changed, so the counts stand. */
function rebuildRows(reordered = false): void {
  const { groups: picked } = view.picked;
  const order = view.order;
  // Lists of a million entries are made at their size and filled: growing
  // them an entry at a time costs far more in the page.
  let filtered = picked;
  if (order) {
    filtered = new Array(order.length);
    for (let k = 0; k < order.length; k++) filtered[k] = picked[order[k]];
  }
  // Each shown group's first row, for the table to place its rows by.
  const starts = new Int32Array(filtered.length + 1);
  let rows = 0;
  for (let k = 0; k < filtered.length; k++) {
    starts[k] = rows;
    rows += filtered[k].length;
  }
  starts[filtered.length] = rows;
  groupStarts.set(filtered, starts);
  const items: ResultRecord[] = new Array(rows);
  let at = 0;
  for (let k = 0; k < filtered.length; k++) {
    const g = filtered[k];
    for (let j = 0; j < g.length; j++) items[at++] = g[j];
  }
  if (!reordered) {
    view.shownNonKeep = shownNonKeep(filtered);
    view.shownMarked = shownMarks(filtered);
  }
  filteredGroupsWritable.set(filtered);
  filteredItemsWritable.set(rows ? items : [placeholderRow]);
  totalChecksWritable.set(view.shownNonKeep);
  shownMarkedWritable.set({ ...view.shownMarked });
}

/** Marked shown rows: from the counts under All and Relevant, else counted. */
function shownMarks(filtered: ResultGroup[]): MarkedKinds {
  if (view.filter === 'All') return view.marked.all;
  if (view.filter === 'Relevant') return view.marked.relevant;
  const into = noMarkedKinds();
  for (const g of filtered) countMarked(g, into);
  return into;
}

/** Everything again: the counts, the filter's groups, their order and the rows. */
function rebuildAll(): void {
  recount();
  refilter();
  resort();
  rebuildRows();
}

function onMarks(changes: MarkChange[] | null): void {
  if (!view.ready) return;
  if (changes === null) {
    forgetRelevance();
    rebuildAll();
    return;
  }
  let flip = false;
  let shownDelta = 0;
  for (const { rec, before } of changes) {
    const keepBefore = before.includes('Keep');
    const keepAfter = has(rec, 'Keep');
    view.counts.keep += Number(keepAfter) - Number(keepBefore);
    shownDelta += Number(keepBefore) - Number(keepAfter);
    // Records of groups of two or more are always relevant; one alone is
    // unless it is only kept.
    const grouped = keeperIndex.has(rec.id);
    const relBefore = grouped || !isKeepOnly(before);
    const relAfter = grouped || !isKeepOnly(rec.algorithm);
    if (relBefore !== relAfter) {
      flip = true;
      view.counts.relevant += relAfter ? 1 : -1;
    }
    view.counts.relevantKeep += Number(relAfter && keepAfter) - Number(relBefore && keepBefore);
    const was = markedAs(rec, before);
    const now = markedAs(rec);
    if (was) {
      view.marked.all[was]--;
      if (relBefore) view.marked.relevant[was]--;
    }
    if (now) {
      view.marked.all[now]++;
      if (relAfter) view.marked.relevant[now]++;
    }
  }
  if (flip) forgetRelevance();
  publishFilters();
  const rowsStay = view.filter === 'All' || (view.filter === 'Relevant' && !flip);
  if (rowsStay && view.column !== 'similarity') {
    view.shownNonKeep += shownDelta;
    view.shownMarked = view.filter === 'All' ? view.marked.all : view.marked.relevant;
    totalChecksWritable.set(view.shownNonKeep);
    shownMarkedWritable.set({ ...view.shownMarked });
    return;
  }
  // A kept record's similarity is every other's key: the order may change too.
  if (!rowsStay) refilter();
  resort();
  rebuildRows();
}

let warmed = false;
resultsStore.subscribe((groups) => {
  view.groups = groups;
  // The first sort need not wait for the collator to open.
  if (groups.length && !warmed) {
    warmed = true;
    setTimeout(warmCollation, 500);
  }
  if (!view.ready) return;
  rebuildAll();
});
sortColumnStore.subscribe((column) => {
  view.column = column;
  if (!view.ready) return;
  resort();
  rebuildRows(true);
});
sortDirectionStore.subscribe((direction) => {
  view.direction = direction;
  if (!view.ready) return;
  resort();
  rebuildRows(true);
});
currentFilterStore.subscribe((filter) => {
  view.filter = filter;
  if (!view.ready) return;
  refilter();
  resort();
  rebuildRows();
});
view.ready = true;
rebuildAll();

/** Runs several store changes and rebuilds the view once at the end. */
export function batch(fn: () => void): void {
  const was = view.ready;
  view.ready = false;
  try {
    fn();
  } finally {
    view.ready = was;
    if (was) rebuildAll();
  }
}

export const hasSimilarityStore = derived(resultsStore, (gs) => gs.some((g) => g.some((r) => !!r.matches)));
export const hasTrimStore = derived(resultsStore, (gs) => gs.some((g) => g.some((r) => !!r.trim)));
export const hasPeakStore = derived(resultsStore, (gs) => gs.some((g) => g.some((r) => has(r, 'Silent'))));
export const hasRelevantResults = derived(filtersStore, (fs) => (fs.find((f) => f.id === 'Relevant')?.count ?? 0) > 0);


/** Announces changed marks: `null` when many records may have changed. */
export function bumpMarks(changes: MarkChange[] | null = null): void {
  onMarks(changes);
  marksTick.update((n) => n + 1);
}
