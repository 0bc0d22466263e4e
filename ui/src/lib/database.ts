// The source being searched: one Soundminer database or a set of folders.
// Opening, closing, record count and columns, recent databases, the source
// picker and the removal of data left by version 1.x.
import { derived, get, writable } from 'svelte/store';
import { invoke, open, resolveDirectory } from './bridge';
import { askButtons, showMessage } from './dialogs';
import { persistentStore } from './storage';
import { readablePath } from './paths';
import { searchFolders, searchFoldersStore } from './searchFolders';
import { currentPreferences, preferencesStore, updateCheck, updateSafetyCopyFlag } from './preferences';
import { searchWindowOpen, showStatus } from './windowState';
import { clearResults, resultSourceStore, sameSource, setFilter, type ResultSource } from './resultSet';
import { resetStatus } from './searchProgress';

console.log('Loading module: database.ts');

export interface DatabaseSource {
  url: string;
  name: string | null;
  size: number;
  columns: string[];
  isLoading: boolean;
  error: string | null;
  /** After a failed open: the address that could not be opened. */
  failedUrl?: string;
  /** A catalogue this user can read but not change: its file is read-only, or its folder can't be written. */
  readOnly?: ReadOnly;
}

export type ReadOnly = 'file' | 'folder' | null;

export const FOLDER_SEARCH = 'Folder Search';
export const FOLDER_SEARCH_NAME = 'File System Search';
export const NO_SOURCE_NAME = 'Select Database';

export const databaseStore = persistentStore<DatabaseSource | null>('database', null);
export const isServerDb = derived(databaseStore, (d) => !!d?.url?.startsWith('mysql://'));
export const isFolderSource = derived(databaseStore, (d) => d?.name === FOLDER_SEARCH_NAME);

export const folderSearchColumns = ['BWDate', 'BitDepth', 'Channels', 'Description', 'Duration', 'FilePath', 'Filename', 'Pathname', 'SampleRate'];

export interface RecentDatabase {
  name: string;
  url: string;
  /** Its file was not there when last looked for. */
  missing?: boolean;
}

export const recentDatabases = persistentStore<RecentDatabase[]>('recentDatabases', []);
export const legacyRemovalRunning = writable(false);

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e);

/** The open source in the form result sets are tagged with. */
export function currentSource(): ResultSource | null {
  const d = get(databaseStore);
  if (!d || !d.url || d.error) return null;
  if (d.url.startsWith(FOLDER_SEARCH)) return { kind: 'folders', folders: searchFolders() };
  return { kind: 'database', url: d.url };
}

export function addRecent(entry: RecentDatabase): void {
  if (!entry?.name) return;
  // One entry per catalogue: two catalogues of one name in two folders are
  // both kept, and Open Recent tells them apart by their folder.
  recentDatabases.update((list) => [entry, ...(list ?? []).filter((e) => e.url !== entry.url)].slice(0, 10));
}

/**
 * Looks for the files of the recent catalogues: one that is not there stays
 * on the list marked missing (its drive may only be disconnected), and one
 * that is back loses the mark.
 */
export async function validateRecent(): Promise<void> {
  const list = get(recentDatabases) ?? [];
  if (list.length === 0) return;
  try {
    const ok = new Set(await invoke<string[]>('validate_recent_db_paths', { paths: list.map((e) => e.url) }));
    recentDatabases.set(list.map(({ missing: _, ...e }) => (ok.has(e.url) ? e : { ...e, missing: true })));
  } catch (e) {
    console.error('Could not check recent databases:', e);
  }
}

/** Whether the catalogue's file is there; true when that can't be told. */
async function catalogueFileThere(url: string): Promise<boolean> {
  try {
    return (await invoke<string[]>('validate_recent_db_paths', { paths: [url] })).includes(url);
  } catch {
    return true;
  }
}

