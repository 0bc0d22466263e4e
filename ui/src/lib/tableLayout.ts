// The results table's geometry and cell texts: its columns in each mode with
// their grid tracks and widths, row heights from the group structure (no
// measuring), the visible slice of a virtual list, and the lasso gesture.
import type { ColumnConfig } from './resultSet';
import type { ResultGroup, ResultRecord } from './types';

console.log('Loading module: tableLayout.ts');

export interface TableColumn {
  name: string;
  header: string;
  width: number;
  minWidth: number;
  flexible: boolean;
  resizable: boolean;
  /** Position in the stored column list, or -1 for a column not stored there. */
  configIndex: number;
  tooltip?: string;
}

export const COLUMN_TOOLTIPS: Record<string, string> = {
  similarity: 'Similarity: how alike each file is to the kept file in its group. 100% is identical audio.',
  peak: 'Each file’s loudest moment. −∞: no signal at all.',
  trim: 'Silence each file would lose, head and tail together',
};

const EXTRA: Record<'similarity' | 'trim' | 'peak', { header: string; width: number }> = {
  similarity: { header: '%', width: 68 },
  trim: { header: 'Trim', width: 84 },
  peak: { header: 'Peak', width: 84 },
};

const FLEXIBLE = new Set(['filename', 'path', 'description', 'algorithm']);

export interface ColumnOptions {
  showPlay: boolean;
  hasSimilarity: boolean;
  hasTrim: boolean;
  hasPeak: boolean;
}

/** The extra column after the first, by what the results carry. */
export function extraColumn(o: Omit<ColumnOptions, 'showPlay'>): 'similarity' | 'trim' | 'peak' | null {
  return o.hasSimilarity ? 'similarity' : o.hasTrim ? 'trim' : o.hasPeak ? 'peak' : null;
}

/** Removal mode: the stored columns (less the play column when hidden) with the extra column after the first. */
export function removalColumns(configs: readonly ColumnConfig[], o: ColumnOptions): TableColumn[] {
  const shown = configs.map((c, i) => ({ c, i })).filter(({ c }) => o.showPlay || c.name !== 'audio');
  const cols: TableColumn[] = shown.map(({ c, i }, pos) => ({
    name: c.name,
    header: c.header,
    width: c.width,
    minWidth: c.minWidth,
    flexible: FLEXIBLE.has(c.name),
    resizable: pos >= 1 && pos <= 7,
    configIndex: i,
    tooltip: COLUMN_TOOLTIPS[c.name],
  }));
  const extra = extraColumn(o);
  if (extra) {
    const e = EXTRA[extra];
    cols.splice(Math.min(1, cols.length), 0, {
      name: extra,
      header: e.header,
      width: e.width,
      minWidth: e.width,
      flexible: false,
      resizable: false,
      configIndex: -1,
      tooltip: COLUMN_TOOLTIPS[extra],
    });
  }
  return cols;
}

// ---------------------------------------------------------------------------
// Metadata mode

export const METADATA_COLUMNS_KEY = 'orvn-metadata-columns';

export const metadataColumnDefaults = [
  { name: 'checkbox', header: '✔', width: 42, minWidth: 36 },
  { name: 'filename', header: 'Filename', width: 240, minWidth: 100 },
  { name: 'before', header: 'Before', width: 360, minWidth: 120 },
  { name: 'algorithm', header: 'After', width: 360, minWidth: 120 },
] as const;

/** Stored widths by column name; each raised to its minimum, unreadable entries left out. */
export function metadataWidthsFrom(text: string | null): Record<string, number> {
  if (!text) return {};
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch {
    return {};
  }
  if (!stored || typeof stored !== 'object' || Array.isArray(stored)) return {};
  const out: Record<string, number> = {};
  for (const d of metadataColumnDefaults) {
    const v = (stored as Record<string, unknown>)[d.name];
    if (typeof v === 'number' && Number.isFinite(v)) out[d.name] = Math.max(v, d.minWidth);
  }
  return out;
}

