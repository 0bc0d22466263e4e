// The main window's frame: what the source button and the top bar's counts
// show, which panel the workspace holds, the Preferences page of each search
// type, and what pressing Search does (`runSearchFromWindow`).
import { get } from 'svelte/store';
import { canStartSearch, searchSettingsPage } from './algorithms';
import { currentPreferences } from './preferences';
import { databaseStore, ensureDatabaseOpen, FOLDER_SEARCH_NAME, isServerDb, NO_SOURCE_NAME, openChosenSource, type DatabaseSource, type ReadOnly } from './database';
import { countMarked, findMetadata, metadataStore, type MarkedKinds } from './metadata';
import { readablePath } from './paths';
import { searchFolders } from './searchFolders';
import { showMessage } from './dialogs';
import { isFilesOnly, searchWindowOpen, showStatus } from './windowState';
import { startOrCancelSearch } from './status';
import type { ResultRecord } from './types';

console.log('Loading module: mainWindow.ts');

// ---------------------------------------------------------------------------
// Source button

export type SourceIcon = 'database' | 'folder' | 'folders';

export interface SourceButton {
  label: string;
  icon: SourceIcon;
  needsPick: boolean;
  /** The record count pill, or null when none shows. */
  count: number | null;
  error: string | null;
  /** What the source line says beside the button, apart from the name: a failed open, a read-only catalogue. */
  note: SourceNote | null;
}

export interface SourceNote {
  text: string;
  tip: string;
  kind: 'error' | 'warning';
}

/** The note of a failed open: the file that could not be opened, the error as its tooltip. */
function failedNote(d: DatabaseSource): SourceNote {
  const file = d.failedUrl ? lastComponent(d.failedUrl.replace(/^sqlite:\/\//, '')) : '';
  return { text: file ? `Couldn't open ${file}` : "Couldn't open the catalogue", tip: d.error ?? '', kind: 'error' };
}

export const READ_ONLY_TEXT = 'Read-only';

/** The note of a catalogue that can be read but not changed. */
export function readOnlyNote(readOnly: Exclude<ReadOnly, null>): SourceNote {
  return {
    text: READ_ONLY_TEXT,
    tip:
      readOnly === 'file'
        ? 'This catalogue is read-only: processing writes its result to a copy and leaves the catalogue as it is.'
        : "The folder holding this catalogue can't be written, so neither the catalogue nor a copy beside it can be changed. Copy the catalogue into a folder you can write and open it there.",
    kind: 'warning',
  };
}

/** The last non-empty component of a path. */
export function lastComponent(path: string): string {
  const parts = readablePath(path).split(/[/\\]/).filter((p) => p !== '');
  return parts[parts.length - 1] ?? path;
}

export function sourceButton(d: DatabaseSource | null, folders: string[]): SourceButton {
  if (d?.name === FOLDER_SEARCH_NAME) {
    return {
      label: folders.length === 1 ? lastComponent(folders[0]) : `${folders.length} folders`,
      icon: folders.length > 1 ? 'folders' : 'folder',
      needsPick: folders.length === 0,
      count: null,
      error: null,
      note: null,
    };
  }
  const named = !!d?.name && d.name !== NO_SOURCE_NAME;
  const failed = !!d?.error;
  return {
    label: named ? d!.name! : 'Select Database or Folder',
    icon: 'database',
    needsPick: !named,
    // A failed open holds no catalogue, so it has no record count either.
    count: d && !failed ? Number(d.size) || 0 : null,
    error: d?.error ?? null,
    note: failed ? failedNote(d!) : d?.readOnly ? readOnlyNote(d.readOnly) : null,
  };
}

/** Nothing is chosen: no source, or a database name that is empty or "Select Database". */
export function noSourceChosen(d: DatabaseSource | null): boolean {
  return !d?.name || d.name === NO_SOURCE_NAME;
}

// ---------------------------------------------------------------------------
// Top bar counts

export interface MarkedCount {
  count: number;
  tooltip: string;
}

/** Rows marked for processing among the shown rows, by what processing does to them. */
export function removalCount(rows: readonly ResultRecord[]): MarkedCount {
  return markedCountText(countMarked(rows));
}

/** The top bar's count of marked rows, with what each kind comes to as its tooltip. */
export function markedCountText({ remove, dual, trim, down }: MarkedKinds): MarkedCount {
  const parts: string[] = [];
  if (remove) parts.push(`${remove} to remove`);
  if (dual) parts.push(`${dual} dual mono to convert`);
  if (trim) parts.push(`${trim} to trim`);
  if (down) parts.push(`${down} to downsample`);
  return { count: remove + dual + trim + down, tooltip: parts.length ? parts.join(' · ') : 'Nothing checked' };
}

export function metadataCount(shownNonKeep: number, total: number): MarkedCount {
  return { count: shownNonKeep, tooltip: `${shownNonKeep} of ${total} records found are checked` };
}

export function formatCount(n: number): string {
  return Number(n).toLocaleString();
}

// ---------------------------------------------------------------------------
// Preferences button

export function preferencesTarget(searchType: string | undefined): { page: string; label: string } {
  return searchSettingsPage[searchType || 'duplicates'] ?? searchSettingsPage.duplicates;
}

// ---------------------------------------------------------------------------
// Search

/** Whether the shown search type reads the audio (its status view notes that progress is saved). */
export function progressIsSaved(filesOnly: boolean, searchType: string | undefined, cleanupMode: string | undefined): boolean {
  return filesOnly || searchType === 'audio' || (searchType === 'cleanup' && cleanupMode === 'deep');
}

const openSheet = () => searchWindowOpen.set(true);

/** What Search does from the window: checks the choice, then runs or opens the sheet. */
export async function runSearchFromWindow(): Promise<void> {
  const pref = currentPreferences();
  const type = pref.search_type || 'duplicates';
  if (get(showStatus)) return;
  const d = get(databaseStore);
  if (noSourceChosen(d)) {
    openSheet();
    await openChosenSource();
    return;
  }
  if (d!.name === FOLDER_SEARCH_NAME) {
    const folders = searchFolders();
    if (folders.length === 0) {
      openSheet();
      await openChosenSource();
      return;
    }
    if (type === 'metadata') {
      openSheet();
      await showMessage('Metadata searches need a Soundminer database. Choose one at the top of the Search window.', 'Search', 'info');
      return;
    }
    if (!canStartSearch(type, pref.algorithms, pref.cleanup_mode, pref.autoselects ?? [])) {
      openSheet();
      return;
    }
    await startOrCancelSearch(folders);
    return;
  }
  if (type === 'metadata') {
    if (get(isServerDb)) {
      openSheet();
      await showMessage("Metadata search isn't available on server databases yet.", 'Search', 'info');
      return;
    }
    if (!get(metadataStore).find) {
      openSheet();
      return;
    }
    isFilesOnly.set(false);
    showStatus.set(true);
    try {
      await ensureDatabaseOpen();
      // Reopening ends the status view of a finished run; this one goes on.
      showStatus.set(true);
      await findMetadata();
    } finally {
      showStatus.set(false);
    }
    return;
  }
  if (!canStartSearch(type, pref.algorithms, pref.cleanup_mode, pref.autoselects ?? [])) {
    openSheet();
    return;
  }
  await startOrCancelSearch();
}
