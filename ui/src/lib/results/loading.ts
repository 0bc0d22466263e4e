// Loading results into the set and clearing it, the source they came from, and
// the updates of records after a conversion.
import { derived, get } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';
import { shortName } from '../paths';
import { searchWindowOpen } from '../windowState';
import { type LeftOut, type ResultOrigin, type ResultSource, resultOriginStore, currentFilterStore, leftOutStore, metadataLiveStore, noResultsReason, rankedWithStore, resultSourceStore, resultsStore, searchFinishedStore, selectedItemsStore, sortColumnStore, sortDirectionStore, waveformRowStore } from './stores';
import { hooks, openSourceTick } from './hooks';
import { type KeeperEntry, clearKeeperIndex, indexKeepers, keeperState, restoreKeeperState } from './keeper';
import { groupIndex } from './groupIndex';
import { batch, view } from './view';
import type { ListCounts } from './listCounts';
console.log('Loading module: loading.ts');

/** The groups of an answer: a list of groups, or a flat list grouped by name and duration. */
export function toGroups(answer: unknown): ResultGroup[] {
  if (!Array.isArray(answer) || answer.length === 0) return [];
  if (Array.isArray(answer[0])) {
    // A search's answer is groups alone: kept as it is, not copied.
    const list = answer as unknown[];
    return (list.every(Array.isArray) ? list : list.filter(Array.isArray)) as ResultGroup[];
  }
  const byKey = new Map<string, ResultGroup>();
  for (const r of answer as ResultRecord[]) {
    if (!r || typeof r !== 'object') continue;
    const key = `${r.filename}_${r.duration}`;
    let g = byKey.get(key);
    if (!g) byKey.set(key, (g = []));
    g.push(r);
  }
  return [...byKey.values()];
}

/** A stored source of the right shape (anything else counts as unknown). */
export function isResultSource(s: unknown): s is ResultSource {
  if (!s || typeof s !== 'object') return false;
  const x = s as { kind?: unknown; url?: unknown; folders?: unknown };
  if (x.kind === 'database') return typeof x.url === 'string' && x.url !== '';
  return x.kind === 'folders' && Array.isArray(x.folders) && x.folders.length > 0 && x.folders.every((f) => typeof f === 'string');
}

export function sameSource(a: ResultSource | null, b: ResultSource | null): boolean {
  if (!a || !b || a.kind !== b.kind) return false;
  if (a.kind === 'database') return a.url === (b as { url: string }).url;
  const fa = [...a.folders].sort();
  const fb = [...(b as { folders: string[] }).folders].sort();
  return fa.length === fb.length && fa.every((f, i) => f === fb[i]);
}

