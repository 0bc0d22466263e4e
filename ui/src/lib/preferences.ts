// The preferences object: defaults, the shared store, migration of older stored
// objects and every operation that changes it.
import { get } from 'svelte/store';
import type { CheckEntry, Preferences, PreservationLogic } from './types';
import { defaultAlgorithms } from './algorithms';
import { defaultColors } from './schemeData';
import { defaultColumns, defaultTags } from './defaultLists';
import { applyFontSize } from './fontSize';
import { askButtons } from './dialogs';
import { broadcast } from './broadcast';
import { pathBytesHex } from './paths';
import { persistentStore, readFlag, writeFlag } from './storage';
import { open } from './bridge';

console.log('Loading module: preferences.ts');

const rule = (column: string, operator: string, variable = ''): PreservationLogic => ({ column, operator, variable });

export const defaultPreservationOrder: readonly PreservationLogic[] = [
  rule('Description', 'IsNotEmpty'),
  rule('Pathname', 'DoesNotContain', 'Audio Files'),
  rule('Pathname', 'Contains', 'LIBRARIES'),
  rule('Pathname', 'Contains', 'LIBRARY'),
  rule('Pathname', 'Contains', '/LIBRARY'),
  rule('Pathname', 'Contains', 'LIBRARY/'),
  rule('Duration', 'Largest'),
  rule('Channels', 'Largest'),
  rule('Channels', 'Interleaved'),
  rule('SampleRate', 'Largest'),
  rule('BitDepth', 'Largest'),
  rule('BWDate', 'Smallest'),
  rule('ChannelLayout', 'Contains', 'M/S'),
  rule('ixmlTrackLayout', 'Contains', 'M (1),S (2)'),
  rule('Pathname', 'Contains', '/MS'),
  rule('ScannedDate', 'Smallest'),
];

export const interleavedRule = (): PreservationLogic => rule('Channels', 'Interleaved');

export const defaultMatchCriteria: readonly string[] = ['Filename', 'Channels', 'Duration'];

const clone = <T>(v: T): T => (v === undefined ? v : (JSON.parse(JSON.stringify(v)) as T));

export function defaultPreferences(): Preferences {
  return {
    version: 3,
    match_criteria: [...defaultMatchCriteria],
    ignore_filetype: false,
    safety_db: true,
    safety_db_tag: 'thinned',
    erase_files: 'Keep',
    dual_mono_originals: 'Trash',
    trim_originals: 'Trash',
    downsample_originals: 'Trash',
    archive_folder: 'Archive Folder',
    strip_dual_mono: false,
    autoselects: [],
    waveform_search_type: 'Exact',
    similarity_threshold: 80,
    fetch_waveforms: true,
    subset_search: false,
    similar_careful: false,
    search_type: 'duplicates',
    audio_mode: 'exact',
    cleanup_mode: 'basic',
    deep_mode: 'dual_mono',
    compare_mode: 'in_other',
    show_options_bar: true,
    firstOpen: true,
    showToolbars: true,
    algorithms: clone(defaultAlgorithms),
    batch_size: 1000,
    save_seconds: 30,
    fontSize: 16,
    safe_folders: [],
    safe_playlists: true,
    preservation_order: clone([...defaultPreservationOrder]),
    tags: [...defaultTags],
    columns: [...defaultColumns],
    colors: defaultColors(),
  };
}

const isObject = (v: unknown): v is Record<string, unknown> => !!v && typeof v === 'object' && !Array.isArray(v);

// Numbers the searches read: a stored value that is empty, not a number or
// outside its range is replaced by the default rather than sent on.
const NUMBER_RANGES: Record<string, [number, number, number]> = {
  batch_size: [1, 1_000_000, 1000],
  save_seconds: [1, 86_400, 30],
  similarity_threshold: [0, 100, 80],
  fontSize: [12, 20, 16],
};

const inRange = (v: unknown, lo: number, hi: number) => typeof v === 'number' && Number.isFinite(v) && v >= lo && v <= hi;

