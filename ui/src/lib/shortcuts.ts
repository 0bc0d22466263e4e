// The shortcut table: the accelerator of every menu command (the defaults,
// and the user's table with the defaults of later versions merged in), and
// the announcement of a change to the other windows.
import { get } from 'svelte/store';
import { emit } from './bridge';
import { persistentStore } from './storage';
console.log('Loading module: shortcuts.ts');

export type HotkeyEntry = Record<string, string>;

export const defaultHotkeys: readonly HotkeyEntry[] = [
  { openDatabase: 'CmdOrCtrl+O' },
  { openRecent: 'CmdOrCtrl+Shift+O' },
  { closeDatabase: 'CmdOrCtrl+W' },
  { openSearch: 'CmdOrCtrl+S' },
  { cancelSearch: 'Esc' },
  { removeRecords: 'CmdOrCtrl+Backspace' },
  { settings: 'CmdOrCtrl+,' },
  { searchDuplicates: 'CmdOrCtrl+1' },
  { searchAudioContent: 'CmdOrCtrl+2' },
  { searchCleanup: 'CmdOrCtrl+3' },
  { searchDeepClean: 'CmdOrCtrl+4' },
  { searchMetadata: 'CmdOrCtrl+5' },
  { searchDatabaseCompare: 'CmdOrCtrl+6' },
  { clearResults: 'CmdOrCtrl+K' },
  { checkSelected: 'C' },
  { uncheckSelected: 'U' },
  { toggleSelected: 'T' },
  { markAlwaysSafe: 'S' },
  { invertSelected: 'I' },
  { clearSelected: 'Backspace' },
  { revealSelectedFiles: 'CmdOrCtrl+R' },
  { revealDatabaseFolder: 'Shift+CmdOrCtrl+R' },
  { toggleWaveform: '' },
  { togglePlayColumn: '' },
  { helpMenu: 'F1' },
  { toggleRowSelect: 'Click' },
  { toggleSelectAll: 'Alt+Click' },
  { selectRange: 'Shift+Click' },
  { unselectRange: 'CmdOrCtrl+Shift+Click' },
  { lassoSelect: 'Drag' },
  { lassoUnselect: 'CmdOrCtrl+Drag' },
];

const copyDefaults = (): HotkeyEntry[] => defaultHotkeys.map((e) => ({ ...e }));
const nameOf = (e: HotkeyEntry) => Object.keys(e)[0];
const defaultValue = (name: string) => defaultHotkeys.find((e) => nameOf(e) === name)?.[name];

function initialHotkeys(): HotkeyEntry[] {
  let text: string | null = null;
  try {
    text = globalThis.localStorage?.getItem('hotkeys') ?? null;
  } catch {
    text = null;
  }
  if (!text) {
    console.log('No stored hotkeys, using defaults');
    return copyDefaults();
  }
  try {
    const v = JSON.parse(text);
    if (Array.isArray(v) && v.length > 0) return v;
    console.warn('Stored hotkeys are empty or not a list, using defaults');
  } catch (e) {
    console.error('Error loading hotkeys:', e);
  }
  return copyDefaults();
}

export const hotkeysStore = persistentStore<HotkeyEntry[]>('hotkeys', copyDefaults(), { initial: initialHotkeys() });

export function hotkeyFor(name: string): string {
  const list = get(hotkeysStore);
  const e = Array.isArray(list) ? list.find((x) => x && typeof x === 'object' && nameOf(x) === name) : undefined;
  if (e) return String(e[name] ?? '');
  return defaultValue(name) ?? '';
}

/** The stored list merged with the defaults; `changed` when it must be stored. */
export function mergedHotkeys(stored: unknown): { list: HotkeyEntry[]; changed: boolean } {
  if (!Array.isArray(stored) || stored.length === 0) return { list: copyDefaults(), changed: true };
  const valid = stored.filter((e) => e && typeof e === 'object' && !Array.isArray(e) && Object.keys(e).length > 0) as HotkeyEntry[];
  let changed = valid.length !== stored.length;
  const known = new Set(defaultHotkeys.map(nameOf));
  const kept = valid.filter((e) => known.has(nameOf(e))).map((e) => ({ [nameOf(e)]: e[nameOf(e)] }));
  if (kept.length !== valid.length) {
    console.log(`Removed ${valid.length - kept.length} retired hotkeys`);
    changed = true;
  }
  const find = (n: string) => kept.find((e) => nameOf(e) === n);
  const val = (n: string) => find(n)?.[n];
  const setVal = (n: string, v: string) => {
    const e = find(n);
    if (e && e[n] !== v) {
      e[n] = v;
      changed = true;
    }
  };
  if (val('toggleWaveform') === 'CmdOrCtrl+Shift+W') setVal('toggleWaveform', '');
  if (val('searchDatabaseCompare') === 'CmdOrCtrl+3' && val('searchCleanup') === 'CmdOrCtrl+4' && val('searchMetadata') === 'CmdOrCtrl+5') {
    setVal('searchCleanup', 'CmdOrCtrl+3');
    setVal('searchMetadata', 'CmdOrCtrl+4');
    setVal('searchDatabaseCompare', 'CmdOrCtrl+5');
  }
  if (val('searchMetadata') === 'CmdOrCtrl+4' && val('searchDatabaseCompare') === 'CmdOrCtrl+5' && !find('searchDeepClean')) {
    setVal('searchMetadata', 'CmdOrCtrl+5');
    setVal('searchDatabaseCompare', 'CmdOrCtrl+6');
  }
  for (const d of defaultHotkeys) {
    const n = nameOf(d);
    if (!find(n)) {
      kept.push({ [n]: d[n] });
      console.log(`Added missing hotkey: ${n} -> ${d[n]}`);
      changed = true;
    }
  }
  return { list: kept, changed };
}

export function checkForNewDefaults(): void {
  const { list, changed } = mergedHotkeys(get(hotkeysStore));
  if (changed) hotkeysStore.set(list);
}

export async function announceHotkeys(): Promise<void> {
  let list = get(hotkeysStore);
  if (!Array.isArray(list) || list.length === 0) {
    console.warn('Hotkey list is empty, restoring defaults');
    checkForNewDefaults();
    list = get(hotkeysStore);
  }
  try {
    globalThis.localStorage?.setItem('hotkeys', JSON.stringify(list));
  } catch {
    // the store has written it already
  }
  try {
    await emit('hotkey-change', { timestamp: Date.now(), count: list.length });
  } catch (e) {
    console.error('Failed to emit hotkey change event:', e);
  }
}

export async function setHotkey(name: string, accelerator: string): Promise<void> {
  const list = [...(get(hotkeysStore) ?? [])];
  const at = list.findIndex((e) => e && nameOf(e) === name);
  if (at >= 0) list[at] = { [name]: accelerator };
  else list.push({ [name]: accelerator });
  hotkeysStore.set(list);
  await announceHotkeys();
}
