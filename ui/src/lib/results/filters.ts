// The results filter: its entries with their counts, and the groups each shows.
import { writable, type Readable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';
import { reasonLabels, reasonTagOrder } from '../algorithms';
import { currentFilterStore } from './stores';
import { has } from './keeper';
console.log('Loading module: filters.ts');

export function isRelevant(group: ResultGroup): boolean {
  if (group.length !== 1) return group.length > 0;
  const a = group[0].algorithm;
  return !(Array.isArray(a) && a.length === 1 && a[0] === 'Keep');
}

export interface FilterEntry {
  id: string;
  name: string;
  enabled?: boolean;
  count?: number;
  kind?: 'view' | 'reason';
}

export function relevantCount(groups: ResultGroup[]): number {
  let n = 0;
  for (const g of groups) if (isRelevant(g)) n += g.length;
  return n;
}

const reasonCountCache = new WeakMap<ResultGroup[], Map<string, number>>();

function reasonCounts(groups: ResultGroup[]): Map<string, number> {
  let counts = reasonCountCache.get(groups);
  if (counts) return counts;
  counts = new Map();
  for (const g of groups) {
    for (const r of g) {
      for (const t of r.algorithm ?? []) {
        if (t in reasonLabels) counts.set(t, (counts.get(t) ?? 0) + 1);
      }
    }
  }
  reasonCountCache.set(groups, counts);
  return counts;
}

export function computeFilters(groups: ResultGroup[]): FilterEntry[] {
  let all = 0;
  let keep = 0;
  let relevant = 0;
  for (const g of groups) {
    all += g.length;
    if (isRelevant(g)) relevant += g.length;
    for (const r of g) if (has(r, 'Keep')) keep++;
  }
  const view = (name: string, count: number): FilterEntry => ({ id: name, name, enabled: true, count, kind: 'view' });
  const out = [view('Relevant', relevant), view('All', all), view('Keep', keep), view('Remove', all - keep)];
  const counts = reasonCounts(groups);
  const reasons: FilterEntry[] = [];
  for (const tag of reasonTagOrder) {
    const n = counts.get(tag);
    if (n) reasons.push({ id: tag, name: reasonLabels[tag], enabled: true, count: n, kind: 'reason' });
  }
  if (reasons.length) out.push({ id: 'spacer', name: '──────────' }, ...reasons);
  return out;
}

export const filtersWritable = writable<FilterEntry[]>(computeFilters([]));
export const filtersStore: Readable<FilterEntry[]> = { subscribe: filtersWritable.subscribe };

export function setFilter(id: string): void {
  currentFilterStore.set(id);
}

const OLDER_FILTER_IDS: Record<string, string[]> = {
  audiosuite: ['Tags'],
  dual_mono: ['DualMono'],
  filename: ['SimilarFilename'],
  waveform: ['Waveforms', 'SimilarAudio', 'Subset'],
};

/** The groups under a filter, in the given order. */
export function filterGroups(groups: ResultGroup[], filter: string): ResultGroup[] {
  if (filter === 'Relevant') return groups.filter(isRelevant);
  if (filter === 'All') return groups.filter((g) => g.length > 0);
  let keepRec: (r: ResultRecord) => boolean;
  if (filter === 'Keep') keepRec = (r) => has(r, 'Keep');
  else if (filter === 'Remove') keepRec = (r) => !has(r, 'Keep');
  else if (filter in OLDER_FILTER_IDS) {
    const tags = OLDER_FILTER_IDS[filter];
    keepRec = (r) => tags.some((t) => has(r, t));
  } else {
    const lower = filter.toLowerCase();
    keepRec = (r) => (r.algorithm ?? []).some((t) => t === filter || t.toLowerCase() === lower);
  }
  const out: ResultGroup[] = [];
  for (const g of groups) {
    let all = true;
    let any = false;
    for (const r of g) {
      if (keepRec(r)) any = true;
      else all = false;
    }
    if (!any) continue;
    out.push(all ? g : g.filter(keepRec));
  }
  return out;
}
