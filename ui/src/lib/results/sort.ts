// The sort engine: the order of the groups by a column, from ranks computed
// once per column and group list.
import { get } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';
import { sortColumnStore, sortDirectionStore } from './stores';
import { has } from './keeper';
import { similarityToKeeper } from './similarity';
import { afterPaint } from '../afterPaint';
console.log('Loading module: sort.ts');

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
  someRankCache = new WeakMap();
  wholeOrders = new WeakMap();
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

const KEYED_COLUMNS = new Set(['trim', 'peak', 'similarity']);

/** The groups in the order of a sort column; a new array, groups moved whole. */
export function sortGroups(groups: ResultGroup[], column: string, direction: 'asc' | 'desc'): ResultGroup[] {
  const order = sortOrder(groups, null, column, direction);
  if (!order) return groups;
  const out: ResultGroup[] = new Array(order.length);
  for (let k = 0; k < order.length; k++) out[k] = groups[order[k]];
  return out;
}

/**
 * The order by a sort column of the groups at `at` (indexes into `groups`, in
 * their order; all of them when null): their places in `at`, first to last,
 * or null when the column leaves the order as it is. Equal keys keep their
 * order, so the order of some groups is the order of them all with the
 * others left out, and a filter's groups sort without the rest.
 */
export function sortOrder(groups: ResultGroup[], at: Uint32Array | null, column: string, direction: 'asc' | 'desc'): Uint32Array | null {
  if (!column) return null;
  const sign = direction === 'desc' ? -1 : 1;
  if (KEYED_COLUMNS.has(column)) return keyedOrder(groups, at, column, sign);
  if (!TEXT_COLUMNS.has(column)) return null;
  const ranks = ranksFor(groups, at, column);
  if (ranks) return orderByRanks(ranks, sign);
  return sortPairwise(firstValues(groups, at, column), sign);
}

// The order of all the groups of a list by a sort, kept for a filter that
// shows every group (All) until the list or, for the columns whose keys
// follow the marks, the marks change. A few sorts are kept per list.
let wholeOrders = new WeakMap<ResultGroup[], Map<string, Uint32Array | null>>();
const KEPT_WHOLE_ORDERS = 3;

/** `sortOrder` of all the groups, kept: the same order is handed out again, and must not be changed. */
export function wholeOrder(groups: ResultGroup[], column: string, direction: 'asc' | 'desc'): Uint32Array | null {
  if (!column || (!KEYED_COLUMNS.has(column) && !TEXT_COLUMNS.has(column))) return null;
  let kept = wholeOrders.get(groups);
  if (!kept) wholeOrders.set(groups, (kept = new Map()));
  const key = `${direction === 'desc' ? 'desc' : 'asc'} ${column}`;
  const known = kept.get(key);
  if (known !== undefined) return known;
  const order = sortOrder(groups, null, column, direction);
  if (kept.size >= KEPT_WHOLE_ORDERS) kept.delete(kept.keys().next().value!);
  kept.set(key, order);
  return order;
}

/** Forgets the kept orders of a list: all of them, or (`keyedOnly`) those by trim, peak and similarity. */
export function forgetWholeOrders(groups: ResultGroup[], keyedOnly = false): void {
  const kept = wholeOrders.get(groups);
  if (!kept) return;
  if (!keyedOnly) {
    wholeOrders.delete(groups);
    return;
  }
  for (const key of [...kept.keys()]) if (KEYED_COLUMNS.has(key.slice(key.indexOf(' ') + 1))) kept.delete(key);
}

/** Groups without a key go last in both directions; equal keys keep their order. */
function keyedOrder(groups: ResultGroup[], at: Uint32Array | null, column: string, sign: number): Uint32Array {
  const n = at ? at.length : groups.length;
  const keys = new Float64Array(n);
  const known = new Uint8Array(n);
  for (let k = 0; k < n; k++) {
    const key = groupKey(column, groups[at ? at[k] : k]);
    if (key !== undefined) {
      keys[k] = key;
      known[k] = 1;
    }
  }
  const order = new Uint32Array(n);
  for (let k = 0; k < n; k++) order[k] = k;
  return order.sort((a, b) => {
    if (!known[a] || !known[b]) {
      if (known[a] === known[b]) return a - b;
      return known[a] ? -1 : 1;
    }
    return (keys[a] - keys[b]) * sign || a - b;
  });
}

