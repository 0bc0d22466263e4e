// What the assistant's requests share about the rows on screen: a row's full
// path and drive as the answers give them, the row filter of get_results and
// set_checked, and the summary of the results.
import { get } from 'svelte/store';
import type { ResultRecord } from '../types';
import { reasonLabels } from '../algorithms';
import { isRelevant } from '../results/filters';
import { marksTick, rankedWithStore, resultSourceStore, resultsStore } from '../results/stores';
import { currentOpenSource, sameSource, sourceProblem } from '../results/loading';
import { selectedItemsStore } from '../results/stores';
import { isMarked, keepOrderChanged } from '../selection';
import { currentPreferences } from '../preferences';
console.log('Loading module: rows.ts');

export type Payload = Record<string, unknown>;

/** The path with one trailing separator removed, "/" and the file name; the path alone when it already ends with the name. */
export function rowPath(r: Pick<ResultRecord, 'path' | 'filename'>): string {
  const path = String(r.path ?? '');
  const name = String(r.filename ?? '');
  if (!name || path.endsWith(name)) return path;
  const base = path.endsWith('/') || path.endsWith('\\') ? path.slice(0, -1) : path;
  return `${base}/${name}`;
}

/**
 * The drive a path lies on: the volume name after "/Volumes/" (or a Linux
 * mount folder: /media/<user>/, /run/media/<user>/, /mnt/), a Windows drive
 * letter with its colon, else "another drive".
 */
export function driveOf(path: string): string {
  const m =
    /^\/Volumes\/([^/]+)/.exec(path) ??
    /^\/run\/media\/[^/]+\/([^/]+)/.exec(path) ??
    /^\/media\/[^/]+\/([^/]+)/.exec(path) ??
    /^\/mnt\/([^/]+)/.exec(path);
  if (m) return m[1];
  const letter = /^([A-Za-z]:)/.exec(path);
  return letter ? letter[1] : 'another drive';
}

export function allRows(): ResultRecord[] {
  const out: ResultRecord[] = [];
  for (const g of get(resultsStore)) for (const r of g) if (r.id !== 0) out.push(r);
  return out;
}

/** Whether a tag's name or its filter name equals the text, ignoring case. */
function hasReason(r: ResultRecord, reason: string): boolean {
  const want = reason.toLowerCase();
  return (r.algorithm ?? []).some((t) => t.toLowerCase() === want || (reasonLabels[t] ?? '').toLowerCase() === want);
}

export interface RowFilter {
  selected?: boolean;
  recids?: number[];
  reason?: string;
  marked?: boolean | null;
  drive?: string;
  path_contains?: string;
}

export function readRowFilter(p: Payload): RowFilter {
  const f: RowFilter = {};
  if (p.selected === true) f.selected = true;
  if (Array.isArray(p.recids)) f.recids = p.recids.filter((n): n is number => typeof n === 'number');
  if (typeof p.reason === 'string') f.reason = p.reason;
  if (typeof p.marked === 'boolean') f.marked = p.marked;
  if (typeof p.drive === 'string') f.drive = p.drive;
  if (typeof p.path_contains === 'string') f.path_contains = p.path_contains;
  return f;
}

export function rowMatcher(f: RowFilter): (r: ResultRecord) => boolean {
  const selected = f.selected ? get(selectedItemsStore) : null;
  const ids = f.recids ? new Set(f.recids) : null;
  const drive = f.drive?.toLowerCase();
  const text = f.path_contains?.toLowerCase();
  return (r) => {
    if (selected && !selected.has(r.id)) return false;
    if (ids && !ids.has(r.id)) return false;
    if (f.reason !== undefined && !hasReason(r, f.reason)) return false;
    if (f.marked !== undefined && f.marked !== null && isMarked(r) !== f.marked) return false;
    if (drive === undefined && text === undefined) return true;
    const path = rowPath(r).toLowerCase();
    if (drive !== undefined && driveOf(rowPath(r)).toLowerCase() !== drive && !path.startsWith(drive)) return false;
    if (text !== undefined && !path.includes(text)) return false;
    return true;
  };
}

// The rows of the last filter asked for, kept while the results, the marks
// and the selection stay the same, so that paging through a large result
// filters it once, not once a page.
let lastMatch: { groups: unknown; tick: number; selection: unknown; key: string; rows: ResultRecord[] } | null = null;

export function matchingRows(f: RowFilter): ResultRecord[] {
  const groups = get(resultsStore);
  const tick = get(marksTick);
  const selection = get(selectedItemsStore);
  const key = JSON.stringify(f);
  const c = lastMatch;
  if (c && c.groups === groups && c.tick === tick && c.selection === selection && c.key === key) return c.rows;
  const rows = allRows().filter(rowMatcher(f));
  lastMatch = { groups, tick, selection, key, rows };
  return rows;
}

/** Counts as [{key, count}] by count, largest first, then first seen. */
export function topCounts(counts: Map<string, number>, key: string, limit: number): Record<string, unknown>[] {
  return [...counts.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, limit)
    .map(([k, n]) => ({ [key]: k, count: n }));
}

export const NO_RESULTS_NOTE = 'No results on screen: run a search in Orvane first.';

/** The results summary the assistant reads after a search or an update. */
export function resultsSummary(): Record<string, unknown> {
  const groups = get(resultsStore);
  const rows = allRows();
  if (!rows.length) return { results: false, note: NO_RESULTS_NOTE };
  const byReason = new Map<string, number>();
  const byDrive = new Map<string, number>();
  let marked = 0;
  for (const r of rows) {
    for (const t of r.algorithm ?? []) if (t in reasonLabels) byReason.set(t, (byReason.get(t) ?? 0) + 1);
    if (isMarked(r)) {
      marked++;
      const d = driveOf(rowPath(r));
      byDrive.set(d, (byDrive.get(d) ?? 0) + 1);
    }
  }
  const reasons = Object.keys(reasonLabels)
    .filter((t) => byReason.get(t))
    .map((t) => ({ reason: reasonLabels[t], count: byReason.get(t) }));
  return {
    results: true,
    search_type: currentPreferences().search_type,
    records: rows.length,
    groups: groups.filter((g) => g.length > 1).length,
    marked_for_processing: marked,
    selected: get(selectedItemsStore).size,
    by_reason: reasons,
    marked_by_drive: topCounts(byDrive, 'drive', 10),
    keep_order_changed_since_search: keepOrderChanged() && get(rankedWithStore) !== null,
  };
}

/** A group is a duplicate group unless it is one row whose only tag is Keep. */
export const isDuplicateGroup = isRelevant;

/** Refuses to act on results of another source than the open one. */
export function requireOwnResults(): void {
  const shown = get(resultSourceStore);
  const open = currentOpenSource();
  if (shown && open && !sameSource(shown, open)) throw new Error(sourceProblem(shown, open) ?? 'These results are not the open source\'s');
}

export function errorText(e: unknown): string {
  return String(e instanceof Error ? e.message : e);
}
