// get_results: a page of the rows that pass the row filter; and a longer
// stretch of the same rows with the version of the results they were read
// at, from which the back end serves the following pages itself.
import type { ResultRecord } from '../../types';
import { whyText } from '../../results/keeper';
import { isMarked } from '../../selection';
import { matchingRows, readRowFilter, rowPath, type Payload } from '../rows';
import { resultsVersion } from '../resultsVersion';
console.log('Loading module: getResults.ts');

/** The most rows one stretch gives. */
export const RESULTS_WINDOW_MOST = 20000;

const int = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : null);

function answerRow(r: ResultRecord): Record<string, unknown> {
  const o: Record<string, unknown> = { recid: r.id, path: rowPath(r), marked: isMarked(r), why: whyText(r) };
  if (r.value !== undefined && r.value !== null && r.value !== '') o.value = r.value;
  return o;
}

export function getResultsRequest(p: Payload): Record<string, unknown> {
  const limit = Math.min(int(p.limit) ?? 20, 100);
  const offset = int(p.offset) ?? 0;
  const rows = matchingRows(readRowFilter(p));
  const page = rows.slice(offset, offset + limit).map(answerRow);
  return { total: rows.length, records: page, more: offset + limit < rows.length };
}

/** `count` rows (at most RESULTS_WINDOW_MOST) from `offset`, with the total and the version. */
export function getResultsWindowRequest(p: Payload): Record<string, unknown> {
  const count = Math.min(int(p.count) ?? 0, RESULTS_WINDOW_MOST);
  const offset = int(p.offset) ?? 0;
  const rows = matchingRows(readRowFilter(p));
  return { version: resultsVersion(), total: rows.length, records: rows.slice(offset, offset + count).map(answerRow) };
}
