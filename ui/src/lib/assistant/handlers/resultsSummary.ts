// "results_summary": the results on screen in numbers.
import { get } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../../types';
import { currentPreferences } from '../../preferences';
import { computeFilters, resultsStore, selectedItemsStore } from '../../resultSet';
import { isMarked, keepOrderChanged } from '../../selection';
import { fullPath } from '../../utils';

export const NO_RESULTS_NOTE = 'No results on screen: run a search in Orvane first.';

/**
 * The volume a path lies on: the name after "/Volumes/" (or after this
 * system's mount folders "/media/<user>/", "/run/media/<user>/", "/mnt/"),
 * else a Windows drive letter with its colon, else "another drive".
 */
export function driveOfPath(path: string): string {
  const volume = /^\/Volumes\/([^/]+)/.exec(path) ?? /^(?:\/run)?\/media\/[^/]+\/([^/]+)/.exec(path) ?? /^\/mnt\/([^/]+)/.exec(path);
  if (volume) return volume[1];
  const letter = /^([A-Za-z]:)/.exec(path);
  if (letter) return letter[1];
  return 'another drive';
}

/** The counts of `names`, largest first, equal counts in order of first appearance, at most `limit`. */
function ranked(names: string[], limit: number): { drive: string; count: number }[] {
  const counts = new Map<string, number>();
  for (const n of names) counts.set(n, (counts.get(n) ?? 0) + 1);
  return [...counts.entries()]
    .map(([drive, count]) => ({ drive, count }))
    .sort((a, b) => b.count - a.count)
    .slice(0, limit);
}

export function summarize(groups: ResultGroup[], selected: number, searchType: string, orderChanged: boolean) {
  const rows: ResultRecord[] = groups.flat();
  if (rows.length === 0) return { results: false, note: NO_RESULTS_NOTE };
  const marked = rows.filter(isMarked);
  const byReason = computeFilters(groups)
    .filter((f) => f.kind === 'reason' && (f.count ?? 0) > 0)
    .map((f) => ({ reason: f.name, count: f.count ?? 0 }));
  return {
    results: true,
    search_type: searchType,
    records: rows.length,
    groups: groups.filter((g) => g.length > 1).length,
    marked_for_processing: marked.length,
    selected,
    by_reason: byReason,
    marked_by_drive: ranked(
      marked.map((r) => driveOfPath(fullPath(r))),
      10,
    ),
    keep_order_changed_since_search: orderChanged,
  };
}

export function resultsSummaryRequest() {
  return summarize(
    get(resultsStore),
    get(selectedItemsStore).size,
    currentPreferences().search_type || 'duplicates',
    keepOrderChanged(),
  );
}
