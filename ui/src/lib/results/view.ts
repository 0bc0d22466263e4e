// The shown view, kept up to date eagerly as the groups, the filter, the sort
// and the marks change: the filter's groups, their order, the counts, and the
// shown rows that the table reads where they lie.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';
import { type MarkChange, currentFilterStore, marksTick, resultsStore, sortColumnStore, sortDirectionStore } from './stores';
import { has, keeperIndex } from './keeper';
import { forgetRelevance, groupIndex, keepRelevance } from './groupIndex';
import { type ListCounts, listCounts } from './listCounts';
import { type MarkedKinds, keptIn, markFlags, markedAs, markedWith, noMarkedKinds } from './marks';
import { forgetWholeOrders, rankLater, sortOrder, warmCollation, wholeOrder } from './sort';
import { ShownRows } from './shownRows';
export { ShownRows, groupStartsOf } from './shownRows';
import { type FilterEntry, type PickedGroups, filtersStore, filtersWritable, pickGroups } from './filters';
import { reasonLabels, reasonTagOrder } from '../algorithms';
console.log('Loading module: view.ts');

const shownWritable = writable<ShownRows>(new ShownRows([], null, Int32Array.of(0)));
const totalChecksWritable = writable(0);
/** The shown rows, for the table to draw a window of them. */
export const shownRowsStore: Readable<ShownRows> = { subscribe: shownWritable.subscribe };
export const filteredGroupsStore: Readable<ResultGroup[]> = derived(shownWritable, (s) => s.groups());
export const filteredItemsStore: Readable<ResultRecord[]> = derived(shownWritable, (s) => s.items());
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

/** The counts again, or `ready`: the list's, found as it arrived. */
function recount(ready?: ListCounts): void {
  const groups = view.groups;
  const { counts, marked, sizes, relevant } = ready?.of === groups ? ready : listCounts(groups);
  view.counts = counts;
  view.marked = marked;
  sizesOfList = { groups, sizes };
  keepRelevance(groups, relevant);
  const tagCounts = groupIndex(groups).tagCounts;
  view.reasons = [];
  for (const tag of reasonTagOrder) {
    const count = tagCounts.get(tag);
    if (count) view.reasons.push({ id: tag, name: reasonLabels[tag], enabled: true, count, kind: 'reason' });
  }
  publishFilters();
}

/**
 * The shown rows without `Keep` and the marked ones by kind: from the counts
 * where the filter shows a whole class of records, else in one pass over the
 * shown records.
 */
function countShown(shown: ShownRows): void {
  const { all, keep, relevant, relevantKeep } = view.counts;
  if (view.filter === 'All') {
    view.shownNonKeep = all - keep;
    view.shownMarked = view.marked.all;
    return;
  }
  if (view.filter === 'Relevant') {
    view.shownNonKeep = relevant - relevantKeep;
    view.shownMarked = view.marked.relevant;
    return;
  }
  let nonKeep = 0;
  let marked = noMarkedKinds();
  if (pickedCounts?.of === view.picked) ({ nonKeep, marked } = pickedCounts);
  else {
    for (let k = 0; k < shown.groupCount; k++) {
      const g = shown.group(k);
      for (let j = 0; j < g.length; j++) {
        const r = g[j];
        const f = markFlags(r.algorithm);
        if (!keptIn(f)) nonKeep++;
        const kind = markedWith(r, f);
        if (kind) marked[kind]++;
      }
    }
  }
  view.shownNonKeep = view.filter === 'Remove' ? all - keep : view.filter === 'Keep' ? 0 : nonKeep;
  view.shownMarked = marked;
}

// The shown rows without `Keep` and the marked ones, counted while a filter
// that keeps some records of a group picks them, for the groups it picked.
let pickedCounts: { of: PickedGroups; nonKeep: number; marked: MarkedKinds } | null = null;

/** The filter's groups again; their order follows with `resort`. */
function refilter(): void {
  const filter = view.filter;
  if (filter === 'All' || filter === 'Relevant') {
    view.picked = pickGroups(view.groups, filter);
    return;
  }
  let nonKeep = 0;
  const marked = noMarkedKinds();
  view.picked = pickGroups(view.groups, filter, (r) => {
    const f = markFlags(r.algorithm);
    if (!keptIn(f)) nonKeep++;
    const kind = markedWith(r, f);
    if (kind) marked[kind]++;
  });
  pickedCounts = { of: view.picked, nonKeep, marked };
}

