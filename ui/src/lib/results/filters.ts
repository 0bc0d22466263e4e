// The results filter: its entries with their counts, and the groups each shows.
import { writable, type Readable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';
import { reasonLabels, reasonTagOrder } from '../algorithms';
import { currentFilterStore } from './stores';
import { has } from './keeper';
import { MARK_TAGS, groupIndex, relevantIndex } from './groupIndex';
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
  const counts = groupIndex(groups).tagCounts;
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

/**
 * The groups a filter shows, in their order: `index` holds where each is in
 * the list it came from, `groups` the group as shown (the same array when
 * every record stays, else the records that do).
 */
export interface PickedGroups {
  index: Uint32Array;
  groups: ResultGroup[];
}

const olderTags = (filter: string): string[] | null => (Object.hasOwn(OLDER_FILTER_IDS, filter) ? OLDER_FILTER_IDS[filter] : null);

/** Whether a record stays under a filter that keeps some records of a group. */
function recordTest(filter: string): (r: ResultRecord) => boolean {
  if (filter === 'Keep') return (r) => has(r, 'Keep');
  if (filter === 'Remove') return (r) => !has(r, 'Keep');
  const older = olderTags(filter);
  if (older) return (r) => older.some((t) => has(r, t));
  const same = tagTest(filter);
  return (r) => {
    const a = r.algorithm;
    if (!a) return false;
    for (let i = 0; i < a.length; i++) if (same(a[i])) return true;
    return false;
  };
}

/** A tag equal to the filter id, or equal to it ignoring letter case; each distinct tag is compared once. */
function tagTest(filter: string): (t: string) => boolean {
  const lower = filter.toLowerCase();
  const seen = new Map<string, boolean>();
  return (t) => {
    if (t === filter) return true;
    let m = seen.get(t);
    if (m === undefined) seen.set(t, (m = typeof t === 'string' && t.toLowerCase() === lower));
    return m;
  };
}

/**
 * The groups where a record may stay under a filter of tags, from the index
 * of the tags, with the tags that match: those tags are never changed in
 * place. Null when every group must be looked at (the filter follows the
 * marks).
 */
function candidateGroups(groups: ResultGroup[], filter: string): { list: Uint32Array; tags: string[] } | null {
  if (filter === 'Keep' || filter === 'Remove') return null;
  const { byTag } = groupIndex(groups);
  let tags = olderTags(filter);
  if (!tags) {
    const same = tagTest(filter);
    for (const m of MARK_TAGS) if (same(m)) return null;
    tags = [...byTag.keys()].filter(same);
  }
  const lists = tags.map((t) => byTag.get(t)).filter((l): l is Uint32Array => !!l);
  if (lists.length === 1) return { list: lists[0], tags };
  const all = new Uint32Array(lists.reduce((n, l) => n + l.length, 0));
  let at = 0;
  for (const l of lists) {
    all.set(l, at);
    at += l.length;
  }
  all.sort();
  let m = 0;
  for (let k = 0; k < all.length; k++) if (k === 0 || all[k] !== all[m - 1]) all[m++] = all[k];
  return { list: all.slice(0, m), tags };
}

/** A record's tags hold `one` (when given), else one of `tags`. */
function carries(a: readonly unknown[] | undefined, one: string | undefined, tags: readonly string[]): boolean {
  if (!a) return false;
  for (let i = 0; i < a.length; i++) {
    const t = a[i];
    if (one !== undefined ? t === one : tags.includes(t as string)) return true;
  }
  return false;
}

/**
 * The records carrying one of `tags` in the groups at `list`: a record's
 * tags are read once, and a group whose records all stay is shown as it is.
 */
function pickCarrying(groups: ResultGroup[], list: Uint32Array, tags: readonly string[], visit?: (r: ResultRecord) => void): PickedGroups {
  const one = tags.length === 1 ? tags[0] : undefined;
  const n = list.length;
  const index = new Uint32Array(n);
  const out: ResultGroup[] = new Array(n);
  let m = 0;
  for (let k = 0; k < n; k++) {
    const i = list[k];
    const g = groups[i];
    let kept: ResultRecord[] | null = null;
    for (let j = 0; j < g.length; j++) {
      const r = g[j];
      if (carries(r.algorithm, one, tags)) {
        if (kept) kept.push(r);
        visit?.(r);
      } else if (!kept) kept = g.slice(0, j);
    }
    const shown = kept ?? g;
    if (shown.length === 0) continue;
    index[m] = i;
    out[m++] = shown;
  }
  out.length = m;
  return { index: m === n ? index : index.slice(0, m), groups: out };
}

/** The groups at `index`, as one list. */
function groupsAt(groups: ResultGroup[], index: Uint32Array): PickedGroups {
  const out: ResultGroup[] = new Array(index.length);
  for (let k = 0; k < index.length; k++) out[k] = groups[index[k]];
  return { index, groups: out };
}

/**
 * The groups under a filter, with where each came from; the groups keep their
 * order. Under filters that keep some records of a group, `visit` sees each
 * record that stays, once.
 */
export function pickGroups(groups: ResultGroup[], filter: string, visit?: (r: ResultRecord) => void): PickedGroups {
  if (filter === 'All') {
    const { nonEmpty } = groupIndex(groups);
    // No empty group (as every search answers): the list itself.
    return nonEmpty.length === groups.length ? { index: nonEmpty, groups } : groupsAt(groups, nonEmpty);
  }
  if (filter === 'Relevant') return groupsAt(groups, relevantIndex(groups, isRelevant));
  const candidates = candidateGroups(groups, filter);
  if (candidates) return pickCarrying(groups, candidates.list, candidates.tags, visit);
  const keepRec = recordTest(filter);
  const n = groups.length;
  const index = new Uint32Array(n);
  const out: ResultGroup[] = new Array(n);
  let m = 0;
  for (let i = 0; i < n; i++) {
    const g = groups[i];
    let all = true;
    let any = false;
    for (const r of g) {
      if (keepRec(r)) {
        any = true;
        visit?.(r);
      } else all = false;
    }
    if (!any) continue;
    index[m] = i;
    out[m++] = all ? g : g.filter(keepRec);
  }
  out.length = m;
  return { index: m === n ? index : index.slice(0, m), groups: out };
}

/** The groups under a filter, in the given order. */
export function filterGroups(groups: ResultGroup[], filter: string): ResultGroup[] {
  return pickGroups(groups, filter).groups;
}