/** Moves older stored objects to the current search-type fields. */
export function normalizePreferences<T extends Record<string, unknown>>(input: T): T {
  if (!isObject(input)) return input;
  const p: Record<string, unknown> = { ...input };
  // An empty AudioSuite tag or "Name contains" text would occur in every name.
  for (const key of ['tags', 'autoselects']) {
    if (Array.isArray(p[key])) p[key] = (p[key] as unknown[]).filter((t) => typeof t === 'string' && t.trim() !== '');
  }
  for (const [key, [lo, hi, fallback]] of Object.entries(NUMBER_RANGES)) {
    const whole = key === 'batch_size' || key === 'save_seconds';
    if (key in p && (!inRange(p[key], lo, hi) || (whole && !Number.isInteger(p[key])))) p[key] = fallback;
  }
  if ('safety_db_tag' in p && !validSafetyTag(p.safety_db_tag)) p.safety_db_tag = 'thinned';
  const checks = Array.isArray(p.algorithms) ? (p.algorithms as CheckEntry[]) : undefined;
  if (p.deep_mode === 'trim_ends' || p.deep_mode === 'trim_gaps') {
    const gaps = p.deep_mode === 'trim_gaps';
    if (checks) p.algorithms = checks.map((c) => (c && c.id === 'trim' ? { ...c, trim_gaps: gaps } : c));
    p.deep_mode = 'trim';
  }
  const retired: Record<string, string> = { dual_mono: 'dual_mono', silent: 'dead_air', trim: 'trim' };
  if (typeof p.audio_mode === 'string' && p.audio_mode in retired) {
    if (p.search_type === 'audio') {
      p.search_type = 'cleanup';
      p.cleanup_mode = 'deep';
      p.deep_mode = retired[p.audio_mode];
    }
    p.audio_mode = 'exact';
  }
  if ('search_type' in p && p.search_type !== undefined) return p as T;

  const list = Array.isArray(p.algorithms) ? (p.algorithms as CheckEntry[]) : null;
  const on = (id: string) => !!list?.find((c) => c && c.id === id)?.enabled;
  if (!list || on('basic') || on('filename') || on('audiosuite')) {
    p.search_type = 'duplicates';
  } else if (on('filetags') || on('invalidpath') || on('duration') || on('longduration')) {
    p.search_type = 'cleanup';
  } else if (on('waveform')) {
    p.search_type = 'audio';
    p.audio_mode = String(p.waveform_search_type ?? '').toLowerCase() === 'similar' ? 'similar' : 'exact';
  } else if (on('dual_mono')) {
    p.search_type = 'cleanup';
    p.cleanup_mode = 'deep';
    p.deep_mode = 'dual_mono';
  } else if (on('dbcompare')) {
    p.search_type = 'compare';
  } else {
    p.search_type = 'duplicates';
  }
  return p as T;
}

/** The object a window starts with, from the stored text of "preferencesInfo". */
export function loadPreferencesFrom(text: string | null): Preferences {
  if (!text) return defaultPreferences();
  let stored: unknown;
  try {
    stored = JSON.parse(text);
  } catch (e) {
    console.error('Error loading preferences:', e);
    return defaultPreferences();
  }
  if (!isObject(stored) || Object.keys(stored).length === 0) return defaultPreferences();
  const withChecks = { ...stored, algorithms: Array.isArray(stored.algorithms) ? stored.algorithms : clone(defaultAlgorithms) };
  return { ...defaultPreferences(), ...normalizePreferences(withChecks), version: 3 } as Preferences;
}

function storedText(): string | null {
  try {
    return globalThis.localStorage?.getItem('preferencesInfo') ?? null;
  } catch {
    return null;
  }
}

export const preferencesStore = persistentStore<Preferences>('preferencesInfo', defaultPreferences(), {
  initial: loadPreferencesFrom(storedText()),
});

export function currentPreferences(): Preferences {
  return get(preferencesStore);
}

/** Re-reads the stored object, as a window does on "preference-change". */
export function reloadFromStorage(): void {
  preferencesStore.set(loadPreferencesFrom(storedText()));
}

