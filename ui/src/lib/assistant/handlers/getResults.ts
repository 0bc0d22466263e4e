// get_results: a page of the rows that pass the row filter; and a longer
// stretch of the same rows with the version of the results they were read
// at, from which the back end serves the following pages itself. Asked for
// `form: "columns"`, a stretch gives its rows as columns, each folder and
// text once, which is far less to write, send and read than an object a row.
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

/**
 * The rows as columns: the row `i` is {recid: recid[i], path: folders[folder[i]]
 * + name[i], marked: marked[i] === "1", why: texts[why[i]], value: value[i]
 * unless that is null}, where a folder is a path up to and with its last "/".
 */
export function rowColumns(rows: ResultRecord[]): Record<string, unknown> {
  const n = rows.length;
  const recid = new Array<number>(n);
  const folder = new Array<number>(n);
  const name = new Array<string>(n);
  const why = new Array<number>(n);
  const marked = new Array<string>(n);
  let value: unknown[] | null = null;
  const folders: string[] = [];
  const texts: string[] = [];
  const folderAt = new Map<string, number>();
  const textAt = new Map<string, number>();
  for (let i = 0; i < n; i++) {
    const r = rows[i];
    const path = rowPath(r);
    const cut = path.lastIndexOf('/') + 1;
    const dir = path.slice(0, cut);
    let f = folderAt.get(dir);
    if (f === undefined) {
      f = folders.length;
      folders.push(dir);
      folderAt.set(dir, f);
    }
    const text = whyText(r);
    let t = textAt.get(text);
    if (t === undefined) {
      t = texts.length;
      texts.push(text);
      textAt.set(text, t);
    }
    recid[i] = r.id;
    folder[i] = f;
    name[i] = path.slice(cut);
    why[i] = t;
    marked[i] = isMarked(r) ? '1' : '0';
    const v = r.value;
    if (v !== undefined && v !== null && v !== '') {
      if (!value) value = new Array<unknown>(n).fill(null);
      value[i] = v;
    }
  }
  const columns: Record<string, unknown> = { recid, folder, name, marked: marked.join(''), why };
  if (value) columns.value = value;
  return { columns, folders, texts };
}

/** `count` rows (at most RESULTS_WINDOW_MOST) from `offset`, with the total and the version. */
export function getResultsWindowRequest(p: Payload): Record<string, unknown> {
  const count = Math.min(int(p.count) ?? 0, RESULTS_WINDOW_MOST);
  const offset = int(p.offset) ?? 0;
  const rows = matchingRows(readRowFilter(p));
  const stretch = rows.slice(offset, offset + count);
  if (p.form === 'columns') return { version: resultsVersion(), total: rows.length, ...rowColumns(stretch) };
  return { version: resultsVersion(), total: rows.length, records: stretch.map(answerRow) };
}
