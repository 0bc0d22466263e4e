// get_results: a page of the rows that pass the row filter.
import { whyText } from '../../results/keeper';
import { isMarked } from '../../selection';
import { matchingRows, readRowFilter, rowPath, type Payload } from '../rows';
console.log('Loading module: getResults.ts');

const int = (v: unknown): number | null => (typeof v === 'number' && Number.isInteger(v) && v >= 0 ? v : null);

export function getResultsRequest(p: Payload): Record<string, unknown> {
  const limit = Math.min(int(p.limit) ?? 20, 100);
  const offset = int(p.offset) ?? 0;
  const rows = matchingRows(readRowFilter(p));
  const page = rows.slice(offset, offset + limit).map((r) => {
    const o: Record<string, unknown> = { recid: r.id, path: rowPath(r), marked: isMarked(r), why: whyText(r) };
    if (r.value !== undefined && r.value !== null && r.value !== '') o.value = r.value;
    return o;
  });
  return { total: rows.length, records: page, more: offset + limit < rows.length };
}