export async function updatePreference<K extends keyof Preferences>(field: K, value: Preferences[K]): Promise<void> {
  preferencesStore.update((p) => ({ ...p, [field]: value }));
  try {
    await broadcast('preference-change', { timestamp: Date.now() });
  } catch (e) {
    console.error('Failed to emit preference change event:', e);
  }
}

export function ensureFilenameCriterion(): void {
  if (readFlag('orvan-filename-criterion') === null) {
    writeFlag('orvan-filename-criterion', '1');
    const p = currentPreferences();
    const criteria = Array.isArray(p.match_criteria) ? p.match_criteria : [];
    if (!criteria.includes('Filename')) preferencesStore.set({ ...p, match_criteria: ['Filename', ...criteria] });
  }
  preferencesStore.set({ ...defaultPreferences(), ...normalizePreferences(currentPreferences()) } as Preferences);
}

const CARRIED_AS_STORED = ['enabled', 'name', 'db', 'min_dur'] as const;
const CARRIED_UNLESS_NULL = ['max_dur', 'silent_db', 'trim_pad', 'trim_gaps', 'downsample_level'] as const;

/** The check list rebuilt on the defaults, keeping what the user stored. */
export function mergedAlgorithms(stored: CheckEntry[] | undefined): CheckEntry[] {
  const list = Array.isArray(stored) ? stored : [];
  return defaultAlgorithms.map((d) => {
    const out: Record<string, unknown> = { ...clone(d) };
    const s = list.find((c) => c && c.id === d.id) as Record<string, unknown> | undefined;
    if (!s) return out as unknown as CheckEntry;
    for (const k of CARRIED_AS_STORED) {
      if (k in s && s[k] !== undefined) out[k] = s[k];
      else delete out[k];
    }
    for (const k of CARRIED_UNLESS_NULL) {
      const v = s[k] ?? (d as unknown as Record<string, unknown>)[k];
      if (v === undefined) delete out[k];
      else out[k] = v;
    }
    return out as unknown as CheckEntry;
  });
}

export async function mergeAlgorithms(): Promise<void> {
  await updatePreference('algorithms', mergedAlgorithms(currentPreferences().algorithms));
}

export async function reloadPreferences(): Promise<void> {
  ensureFilenameCriterion();
  await mergeAlgorithms();
}

// ---------------------------------------------------------------------------
// Toggles and simple setters

export const toggleIgnoreFiletype = () => updatePreference('ignore_filetype', !currentPreferences().ignore_filetype);
export const toggleSafePlaylists = () => updatePreference('safe_playlists', !currentPreferences().safe_playlists);

export function toggleAlgorithm(id: string): void {
  preferencesStore.update((p) => ({
    ...p,
    algorithms: (p.algorithms ?? []).map((c) => (c.id === id ? { ...c, enabled: !c.enabled } : c)),
  }));
}

/** Changes the fields of one check directly (stored, not announced). */
export function updateCheck(id: string, fields: Partial<CheckEntry>): void {
  preferencesStore.update((p) => ({
    ...p,
    algorithms: (p.algorithms ?? []).map((c) => (c.id === id ? { ...c, ...fields } : c)),
  }));
}

export const setSimilarityThreshold = (n: number) => updatePreference('similarity_threshold', n);
export const setBatchSize = (n: number) => updatePreference('batch_size', n);

export async function chooseSearchEntry(entry: { type: string; deep?: boolean }): Promise<void> {
  await updatePreference('search_type', entry.type);
  if (entry.type === 'cleanup') await updatePreference('cleanup_mode', entry.deep ? 'deep' : 'basic');
}

// ---------------------------------------------------------------------------
// Tags and match criteria

export async function addTag(tag: string): Promise<void> {
  const t = String(tag ?? '');
  const tags = currentPreferences().tags ?? [];
  if (!t.trim() || tags.includes(t)) return;
  const next = [...tags, t].sort((a, b) => a.toLowerCase().localeCompare(b.toLowerCase()));
  await updatePreference('tags', next);
}

