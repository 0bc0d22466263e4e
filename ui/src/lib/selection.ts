// Selection and marking of result rows, the offline prompts, Update Results and
// the actions on rows (reveal, always safe, Soundminer's RAM database).
import { get, writable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from './types';
import {
  bumpMarks,
  filteredItemsStore,
  type MarkChange,
  indexKeepers,
  rankedWithStore,
  resultsStore,
  selectedItemsStore,
  shownRowsStore,
} from './resultSet';
import { isMarked, markerOf } from './results/marks';
import { groupIndex } from './results/groupIndex';
import { askButtons, showMessage } from './dialogs';
import { fullPath, readablePath } from './paths';
import { isMacNow } from './platform';
import { persistentStore } from './storage';
import { invoke } from './bridge';
console.log('Loading module: selection.ts');

// ---------------------------------------------------------------------------
// Stores

export const clickSelectsOneStore = persistentStore<boolean>('clickSelectsOneRow', true);
export const showWaveformStore = persistentStore<boolean>('showWaveform', true);
export const showPlayColumnStore = persistentStore<boolean>('showPlayColumn', false);
export const updatingResultsStore = writable(false);
let anchor = -1;

export const getAnchor = () => anchor;
/** The range anchor of `clickRow`: an index in the shown rows. */
export const setAnchor = (index: number) => {
  anchor = index;
};

/** Preferences and shortcuts this module reads, installed by the page. */
export interface SelectionHooks {
  hotkeyFor(name: string): string;
  keepOrder(): unknown[];
  safeFolders(): string[];
  addSafePaths(paths: string[]): number;
  removeSafePaths(paths: string[]): void;
  isCoveredBy(path: string, list: string[]): boolean;
  openConnectAi(): void;
  numberFormat(n: number): string;
}

let hooks: SelectionHooks = {
  hotkeyFor: (n) => DEFAULT_GESTURES[n] ?? '',
  keepOrder: () => [],
  safeFolders: () => [],
  addSafePaths: () => 0,
  removeSafePaths: () => {},
  isCoveredBy: () => false,
  openConnectAi: () => {},
  numberFormat: (n) => n.toLocaleString(),
};

export function installSelectionHooks(h: Partial<SelectionHooks>): void {
  hooks = { ...hooks, ...h };
}

const DEFAULT_GESTURES: Record<string, string> = {
  toggleRowSelect: 'Click',
  toggleSelectAll: 'Alt+Click',
  selectRange: 'Shift+Click',
  unselectRange: 'CmdOrCtrl+Shift+Click',
};

// ---------------------------------------------------------------------------
// Selection

export interface PointerLike {
  altKey?: boolean;
  shiftKey?: boolean;
  metaKey?: boolean;
  ctrlKey?: boolean;
}

export function matchesGesture(shortcut: string, ev: PointerLike): boolean {
  if (!shortcut) return false;
  return (
    !!ev.altKey === shortcut.includes('Alt+') &&
    !!ev.shiftKey === shortcut.includes('Shift+') &&
    (!!ev.metaKey || !!ev.ctrlKey) === shortcut.includes('CmdOrCtrl+')
  );
}

/** Ids by their place in a list that is not held as an array of them. */
export interface IdList {
  readonly length: number;
  idAt(index: number): number | undefined;
}

/** The click rules over any list of ids; answers the new selection and anchor. */
export function selectInList(
  selected: Set<number>,
  list: readonly number[] | IdList,
  clicked: number,
  anchorIn: number,
  ev: PointerLike,
): { selected: Set<number>; anchor: number } {
  const ids: IdList = Array.isArray(list) ? { length: list.length, idAt: (i) => list[i] } : (list as IdList);
  const next = new Set(selected);
  if (matchesGesture(hooks.hotkeyFor('toggleSelectAll'), ev)) {
    if (next.size > 0) return { selected: new Set(), anchor: anchorIn };
    const all = new Set<number>();
    for (let i = 0; i < ids.length; i++) all.add(ids.idAt(i)!);
    return { selected: all, anchor: anchorIn };
  }
  const select = matchesGesture(hooks.hotkeyFor('selectRange'), ev);
  const unselect = !select && matchesGesture(hooks.hotkeyFor('unselectRange'), ev);
  if ((select || unselect) && anchorIn >= 0) {
    const last = ids.length - 1;
    const lo = Math.max(0, Math.min(anchorIn, clicked));
    const hi = Math.min(last, Math.max(anchorIn, clicked));
    for (let i = lo; i <= hi; i++) {
      if (select) next.add(ids.idAt(i)!);
      else next.delete(ids.idAt(i)!);
    }
    return { selected: next, anchor: clicked };
  }
  const id = clicked >= 0 && clicked < ids.length ? ids.idAt(clicked) : undefined;
  if (get(clickSelectsOneStore) && !ev.metaKey && !ev.ctrlKey) {
    return { selected: new Set(id === undefined ? [] : [id]), anchor: clicked };
  }
  if (id !== undefined) {
    if (next.has(id)) next.delete(id);
    else next.add(id);
  }
  return { selected: next, anchor: clicked };
}

/**
 * A click on a shown row; `index`, where the caller knows it, is the row's
 * place in the shown rows. Only the rows a range covers are read: a click in
 * a million rows costs no list of them.
 */
export function clickRow(rec: ResultRecord, ev: PointerLike, index?: number): void {
  const rows = get(shownRowsStore);
  const at = index !== undefined && rows.at(index) === rec ? index : placeOf(rows, rec);
  const ids: IdList = { length: rows.length, idAt: (i) => rows.at(i)?.id };
  const res = selectInList(get(selectedItemsStore), ids, at, anchor, ev);
  anchor = res.anchor;
  selectedItemsStore.set(res.selected);
}

/** Where a record is among the rows: the record itself, else the first row of its id; -1 when neither is shown. */
export function placeOf(rows: RowList, rec: ResultRecord): number {
  let sameId = -1;
  for (let i = 0; i < rows.length; i++) {
    const r = rows.at(i)!;
    if (r === rec) return i;
    if (sameId < 0 && r.id === rec.id) sameId = i;
  }
  return sameId;
}

export function clearSelection(): void {
  selectedItemsStore.set(new Set());
  anchor = -1;
}

/** Shown rows, as a list or as the table reads them. */
export interface RowList {
  readonly length: number;
  at(index: number): ResultRecord | undefined;
}

export function pruneSelection(rows: RowList): void {
  const sel = get(selectedItemsStore);
  if (sel.size === 0) return;
  // The selected rows still shown, found by one pass over the rows that ends
  // once all are found (no set of every shown id).
  const shown = new Set<number>();
  for (let i = 0; i < rows.length && shown.size < sel.size; i++) {
    const id = rows.at(i)!.id;
    if (sel.has(id)) shown.add(id);
  }
  if (shown.size === sel.size) return;
  const kept = [...sel].filter((id) => shown.has(id));
  if (kept.length !== sel.size) {
    selectedItemsStore.set(new Set(kept));
    anchor = -1;
  }
}

export function invertSelection(): void {
  const sel = get(selectedItemsStore);
  selectedItemsStore.set(new Set(get(filteredItemsStore).filter((r) => !sel.has(r.id)).map((r) => r.id)));
}

export function selectedRecords(): ResultRecord[] {
  const sel = get(selectedItemsStore);
  return get(filteredItemsStore).filter((r) => sel.has(r.id) && r.id !== 0);
}

export const selectedPaths = (): string[] => selectedRecords().map((r) => fullPath(r));

// ---------------------------------------------------------------------------
// Marking

const userChoices = new Map<number, boolean>();
let offlineAnswers = new Map<string, string>();

export function forgetChoices(): void {
  userChoices.clear();
  offlineAnswers = new Map();
  anchor = -1;
}

export { isMarked };

/** Sets the marked state by the marker tag of the record's kind; the change, or null. */
function applyMark(rec: ResultRecord, marked: boolean): MarkChange | null {
  if (isMarked(rec) === marked) return null;
  const tag = markerOf(rec);
  const before = rec.algorithm ?? [];
  rec.algorithm = marked ? before.filter((t) => t !== tag) : [...before, tag];
  return { rec, before };
}

export function setMarked(rec: ResultRecord, marked: boolean): boolean {
  const change = applyMark(rec, marked);
  if (change) bumpMarks([change]);
  return !!change;
}

function choose(rec: ResultRecord, marked: boolean): MarkChange | null {
  const change = applyMark(rec, marked);
  if (change) userChoices.set(rec.id, marked);
  return change;
}

export function toggleMark(rec: ResultRecord): void {
  const change = choose(rec, !isMarked(rec));
  if (change) bumpMarks([change]);
}

function changeAll(records: Iterable<ResultRecord>, change: (r: ResultRecord) => MarkChange | null): number {
  const changes: MarkChange[] = [];
  for (const r of records) {
    const c = change(r);
    if (c) changes.push(c);
  }
  if (changes.length) bumpMarks(changes.length > 1000 ? null : changes);
  return changes.length;
}

function* allRecords(): Generator<ResultRecord> {
  for (const g of get(resultsStore)) yield* g;
}

export function setMarkedWhere(pred: (r: ResultRecord) => boolean, marked: boolean): number {
  return changeAll(allRecords(), (r) => (pred(r) ? choose(r, marked) : null));
}

function forSelected(change: (r: ResultRecord) => MarkChange | null): number {
  return changeAll(selectedRecords(), change);
}

export const markSelected = () => forSelected((r) => choose(r, true));
export const unmarkSelected = () => forSelected((r) => choose(r, false));
export const toggleSelectedMarks = () => forSelected((r) => choose(r, !isMarked(r)));

export const userChoiceCount = () => userChoices.size;

// ---------------------------------------------------------------------------
// Offline prompts

export function driveOf(path: string): string {
  const vol = /^\/Volumes\/([^/]+)/.exec(path);
  if (vol) return vol[1];
  const letter = /^([A-Za-z]:)/.exec(path);
  if (letter) return letter[1].toUpperCase();
  return 'another drive';
}

export function offlinePrompt(tag: 'OfflineCopy' | 'OfflineFile', records: ResultRecord[], fmt: (n: number) => string) {
  // Records of one folder share its path: each path's drive is read once.
  const driveOfPath = new Map<string, string>();
  const counts = new Map<string, number>();
  for (let i = 0; i < records.length; i++) {
    const path = records[i].path;
    let drive = driveOfPath.get(path);
    if (drive === undefined) driveOfPath.set(path, (drive = driveOf(path)));
    counts.set(drive, (counts.get(drive) ?? 0) + 1);
  }
  const drives = [...counts.entries()].sort((a, b) => b[1] - a[1]).map(([d, n]) => `  • ${d}: ${fmt(n)}`);
  const c = fmt(records.length);
  const one = records.length === 1;
  const e =
    "Processing removes their records; files on an unconnected drive aren't deleted. To check them instead, connect the drive and search again.";
  let first: string;
  let second: string;
  if (tag === 'OfflineCopy') {
    first = one
      ? `${c} duplicate is on a drive that isn't connected, so it couldn't be checked. Your Keep Order picked a keeper in its group, and this one was left unmarked.`
      : `${c} duplicates are on a drive that isn't connected, so they couldn't be checked. Your Keep Order picked a keeper in each group, and these were left unmarked.`;
    second = one ? `Mark it for removal too? ${e}` : `Mark them for removal too? ${e}`;
  } else {
    first = one
      ? `${c} file is on a drive that isn't connected, so it couldn't be checked. If the drive is gone for good, its record is missing files.`
      : `${c} files are on a drive that isn't connected, so they couldn't be checked. If the drive is gone for good, their records are missing files.`;
    second = one ? `Mark it for removal? ${e}` : `Mark them for removal? ${e}`;
  }
  return {
    title: tag === 'OfflineCopy' ? 'Offline Duplicates' : 'Files on Unconnected Drives',
    message: `${first}\n\n${drives.join('\n')}\n\n${second}`,
  };
}

export async function promptOfflineRecords(): Promise<void> {
  for (const tag of ['OfflineCopy', 'OfflineFile'] as const) {
    const recs: ResultRecord[] = [];
    // Only the groups where a record carries the tag, as the list's index
    // has them: not a pass over a million records as the set loads.
    const groups = get(resultsStore);
    const withTag = groupIndex(groups).byTag.get(tag) ?? [];
    for (let k = 0; k < withTag.length; k++) {
      const g = groups[withTag[k]];
      for (let j = 0; j < g.length; j++) {
        const tags = g[j].algorithm;
        if (tags && tags.includes(tag) && tags.includes('Keep')) recs.push(g[j]);
      }
    }
    if (recs.length === 0) continue;
    let answer = offlineAnswers.get(tag);
    if (answer === undefined) {
      const p = offlinePrompt(tag, recs, hooks.numberFormat);
      answer = (await askButtons(p.message, { title: p.title, kind: 'info', buttons: ['Mark for Removal'], cancel: 'Keep Them', safe: true })) ?? '';
      offlineAnswers.set(tag, answer);
    }
    if (answer === 'Mark for Removal') changeAll(recs, (r) => applyMark(r, true));
  }
}

// ---------------------------------------------------------------------------
// Ranking and Update Results

export function keepOrderChanged(): boolean {
  const r = get(rankedWithStore);
  return !!r && r.order !== JSON.stringify(hooks.keepOrder());
}

export function rememberRanking(search: 'database' | 'folders'): void {
  rankedWithStore.set({ order: JSON.stringify(hooks.keepOrder()), search });
}

/** The shown groups with the re-ranked answer's groups in their places. */
export function mergeReranked(shown: ResultGroup[], answer: ResultGroup[]): ResultGroup[] {
  const byId = new Map<number, number>();
  answer.forEach((g, i) => g.forEach((r) => byId.has(r.id) || byId.set(r.id, i)));
  const used = new Set<number>();
  const out: ResultGroup[] = [];
  for (const g of shown) {
    let hit = -1;
    for (const r of g) {
      const i = byId.get(r.id);
      if (i !== undefined && (hit < 0 || i < hit)) hit = i;
    }
    if (hit < 0) out.push(g);
    else if (!used.has(hit)) {
      used.add(hit);
      out.push(answer[hit]);
    }
  }
  return out;
}

export type UpdateAnswer = 'done' | 'cancelled' | 'search-again';

export async function updateResults(options?: { keepMyChoices?: boolean }): Promise<UpdateAnswer> {
  const ranked = get(rankedWithStore);
  const fail = (text: string): UpdateAnswer => {
    if (options) throw new Error(text);
    return 'cancelled';
  };
  if (!ranked) return fail("These results can't be updated: run a Duplicates or Similarity search first");
  if (get(updatingResultsStore)) return fail('The results are already being updated');
  let keep = false;
  const n = userChoices.size;
  if (n > 0) {
    if (options) keep = !!options.keepMyChoices;
    else {
      const msg =
        n === 1
          ? `You checked or unchecked ${n} row yourself. Keep that choice, or let the new Keep Order decide every row?`
          : `You checked or unchecked ${n} rows yourself. Keep those choices, or let the new Keep Order decide every row?`;
      // Return (the first button) and Escape keep the hand-made choices.
      const a = await askButtons(msg, { title: 'Update Results', kind: 'info', buttons: ['Keep My Choices', 'Use New Keep Order'] });
      keep = a !== 'Use New Keep Order';
    }
  }
  let answer: ResultGroup[];
  updatingResultsStore.set(true);
  try {
    answer = await invoke<ResultGroup[]>('rerank_results', { preservationOrder: hooks.keepOrder() });
  } catch (e) {
    const text = String(e instanceof Error ? e.message : e);
    if (text.startsWith('search-again:')) {
      const cols = text.slice('search-again:'.length);
      if (options) throw new Error(`The Keep Order now uses ${cols}, which this search didn't read: run the search again`);
      const a = await askButtons(`Your Keep Order now uses ${cols}, which this search didn't read. Search again to use it.`, {
        title: 'Update Results',
        kind: 'info',
        buttons: ['Search Again'],
        cancel: 'Cancel',
        safe: true,
      });
      return a === 'Search Again' ? 'search-again' : 'cancelled';
    }
    if (text === 'no-search') {
      rankedWithStore.set(null);
      if (options) throw new Error("These results can't be updated any more: run the search again");
      await showMessage("These results can't be updated any more. Search again to use your new Keep Order.", 'Update Results');
      return 'cancelled';
    }
    if (options) throw new Error(`Couldn't update the results: ${text}`);
    await showMessage(text, 'Update Results', 'error');
    return 'cancelled';
  } finally {
    updatingResultsStore.set(false);
  }
  const merged = mergeReranked(get(resultsStore), Array.isArray(answer) ? answer : []);
  indexKeepers(merged);
  resultsStore.set(merged);
  rankedWithStore.set({ order: JSON.stringify(hooks.keepOrder()), search: ranked.search });
  if (!options) await promptOfflineRecords();
  if (keep) {
    const byId = new Map<number, ResultRecord>();
    for (const g of merged) for (const r of g) byId.set(r.id, r);
    for (const [id, marked] of userChoices) {
      const r = byId.get(id);
      if (r) applyMark(r, marked);
    }
    bumpMarks(null);
  } else userChoices.clear();
  return 'done';
}

// ---------------------------------------------------------------------------
// Row actions

export function isSafeRecord(rec: ResultRecord): boolean {
  return hooks.safeFolders().includes(fullPath(rec));
}

export function markSafe(records: ResultRecord[]): number {
  const added = hooks.addSafePaths(records.map((r) => fullPath(r)));
  const list = hooks.safeFolders();
  setMarkedWhere((r) => hooks.isCoveredBy(fullPath(r), list), false);
  return added;
}

export const markSelectedSafe = () => markSafe(selectedRecords());
export const unmarkSafe = (records: ResultRecord[]) => hooks.removeSafePaths(records.map((r) => fullPath(r)));

export async function revealRecord(rec: ResultRecord): Promise<void> {
  const p = fullPath(rec);
  try {
    await invoke('reveal_files', { paths: [p] });
  } catch {
    await showMessage(
      `Couldn't find this file. Its drive may not be connected, or it was moved or deleted.\n\n${readablePath(p)}`,
      'File Not Found',
      'warning',
    );
  }
}

export async function revealSelected(): Promise<void> {
  const paths = selectedPaths();
  if (paths.length === 0) return;
  if (paths.length > 20) {
    const manager = isMacNow() ? 'Finder' : 'file manager';
    const a = await askButtons(`Reveal ${paths.length} files in the ${manager}? This can open many ${manager} windows.`, {
      title: 'Reveal Selected Files',
      kind: 'warning',
      buttons: ['Reveal'],
      cancel: 'Cancel',
    });
    if (a !== 'Reveal') return;
  }
  try {
    await invoke('reveal_files', { paths });
  } catch (e) {
    const text = String(e instanceof Error ? e.message : e);
    const k = text.split('File does not exist: ').length - 1;
    const msg =
      k > 0
        ? `Couldn't find ${k} of the ${paths.length} selected files. Their drive may not be connected, or they were moved or deleted.`
        : `Some files couldn't be revealed.\n\n${text}`;
    await showMessage(msg, 'Files Not Found', 'warning');
  }
}

export async function sendToSoundminer(paths: string[], clearFirst: boolean): Promise<void> {
  if (paths.length === 0) return;
  const fmt = hooks.numberFormat;
  if (paths.length > 1000) {
    await showMessage(
      `That's ${fmt(paths.length)} files. Soundminer's RAM database is for looking at a few at a time: select up to ${fmt(1000)} and try again.`,
      'Too Many Files',
      'warning',
    );
    return;
  }
  try {
    const res = await invoke<{ failed?: number }>('soundminer_add_to_ram', { paths, clearFirst });
    if ((res?.failed ?? 0) > 0) {
      await showMessage(
        `Soundminer couldn't add ${fmt(res.failed!)} of the ${fmt(paths.length)} files. Their drive may not be connected, or they were moved or deleted.`,
        'Some Files Not Added',
        'warning',
      );
    }
  } catch (e) {
    const text = String(e instanceof Error ? e.message : e);
    if (text === 'not_running') {
      await showMessage('Please start Soundminer v7 or above and try again.', 'Soundminer Not Running', 'warning');
    } else if (text === 'link_in_use') {
      const a = await askButtons(
        "Soundminer can only talk to one app at a time, and another app is using it, likely Claude's Soundminer connector.\n\nConnect AI Assistant can set Claude up to share Soundminer with Orvane. Or quit that app and try again.",
        { title: 'Soundminer Is In Use', kind: 'warning', buttons: ['Connect AI Assistant…'], cancel: 'Cancel' },
      );
      if (a === 'Connect AI Assistant…') hooks.openConnectAi();
    } else if (text === 'link_in_use_other') {
      await showMessage(
        'Soundminer can only talk to one app at a time, and another app is using it. Quit that app and try again.',
        'Soundminer Is In Use',
        'warning',
      );
    } else {
      await showMessage(`Couldn't send to Soundminer.\n\n${text}`, 'Soundminer', 'error');
    }
  }
}

export const addRecordToSoundminer = (rec: ResultRecord) => sendToSoundminer([fullPath(rec)], false);
export const addSelectedToSoundminer = () => sendToSoundminer(selectedPaths(), false);
export const setSoundminerToSelected = () => sendToSoundminer(selectedPaths(), true);