export function sourceLabel(s: ResultSource | null): string {
  if (!s) return 'an unknown source';
  if (s.kind === 'database') return shortName(s.url.replace(/^sqlite:\/\//, '')).replace(/\.sqlite$/i, '') || s.url;
  if (s.folders.length === 1) return shortName(s.folders[0]);
  return `${s.folders.length} folders`;
}

/** The source that is open now. */
export const currentOpenSource = (): ResultSource | null => hooks.openSource();

function sourceLocation(s: ResultSource): string {
  return s.kind === 'database' ? s.url.replace(/^sqlite:\/\//, '') : s.folders.join(', ');
}

/** The shown results belong to the source that is open now. */
export const resultsMatchOpenSource = derived([resultSourceStore, resultsStore, openSourceTick], ([src]) =>
  sameSource(src, hooks.openSource()),
);

/**
 * Shown results that are not the open source's (a saved set restored under
 * another source): where they came from, and why they cannot be processed.
 * Null while no results are shown or they are the open source's.
 */
export const foreignResultsStore = derived(
  [resultSourceStore, resultsStore, openSourceTick],
  ([src, groups]): { from: string; problem: string } | null => {
    if (!groups.length) return null;
    const problem = sourceProblem(src, hooks.openSource());
    return problem ? { from: sourceLabel(src), problem } : null;
  },
);

/**
 * Why results of `results` must not be processed against the `open` source,
 * or null when they may. Records of one database must never be removed from
 * another, nor their files disposed of.
 */
export function sourceProblem(results: ResultSource | null, open: ResultSource | null): string | null {
  if (!open) return 'No database loaded. Please open a database before processing.';
  if (!results) return 'These results were saved without their source. Search again before processing them.';
  if (!sameSource(results, open)) {
    let from = sourceLabel(results);
    let now = sourceLabel(open);
    // Two databases of one name: their full locations tell them apart.
    if (from === now) [from, now] = [sourceLocation(results), sourceLocation(open)];
    return `These results came from ${from}, not from the open ${now}. Open ${from} again or search again before processing them.`;
  }
  return null;
}

/** `sourceProblem` of the shown results and the open source. */
export function resultsSourceProblem(): string | null {
  return sourceProblem(get(resultSourceStore), hooks.openSource());
}

/** What was found of an answer's groups as they arrived, for the result set to take with them. */
export interface PreparedGroups {
  /** The answer these were found for: every one of its elements is a group. */
  groups: ResultGroup[];
  /** The keeper of every record in a group of two or more. */
  keepers: Map<number, KeeperEntry>;
  /** Its counts, as its marks came. */
  counts: ListCounts;
}

/** Loads an answer as the result set; `prepared` is what was found of its
 *  groups as it arrived, when it did. */
export function loadResults(
  answer: unknown,
  openSheet = true,
  source: ResultSource | null = hooks.openSource(),
  origin: ResultOrigin | null = null,
  prepared?: PreparedGroups,
): void {
  const ready = prepared?.groups === answer ? prepared : undefined;
  const groups = ready ? ready.groups : toGroups(answer);
  indexKeepers(groups, ready?.keepers);
  resultSourceStore.set(source);
  resultOriginStore.set(origin);
  const index = groupIndex(groups);
  const matches = index.withMatches;
  const trim = index.withTrim;
  const silent = index.tagCounts.has('Silent');
  batch(() => {
    resultsStore.set(groups);
    if (matches || trim || silent) {
      sortColumnStore.set(matches ? 'similarity' : trim ? 'trim' : 'peak');
      sortDirectionStore.set('desc');
    } else if (['similarity', 'peak', 'trim'].includes(get(sortColumnStore))) {
      sortColumnStore.set('');
    }
  }, ready?.counts);
  searchFinishedStore.set(true);
  rankedWithStore.set(null);
  hooks.onNewResultSet();
  if (openSheet && view.counts.relevant === 0) searchWindowOpen.set(true);
  selectedItemsStore.set(new Set());
}

export function clearResults(): void {
  rankedWithStore.set(null);
  metadataLiveStore.set(false);
  searchFinishedStore.set(false);
  noResultsReason.set(null);
  leftOutStore.set(null);
  clearKeeperIndex();
  resultSourceStore.set(null);
  resultOriginStore.set(null);
  resultsStore.set([]);
  selectedItemsStore.set(new Set());
}

/** Replaces the groups after an in-place change of their records. */
function storeGroups(groups: ResultGroup[]): void {
  resultsStore.set(groups);
}

export function removeFromResults(ids: Iterable<number>): void {
  const drop = new Set(ids);
  rankedWithStore.set(null);
  const groups = get(resultsStore)
    .map((g) => g.filter((r) => !drop.has(r.id)))
    .filter((g) => g.length > 0);
  storeGroups(groups);
  dropFromSelection(drop);
  // A removed record's file is gone or no longer in the results: the strip
  // does not keep showing it.
  const shown = get(waveformRowStore);
  if (shown && drop.has(shown.id)) waveformRowStore.set(null);
}

function dropFromSelection(ids: Set<number>): void {
  selectedItemsStore.update((sel) => {
    const next = new Set(sel);
    for (const id of ids) next.delete(id);
    return next;
  });
}

function updateRecords(ids: Set<number>, change: (r: ResultRecord) => ResultRecord): void {
  const groups = get(resultsStore).map((g) => (g.some((r) => ids.has(r.id)) ? g.map((r) => (ids.has(r.id) ? change(r) : r)) : g));
  storeGroups(groups);
}

const without = (tags: string[] | undefined, drop: string[]) => (tags ?? []).filter((t) => !drop.includes(t));

export function applyConverted(ids: number[]): void {
  const set = new Set(ids);
  updateRecords(set, (r) => ({ ...r, channels: '1', algorithm: without(r.algorithm, ['DualMono']) }));
  dropFromSelection(set);
}

export function formatTrimmedDuration(seconds: number): string {
  const min = Math.floor(seconds / 60);
  const rest = (seconds - min * 60).toFixed(3).padStart(6, '0');
  return `${min}:${rest}`;
}

export function applyTrimmed(list: { id: number; seconds: number }[]): void {
  const by = new Map(list.map((x) => [x.id, x.seconds]));
  updateRecords(new Set(by.keys()), (r) => {
    const next: ResultRecord = { ...r, duration: formatTrimmedDuration(by.get(r.id)!), algorithm: without(r.algorithm, ['TrimSilence', 'NoTrim']) };
    delete next.trim;
    return next;
  });
}

export function applyDownsampled(list: { id: number; rate: number }[]): void {
  const by = new Map(list.map((x) => [x.id, x.rate]));
  updateRecords(new Set(by.keys()), (r) => {
    const next: ResultRecord = { ...r, samplerate: String(by.get(r.id)), algorithm: without(r.algorithm, ['Downsample', 'NoDownsample']) };
    delete next.downsample;
    return next;
  });
}

/**
 * Everything the shown results are made of, taken before a search replaces
 * them, so that a search that is refused, fails or is cancelled gives back
 * the results the user was reviewing, with their layout, filter and sort.
 */
export interface ShownResults {
  groups: ResultGroup[];
  source: ResultSource | null;
  origin: ResultOrigin | null;
  rankedWith: { order: string; search: 'database' | 'folders' } | null;
  finished: boolean;
  reason: { reason: string; detail: string } | null;
  live: boolean;
  filter: string;
  sortColumn: string;
  sortDirection: 'asc' | 'desc';
  selected: Set<number>;
  keepers: ReturnType<typeof keeperState>;
  leftOut: LeftOut | null;
  waveformRow: ResultRecord | null;
}

export function takeShownResults(): ShownResults {
  return {
    groups: get(resultsStore),
    source: get(resultSourceStore),
    origin: get(resultOriginStore),
    rankedWith: get(rankedWithStore),
    finished: get(searchFinishedStore),
    reason: get(noResultsReason),
    live: get(metadataLiveStore),
    filter: get(currentFilterStore),
    sortColumn: get(sortColumnStore),
    sortDirection: get(sortDirectionStore),
    selected: new Set(get(selectedItemsStore)),
    keepers: keeperState(),
    leftOut: get(leftOutStore),
    waveformRow: get(waveformRowStore),
  };
}

export function restoreShownResults(r: ShownResults): void {
  restoreKeeperState(r.keepers);
  resultSourceStore.set(r.source);
  resultOriginStore.set(r.origin);
  batch(() => {
    resultsStore.set(r.groups);
    sortColumnStore.set(r.sortColumn);
    sortDirectionStore.set(r.sortDirection);
    currentFilterStore.set(r.filter);
  });
  rankedWithStore.set(r.rankedWith);
  searchFinishedStore.set(r.finished);
  noResultsReason.set(r.reason);
  metadataLiveStore.set(r.live);
  selectedItemsStore.set(r.selected);
  leftOutStore.set(r.leftOut);
  waveformRowStore.set(r.waveformRow);
}