export function metadataColumns(widths: Record<string, number>, findColumn: string): TableColumn[] {
  return metadataColumnDefaults.map((d, i) => ({
    name: d.name,
    header: d.header,
    width: widths[d.name] ?? d.width,
    minWidth: d.minWidth,
    flexible: true,
    resizable: i < metadataColumnDefaults.length - 1,
    configIndex: i,
    tooltip: d.name === 'before' ? findColumn : undefined,
  }));
}

// ---------------------------------------------------------------------------
// Grid

export function gridTemplate(cols: readonly TableColumn[]): string {
  return cols.map((c) => (c.flexible ? `minmax(${c.width}px, ${c.width}fr)` : `${c.width}px`)).join(' ');
}

export function totalWidth(cols: readonly TableColumn[]): number {
  return cols.reduce((s, c) => s + c.width, 0) + 12;
}

// ---------------------------------------------------------------------------
// Rows

/** The height of a plain row: the CSS text size plus the preferences' text size, rounded. */
export function baseRowHeight(cssFontPx: number, prefFontSize: number): number {
  const css = Number.isFinite(cssFontPx) ? cssFontPx : 16;
  const pref = Number.isFinite(prefFontSize) ? prefFontSize : 16;
  return Math.round(css + pref);
}

export const FIRST_IN_GROUP = 1;
export const LAST_IN_GROUP = 2;

// ---------------------------------------------------------------------------
// Cell texts

export function trimCellText(rec: Pick<ResultRecord, 'trim'>): string {
  if (!Array.isArray(rec.trim)) return '';
  const t = (Number(rec.trim[0]) || 0) + (Number(rec.trim[1]) || 0) + (Number(rec.trim[2]) || 0);
  if (t >= 60) {
    const min = Math.floor(t / 60);
    const sec = Math.round((t - min * 60) * 100) / 100;
    return `${min}:${sec.toFixed(2).padStart(5, '0')}`;
  }
  return `${t.toFixed(1)} s`;
}

export function peakCellText(rec: Pick<ResultRecord, 'algorithm' | 'peak_db'>): string {
  if (!(rec.algorithm ?? []).includes('Silent')) return '';
  if (rec.peak_db === null || rec.peak_db === undefined) return '−∞';
  return `${Number(rec.peak_db).toFixed(1)} dB`;
}

export function fieldText(rec: ResultRecord, name: string): string {
  const v = rec[name];
  return v === undefined || v === null ? '' : String(v);
}

// ---------------------------------------------------------------------------
// Lasso

/**
 * One drag over the rows: the rows inside the span from the start row to the
 * current end row are selected (or unselected in deselect mode); rows that
 * leave the span get back the state they had when the gesture began.
 */
export class Lasso {
  end: number;
  constructor(
    readonly ids: readonly number[],
    readonly start: number,
    readonly before: ReadonlySet<number>,
    readonly deselect: boolean,
  ) {
    this.end = start;
  }

  /** The selection once dragging begins: the start row added (removed in deselect mode). */
  begin(selected: ReadonlySet<number>): Set<number> {
    const next = new Set(selected);
    const id = this.ids[this.start];
    if (id !== undefined) {
      if (this.deselect) next.delete(id);
      else next.add(id);
    }
    return next;
  }

  /** The selection after the end row moved to `to`. */
  moveTo(to: number, selected: ReadonlySet<number>): Set<number> {
    const next = new Set(selected);
    if (to < 0 || to >= this.ids.length || to === this.end) return next;
    const [oldLo, oldHi] = [Math.min(this.start, this.end), Math.max(this.start, this.end)];
    const [lo, hi] = [Math.min(this.start, to), Math.max(this.start, to)];
    for (let i = oldLo; i <= oldHi; i++) {
      if (i >= lo && i <= hi) continue;
      const id = this.ids[i];
      if (this.before.has(id)) next.add(id);
      else next.delete(id);
    }
    for (let i = lo; i <= hi; i++) {
      if (i === this.start) continue;
      if (this.deselect) next.delete(this.ids[i]);
      else next.add(this.ids[i]);
    }
    this.end = to;
    return next;
  }
}

export interface Modifiers {
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
  ctrlKey?: boolean;
}