/** The catalogue's file path of a "sqlite://" address. */
export function cataloguePath(url: string): string {
  return readablePath(url.replace(/^sqlite:\/\//, ''));
}

/** The name a catalogue goes by: its recent entry's, else its file name without ".sqlite". */
export function catalogueName(url: string): string {
  const recent = (get(recentDatabases) ?? []).find((e) => e.url === url);
  if (recent?.name) return recent.name;
  const file = cataloguePath(url).split(/[/\\]/).pop() ?? url;
  return file.replace(/\.sqlite$/i, '');
}

/** The message for a catalogue that could not be opened: which file, why, and what to do. */
export function failedOpenMessage(name: string, path: string, error: string, fileThere: boolean): { text: string; title: string } {
  if (!fileThere)
    return {
      title: 'Catalogue Not Found',
      text:
        `The catalogue “${name}” could not be opened: there is no file at\n${path}\n\n` +
        'It may have been moved, renamed or deleted, or it is on a drive that is not connected. ' +
        'Connect the drive and choose it again, or open the catalogue where it is now with File › Open Database or Folders….',
    };
  return {
    title: 'Catalogue Not Opened',
    text:
      `The catalogue “${name}” could not be opened:\n${path}\n\n${error}\n\n` +
      'Check that the file is a Soundminer catalogue you may read (and that Soundminer is not rebuilding it), then open it again.',
  };
}

/**
 * Opens a catalogue the user chose (File › Open Recent, the source picker)
 * and, when that fails, tells which file could not be opened and what to do.
 */
export async function openChosenCatalogue(url: string): Promise<DatabaseSource | null> {
  const name = catalogueName(url);
  const opened = await openSource(url, false);
  if (opened) return opened;
  const error = get(databaseStore)?.error ?? '';
  const there = await catalogueFileThere(url);
  if (!there) recentDatabases.update((list) => (list ?? []).map((e) => (e.url === url ? { ...e, missing: true } : e)));
  const m = failedOpenMessage(name, cataloguePath(url), error, there);
  await showMessage(m.text, m.title, there ? 'error' : 'warning');
  return null;
}

export async function fetchRecordCount(): Promise<number> {
  try {
    const n = Number(await invoke<number>('get_db_size'));
    setRecordCount(n);
    return n;
  } catch (e) {
    console.error('Error getting database size:', e);
    return 0;
  }
}

export function setRecordCount(n: number): void {
  databaseStore.update((d) => (d ? { ...d, size: n } : d));
}

/** Whether the open catalogue can be changed here; null when it can (or that can't be told). */
export async function fetchReadOnly(): Promise<ReadOnly> {
  try {
    const a = await invoke<{ file_writable: boolean; folder_writable: boolean } | null>('get_db_access');
    if (!a) return null;
    if (!a.folder_writable) return 'folder';
    return a.file_writable ? null : 'file';
  } catch (e) {
    console.error('Could not check write access:', e);
    return null;
  }
}

export async function fetchColumns(): Promise<string[]> {
  try {
    const cols = await invoke<string[]>('get_columns');
    databaseStore.update((d) => (d ? { ...d, columns: cols } : d));
    preferencesStore.update((p) => ({ ...p, columns: cols }));
    return cols;
  } catch (e) {
    console.error('Failed to fetch columns:', e);
    return [];
  }
}

export async function openSource(url: string, isCompare = false, checkLegacy = true): Promise<DatabaseSource | null> {
  databaseStore.set({ url: '', name: NO_SOURCE_NAME, size: 0, columns: [], isLoading: true, error: null });
  try {
    const name = await invoke<string>('open_db', { url, isCompare });
    const folders = url.startsWith(FOLDER_SEARCH);
    let size = 0;
    let columns: string[] = [];
    if (!folders) {
      databaseStore.set({ url, name, size: 0, columns: [], isLoading: true, error: null });
      size = await fetchRecordCount();
      columns = await fetchColumns();
    }
    const readOnly = folders ? null : await fetchReadOnly();
    const source: DatabaseSource = { url, name, size, columns, isLoading: false, error: null, readOnly };
    databaseStore.set(source);
    if (!isCompare) dropResultsOfOtherSource();
    if (!folders) addRecent({ name, url });
    await updateSafetyCopyFlag(url);
    if (!folders && checkLegacy) await promptLegacyRemoval();
    showStatus.set(false);
    resetStatus();
    setFilter('Relevant');
    console.log('Database successfully initialized:', name);
    return source;
  } catch (e) {
    console.error('Error setting database:', e);
    databaseStore.set({ url: '', name: null, size: 0, columns: [], isLoading: false, error: errorText(e), failedUrl: url });
    return null;
  }
}

/** Results of another source must not stay on show over the one just opened. */
function dropResultsOfOtherSource(): void {
  const shown = get(resultSourceStore);
  if (shown && !sameSource(shown, currentSource())) {
    console.log('Clearing results of the previous source');
    clearResults();
  }
}

export async function ensureDatabaseOpen(): Promise<DatabaseSource | null> {
  const d = get(databaseStore);
  if (d?.url && d.name !== FOLDER_SEARCH_NAME && d.name !== NO_SOURCE_NAME) return openSource(d.url, false);
  return null;
}

export async function closeSource(): Promise<boolean> {
  try {
    await invoke('close_db');
    console.log('Database closed');
    databaseStore.set(null);
    updateCheck('dbcompare', { enabled: true, db: null });
    return true;
  } catch (e) {
    console.error('Error closing database:', e);
    return false;
  }
}

async function homeFolder(): Promise<string> {
  try {
    return await resolveDirectory('Home');
  } catch {
    return '~';
  }
}

export async function pickDatabaseFile(): Promise<string | null> {
  let start: string;
  try {
    start = await invoke<string>('get_database_folder');
  } catch (e) {
    console.error('Could not resolve Soundminer folder, using default:', e);
    start = `${await homeFolder()}/Library/Application Support/SoundminerV6/Databases`;
  }
  const chosen = await open({ defaultPath: start, multiple: false, filters: [{ name: 'SQLite Database', extensions: ['sqlite'] }] });
  const path = Array.isArray(chosen) ? chosen[0] : chosen;
  return path ? `sqlite://${path}` : null;
}

export async function openDatabaseFile(isCompare = false): Promise<string | null> {
  const url = await pickDatabaseFile();
  if (url && url !== 'sqlite://null') await (isCompare ? openSource(url, true) : openChosenCatalogue(url));
  return url;
}

export async function openDatabasesFolder(): Promise<boolean> {
  try {
    console.log(await invoke<string>('open_database_folder'));
    return true;
  } catch (e) {
    console.error('Error opening folder:', e);
    return false;
  }
}

export type ChosenSource = { database: string; folders: string[] } | { folders: string[] } | { unsupported: true } | null;

export async function chooseSource(message?: string): Promise<ChosenSource> {
  let start: string | null = null;
  try {
    start = await invoke<string>('get_database_folder');
  } catch {
    start = null;
  }
  let paths: string[] | null;
  try {
    paths = await invoke<string[] | null>('pick_search_source', { start, message: message ?? null });
  } catch (e) {
    if (errorText(e) === 'unsupported') return { unsupported: true };
    console.error('Could not open the picker:', e);
    return null;
  }
  if (!paths || paths.length === 0) return null;
  const isDatabase = (p: string) => /\.sqlite$/i.test(readablePath(p));
  const dbs = paths.filter(isDatabase);
  const folders = paths.filter((p) => !isDatabase(p));
  if (dbs.length && folders.length) {
    await showMessage('Choose either one Soundminer database or folders of audio files, not both.', 'Search Source', 'warning');
    return null;
  }
  if (dbs.length > 1) {
    await showMessage('Choose one Soundminer database at a time.', 'Search Source', 'warning');
    return null;
  }
  if (dbs.length === 1) return { database: `sqlite://${dbs[0]}`, folders: [] };
  return { folders };
}

export function openSearchSheetIfOpen(): void {
  const d = get(databaseStore);
  if (d && !d.error && d.name && d.name !== NO_SOURCE_NAME) searchWindowOpen.set(true);
}

export async function openChosenSource(): Promise<void> {
  const c = await chooseSource();
  if (!c) return;
  if ('unsupported' in c) {
    await openDatabaseFile(false);
    return;
  }
  if ('database' in c) await openChosenCatalogue(c.database);
  else {
    searchFoldersStore.set(c.folders);
    await openSource(FOLDER_SEARCH, false);
  }
  openSearchSheetIfOpen();
}

// ---------------------------------------------------------------------------
// Data left by version 1.x

const LEGACY_EXPLANATION =
  'This database contains data from an earlier version of Orvane that is no longer useful. It is strongly recommended to remove this data to improve performance. Your Soundminer metadata will not be affected.';

export async function promptLegacyRemoval(): Promise<void> {
  let columns: string[];
  try {
    columns = await invoke<string[]>('check_legacy_data');
  } catch (e) {
    console.error('Could not check for 1.x data:', e);
    return;
  }
  if (!columns?.length) return;
  let others = 0;
  try {
    others = Math.max(0, (await invoke<unknown[]>('find_legacy_databases')).length - 1);
  } catch (e) {
    console.error('Could not list databases with 1.x data:', e);
  }
  let message = LEGACY_EXPLANATION;
  if (others === 1) message += `\n\n${others} other database in the same folder also contains this data.`;
  else if (others > 1) message += `\n\n${others} other databases in the same folder also contain this data.`;
  const all = 'Remove from All Databases (Recommended)';
  const one = 'Remove from This Database';
  const a = await askButtons(message, { title: 'Stale Data Found', kind: 'warning', buttons: [all, one], cancel: 'Not Now', safe: true });
  if (a === all || a === 'Yes') await runLegacyRemoval(true);
  else if (a === one || a === 'No') await runLegacyRemoval(false);
}

export async function offerLegacyRemoval(): Promise<void> {
  let found: { name: string }[];
  try {
    found = await invoke<{ name: string }[]>('find_legacy_databases');
  } catch (e) {
    await showMessage(`Could not check the databases: ${errorText(e)}`, 'Stale Data Found', 'error');
    return;
  }
  if (!found.length) {
    await showMessage('No Orvane 1.x data was found in your Soundminer databases.', 'No Stale Data Found');
    return;
  }
  const head = found.length === 1 ? `Found in ${found.length} database:` : `Found in ${found.length} databases:`;
  const a = await askButtons(`${LEGACY_EXPLANATION}\n\n${head}\n${found.map((f) => f.name).join('\n')}`, {
    title: 'Stale Data Found',
    kind: 'warning',
    buttons: ['Remove from All Databases'],
    cancel: 'Not Now',
    safe: true,
  });
  if (a === 'Remove from All Databases') await runLegacyRemoval(true);
}

export async function runLegacyRemoval(all: boolean): Promise<void> {
  const go = await askButtons('Please ensure Soundminer is fully closed before continuing.', {
    kind: 'warning',
    buttons: ['Proceed'],
    cancel: 'Cancel',
    safe: true,
  });
  if (go !== 'Proceed') return;
  resetStatus();
  showStatus.set(true);
  legacyRemovalRunning.set(true);
  try {
    const text = await invoke<string>('remove_legacy_data', { all });
    showStatus.set(false);
    await fetchColumns();
    await showMessage(text, 'Stale Data Removed');
  } catch (e) {
    showStatus.set(false);
    await showMessage(errorText(e), 'Stale Data Found', 'error');
  } finally {
    legacyRemovalRunning.set(false);
  }
}

export async function clearSavedDataOfSelected(rows: number[]): Promise<void> {
  const a = await askButtons('Are you sure you want to clear selected fingerprints from database?\n\nThis is NOT undoable', {
    kind: 'warning',
    buttons: ['Yes'],
    cancel: 'No',
    safe: true,
  });
  if (a !== 'Yes') return;
  try {
    await invoke('clear_selected_fingerprints', { pref: currentPreferences(), rows });
    await showMessage('Selected fingerprints cleared successfully!');
  } catch (e) {
    await showMessage(`Error clearing fingerprints: ${errorText(e)}`);
  }
}
