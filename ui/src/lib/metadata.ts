// The result set the main window shows, with selection, marking, result
// actions and metadata find; wires those parts to the preferences, the open
// source and the window.
import { derived, get } from 'svelte/store';
import { invoke } from './bridge';
import { searchFoldersStore } from './searchFolders';
import { confirmWithWarnings, showMessage } from './dialogs';
import { currentPreferences, preferencesStore, addSafePaths, removeSafePaths, isCoveredBy } from './preferences';
import { currentSource, databaseStore, ensureDatabaseOpen } from './database';
import { hotkeyFor } from './shortcuts';
import { isRemove, Popup, showPopup } from './windowState';
import { installResultSetHooks, loadResults, metadataLiveStore, rankedWithStore } from './resultSet';
import { forgetChoices, installSelectionHooks } from './selection';
import { metadataStore, runFind, scheduleFind, settleFindColumn, type FindHooks } from './metadataFind';
import { columnChoices } from './tableLayout';
import { runReplace, type ReplaceHooks } from './metadataReplace';
import { replaceRequestFor } from './processRequest';
import { openSource } from './database';
import { showStatus } from './windowState';

console.log('Loading module: metadata.ts');

export * from './resultSet';
export * from './selection';
export * from './metadataFind';
export * from './processRequest';
export * from './metadataReplace';

installResultSetHooks({
  preferences: () => currentPreferences() as unknown as Record<string, unknown>,
  findText: () => get(metadataStore).find ?? '',
  openSource: currentSource,
  openSourceChanges: derived([databaseStore, searchFoldersStore], (x) => x),
  onNewResultSet: forgetChoices,
});

installSelectionHooks({
  hotkeyFor,
  keepOrder: () => currentPreferences().preservation_order ?? [],
  safeFolders: () => currentPreferences().safe_folders ?? [],
  addSafePaths,
  removeSafePaths,
  isCoveredBy,
  openConnectAi: () => {
    Popup.set('connect-ai');
    showPopup.set(true);
  },
  numberFormat: (n) => n.toLocaleString(),
});

// The find's column follows the open catalogue's list: the name as the
// catalogue spells it, and never a column the list does not hold.
let settledFor: unknown = null;
preferencesStore.subscribe((p) => {
  if (p?.columns === settledFor) return;
  settledFor = p?.columns;
  settleFindColumn(columnChoices(Array.isArray(p?.columns) ? p.columns : []));
});

export const keepOrderChangedStore = derived(
  [rankedWithStore, preferencesStore],
  ([ranked, pref]) => !!ranked && ranked.order !== JSON.stringify(pref.preservation_order ?? []),
);

const findHooks: FindHooks = {
  invoke: (cmd, args) => invoke(cmd, args),
  preferences: currentPreferences,
  ensureDatabaseOpen,
  loadResults: (answer, openSheet) => loadResults(answer, openSheet, undefined, { label: 'Metadata', at: new Date().toISOString() }),
  setRemoveMode: (v) => isRemove.set(v),
  showError: (message) => showMessage(message, 'Search Stopped', 'error'),
  setLive: (live) => metadataLiveStore.set(live),
};

export const findMetadata = (live = false) => runFind(findHooks, live);
export const findAsYouType = (delay = 350) => scheduleFind(findHooks, delay);

const replaceHooks: ReplaceHooks = {
  request: () => replaceRequestFor(get(metadataStore)),
  confirm: confirmWithWarnings,
  invoke: (cmd, args) => invoke(cmd, args),
  ensureDatabaseOpen,
  openUrl: () => get(databaseStore)?.url || undefined,
  openSource: (url) => openSource(url),
  copyName: (tag) => `${get(databaseStore)?.name || 'Database'}_${tag}.sqlite`,
  setStatus: (on) => showStatus.set(on),
  tell: (text, title) => showMessage(text, title),
  clearReplacement: () => metadataStore.update((m) => ({ ...m, replace: '' })),
  refresh: async () => {
    if (get(metadataStore).find) await runFind(findHooks, true);
    else loadResults([], false);
  },
};

/** The replacement of the checked rows, confirmed by the user; null when nothing was written. */
export const replaceMetadata = () => runReplace(replaceHooks);