/** An event's modifiers match a shortcut's exactly, and "Drag" matches whether a drag is under way. */
export function matchesMouseShortcut(shortcut: string, ev: Modifiers, dragging: boolean | null): boolean {
  if (!shortcut) return false;
  const mods =
    !!ev.altKey === shortcut.includes('Alt+') &&
    !!ev.shiftKey === shortcut.includes('Shift+') &&
    (!!ev.metaKey || !!ev.ctrlKey) === shortcut.includes('CmdOrCtrl+');
  if (!mods) return false;
  return dragging === null || shortcut.endsWith('Drag') === dragging;
}

const CURSOR_ORDER: [string, string][] = [
  ['unselectRange', 'n-resize'],
  ['toggleSelectAll', 'copy'],
  ['selectRange', 's-resize'],
  ['lassoSelect', 'crosshair'],
  ['lassoUnselect', 'cell'],
];

/** The rows' cursor while modifier keys are held, or null for the plain hand. */
export function modifierCursor(ev: Modifiers, hotkey: (name: string) => string): string | null {
  if (!ev.altKey && !ev.shiftKey && !ev.metaKey && !ev.ctrlKey) return null;
  if (ev.altKey && ev.shiftKey) return 'not-allowed';
  for (const [name, cursor] of CURSOR_ORDER) {
    const s = hotkey(name);
    if (s && s.includes('+') && matchesMouseShortcut(s, ev, null)) return cursor;
  }
  return null;
}

// ---------------------------------------------------------------------------
// The "Show" filter menu

export interface FilterLike {
  id: string;
  name: string;
  count?: number;
  kind?: 'view' | 'reason';
}

/** The filters as the footer lists them: no spacer, no Keep and Remove for metadata results, a divider before the reasons. */
export function filterMenuEntries<T extends FilterLike>(filters: readonly T[], isRemove: boolean): (T & { divider: boolean })[] {
  const list = filters.filter((f) => f.id !== 'spacer' && (isRemove || (f.id !== 'Keep' && f.id !== 'Remove')));
  let afterView = false;
  return list.map((f) => {
    const divider = f.kind === 'reason' && afterView;
    afterView = f.kind === 'view';
    return { ...f, divider };
  });
}

/**
 * The columns that stay in place when the table scrolls sideways, with their
 * left offsets: the first column and every fixed column after it up to and
 * including Filename, so a row is always known by its name.
 */
export function stickyColumns(columns: readonly TableColumn[]): Map<string, number> {
  const out = new Map<string, number>();
  const upTo = columns.findIndex((c) => c.name === 'filename');
  let left = 0;
  for (let i = 0; i < columns.length; i++) {
    if (i > 0 && (upTo < 0 || i > upTo)) break;
    out.set(columns[i].name, left);
    // A column that grows would move the ones after it: they stop here.
    if (columns[i].flexible && i < upTo) break;
    left += columns[i].width;
  }
  return out;
}

/**
 * A folder path cut for a cell that elides in the middle: the head (which
 * gives way first) and the innermost folder, which stays whole, so two copies
 * that differ in one folder can be told apart without hovering.
 */
export function pathParts(path: string): { head: string; tail: string } {
  const text = String(path ?? '');
  const trimmed = text.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut <= 0) return { head: '', tail: text };
  return { head: trimmed.slice(0, cut), tail: text.slice(cut) };
}

/**
 * A folder path cut for its cell: `key`, when not empty, is the part that
 * tells it from the other paths of its group; `tail` is its innermost folder.
 */
export interface PathCut {
  head: string;
  key: string;
  middle: string;
  tail: string;
}

/** A path's components, each but the first with the separator before it, and its trailing separators. */
function pathPieces(path: string): { pieces: string[]; names: string[]; trailing: string } {
  const text = String(path ?? '');
  const trimmed = text.replace(/[/\\]+$/, '');
  const pieces = trimmed === '' ? [] : trimmed.split(/(?=[/\\])/);
  return { pieces, names: pieces.map((p) => p.replace(/^[/\\]/, '')), trailing: text.slice(trimmed.length) };
}

/**
 * How many leading and trailing folders every path of a group shares (the
 * trailing ones counted only past the shared leading ones).
 */