export async function removeTag(tag: string): Promise<void> {
  const tags = currentPreferences().tags ?? [];
  if (tags.includes(tag)) await updatePreference('tags', tags.filter((t) => t !== tag));
}

export async function addMatchCriterion(name: string): Promise<void> {
  const list = currentPreferences().match_criteria ?? [];
  if (!name || !name.trim() || list.includes(name)) return;
  await updatePreference('match_criteria', [...list, name]);
}

export async function removeMatchCriterion(name: string): Promise<void> {
  const list = currentPreferences().match_criteria ?? [];
  await updatePreference('match_criteria', list.filter((n) => n !== name));
}

export const resetMatchCriteria = () => updatePreference('match_criteria', [...defaultMatchCriteria]);

// ---------------------------------------------------------------------------
// Keep Order

export function addRule(r: PreservationLogic | null | undefined): boolean {
  if (!r) return false;
  const order = currentPreferences().preservation_order ?? [];
  if (order.includes(r)) return false;
  void updatePreference('preservation_order', [...order, r]);
  return true;
}

export function removeRules(rules: PreservationLogic[]): void {
  const order = currentPreferences().preservation_order ?? [];
  if (order.length === 0) return;
  const drop = new Set(rules);
  void updatePreference('preservation_order', order.filter((r) => !drop.has(r)));
}

export const setRules = (rules: PreservationLogic[]) => updatePreference('preservation_order', rules);
export const resetRules = () => updatePreference('preservation_order', clone([...defaultPreservationOrder]));

export function insertInterleavedRule(order: PreservationLogic[]): PreservationLogic[] {
  const out = [...order];
  let at = out.findIndex((r) => r.column === 'Channels' && r.operator === 'Largest');
  if (at >= 0) at += 1;
  else at = out.findIndex((r) => r.column === 'ScannedDate');
  if (at < 0) at = out.length;
  out.splice(at, 0, interleavedRule());
  return out;
}

const triples = (order: PreservationLogic[]) =>
  JSON.stringify(order.map((r) => [r.column, r.operator, r.variable ?? '']));

export async function offerInterleavedRule(
  ask: (message: string) => Promise<string | null> = (message) =>
    askButtons(message, { title: 'New Keep Order Rule', kind: 'info', buttons: ['Add Rule'], cancel: 'No Thanks', safe: true }),
): Promise<void> {
  let order = currentPreferences().preservation_order ?? [];
  if (order.some((r) => r.column === 'SplitFiles')) {
    order = order.map((r) =>
      r.column === 'SplitFiles' ? rule('Channels', r.variable === 'Yes' ? 'SplitMono' : 'Interleaved') : r,
    );
    await updatePreference('preservation_order', order);
  }
  if (readFlag('offered_split_files_rule') !== null) return;
  if (order.some((r) => r.operator === 'Interleaved' || r.operator === 'SplitMono')) {
    writeFlag('offered_split_files_rule', '1');
    return;
  }
  const plain = defaultPreservationOrder.filter((r) => r.operator !== 'Interleaved' && r.operator !== 'SplitMono');
  if (triples(order) === triples(plain)) {
    await updatePreference('preservation_order', clone([...defaultPreservationOrder]));
    writeFlag('offered_split_files_rule', '1');
    return;
  }
  const answer = await ask(
    'Orvane now reads split files (Name.L.wav + Name.R.wav) as one sound, so they can match an interleaved copy.\n\n' +
      'Add the Keep Order rule "Channels are interleaved" after "Channels is largest", so the interleaved copy is kept?',
  );
  writeFlag('offered_split_files_rule', '1');
  if (answer === 'Add Rule') {
    await updatePreference('preservation_order', insertInterleavedRule(currentPreferences().preservation_order ?? []));
  }
}

// ---------------------------------------------------------------------------
// Font size and safety copies

export async function setFontSize(size: number): Promise<void> {
  const n = Number(size);
  if (!Number.isFinite(n)) return;
  const v = Math.round(Math.min(20, Math.max(12, n)) * 10) / 10;
  await updatePreference('fontSize', v);
  applyFontSize(v);
}

