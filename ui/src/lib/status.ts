// Runs a search from the front end and keeps its progress lines, the running
// and cancelling flags, and the cancel request.
import { get, writable } from 'svelte/store';
import { handOverStopped, invoke } from './bridge';
import { AnswerArrival } from './arrivingResults';
import { askButtons, showMessage } from './dialogs';
import { searchFolders } from './searchFolders';
import { painted } from './afterPaint';
import { applySearchType, buildEnabled, currentSearchEntry, nameTagsOf, withAudioMode } from './algorithms';
import { currentPreferences } from './preferences';
import { cancelling, isFilesOnly, isRemove, showPopup, showStatus, searchWindowOpen } from './windowState';
import { clearResults, loadResults, rankedWithStore, restoreShownResults, takeShownResults, type ShownResults } from './resultSet';
import { promptOfflineRecords, rememberRanking } from './selection';
import { databaseStore, FOLDER_SEARCH, legacyRemovalRunning, openSource, setRecordCount } from './database';
import type { Preferences, ResultGroup } from './types';
import type { ResultSource } from './results/stores';
import { searchProgressStore, startSearchStatus } from './searchProgress';

console.log('Loading module: status.ts');

export { showStatus, cancelling } from './windowState';
export { flushSearchStatus, listenSearchStatus, resetStatus, searchProgressStore, type SearchProgress } from './searchProgress';


const errorText = (e: unknown) => String(e instanceof Error ? e.message : e);

export type SavedDataChoice = 'connect' | 'start_new' | 'without_saving';

export async function checkSavedAudioData(choice?: SavedDataChoice): Promise<boolean> {
  const p = currentPreferences();
  const readsAudio = p.search_type === 'audio' || (p.search_type === 'cleanup' && p.cleanup_mode === 'deep');
  if (!readsAudio) return true;
  let problem: string | null = null;
  try {
    problem = await invoke<string | null>('orvan_problem');
  } catch (e) {
    console.error('Could not check saved audio data:', e);
  }
  if (!problem) return true;
  let pick = choice;
  if (!pick) {
    const a = await askButtons(
      `${problem}.\n\nTo use it, cancel the search, connect the drive and search again.\n\n` +
        'Or search without saving: every file is read again and nothing is kept.\n\n' +
        "Or create new saved data in Orvane's own folder. The data on the drive stays where it is, and clicking Stored in, in Preferences › Saved Audio Data, switches back to it.",
      { title: 'Saved Audio Data', kind: 'warning', buttons: ['Search Without Saving', 'Create New Saved Data'], cancel: 'Cancel Search', safe: true },
    );
    pick = a === 'Create New Saved Data' ? 'start_new' : a === 'Search Without Saving' ? 'without_saving' : 'connect';
  }
  if (pick === 'connect') return false;
  if (pick === 'start_new') {
    try {
      await invoke('orvan_move', { folder: null, useExisting: true });
    } catch (e) {
      await showMessage(`Could not create new saved audio data: ${errorText(e)}`, 'Saved Audio Data', 'error');
      return false;
    }
  }
  return true;
}

/** The `enabled` and `pref` arguments of `search` for the stored choice. */
export function searchArguments(): { enabled: Record<string, unknown>; pref: Record<string, unknown> } {
  return searchArgumentsFor(currentPreferences());
}

export function searchArgumentsFor(p: Preferences): { enabled: Record<string, unknown>; pref: Record<string, unknown> } {
  const enabled = buildEnabled(p.algorithms) as unknown as Record<string, unknown>;
  applySearchType(enabled, p.algorithms, p.search_type, p.audio_mode, p.compare_mode, p.cleanup_mode, p.deep_mode);
  // "Name contains" with an empty field looks for nothing: it is not sent as a check.
  if (nameTagsOf(p.autoselects).length === 0) enabled.filetags = false;
  return { enabled, pref: withAudioMode(p) as unknown as Record<string, unknown> };
}

/**
 * The search whose answer the window waits for. Its answer may take seconds
 * to arrive once the back end is done: its first rows are shown meanwhile
 * (`AnswerArrival`), and Cancel or a newer search stop the hand-over.
 */
interface SearchInFlight {
  /** A newer search took over: this one's answer, or failure, is dropped unseen. */
  superseded: boolean;
  handOver: AbortController;
  arrival: AnswerArrival;
  /** What was shown before the searches in a row began, to give back. */
  shown: ShownResults;
  layout: { remove: boolean; filesOnly: boolean };
}
let inFlight: SearchInFlight | null = null;