/** The filter's groups sorted: only they are sorted, the others play no part. */
function resort(): void {
  const { groups, column, direction } = view;
  // Every group is shown (All): the order of the whole list, kept per sort.
  if (view.picked.index.length === groups.length) {
    view.order = wholeOrder(groups, column, direction);
    return;
  }
  view.order = sortOrder(groups, view.picked.index, column, direction);
  // Only some groups were sorted: the others' places follow once the page has
  // drawn the sort, and the rows of All in this order are made ready for a
  // change of the filter.
  const still = () => view.groups === groups && view.column === column && view.direction === direction;
  rankLater(groups, column, still, () => {
    // All shows the list itself only when no group is empty.
    if (groupIndex(groups).nonEmpty.length !== groups.length) return;
    const order = wholeOrder(groups, column, direction);
    if (order && !wholeShown.has(order)) wholeShown.set(order, shownRows(groups, order, listSizes(groups)));
  });
}

// The rows of every group (All) in each kept order of the whole list, and in
// the list's own order: showing them again reads nothing. Forgotten whenever
// the list is stored anew.
let wholeShown = new WeakMap<Uint32Array, ShownRows>();
let wholeUnsorted: ShownRows | null = null;

/** The shown rows again; `reordered` when only their order changed, so the counts stand. */
function rebuildRows(reordered = false): void {
  const { groups: picked } = view.picked;
  const order = view.order;
  const whole = picked === view.groups;
  const kept = whole ? (order ? wholeShown.get(order) : wholeUnsorted) : undefined;
  const shown = kept ?? shownRows(picked, order, shownSizes());
  if (whole && !kept) {
    if (order) wholeShown.set(order, shown);
    else wholeUnsorted = shown;
  }
  if (!reordered) countShown(shown);
  shownWritable.set(shown);
  totalChecksWritable.set(view.shownNonKeep);
  shownMarkedWritable.set({ ...view.shownMarked });
}

/** Groups in an order, placed by their sizes (in the groups' own order). */
function shownRows(picked: ResultGroup[], order: Uint32Array | null, sizes: Uint32Array): ShownRows {
  // Each shown group's first row, for the table to place its rows by.
  const n = order ? order.length : picked.length;
  const starts = new Int32Array(n + 1);
  let rows = 0;
  for (let k = 0; k < n; k++) {
    starts[k] = rows;
    rows += sizes[order ? order[k] : k];
  }
  starts[n] = rows;
  return new ShownRows(picked, order, starts);
}

// The size of every group of the list, read with the counts (and again
// whenever the list is stored anew, even as the same array).
let sizesOfList: { groups: ResultGroup[]; sizes: Uint32Array } | null = null;

function listSizes(groups: ResultGroup[]): Uint32Array {
  if (sizesOfList?.groups === groups) return sizesOfList.sizes;
  const sizes = new Uint32Array(groups.length);
  for (let i = 0; i < groups.length; i++) sizes[i] = groups[i].length;
  sizesOfList = { groups, sizes };
  return sizes;
}

/** The size of each of the filter's groups, in their order in `view.picked`. */
function shownSizes(): Uint32Array {
  const { index, groups: picked } = view.picked;
  const all = view.groups;
  // Under All and Relevant the groups are shown whole: their sizes are the list's.
  if (view.filter === 'All' || view.filter === 'Relevant') {
    const whole = listSizes(all);
    if (index.length === all.length) return whole;
    const out = new Uint32Array(index.length);
    for (let k = 0; k < index.length; k++) out[k] = whole[index[k]];
    return out;
  }
  const out = new Uint32Array(picked.length);
  for (let k = 0; k < picked.length; k++) out[k] = picked[k].length;
  return out;
}

/** Everything again: the counts (or `ready`), the filter's groups, their order and the rows. */
function rebuildAll(ready?: ListCounts): void {
  recount(ready);
  refilter();
  resort();
  rebuildRows();
}

function onMarks(changes: MarkChange[] | null): void {
  // A kept record's similarity is every other's key: orders by it are old now.
  forgetWholeOrders(view.groups, changes !== null);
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
  // Stored anew, even as the same list: its records may have changed.
  forgetWholeOrders(groups);
  sizesOfList = null;
  wholeShown = new WeakMap();
  wholeUnsorted = null;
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

/** Runs several store changes and rebuilds the view once at the end; `ready`
 *  are the counts of the list stored, found as it arrived. */
export function batch(fn: () => void, ready?: ListCounts): void {
  const was = view.ready;
  view.ready = false;
  try {
    fn();
  } finally {
    view.ready = was;
    if (was) rebuildAll(ready);
  }
}

// Read from the list's index, made once for a list however many ask.
export const hasSimilarityStore = derived(resultsStore, (gs) => groupIndex(gs).withMatches);
export const hasTrimStore = derived(resultsStore, (gs) => groupIndex(gs).withTrim);
export const hasPeakStore = derived(resultsStore, (gs) => groupIndex(gs).tagCounts.has('Silent'));
export const hasRelevantResults = derived(filtersStore, (fs) => (fs.find((f) => f.id === 'Relevant')?.count ?? 0) > 0);


/** Announces changed marks: `null` when many records may have changed. */
export function bumpMarks(changes: MarkChange[] | null = null): void {
  onMarks(changes);
  marksTick.update((n) => n + 1);
}