export function sharedPathEnds(paths: readonly string[]): { prefix: number; suffix: number } {
  const all = paths.map((p) => pathPieces(p).names);
  if (all.length < 2) return { prefix: 0, suffix: 0 };
  const shortest = Math.min(...all.map((n) => n.length));
  let prefix = 0;
  while (prefix < shortest && all.every((n) => n[prefix] === all[0][prefix])) prefix++;
  let suffix = 0;
  const at = (n: string[], k: number) => n[n.length - 1 - k];
  while (suffix < shortest - prefix && all.every((n) => at(n, suffix) === at(all[0], suffix))) suffix++;
  return { prefix, suffix };
}

/**
 * A path cut around what differs from the other paths of its group: the
 * shared start (which gives way first), the differing folders (kept whole),
 * the shared folders after them (which give way next) and the innermost
 * folder (kept whole). A path with nothing of its own but its innermost
 * folder (the group's paths are equal, or it lacks a folder the others have)
 * is cut as `pathParts` cuts it.
 */
export function pathCut(path: string, shared: { prefix: number; suffix: number } | null): PathCut {
  const plain = () => ({ ...pathParts(path), key: '', middle: '' });
  if (!shared) return plain();
  const { pieces, trailing } = pathPieces(path);
  const last = pieces.length - 1;
  const keyEnd = Math.min(pieces.length - shared.suffix, last);
  if (keyEnd <= shared.prefix) return plain();
  return {
    head: pieces.slice(0, shared.prefix).join(''),
    key: pieces.slice(shared.prefix, keyEnd).join(''),
    middle: pieces.slice(keyEnd, last).join(''),
    tail: pieces[last] + trailing,
  };
}

/** The row the cursor moves to with Up (-1) or Down (+1) from `index` (-1: none yet). */
export function nextCursorRow(count: number, index: number, step: -1 | 1): number {
  if (count <= 0) return -1;
  if (index < 0 || index >= count) return step > 0 ? 0 : count - 1;
  return Math.min(count - 1, Math.max(0, index + step));
}

/**
 * Column names as a user reads a list of them: in alphabetical order whatever
 * their letter case, without a nameless entry (a column whose name reads as
 * nothing cannot be chosen meaningfully).
 */
export function columnChoices(columns: readonly string[]): string[] {
  const named = columns.filter((c) => typeof c === 'string' && c.trim() !== '');
  return [...new Set(named)].sort(compareNames);
}

/**
 * Names in the order a reader expects: letters without regard to case, runs
 * of digits by their number (Track9 before Track10), then the exact text.
 * Written out rather than left to the locale's collation, which the window's
 * script engine may lack (it then compares code points: "description" after
 * "VendorCategory").
 */
export function compareNames(a: string, b: string): number {
  const chunks = (s: string) => s.toLowerCase().match(/\d+|\D+/g) ?? [];
  const [x, y] = [chunks(a), chunks(b)];
  for (let i = 0; i < Math.min(x.length, y.length); i++) {
    const [p, q] = [x[i], y[i]];
    if (p === q) continue;
    const digits = /^\d/.test(p) && /^\d/.test(q);
    if (digits) {
      const d = Number(p) - Number(q);
      if (d !== 0) return d;
      continue;
    }
    return p < q ? -1 : 1;
  }
  if (x.length !== y.length) return x.length - y.length;
  return a < b ? -1 : a > b ? 1 : 0;
}

/**
 * The entry of `choices` that stands for `column`: the same name, else the
 * same name in other letter case (the catalogue's own spelling: SQLite
 * matches column names without regard to case), else `fallback` found the
 * same way, else the first choice. With no choices yet, `column` itself.
 */
export function choiceFor(column: string, choices: readonly string[], fallback?: string): string {
  if (choices.length === 0) return column;
  const find = (name: string | undefined) => {
    if (!name) return undefined;
    if (choices.includes(name)) return name;
    const lower = name.toLowerCase();
    return choices.find((c) => c.toLowerCase() === lower);
  };
  return find(column) ?? find(fallback) ?? choices[0];
}