export async function runSearch(interactive = true, folders?: string[]): Promise<boolean> {
  if (interactive && !(await checkSavedAudioData())) return false;
  // A search that is refused, fails or is cancelled gives back what was shown,
  // with the layout of the search that produced it: for a search that takes
  // over from one still running, what was shown before that one.
  const shown = inFlight ? inFlight.shown : takeShownResults();
  const layout = inFlight ? inFlight.layout : { remove: get(isRemove), filesOnly: get(isFilesOnly) };
  const giveBack = () => {
    if (shown.groups.length === 0) return;
    restoreShownResults(shown);
    isRemove.set(layout.remove);
    isFilesOnly.set(layout.filesOnly);
  };
  isRemove.set(true);
  isFilesOnly.set(!!folders);
  if (folders) {
    await openSource(FOLDER_SEARCH, false);
  } else {
    const d = get(databaseStore);
    if (!d?.url) return false;
    await openSource(d.url, false);
  }
  showStatus.set(true);
  const p = currentPreferences();
  if (!p || !Array.isArray(p.algorithms)) {
    console.error('Preferences store not properly initialized');
    globalThis.alert?.('Application settings not loaded properly. Please restart the application.');
    giveBack();
    showStatus.set(false);
    return false;
  }
  console.log('Starting Search');
  const earlier = inFlight;
  if (earlier) {
    earlier.superseded = true;
    earlier.handOver.abort();
    earlier.arrival.end();
  }
  const me: SearchInFlight = { superseded: false, handOver: new AbortController(), arrival: new AnswerArrival(), shown, layout };
  inFlight = me;
  const done = () => {
    me.arrival.end();
    if (inFlight === me) inFlight = null;
  };
  clearResults();
  // The rows this search brings are labelled with its own type and start,
  // whatever type is chosen while it runs.
  const origin = { label: currentSearchEntry(p).label, at: new Date().toISOString() };
  const { enabled, pref } = searchArguments();
  startSearchStatus();
  const d = get(databaseStore);
  if (!d?.url) {
    console.error('No database loaded or database path is invalid');
    done();
    giveBack();
    showStatus.set(false);
    await showMessage('No database loaded. Please open a database before searching.').catch(() => {});
    return false;
  }
  try {
    const args: Record<string, unknown> = { enabled, pref };
    if (folders) args.folders = folders;
    const groups = await invoke<ResultGroup[]>('search', args, { arriving: me.arrival.take, signal: me.handOver.signal });
    if (me.superseded) {
      // A newer search owns the window now: this answer is not shown.
      if (!interactive) throw handOverStopped;
      return false;
    }
    if (folders) setRecordCount(groups.length);
    const found = groups.length > 0 && groups.some((g) => g.some((r) => (r.algorithm ?? []).some((t) => t !== 'Keep')));
    if (found) {
      const source: ResultSource = folders ? { kind: 'folders', folders: [...folders] } : { kind: 'database', url: d.url };
      loadResults(groups, true, source, origin, me.arrival.prepared(groups));
      if (enabled.basic || enabled.waveform) rememberRanking(folders ? 'folders' : 'database');
      showStatus.set(false);
      done();
      if (interactive) {
        // The rows are drawn before the records on unconnected drives are
        // looked for and asked about.
        await painted();
        if (!me.superseded) await promptOfflineRecords();
      }
      return true;
    }
    done();
    if (interactive) await showMessage('No results found for the current search criteria.').catch(() => {});
  } catch (e) {
    if (me.superseded) {
      if (!interactive) throw e;
      return false;
    }
    done();
    console.error('Search error:', e);
    giveBack();
    // A search stopped while its answer arrived had ended in the back end,
    // which keeps it for reranking: the results given back were not ranked
    // by it, so they are not updated from it either.
    if (me.arrival.began) rankedWithStore.set(null);
    showStatus.set(false);
    if (!interactive) throw e;
    const text = errorText(e);
    if (text !== 'Aborted') await showMessage(text, 'Search Stopped', 'warning').catch(() => {});
  }
  showStatus.set(false);
  return false;
}

/** The assistant cancelled the search in the back end: an answer still
 *  arriving is dropped, as the user's own Cancel drops it. */
export function dropArrivingAnswer(): void {
  if (!inFlight || get(legacyRemovalRunning)) return;
  cancelling.set(true);
  inFlight.handOver.abort();
}

export async function requestSearchCancel(): Promise<void> {
  if (get(legacyRemovalRunning)) {
    await invoke('cancel_search').catch((e) => console.error('Error cancelling search:', e));
    searchProgressStore.update((s) => ({ ...s, subsearchMessage: 'Cancelling: finishing the current database, then stopping' }));
    return;
  }
  cancelling.set(true);
  // An answer still arriving is dropped at once: no half set is ever shown.
  inFlight?.handOver.abort();
  try {
    await invoke('cancel_search');
    console.log('Search cancellation requested');
  } catch (e) {
    console.error('Error cancelling search:', e);
    cancelling.set(false);
  }
}

export async function startOrCancelSearch(folders?: string[]): Promise<boolean> {
  if (get(showStatus)) {
    await requestSearchCancel();
    return false;
  }
  showPopup.set(false);
  return runSearch(true, folders);
}

/** Folder-search shortcuts of the main page. */
export async function searchFoldersOrCancel(): Promise<boolean> {
  if (get(showStatus)) {
    await requestSearchCancel();
    return false;
  }
  searchWindowOpen.set(false);
  return runSearch(true, searchFolders());
}

export function searchFoldersNow(checkSavedData = true): Promise<boolean> {
  return runSearch(checkSavedData, searchFolders());
}
