// run_search: sets the search up from the payload (only what it gives), runs
// it without dialogs and answers with the results summary.
import { get } from 'svelte/store';
import type { CheckEntry, Preferences, ResultRecord } from '../../types';
import { databaseStore } from '../../database';
import { currentPreferences, preferencesStore } from '../../preferences';
import { resultsStore } from '../../results/stores';
import { isMarked, setMarkedWhere } from '../../selection';
import { checkSavedAudioData, runSearch, type SavedDataChoice } from '../../status';
import { invoke } from '../../bridge';
import { broadcast } from '../../broadcast';
import { searchFoldersStore } from '../../searchFolders';
import { searchWindowOpen, showStatus } from '../../windowState';
import { driveOf, resultsSummary, rowPath, type Payload } from '../rows';
console.log('Loading module: runSearch.ts');

const OFFLINE_NOTE =
  'These couldn\'t be checked, so they\'re kept (offline_files: keep). If the drive is gone for good, mark them with set_checked, reason "Duplicates on unconnected drives" or "Files on unconnected drives", or search again with offline_files: mark. Otherwise connect the drive and search again.';

const num = (v: unknown): number | null => (typeof v === 'number' && Number.isFinite(v) ? v : null);
const texts = (v: unknown): string[] | null =>
  Array.isArray(v) ? v.filter((s): s is string => typeof s === 'string' && s.trim() !== '') : null;

const offlineTagged = (r: ResultRecord) => (r.algorithm ?? []).some((t) => t === 'OfflineCopy' || t === 'OfflineFile');

function withCheck(list: CheckEntry[], id: string, change: Partial<CheckEntry>): void {
  const i = list.findIndex((c) => c?.id === id);
  if (i >= 0) list[i] = { ...list[i], ...change };
  else list.push({ id, name: id, enabled: false, ...change } as CheckEntry);
}

/** The preferences the payload asks for; throws the refusals. */
export function searchPreferences(p: Payload, base: Preferences): Preferences {
  let type = typeof p.type === 'string' ? p.type : base.search_type;
  let audioMode = typeof p.audio_mode === 'string' ? p.audio_mode : undefined;
  let deepMode = typeof p.deep_mode === 'string' ? p.deep_mode : undefined;
  let trimGaps: boolean | undefined = typeof p.trim_gaps === 'boolean' ? p.trim_gaps : undefined;
  if (type === 'audio' && audioMode && ['dual_mono', 'silent', 'trim'].includes(audioMode)) {
    type = 'cleanup';
    deepMode = audioMode === 'silent' ? 'dead_air' : audioMode;
    audioMode = undefined;
  }
  if (deepMode === 'trim_ends' || deepMode === 'trim_gaps') {
    trimGaps = deepMode === 'trim_gaps';
    deepMode = 'trim';
  }
  const next: Preferences = { ...base };
  if (type === 'cleanup') {
    next.cleanup_mode = deepMode ? 'deep' : 'basic';
    if (deepMode) next.deep_mode = deepMode;
  }
  const checks = (base.algorithms ?? []).map((c) => ({ ...c }));
  if (typeof p.common_suffixes === 'boolean') withCheck(checks, 'filename', { enabled: p.common_suffixes });
  if (typeof p.audiosuite_tags === 'boolean') withCheck(checks, 'audiosuite', { enabled: p.audiosuite_tags });
  if (typeof p.missing_files === 'boolean') withCheck(checks, 'invalidpath', { enabled: p.missing_files });
  const shorter = num(p.shorter_than);
  if (shorter !== null) withCheck(checks, 'duration', { enabled: shorter > 0, min_dur: shorter });
  const longer = num(p.longer_than);
  if (longer !== null) withCheck(checks, 'longduration', { enabled: longer > 0, max_dur: longer });
  const pad = num(p.trim_padding);
  if (pad !== null && pad >= 0) withCheck(checks, 'trim', { trim_pad: pad });
  if (trimGaps !== undefined) withCheck(checks, 'trim', { trim_gaps: trimGaps });
  const level = num(p.downsample_level);
  if (level !== null) withCheck(checks, 'downsample', { downsample_level: Math.min(-60, Math.max(-120, level)) });
  if ('silent_below_db' in p) {
    const v = p.silent_below_db;
    const db = v === null || v === 'digital' ? -150 : num(v);
    if (db !== null) withCheck(checks, 'silent', { silent_db: db, enabled: Number.isFinite(db) });
  }
  const words = texts(p.name_contains);
  if (words) {
    withCheck(checks, 'filetags', { enabled: words.length > 0 });
    next.autoselects = words;
  }
  if (type === 'compare') {
    const folders = texts(p.other_folders) ?? [];
    const other = typeof p.other_database === 'string' && p.other_database ? p.other_database : null;
    const stored = checks.find((c) => c.id === 'dbcompare');
    if (!other && !folders.length && !stored?.db && !(stored?.folders ?? []).length)
      throw new Error('compare needs other_database or other_folders');
    if (other) withCheck(checks, 'dbcompare', { db: other.startsWith('sqlite://') ? other : `sqlite://${other}`, folders: [] });
    else if (folders.length) withCheck(checks, 'dbcompare', { db: null, folders });
    withCheck(checks, 'dbcompare', { enabled: true });
    if (typeof p.compare_mode === 'string') next.compare_mode = p.compare_mode;
  }
  if (audioMode) next.audio_mode = audioMode;
  if (p.similar_mode === 'fast' || p.similar_mode === 'careful') next.similar_careful = p.similar_mode === 'careful';
  next.algorithms = checks;
  next.search_type = type;
  return next;
}