/** Whether a safety-copy tag can be part of a file name: not empty, no space
 *  at its ends, no folder separators or control characters, not only dots. */
export function validSafetyTag(tag: unknown): tag is string {
  if (typeof tag !== 'string') return false;
  const t = tag.trim();
  // eslint-disable-next-line no-control-regex
  return t !== '' && t === tag && t.length <= 64 && !/[/\\:\u0000-\u001f\u007f]/.test(t) && !/^\.+$/.test(t);
}

/** Whether a source address names a safety copy made with this tag: its file
 *  name ends in "_{tag}.sqlite" (the extension in any letter case). */
export function isSafetyCopyUrl(url: string, tag: string): boolean {
  if (!validSafetyTag(tag)) return false;
  const name = String(url ?? '').split(/[/\\]/).pop() ?? '';
  const suffix = `_${tag}.sqlite`;
  if (name.length <= suffix.length) return false;
  const tail = name.slice(-suffix.length);
  return tail.slice(0, -'.sqlite'.length) === `_${tag}` && tail.slice(-'.sqlite'.length).toLowerCase() === '.sqlite';
}

export async function updateSafetyCopyFlag(url: string): Promise<void> {
  await updatePreference('safety_db', !isSafetyCopyUrl(url, currentPreferences().safety_db_tag));
}

// ---------------------------------------------------------------------------
// Always safe

const stripSep = (p: string) => p.replace(/[/\\]+$/, '');

// Folder cover by the bytes of the paths, for a path that is not UTF-8 (in
// its byte-keeping form) or a folder that is not.
function coveredByBytes(path: string, entry: string): boolean {
  const p = pathBytesHex(path);
  let e = pathBytesHex(entry);
  while (e.endsWith('2f')) e = e.slice(0, -2);
  return p === e || (p.startsWith(e) && p.slice(e.length, e.length + 2) === '2f');
}

export function isCoveredBy(path: string, list: string[]): boolean {
  for (const raw of list ?? []) {
    if (path.includes('\u0000') || String(raw).includes('\u0000')) {
      if (coveredByBytes(path, String(raw))) return true;
      continue;
    }
    const e = stripSep(String(raw));
    if (path === e) return true;
    if (path.startsWith(e) && (path[e.length] === '/' || path[e.length] === '\\')) return true;
  }
  return false;
}

export function addSafePaths(paths: string[]): number {
  const current = currentPreferences().safe_folders ?? [];
  const fresh = [...new Set(paths.map(String))].filter((p) => !isCoveredBy(p, current));
  if (fresh.length === 0) return 0;
  const next = [...current.filter((e) => !isCoveredBy(e, fresh)), ...fresh];
  void updatePreference('safe_folders', next);
  return fresh.length;
}

export function removeSafePaths(paths: string[]): void {
  const drop = new Set(paths);
  void updatePreference('safe_folders', (currentPreferences().safe_folders ?? []).filter((e) => !drop.has(e)));
}

export const removeSafePath = (path: string) => removeSafePaths([path]);

async function chooseSafe(directory: boolean): Promise<number> {
  const chosen = await open({ multiple: true, directory });
  if (!chosen) return 0;
  return addSafePaths(Array.isArray(chosen) ? chosen : [chosen]);
}

export const chooseSafeFolders = () => chooseSafe(true);
export const chooseSafeFiles = () => chooseSafe(false);

export function trimRequestSettings(): { trimDb: number; trimPad: number; trimGaps: boolean } {
  const p = currentPreferences();
  const find = (id: string) => (p.algorithms ?? []).find((c) => c.id === id);
  const num = (v: unknown, d: number) => (typeof v === 'number' && Number.isFinite(v) ? v : d);
  const trim = find('trim');
  return {
    trimDb: num(find('silent')?.silent_db, -60),
    trimPad: num(trim?.trim_pad, 0.5),
    trimGaps: p.deep_mode === 'trim_gaps' || (p.deep_mode !== 'trim_ends' && !!trim?.trim_gaps),
  };
}