/** A column's value in the first record of each group at `at` (of every group when null). */
function firstValues(groups: ResultGroup[], at: Uint32Array | null, column: string): unknown[] {
  const n = at ? at.length : groups.length;
  const out: unknown[] = new Array(n);
  for (let k = 0; k < n; k++) out[k] = groups[at ? at[k] : k][0]?.[column];
  return out;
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
// in place, when a shown field changes) and the column; marks do not touch
// them. A column keeps the ranks of all the groups once they are known, and
// the ranks of a filter's groups for as long as that filter's list lasts
// (null: numbers meet other texts there, and the groups are compared pair
// by pair).
let rankCache = new WeakMap<ResultGroup[], Map<string, ColumnRanks | null>>();
let someRankCache = new WeakMap<Uint32Array, Map<string, ColumnRanks | null>>();

function ranksFor(groups: ResultGroup[], at: Uint32Array | null, column: string): ColumnRanks | null {
  const all = rankCache.get(groups)?.get(column);
  if (all) return restrict(all, at);
  // Most of the groups: rank them all, for every filter after.
  if (!at || (all === undefined && at.length * 2 >= groups.length)) {
    const ranks = wholeRanks(groups, column);
    if (ranks || !at) return ranks && restrict(ranks, at);
  }
  let byColumn = someRankCache.get(at);
  if (!byColumn) someRankCache.set(at, (byColumn = new Map()));
  let some = byColumn.get(column);
  if (some === undefined) byColumn.set(column, (some = computeRanks(firstValues(groups, at, column))));
  return some;
}

/** The ranks of all the groups in a column, found once. */
function wholeRanks(groups: ResultGroup[], column: string): ColumnRanks | null {
  let byColumn = rankCache.get(groups);
  if (!byColumn) rankCache.set(groups, (byColumn = new Map()));
  let ranks = byColumn.get(column);
  if (ranks === undefined) byColumn.set(column, (ranks = computeRanks(firstValues(groups, null, column))));
  return ranks;
}

/** Makes the collation ready (the locale's collator takes a while to open the first time). */
export function warmCollation(): void {
  collate().compare('a', 'b');
  asciiRanks();
}

// Ranking all the groups of a column before they are asked for, once the
// page has drawn the sort: a filter that shows most of them then sorts at once.
let pending: object | null = null;

/**
 * Ranks all the groups in the column soon, unless they are known or the list
 * changes first; `then` follows the ranking (also when the ranks are known).
 */
export function rankLater(groups: ResultGroup[], column: string, still: () => boolean, then?: () => void): void {
  pending = null;
  if (!TEXT_COLUMNS.has(column) || (rankCache.get(groups)?.has(column) && !then)) return;
  const token = {};
  pending = token;
  afterPaint(() => {
    if (pending !== token) return;
    pending = null;
    if (!still()) return;
    wholeRanks(groups, column);
    then?.();
  });
}

function restrict(table: ColumnRanks, at: Uint32Array | null): ColumnRanks {
  if (!at) return table;
  const ranks = new Uint32Array(at.length);
  for (let k = 0; k < at.length; k++) ranks[k] = table.ranks[at[k]];
  return { ranks, count: table.count };
}

/**
 * The values as numbers and texts, each distinct value once (`of` gives the
 * distinct value of every value): a column holds far fewer distinct values
 * than groups (folders, descriptions, rates).
 */
function distinctValues(values: readonly unknown[]): { of: Uint32Array; nums: Float64Array; texts: string[] } {
  const n = values.length;
  const of = new Uint32Array(n);
  const byText = new Map<string, number>();
  const byNumber = new Map<number, number>();
  const byOther = new Map<string, number>();
  const firsts: unknown[] = [];
  for (let i = 0; i < n; i++) {
    const v = values[i];
    let u: number | undefined;
    if (typeof v === 'string') {
      u = byText.get(v);
      if (u === undefined) byText.set(v, (u = firsts.push(v) - 1));
    } else if (typeof v === 'number') {
      u = byNumber.get(v);
      if (u === undefined) byNumber.set(v, (u = firsts.push(v) - 1));
    } else {
      // Other values are alike when their kind and text are.
      const key = `${typeof v}:${v === undefined || v === null ? '' : String(v)}`;
      u = byOther.get(key);
      if (u === undefined) byOther.set(key, (u = firsts.push(v) - 1));
    }
    of[i] = u;
  }
  const m = firsts.length;
  const nums = new Float64Array(m);
  const texts: string[] = new Array(m);
  for (let u = 0; u < m; u++) {
    const v = firsts[u];
    nums[u] = numericValue(v);
    texts[u] = v === undefined || v === null ? '' : String(v);
  }
  return { of, nums, texts };
}

/**
 * Values compare as numbers when both read as numbers and as text in the
 * locale's order otherwise (a column with fewer than two numbers is all
 * text). That is one consistent order, which ranks can stand for, unless
 * numbers meet other non-empty texts: then null, and the groups are sorted
 * pair by pair.
 */
function computeRanks(values: readonly unknown[]): ColumnRanks | null {
  const { of, nums, texts } = distinctValues(values);
  const m = texts.length;
  let numbers = 0;
  let others = 0;
  for (let u = 0; u < m; u++) {
    if (nums[u] === nums[u]) numbers++;
    else if (texts[u] !== '') others++;
  }
  let distinct: ColumnRanks;
  if (numbers < 2) distinct = textRanks(texts);
  else if (others > 0) return null;
  else distinct = numberRanks(nums);
  const ranks = new Uint32Array(values.length);
  for (let i = 0; i < ranks.length; i++) ranks[i] = distinct.ranks[of[i]];
  return { ranks, count: distinct.count };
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

/** Places by rank (reversed for "desc"), equal ranks in their old order. */
function orderByRanks({ ranks, count }: ColumnRanks, sign: number): Uint32Array {
  const n = ranks.length;
  const starts = new Uint32Array(count + 1);
  const last = count - 1;
  for (let i = 0; i < n; i++) starts[(sign > 0 ? ranks[i] : last - ranks[i]) + 1]++;
  for (let r = 1; r <= count; r++) starts[r] += starts[r - 1];
  const out = new Uint32Array(n);
  for (let i = 0; i < n; i++) out[starts[sign > 0 ? ranks[i] : last - ranks[i]]++] = i;
  return out;
}

/**
 * A column where numbers meet other texts has no single order of its values:
 * the groups are compared pair by pair, numbers as numbers and anything else
 * as text.
 */
function sortPairwise(values: readonly unknown[], sign: number): Uint32Array {
  const n = values.length;
  const nums = new Float64Array(n);
  const texts: string[] = new Array(n);
  for (let i = 0; i < n; i++) {
    const v = values[i];
    nums[i] = numericValue(v);
    texts[i] = v === undefined || v === null ? '' : String(v);
  }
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
  return Uint32Array.from(order);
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
