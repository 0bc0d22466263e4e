// The shown view, kept up to date eagerly as the groups, the filter, the sort
// and the marks change.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';
import { type MarkChange, currentFilterStore, marksTick, resultsStore, sortColumnStore, sortDirectionStore } from './stores';
import { has, keeperIndex } from './keeper';
import { placeholderRow, sortGroups } from './sort';
import { type FilterEntry, computeFilters, filterGroups, filtersStore, filtersWritable } from './filters';
console.log('Loading module: view.ts');

const filteredGroupsWritable = writable<ResultGroup[]>([]);
const filteredItemsWritable = writable<ResultRecord[]>([placeholderRow]);
const totalChecksWritable = writable(0);
export const filteredGroupsStore: Readable<ResultGroup[]> = { subscribe: filteredGroupsWritable.subscribe };
export const filteredItemsStore: Readable<ResultRecord[]> = { subscribe: filteredItemsWritable.subscribe };
/** The number of shown rows that do not carry `Keep`. */
export const totalChecksStore: Readable<number> = { subscribe: totalChecksWritable.subscribe };

export const view = {
  ready: false,
  groups: [] as ResultGroup[],
  column: '',
  direction: 'asc' as 'asc' | 'desc',
  sorted: [] as ResultGroup[],
  filter: 'Relevant',
  counts: { all: 0, keep: 0, relevant: 0 },
  reasons: [] as FilterEntry[],
  shownNonKeep: 0,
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
  const entries = computeFilters(view.groups);
  const get = (id: string) => entries.find((e) => e.id === id)?.count ?? 0;
  view.counts = { all: get('All'), keep: get('Keep'), relevant: get('Relevant') };
  view.reasons = entries.filter((e) => e.kind === 'reason');
  publishFilters();
}

function resort(): void {
  view.sorted = sortGroups(view.groups, view.column, view.direction);
}

/** The shown rows again; `reordered` when only their order changed, so the counts stand. */
function rebuildRows(reordered = false): void {
  const filtered = filterGroups(view.sorted, view.filter);
  const items: ResultRecord[] = [];
  if (reordered) {
    for (const g of filtered) for (const r of g) items.push(r);
  } else {
    let nonKeep = 0;
    for (const g of filtered) {
      for (const r of g) {
        items.push(r);
        if (!has(r, 'Keep')) nonKeep++;
      }
    }
    view.shownNonKeep = nonKeep;
  }
  filteredGroupsWritable.set(filtered);
  filteredItemsWritable.set(items.length ? items : [placeholderRow]);
  totalChecksWritable.set(view.shownNonKeep);
}

function onMarks(changes: MarkChange[] | null): void {
  if (!view.ready) return;
  if (changes === null) {
    recount();
    if (view.column === 'similarity') resort();
    rebuildRows();
    return;
  }
  let flip = false;
  let shownDelta = 0;
  for (const { rec, before } of changes) {
    const keepBefore = before.includes('Keep');
    const keepAfter = has(rec, 'Keep');
    view.counts.keep += Number(keepAfter) - Number(keepBefore);
    shownDelta += Number(keepBefore) - Number(keepAfter);
    if (!keeperIndex.has(rec.id)) {
      const relBefore = !isKeepOnly(before);
      const relAfter = !isKeepOnly(rec.algorithm);
      if (relBefore !== relAfter) {
        flip = true;
        view.counts.relevant += relAfter ? 1 : -1;
      }
    }
  }
  publishFilters();
  const rowsStay = view.filter === 'All' || (view.filter === 'Relevant' && !flip);
  if (view.column === 'similarity') resort();
  if (rowsStay && view.column !== 'similarity') {
    view.shownNonKeep += shownDelta;
    totalChecksWritable.set(view.shownNonKeep);
  } else rebuildRows();
}

resultsStore.subscribe((groups) => {
  view.groups = groups;
  if (!view.ready) return;
  recount();
  resort();
  rebuildRows();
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
  rebuildRows();
});
view.ready = true;
recount();
resort();
rebuildRows();

/** Runs several store changes and rebuilds the view once at the end. */
export function batch(fn: () => void): void {
  const was = view.ready;
  view.ready = false;
  try {
    fn();
  } finally {
    view.ready = was;
    if (was) {
      recount();
      resort();
      rebuildRows();
    }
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
