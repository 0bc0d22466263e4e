// The result set: the groups of the last search, metadata find or Update
// Results, with the keeper of each group, the "Why" texts, the results filter
// and its counts, sorting, the column layout, and saving and loading.
//
// Marking a record changes only its tags; it bumps `marksTick` instead of
// replacing the group list, so the sorted order is kept and only the cheap
// filter pass and the counts run again.
import { derived, get, writable, type Readable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from './types';
import {
  defaultReasonContext,
  downsamplePhrase,
  reasonContextFrom,
  reasonLabels,
  reasonPhrases,
  reasonTagOrder,
  trimPhrase,
  type ReasonContext,
} from './algorithms';
import { compareSourceLabel, shortName, showMessage } from './utils';
import { settings } from './bridge';
import { searchWindowOpen } from './windowState';

// ---------------------------------------------------------------------------
// Stores

export const resultsStore = writable<ResultGroup[]>([]);
/** Bumped whenever a record's marker tags change in place. */
export const marksTick = writable(0);
export const currentFilterStore = writable<string>('Relevant');
export const sortColumnStore = writable<string>('');
export const sortDirectionStore = writable<'asc' | 'desc'>('asc');
export const rankedWithStore = writable<{ order: string; search: 'database' | 'folders' } | null>(null);
export const searchFinishedStore = writable(false);
export const noResultsReason = writable<{ reason: string; detail: string } | null>(null);
export const metadataLiveStore = writable(false);
export const waveformRowStore = writable<ResultRecord | null>(null);
export const selectedItemsStore = writable<Set<number>>(new Set());

/** Where the shown results came from: a database URL or a set of folders. */
export type ResultSource = { kind: 'database'; url: string } | { kind: 'folders'; folders: string[] };
export const resultSourceStore = writable<ResultSource | null>(null);

resultsStore.subscribe((groups) => {
  if (groups.length === 0) waveformRowStore.set(null);
});

/** One record whose marker tags changed, with its tags before the change. */
export interface MarkChange {
  rec: ResultRecord;
  before: string[];
}

/** Announces changed marks: `null` when many records may have changed. */
export function bumpMarks(changes: MarkChange[] | null = null): void {
  onMarks(changes);
  marksTick.update((n) => n + 1);
}

// ---------------------------------------------------------------------------
// Hooks the neighbouring modules install (keeps this module free of cycles)

export interface ResultSetHooks {
  /** The preferences the reason texts read. */
  preferences(): Record<string, unknown> | null;
  /** The current metadata find text. */
  findText(): string;
  /** The source that is open now. */
  openSource(): ResultSource | null;
  /** Announces a change of the open source (its value is not read). */
  openSourceChanges?: Readable<unknown>;
  /** Forget selections, user choices and offline answers of the previous set. */
  onNewResultSet(): void;
}

let hooks: ResultSetHooks = {
  preferences: () => null,
  findText: () => '',
  openSource: () => null,
  onNewResultSet: () => {},
};

/** Bumped whenever the open source may have changed. */
const openSourceTick = writable(0);
let stopWatchingSource: (() => void) | null = null;

export function installResultSetHooks(h: Partial<ResultSetHooks>): void {
  hooks = { ...hooks, ...h };
  if (h.openSourceChanges) {
    stopWatchingSource?.();
    stopWatchingSource = h.openSourceChanges.subscribe(() => openSourceTick.update((n) => n + 1));
  }
  openSourceTick.update((n) => n + 1);
}

// ---------------------------------------------------------------------------
// Keeper index and reasons

export interface KeeperEntry {
  keeperId: number;
  keeperName: string;
}

let keeperIndex = new Map<number, KeeperEntry>();
let reasonContext: ReasonContext = defaultReasonContext;

export const has = (rec: ResultRecord, tag: string): boolean => {
  const a = rec.algorithm;
  return Array.isArray(a) && a.includes(tag);
};

export function keeperOf(group: ResultGroup): ResultRecord | undefined {
  return group.find((r) => has(r, 'Keep')) ?? group[0];
}

export function indexKeepers(groups: ResultGroup[]): void {
  const idx = new Map<number, KeeperEntry>();
  for (const g of groups) {
    if (g.length < 2) continue;
    const k = keeperOf(g)!;
    const entry = { keeperId: k.id, keeperName: k.filename };
    for (const r of g) idx.set(r.id, entry);
  }
  keeperIndex = idx;
  reasonContext = reasonContextFrom(hooks.preferences() as never, hooks.findText(), compareSourceLabel);
}

export function keeperEntry(id: number): KeeperEntry | undefined {
  return keeperIndex.get(id);
}

export function currentReasonContext(): ReasonContext {
  return reasonContext;
}

export function whyText(rec: ResultRecord): string {
  const k = keeperIndex.get(rec.id);
  const ctx = reasonContext;
  if (has(rec, 'Keep')) {
    if (has(rec, 'TrimSilence')) return has(rec, 'NoTrim') ? 'Silence to trim · left as it is' : trimPhrase(rec);
    if (has(rec, 'Downsample')) {
      return has(rec, 'NoDownsample') ? `${downsamplePhrase(rec)} · left as it is` : downsamplePhrase(rec);
    }
    if (has(rec, 'DualMono')) {
      return has(rec, 'NoConvert') ? 'Dual mono · left as it is' : 'Dual mono: one channel adds nothing · convert to mono';
    }
    if (has(rec, 'OfflineFile') || has(rec, 'OfflineCopy')) return 'Drive not connected: connect it and search again';
    if (!k) return '';
    if (k.keeperId === rec.id) return rec.why || (has(rec, 'Subset') ? 'Full-length file' : 'First in group');
    return rec.why || 'Also kept';
  }
  if (k && k.keeperId === rec.id) return 'Marked by you';
  const keeper = k ? k.keeperName : null;
  if (has(rec, 'OfflineCopy')) {
    return rec.why ? `${rec.why} · drive not connected` : reasonPhrases(rec, keeper, false, ctx).join(' · ');
  }
  const why = rec.why && !has(rec, 'OfflineFile') ? rec.why : '';
  const parts = [...(why ? [why] : []), ...reasonPhrases(rec, keeper, !!why, ctx)];
  return parts.length ? parts.join(' · ') : 'Marked by you';
}

// ---------------------------------------------------------------------------
// Loading and clearing

export function isRelevant(group: ResultGroup): boolean {
  if (group.length !== 1) return group.length > 0;
  const a = group[0].algorithm;
  return !(Array.isArray(a) && a.length === 1 && a[0] === 'Keep');
}

/** The groups of an answer: a list of groups, or a flat list grouped by name and duration. */
export function toGroups(answer: unknown): ResultGroup[] {
  if (!Array.isArray(answer) || answer.length === 0) return [];
  if (Array.isArray(answer[0])) return (answer as unknown[]).filter(Array.isArray) as ResultGroup[];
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

export function loadResults(answer: unknown, openSheet = true, source: ResultSource | null = hooks.openSource()): void {
  const groups = toGroups(answer);
  indexKeepers(groups);
  resultSourceStore.set(source);
  let matches = false;
  let trim = false;
  let silent = false;
  for (const g of groups) {
    for (const r of g) {
      if (r.matches) matches = true;
      if (r.trim) trim = true;
      if (has(r, 'Silent')) silent = true;
    }
  }
  batch(() => {
    resultsStore.set(groups);
    if (matches || trim || silent) {
      sortColumnStore.set(matches ? 'similarity' : trim ? 'trim' : 'peak');
      sortDirectionStore.set('desc');
    } else if (['similarity', 'peak', 'trim'].includes(get(sortColumnStore))) {
      sortColumnStore.set('');
    }
  });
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
  keeperIndex = new Map();
  resultSourceStore.set(null);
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

// ---------------------------------------------------------------------------
// Saving and loading a result set

export async function saveResultSet(): Promise<boolean> {
  try {
    await settings.set('results', get(resultsStore));
    await settings.set('resultsSource', get(resultSourceStore));
    await showMessage('Current Results successfully saved!').catch(() => {});
    return true;
  } catch (e) {
    await showMessage(`Failed to save current Results.\nError: ${String(e)}`).catch(() => {});
    return false;
  }
}

export async function loadResultSet(): Promise<boolean> {
  try {
    const stored = await settings.get<unknown>('results');
    const source = await settings.get<ResultSource>('resultsSource').catch(() => null);
    rankedWithStore.set(null);
    selectedItemsStore.set(new Set());
    const groups = toGroups(stored);
    if (groups.length) {
      indexKeepers(groups);
      // A set saved before sources were recorded has none: it is shown, but
      // never taken for the open source's.
      resultSourceStore.set(isResultSource(source) ? source : null);
      resultsStore.set(groups);
      hooks.onNewResultSet();
      return true;
    }
    keeperIndex = new Map();
    resultSourceStore.set(null);
    resultsStore.set([]);
    return false;
  } catch (e) {
    console.error('Failed to load results:', e);
    return false;
  }
}

// ---------------------------------------------------------------------------
// Similarity to the keeper

export function similarityToKeeper(group: ResultGroup): Map<number, { pct: number; through: boolean }> {
  const out = new Map<number, { pct: number; through: boolean }>();
  const k = group.find((r) => has(r, 'Keep'));
  if (!k || !k.matches) return out;
  const km = k.matches;
  const kid = String(k.id);
  for (const r of group) {
    if (r === k || !r.matches) continue;
    const direct = r.matches[kid];
    if (direct !== undefined) {
      out.set(r.id, { pct: direct, through: false });
      continue;
    }
    let best = -Infinity;
    for (const [id, pct] of Object.entries(r.matches)) {
      const other = km[id];
      if (other !== undefined) best = Math.max(best, Math.min(pct, other));
    }
    if (best > -Infinity) out.set(r.id, { pct: best, through: true });
  }
  return out;
}

// ---------------------------------------------------------------------------
// Filters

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

const filtersWritable = writable<FilterEntry[]>(computeFilters([]));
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

// ---------------------------------------------------------------------------
// Sorting

const DURATION = /^(?:(\d+):)?(\d+):(\d+(?:\.\d+)?)$/;

/** A column value as a number: plain numbers, and durations in seconds. */
export function numericValue(v: unknown): number {
  if (typeof v === 'number') return v;
  if (typeof v !== 'string' || v.trim() === '') return Number.NaN;
  const n = Number(v);
  if (Number.isFinite(n)) return n;
  if (!v.includes(':')) return Number.NaN;
  const m = DURATION.exec(v.trim());
  if (!m) return Number.NaN;
  return (m[1] ? Number(m[1]) * 3600 : 0) + Number(m[2]) * 60 + Number(m[3]);
}

const TEXT_COLUMNS = new Set(['filename', 'path', 'description', 'duration', 'channels', 'bitdepth', 'samplerate']);

let collationLocale: string | undefined;
let collator: Intl.Collator | null = null;
const collate = () => (collator ??= new Intl.Collator(collationLocale));

/** Sorts text in another locale's order than the user's (tests). */
export function setCollationLocale(locale?: string): void {
  collationLocale = locale;
  collator = null;
  primaryRanks = null;
  rankCache = new WeakMap();
}

function groupKey(column: string, g: ResultGroup): number | undefined {
  if (column === 'trim') {
    let best: number | undefined;
    for (const r of g) {
      if (!Array.isArray(r.trim)) continue;
      const s = (Number(r.trim[0]) || 0) + (Number(r.trim[1]) || 0) + (Number(r.trim[2]) || 0);
      best = best === undefined ? s : Math.max(best, s);
    }
    return best;
  }
  if (column === 'peak') {
    let best: number | undefined;
    for (const r of g) {
      if (!has(r, 'Silent')) continue;
      const p = typeof r.peak_db === 'number' ? r.peak_db : -1000;
      best = best === undefined ? p : Math.max(best, p);
    }
    return best;
  }
  let low: number | undefined;
  for (const { pct } of similarityToKeeper(g).values()) low = low === undefined ? pct : Math.min(low, pct);
  return low;
}

/** The groups in the order of a sort column; a new array, groups moved whole. */
export function sortGroups(groups: ResultGroup[], column: string, direction: 'asc' | 'desc'): ResultGroup[] {
  if (!column) return groups;
  const sign = direction === 'desc' ? -1 : 1;
  if (column === 'trim' || column === 'peak' || column === 'similarity') {
    const keyed = groups.map((g, i) => ({ g, i, k: groupKey(column, g) }));
    keyed.sort((a, b) => {
      if (a.k === undefined || b.k === undefined) {
        if (a.k === b.k) return a.i - b.i;
        return a.k === undefined ? 1 : -1;
      }
      return (a.k - b.k) * sign || a.i - b.i;
    });
    return keyed.map((x) => x.g);
  }
  if (!TEXT_COLUMNS.has(column)) return groups;
  const ranks = columnRanks(groups, column);
  return ranks ? orderByRanks(groups, ranks, sign) : sortPairwise(groups, column, sign);
}

/**
 * The place of every group's value in a column's order: equal values share a
 * rank, so the groups of either direction follow from one counting pass, with
 * ties kept in their old order.
 */
interface ColumnRanks {
  ranks: Uint32Array;
  count: number;
}

// The ranks depend only on the group list (records are replaced, never edited
// in place, when a shown field changes) and the column; marks do not touch them.
let rankCache = new WeakMap<ResultGroup[], Map<string, ColumnRanks | null>>();

function columnRanks(groups: ResultGroup[], column: string): ColumnRanks | null {
  let byColumn = rankCache.get(groups);
  if (!byColumn) rankCache.set(groups, (byColumn = new Map()));
  let ranks = byColumn.get(column);
  if (ranks === undefined) {
    ranks = computeRanks(groups, column);
    byColumn.set(column, ranks);
  }
  return ranks;
}

function columnValues(groups: ResultGroup[], column: string): { nums: Float64Array; texts: string[] } {
  const n = groups.length;
  const nums = new Float64Array(n);
  const texts: string[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const v = groups[i][0]?.[column];
    nums[i] = numericValue(v);
    texts[i] = v === undefined || v === null ? '' : String(v);
  }
  return { nums, texts };
}

/**
 * Values compare as numbers when both read as numbers and as text in the
 * locale's order otherwise (a column with fewer than two numbers is all
 * text). That is one consistent order, which ranks can stand for, unless
 * numbers meet other non-empty texts: then null, and the groups are sorted
 * pair by pair.
 */
function computeRanks(groups: ResultGroup[], column: string): ColumnRanks | null {
  const { nums, texts } = columnValues(groups, column);
  const n = groups.length;
  let numbers = 0;
  let others = 0;
  for (let i = 0; i < n; i++) {
    if (nums[i] === nums[i]) numbers++;
    else if (texts[i] !== '') others++;
  }
  if (numbers < 2) return textRanks(texts);
  if (others > 0) return null;
  return numberRanks(nums);
}

/** Numbers by value; empty texts (which the collation puts before any number) first. */
function numberRanks(nums: Float64Array): ColumnRanks {
  const n = nums.length;
  let m = 0;
  const values = new Float64Array(n);
  for (let i = 0; i < n; i++) if (nums[i] === nums[i]) values[m++] = nums[i];
  const sorted = values.subarray(0, m).sort();
  let u = 0;
  for (let i = 0; i < m; i++) if (i === 0 || sorted[i] !== sorted[u - 1]) sorted[u++] = sorted[i];
  const empties = m < n ? 1 : 0;
  const ranks = new Uint32Array(n);
  for (let i = 0; i < n; i++) {
    const x = nums[i];
    if (x !== x) continue;
    let lo = 0;
    let hi = u - 1;
    while (lo < hi) {
      const mid = (lo + hi) >>> 1;
      if (sorted[mid] < x) lo = mid + 1;
      else hi = mid;
    }
    ranks[i] = lo + empties;
  }
  return { ranks, count: u + empties };
}

/**
 * Texts in the collation's order: sorted by quick keys where they decide and
 * by the collator where they cannot, then checked pair by pair against the
 * collator, which also finds the texts it takes as equal. Should the quick
 * keys disagree with the locale (one with contractions among plain letters),
 * the collator alone sorts them.
 */
function textRanks(texts: string[]): ColumnRanks {
  const n = texts.length;
  const cmp = collate().compare;
  const order = quickOrder(texts, cmp);
  let ranks = rankSorted(order, texts, cmp);
  if (!ranks) {
    order.sort((a, b) => cmp(texts[a], texts[b]) || a - b);
    ranks = rankSorted(order, texts, cmp)!;
  }
  return { ranks, count: n ? ranks[order[n - 1]] + 1 : 0 };
}

/** Runs this short are sorted by comparing their texts. */
const SHORT_RUN = 12;

/**
 * Indices of texts sorted by the base-order ranks of their characters, a
 * window of characters at a time: each window's ranks and the index make one
 * number, so a run sorts natively; texts that agree on a window go on to the
 * next one. Texts that end together with equal ranks (apart only in accents
 * or case) and runs with characters that have no quick rank are ordered by
 * comparing their texts, the collator deciding where the ranks cannot.
 */
function quickOrder(texts: string[], cmp: (a: string, b: string) => number): Uint32Array {
  const n = texts.length;
  const table = asciiRanks();
  const indexBits = Math.max(1, Math.ceil(Math.log2(n + 1)));
  const scale = 2 ** indexBits;
  // Seven bits a character; the pack and the index fit in a double's 53 bits.
  const width = Math.max(1, Math.floor((53 - indexBits) / 7));
  const order = new Uint32Array(n);
  for (let i = 0; i < n; i++) order[i] = i;
  const keys = new Float64Array(n);
  const compareTexts = (a: number, b: number) => {
    const s = texts[a];
    const t = texts[b];
    if (s === t) return a - b;
    const q = quickCompare(s, t, table);
    return (q === q ? q : cmp(s, t)) || a - b;
  };
  const collated = (a: number, b: number) => {
    const s = texts[a];
    const t = texts[b];
    return (s === t ? 0 : cmp(s, t)) || a - b;
  };
  const runs: number[] = [0, n, 0];
  while (runs.length) {
    const depth = runs.pop()!;
    const hi = runs.pop()!;
    const lo = runs.pop()!;
    if (hi - lo < 2) continue;
    if (hi - lo <= SHORT_RUN) {
      order.subarray(lo, hi).sort(compareTexts);
      continue;
    }
    const from = depth * width;
    let known = true;
    let spread = false;
    for (let k = lo; k < hi; k++) {
      const i = order[k];
      const p = packWindow(texts[i], from, table, width);
      if (p !== p) {
        known = false;
        break;
      }
      keys[k] = p * scale + i;
      if (k > lo && !spread && Math.floor(keys[k - 1] / scale) !== p) spread = true;
    }
    if (!known) {
      order.subarray(lo, hi).sort(compareTexts);
      continue;
    }
    if (spread) {
      const run = keys.subarray(lo, hi).sort();
      for (let k = lo; k < hi; k++) order[k] = run[k - lo] % scale;
    }
    let start = lo;
    let pack = Math.floor(keys[lo] / scale);
    for (let k = lo + 1; k <= hi; k++) {
      const p = k < hi ? Math.floor(keys[k] / scale) : -1;
      if (p === pack) continue;
      if (k - start > 1) {
        if (pack % 128 !== 0) runs.push(start, k, depth + 1);
        else if (!sameTexts(texts, order, start, k)) order.subarray(start, k).sort(collated);
      }
      start = k;
      pack = p;
    }
  }
  return order;
}

/** The texts at `order[lo..hi)` are one and the same. */
function sameTexts(texts: string[], order: Uint32Array, lo: number, hi: number): boolean {
  const first = texts[order[lo]];
  for (let k = lo + 1; k < hi; k++) if (texts[order[k]] !== first) return false;
  return true;
}

/** Ranks of texts in sorted order (equal under the collator, equal rank); null when out of order. */
function rankSorted(order: ArrayLike<number>, texts: string[], cmp: (a: string, b: string) => number): Uint32Array | null {
  const ranks = new Uint32Array(order.length);
  let rank = 0;
  for (let k = 1; k < order.length; k++) {
    const x = texts[order[k - 1]];
    const y = texts[order[k]];
    if (x !== y) {
      const c = cmp(x, y);
      if (c > 0) return null;
      if (c < 0) rank++;
    }
    ranks[order[k]] = rank;
  }
  return ranks;
}

/** The groups by rank (reversed for "desc"), equal ranks in their old order. */
function orderByRanks(groups: ResultGroup[], { ranks, count }: ColumnRanks, sign: number): ResultGroup[] {
  const n = groups.length;
  const starts = new Uint32Array(count + 1);
  const last = count - 1;
  for (let i = 0; i < n; i++) starts[(sign > 0 ? ranks[i] : last - ranks[i]) + 1]++;
  for (let r = 1; r <= count; r++) starts[r] += starts[r - 1];
  const out: ResultGroup[] = new Array(n);
  for (let i = 0; i < n; i++) out[starts[sign > 0 ? ranks[i] : last - ranks[i]]++] = groups[i];
  return out;
}

/**
 * A column where numbers meet other texts has no single order of its values:
 * the groups are compared pair by pair, numbers as numbers and anything else
 * as text.
 */
function sortPairwise(groups: ResultGroup[], column: string, sign: number): ResultGroup[] {
  const n = groups.length;
  const { nums, texts } = columnValues(groups, column);
  const cmp = collate().compare;
  const ranks = asciiRanks();
  const textCompare = (a: number, b: number) => {
    const q = quickCompare(texts[a], texts[b], ranks);
    return q === q ? q : cmp(texts[a], texts[b]);
  };
  const compareAt = (a: number, b: number) => {
    const x = nums[a];
    const y = nums[b];
    return x === x && y === y ? x - y : textCompare(a, b);
  };
  // The first characters' ranks packed into one number per text, so most
  // comparisons are a subtraction; equal packs (or texts that the quick ranks
  // cannot stand for) fall back to the full comparison.
  const packs = new Float64Array(n);
  const nextPacks = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const numeric = nums[i] === nums[i];
    packs[i] = numeric ? Number.NaN : packRanks(texts[i], 0, ranks);
    nextPacks[i] = numeric ? Number.NaN : packRanks(texts[i], PACKED_CHARS, ranks);
  }
  const order = Array.from({ length: n }, (_, i) => i);
  order.sort((a, b) => {
    let d = packs[a] - packs[b];
    if (d === 0) d = nextPacks[a] - nextPacks[b];
    return (d === d && d !== 0 ? d : compareAt(a, b)) * sign || a - b;
  });
  // The quick keys stand for the collation only where the locale has no
  // contractions among plain characters; check the outcome and fall back.
  let fine = true;
  for (let i = 1; i < n && fine; i++) {
    const a = order[i - 1];
    const b = order[i];
    const x = nums[a];
    const y = nums[b];
    if ((x === x && y === y) || texts[a] === texts[b]) continue;
    if (cmp(texts[a], texts[b]) * sign > 0 && (nums[a] !== nums[a] || nums[b] !== nums[b])) fine = false;
  }
  if (!fine) {
    order.sort((a, b) => {
      const x = nums[a];
      const y = nums[b];
      return (x === x && y === y ? x - y : cmp(texts[a], texts[b])) * sign || a - b;
    });
  }
  return order.map((i) => groups[i]);
}

let primaryRanks: Uint16Array | null = null;

/** The characters that quick keys know: printable ASCII, Latin-1 and Latin Extended-A. */
const QUICK_CHARS = 0x180;

/**
 * Ranks of characters in the collation's base order: the printable ASCII
 * characters, and the accented letters that the collation takes, at base
 * level, for one of them (Á for A). 0 marks a character the collator must
 * judge (controls, letters of their own in the locale, expansions such as Æ).
 */
function asciiRanks(): Uint16Array {
  if (primaryRanks) return primaryRanks;
  const base = new Intl.Collator(collationLocale, { sensitivity: 'base' });
  const chars: string[] = [];
  for (let c = 32; c < 127; c++) chars.push(String.fromCharCode(c));
  chars.sort(base.compare);
  const ranks = new Uint16Array(QUICK_CHARS);
  let rank = 1;
  for (let i = 0; i < chars.length; i++) {
    if (i > 0 && base.compare(chars[i - 1], chars[i]) !== 0) rank++;
    ranks[chars[i].charCodeAt(0)] = rank;
  }
  const letters = chars.filter((ch) => /[A-Za-z]/.test(ch));
  for (let c = 0xc0; c < QUICK_CHARS; c++) {
    const ch = String.fromCharCode(c);
    const same = letters.find((l) => base.compare(l, ch) === 0);
    if (same) ranks[c] = ranks[same.charCodeAt(0)];
  }
  primaryRanks = ranks;
  return ranks;
}

const rankOf = (ranks: Uint16Array, c: number) => (c < QUICK_CHARS ? ranks[c] : 0);

const PACKED_CHARS = 7;

/**
 * The base-order ranks of `width` characters of a text from `from` on as one
 * number (seven bits each, shorter texts padded with 0, below every rank);
 * NaN when one of them has no quick rank. Where the characters before are
 * equal, two packs differ as `quickCompare` orders the texts.
 */
function packWindow(text: string, from: number, ranks: Uint16Array, width: number): number {
  let pack = 0;
  for (let i = from; i < from + width; i++) {
    let r = 0;
    if (i < text.length) {
      r = rankOf(ranks, text.charCodeAt(i));
      if (r === 0) return Number.NaN;
    }
    pack = pack * 128 + r;
  }
  return pack;
}

/** `packWindow` of seven characters; NaN also when a character before them has no quick rank. */
function packRanks(text: string, from: number, ranks: Uint16Array): number {
  for (let i = 0; i < from && i < text.length; i++) {
    if (rankOf(ranks, text.charCodeAt(i)) === 0) return Number.NaN;
  }
  return packWindow(text, from, ranks, PACKED_CHARS);
}

/**
 * Compares two texts by the collation's base order of the characters that
 * have quick ranks, without asking the collator; NaN when the collator must
 * decide (an unknown character where they first differ, or no difference at
 * base level). Equal leading characters are passed over whatever they are.
 */
export function quickCompare(a: string, b: string, ranks: Uint16Array = asciiRanks()): number {
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    const rx = rankOf(ranks, x);
    const ry = rankOf(ranks, y);
    if (rx === 0 || ry === 0) return Number.NaN;
    if (rx !== ry) return rx - ry;
  }
  if (a.length === b.length) return Number.NaN;
  const longer = a.length > b.length ? a : b;
  for (let i = n; i < longer.length; i++) {
    if (rankOf(ranks, longer.charCodeAt(i)) === 0) return Number.NaN;
  }
  return a.length - b.length;
}

export function sortBy(column: string): void {
  if (get(sortColumnStore) === column) {
    sortDirectionStore.update((d) => (d === 'asc' ? 'desc' : 'asc'));
  } else {
    sortColumnStore.set(column);
    sortDirectionStore.set('asc');
  }
}

export const placeholderRow: ResultRecord = {
  id: 0,
  filename: 'Filter',
  path: 'has',
  description: 'no results',
  algorithm: ['Keep'],
  duration: '',
  samplerate: '',
  bitdepth: '',
  channels: '',
};

// ---------------------------------------------------------------------------
// The shown view, kept up to date eagerly: a structure change recounts
// everything, a filter or sort change rebuilds the rows, and a mark change
// adjusts the counts and rebuilds the rows only when the filter depends on it.

const filteredGroupsWritable = writable<ResultGroup[]>([]);
const filteredItemsWritable = writable<ResultRecord[]>([placeholderRow]);
const totalChecksWritable = writable(0);
export const filteredGroupsStore: Readable<ResultGroup[]> = { subscribe: filteredGroupsWritable.subscribe };
export const filteredItemsStore: Readable<ResultRecord[]> = { subscribe: filteredItemsWritable.subscribe };
/** The number of shown rows that do not carry `Keep`. */
export const totalChecksStore: Readable<number> = { subscribe: totalChecksWritable.subscribe };

const view = {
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
function batch(fn: () => void): void {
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

// ---------------------------------------------------------------------------
// Column layout

export interface ColumnConfig {
  name: string;
  header: string;
  width: number;
  minWidth: number;
}

export const defaultColumnConfigs: readonly ColumnConfig[] = [
  { name: 'checkbox', header: '✔', width: 42, minWidth: 36 },
  { name: 'filename', header: 'Filename', width: 260, minWidth: 100 },
  { name: 'path', header: 'Path', width: 360, minWidth: 150 },
  { name: 'description', header: 'Description', width: 300, minWidth: 100 },
  { name: 'algorithm', header: 'Why', width: 300, minWidth: 120 },
  { name: 'channels', header: 'CH', width: 42, minWidth: 34 },
  { name: 'bitdepth', header: 'BD', width: 42, minWidth: 34 },
  { name: 'samplerate', header: 'SR', width: 66, minWidth: 50 },
  { name: 'duration', header: 'Duration', width: 96, minWidth: 70 },
  { name: 'audio', header: '', width: 40, minWidth: 34 },
];

const FLEXIBLE = new Set(['filename', 'path', 'description', 'algorithm']);
const COLUMN_KEY = 'orvn-column-configs-v2';

export function columnConfigsFrom(text: string | null): ColumnConfig[] {
  const defaults = defaultColumnConfigs.map((c) => ({ ...c }));
  if (!text) return defaults;
  try {
    const stored = JSON.parse(text);
    if (!Array.isArray(stored)) return defaults;
    return stored.map((c: ColumnConfig) => {
      const d = defaultColumnConfigs.find((x) => x.name === c?.name);
      if (!d) return c;
      const width = typeof c.width === 'number' && c.width >= d.minWidth ? c.width : d.width;
      return { ...c, header: d.header, minWidth: d.minWidth, width };
    });
  } catch (e) {
    console.error('Failed to load column configs from localStorage:', e);
    return defaults;
  }
}

function readColumnText(): string | null {
  try {
    return globalThis.localStorage?.getItem(COLUMN_KEY) ?? null;
  } catch {
    return null;
  }
}

export const columnConfigStore = writable<ColumnConfig[]>(columnConfigsFrom(readColumnText()));

function saveColumns(list: ColumnConfig[]): void {
  columnConfigStore.set(list);
  try {
    globalThis.localStorage?.setItem(COLUMN_KEY, JSON.stringify(list));
  } catch (e) {
    console.error('Failed to save column configs to localStorage:', e);
  }
}

export const setColumns = (list: ColumnConfig[]) => saveColumns(list);
export const resetColumns = () => saveColumns(defaultColumnConfigs.map((c) => ({ ...c })));
export function updateColumnWidth(index: number, width: number): void {
  const list = [...get(columnConfigStore)];
  const c = list[index];
  if (!c) return;
  list[index] = { ...c, width: Math.max(width, c.minWidth ?? 0) };
  saveColumns(list);
}

export const totalWidthStore = derived(columnConfigStore, (cs) => `${cs.reduce((s, c) => s + c.width, 0) + 12}px`);
export const gridTemplateColumnsStore = derived(columnConfigStore, (cs) =>
  cs.map((c) => (FLEXIBLE.has(c.name) ? `minmax(${c.width}px, ${c.width}fr)` : `${c.width}px`)).join(' '),
);

// ---------------------------------------------------------------------------
// Scroll position

let keptScroll = 0;

export function saveScrollPosition(el: { scrollTop: number }): void {
  keptScroll = el.scrollTop;
}

/** Restores a saved position once, `delay` ms later (after processing changed the rows). */
export function restoreSavedScroll(el: { scrollTop: number }, delay = 300): void {
  const target = keptScroll;
  if (!(target > 0)) return;
  keptScroll = 0;
  setTimeout(() => restoreScrollPosition(el, target), delay);
}

export function restoreScrollPosition(el: { scrollTop: number }, offset?: number): void {
  const target = offset ?? keptScroll;
  if (!(target > 0)) return;
  const raf = globalThis.requestAnimationFrame ?? ((f: FrameRequestCallback) => setTimeout(() => f(0), 0));
  raf(() => {
    el.scrollTop = target;
  });
}