function savedDataRefusal(problem: string): string {
  return `${problem}. Nothing was searched. Ask the user which they want: connect the drive and search again; create new saved audio data in Orvane's own folder (search again with saved_audio_data: "start_new"; the drive's data stays where it is); or search without saving (saved_audio_data: "without_saving": every file is read again and nothing is kept).`;
}

export async function runSearchRequest(p: Payload): Promise<Record<string, unknown>> {
  if (get(showStatus)) throw new Error('A search is already running');
  const next = searchPreferences(p, currentPreferences());
  preferencesStore.set(next);
  void broadcast('preference-change', { timestamp: Date.now() }).catch(() => {});
  const readsAudio = next.search_type === 'audio' || (next.search_type === 'cleanup' && next.cleanup_mode === 'deep');
  if (readsAudio) {
    const choice = (typeof p.saved_audio_data === 'string' ? p.saved_audio_data : 'connect') as SavedDataChoice;
    let problem: string | null = null;
    try {
      problem = await invoke<string | null>('orvan_problem');
    } catch {
      problem = null;
    }
    if (problem && !(await checkSavedAudioData(choice))) throw new Error(savedDataRefusal(problem));
  }
  searchWindowOpen.set(false);
  const folders = texts(p.folders) ?? [];
  let found: boolean;
  if (folders.length) {
    searchFoldersStore.set(folders);
    found = await runSearch(false, folders);
  } else {
    if (!get(databaseStore)?.url) throw new Error('No database is open: use open_database first');
    found = await runSearch(false);
  }
  if (p.offline_files === 'mark') setMarkedWhere(offlineTagged, true);
  const answer: Record<string, unknown> = { finished: true, found_results: found, ...resultsSummary() };
  const kept: ResultRecord[] = [];
  for (const g of get(resultsStore)) for (const r of g) if (r.id !== 0 && offlineTagged(r) && !isMarked(r)) kept.push(r);
  if (kept.length) {
    const byDrive = new Map<string, number>();
    for (const r of kept) {
      const d = driveOf(rowPath(r));
      byDrive.set(d, (byDrive.get(d) ?? 0) + 1);
    }
    answer.on_unconnected_drives = {
      kept_for_now: kept.length,
      by_drive: [...byDrive.entries()].map(([drive, count]) => ({ drive, count })),
      note: OFFLINE_NOTE,
    };
  }
  return answer;
}
