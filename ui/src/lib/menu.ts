// Menus: the menu bar and row menu as plain descriptions built from the
// current state, the action table that "menu-click" ids are looked up in, and
// the main window's menu bar kept up to date. The shortcut table is
// shortcuts.ts, the Preferences window preferencesWindow.ts.
import { get } from 'svelte/store';
import { listen, openUrl, popupMenu, setAppMenu } from './bridge';
import { audioModes, deepModes, searchMenuEntries, currentSearchEntry } from './algorithms';
import type { Preferences } from './types';
import { hotkeyFor, hotkeysStore } from './shortcuts';
import { menuState } from './menuState';
import { togglePreferencesWindow } from './preferencesWindow';

console.log('Loading module: menu.ts');

export { menuState } from './menuState';

// ---------------------------------------------------------------------------
// Menu descriptions

export type Action = () => unknown;

export type MenuItem =
  | { kind: 'item'; id?: string; text: string; accelerator?: string; enabled?: boolean; action?: Action }
  | { kind: 'check'; id?: string; text: string; accelerator?: string; enabled?: boolean; checked: boolean; action?: Action }
  | { kind: 'separator' }
  | { kind: 'standard'; item: string; text?: string }
  | { kind: 'submenu'; id?: string; text: string; enabled?: boolean; items: MenuItem[] };

export interface MenuState {
  searching: boolean;
  hasResults: boolean;
  sourceOpen: boolean;
  mac: boolean;
  isRemove: boolean;
  pref: Partial<Preferences>;
  recent: { name?: string; url?: string; missing?: boolean }[];
  filters: { id: string; name: string }[];
  currentFilter: string;
  showWaveform: boolean;
  showPlayColumn: boolean;
  clickSelectsOne: boolean;
}

/** What the menu items run; the page supplies them. */
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type MenuActions = { [id: string]: ((...args: any[]) => unknown) | undefined };

const sep: MenuItem = { kind: 'separator' };
const std = (item: string, text?: string): MenuItem => ({ kind: 'standard', item, text });

const SEARCH_ACC: Record<string, string> = {
  duplicates: 'searchDuplicates',
  audio: 'searchAudioContent',
  cleanup: 'searchCleanup',
  deepclean: 'searchDeepClean',
  metadata: 'searchMetadata',
  compare: 'searchDatabaseCompare',
};

export function buildMenuBar(s: MenuState, a: MenuActions): MenuItem[] {
  const item = (id: string, text: string, acc?: string, enabled = true): MenuItem => ({
    kind: 'item',
    id,
    text,
    accelerator: acc ? hotkeyFor(acc) || undefined : undefined,
    enabled,
    action: a[id] as Action | undefined,
  });
  const check = (id: string, text: string, checked: boolean, action?: Action, acc?: string): MenuItem => ({
    kind: 'check',
    id,
    text,
    checked,
    accelerator: acc ? hotkeyFor(acc) || undefined : undefined,
    action,
  });

  const listed = s.recent.filter((r) => r?.name && r?.url && r.name !== 'Select Database' && !r.url.startsWith('mysql://'));
  const labels = recentLabels(listed as { name: string; url: string }[]);
  const recent = listed
    .map((r, i): MenuItem => ({
      kind: 'item',
      id: `recent:${r.url}`,
      text: r.missing ? `${labels[i]} (missing)` : labels[i],
      accelerator: i === 0 ? hotkeyFor('openRecent') || undefined : undefined,
      action: () => a.openRecent?.(r.url!),
    }));

  const app: MenuItem = {
    kind: 'submenu',
    text: 'App',
    items: [
      std('About', 'About Orvane'),
      sep,
      item('settings', 'Settings…', 'settings'),
      sep,
      std('Services'),
      sep,
      std('Hide'),
      std('HideOthers'),
      std('ShowAll'),
      sep,
      std('CloseWindow'),
      std('Quit'),
    ],
  };

  const file: MenuItem = {
    kind: 'submenu',
    text: 'File',
    items: [
      item('open', 'Open Database or Folders…', 'openDatabase'),
      { kind: 'submenu', text: 'Open Recent', items: recent },
      item('close', 'Close Database', 'closeDatabase', s.sourceOpen),
      sep,
      item('saveResults', 'Save Results', 'saveResults', s.hasResults),
      item('loadResults', 'Load Results', 'loadResults'),
      sep,
      item('openFiles', 'Reveal Selected Files', 'revealSelectedFiles'),
      item('openFolder', 'Reveal Database Folder', 'revealDatabaseFolder'),
      ...(s.mac
        ? [
            sep,
            item('smSendSelected', 'Add Selected to Soundminer RAM Database'),
            item('smSetSelected', 'Set Soundminer RAM Database to Selected'),
          ]
        : []),
      sep,
      item('remove-legacy-data', 'Remove Orvane 1.x Data…'),
    ],
  };

  const edit: MenuItem = {
    kind: 'submenu',
    id: 'edit',
    text: 'Edit',
    items: [
      std('Undo'),
      std('Redo'),
      sep,
      std('Cut'),
      std('Copy'),
      std('Paste'),
      std('SelectAll'),
      sep,
      item('checkSelected', 'Check Selected', 'checkSelected'),
      item('uncheckSelected', 'Uncheck Selected', 'uncheckSelected'),
      item('toggleSelected', 'Toggle Selected', 'toggleSelected'),
      item('markAlwaysSafe', 'Mark Selected as Always Safe', 'markAlwaysSafe'),
      sep,
      item('invertSelected', 'Invert Selection', 'invertSelected'),
      item('clearSelected', 'Clear Selection', 'clearSelected'),
      check('click-selects-one', 'Click Selects One Row', s.clickSelectsOne, a['click-selects-one'] as Action | undefined),
      sep,
      item('clear-selected-fingerprints', 'Clear Saved Audio Data for Selected'),
    ],
  };

  const current = currentSearchEntry(s.pref).id;
  const audioMode = s.pref.audio_mode || 'exact';
  const deepMode = s.pref.deep_mode || 'dual_mono';
  const search: MenuItem = {
    kind: 'submenu',
    text: 'Search',
    items: [
      ...searchMenuEntries.map((e) =>
        check(`search-type:${e.id}`, e.label, e.id === current, () => a.chooseSearchEntry?.(e.id), SEARCH_ACC[e.id]),
      ),
      {
        kind: 'submenu',
        text: 'Similarity Mode',
        items: audioModes.map((m) =>
          check(
            `audio-mode:${m.id}`,
            m.id === 'similar' ? `Similar (at least ${s.pref.similarity_threshold ?? 80}%)` : m.label,
            m.id === audioMode,
            () => a.chooseAudioMode?.(m.id),
          ),
        ),
      },
      {
        kind: 'submenu',
        text: 'Deep Clean Mode',
        items: deepModes.map((m) => check(`deep-mode:${m.id}`, m.label, m.id === deepMode, () => a.chooseDeepMode?.(m.id))),
      },
      sep,
      item('openSearch', 'Search…', 'openSearch', !s.searching),
      item('cancelSearch', 'Cancel', 'cancelSearch', s.searching),
      sep,
      item('removeRecords', s.isRemove ? 'Process Records…' : 'Replace Metadata…', 'removeRecords', s.hasResults && !s.searching),
      {
        kind: 'submenu',
        text: 'Results Filter',
        enabled: s.hasResults,
        items: s.filters.map((f) =>
          f.id === 'spacer' ? sep : check(`filter:${f.id}`, f.name, f.id === s.currentFilter, () => a.chooseFilter?.(f.id)),
        ),
      },
      item('clearResults', 'Clear Results', 'clearResults', s.hasResults && !s.searching),
    ],
  };

  const view: MenuItem = {
    kind: 'submenu',
    id: 'view',
    text: 'View',
    items: [
      check('show-waveform', 'Show Waveform', s.showWaveform, a['show-waveform'] as Action | undefined, 'toggleWaveform'),
      check('show-play-column', 'Show Play Column', s.showPlayColumn, a['show-play-column'] as Action | undefined, 'togglePlayColumn'),
      sep,
      std('Minimize'),
      std('Maximize'),
      std('Fullscreen'),
    ],
  };

  const help: MenuItem = {
    kind: 'submenu',
    id: 'help',
    text: 'Help',
    items: [
      item('manual', 'User Manual', 'helpMenu'),
      item('connect-ai', 'Connect AI Assistant…'),
      sep,
      item('export-logs', 'Export Logs…'),
      item('show-log-folder', 'Show Log Folder'),
    ],
  };

  return [app, file, edit, search, view, help];
}

/**
 * The Open Recent labels: a catalogue's name, and where two share a name, the
 * folder that holds each ("Main — Archive"), or its whole folder path when
 * even the folders' names are alike.
 */
export function recentLabels(list: readonly { name: string; url: string }[]): string[] {
  const folderOf = (url: string) => url.replace(/^sqlite:\/\//, '').replace(/[/\\][^/\\]*$/, '');
  const lastPart = (path: string) => path.split(/[/\\]/).filter(Boolean).pop() ?? path;
  return list.map((r) => {
    const twins = list.filter((o) => o.name === r.name);
    if (twins.length < 2) return r.name;
    const folder = folderOf(r.url);
    const short = lastPart(folder);
    const clash = twins.some((o) => o.url !== r.url && lastPart(folderOf(o.url)) === short);
    return `${r.name} — ${clash ? folder || '/' : short}`;
  });
}

export function buildRowMenu(
  opts: { selected: boolean; safe: boolean; mac: boolean },
  a: { reveal?: Action; revealSelected?: Action; safeAdd?: Action; safeRemove?: Action; safeSelected?: Action; smAdd?: Action; smSendSelected?: Action; smSet?: Action },
): MenuItem[] {
  const it = (id: string, text: string, action?: Action, enabled = true): MenuItem => ({ kind: 'item', id, text, action, enabled });
  const items: MenuItem[] = [
    it('row:reveal', opts.mac ? 'Reveal in Finder' : 'Show in File Manager', a.reveal),
    it('row:reveal-selected', opts.mac ? 'Reveal Selected in Finder' : 'Show Selected in File Manager', a.revealSelected, opts.selected),
    sep,
    opts.safe ? it('row:safe-remove', 'Remove from Always Safe', a.safeRemove) : it('row:safe-add', 'Mark as Always Safe', a.safeAdd),
    it('row:safe-selected', 'Mark Selected as Always Safe', a.safeSelected, opts.selected),
  ];
  if (opts.mac) {
    items.push(
      sep,
      it('row:sm-add', 'Add to Soundminer RAM Database', a.smAdd),
      it('row:sm-send-selected', 'Add Selected to Soundminer RAM Database', a.smSendSelected, opts.selected),
      it('row:sm-set', 'Set Soundminer RAM Database to Selected', a.smSet, opts.selected),
    );
  }
  return items;
}

// ---------------------------------------------------------------------------
// Action table

const actionTable = new Map<string, Action>();

/**
 * Enters every item's action in the action table and strips it from the
 * description, which is then plain data for the native menu.
 */
export function registerActions(items: MenuItem[]): MenuItem[] {
  return items.map((it) => {
    if (it.kind === 'submenu') return { ...it, items: registerActions(it.items) };
    if ((it.kind === 'item' || it.kind === 'check') && it.action) {
      const { action, ...rest } = it;
      if (it.id) actionTable.set(it.id, action);
      else console.warn(`Menu item "${it.text}" has an action but no id; it will not respond`);
      return rest as MenuItem;
    }
    return it;
  });
}

export async function runMenuAction(id: string): Promise<boolean> {
  const action = actionTable.get(id);
  if (!action) return false;
  console.log(`Menu click: ${id}`);
  try {
    await action();
  } catch (e) {
    console.error(`Menu action "${id}" failed:`, e);
  }
  return true;
}

export async function listenMenuClicks(): Promise<void> {
  const w = globalThis as unknown as { __orvanMenuUnlisten?: () => void };
  w.__orvanMenuUnlisten?.();
  w.__orvanMenuUnlisten = await listen<string>('menu-click', (id) => void runMenuAction(String(id)));
}

// ---------------------------------------------------------------------------
// The main window's menu bar, rebuilt whenever a store it shows changes

export type MenuRenderer = (items: MenuItem[], at?: { x: number; y: number }) => Promise<void>;

type ShellMenu = Parameters<typeof setAppMenu>[0];
let renderMenu: MenuRenderer = (items) => setAppMenu({ items } as unknown as ShellMenu);
let popupRenderer: MenuRenderer = (items, at) => popupMenu({ items } as unknown as ShellMenu, at);

export function installMenuRenderer(bar: MenuRenderer, popup?: MenuRenderer): void {
  renderMenu = bar;
  lastBar = null;
  if (popup) popupRenderer = popup;
}

/** Help › User Manual: opens the manual in the browser, and says so when no browser could open it. */
export async function openManual(url: string, tell: (message: string, title?: string, kind?: 'info' | 'warning' | 'error') => Promise<unknown>): Promise<void> {
  try {
    await openUrl(url);
  } catch (e) {
    console.error('Could not open the User Manual:', e);
    const why = String(e instanceof Error ? e.message : e);
    await tell(`The User Manual couldn't be opened: no web browser answered.\n\n${why}\n\nOpen this address in a browser:\n${url}`, 'User Manual', 'warning').catch(() => {});
  }
}

async function menuModules() {
  const [database, status, metadata, preferences, dialogs, logActions, platform, windowState, urls] = await Promise.all([
    import('./database'),
    import('./status'),
    import('./metadata'),
    import('./preferences'),
    import('./dialogs'),
    import('./logActions'),
    import('./platform'),
    import('./windowState'),
    import('./urls'),
  ]);
  return { database, status, metadata, preferences, dialogs, logActions, platform, windowState, urls };
}

type Modules = Awaited<ReturnType<typeof menuModules>>;

function menuActions(m: Modules): MenuActions {
  const { database, status, metadata, preferences, dialogs, logActions, windowState, urls } = m;
  const flip = (s: { update(f: (v: boolean) => boolean): void }) => () => s.update((v) => !v);
  return {
    settings: togglePreferencesWindow,
    open: database.openChosenSource,
    close: database.closeSource,
    saveResults: metadata.saveResultSet,
    loadResults: metadata.loadResultSet,
    openFiles: metadata.revealSelected,
    openFolder: database.openDatabasesFolder,
    smSendSelected: metadata.addSelectedToSoundminer,
    smSetSelected: metadata.setSoundminerToSelected,
    'remove-legacy-data': database.offerLegacyRemoval,
    checkSelected: metadata.markSelected,
    uncheckSelected: metadata.unmarkSelected,
    toggleSelected: metadata.toggleSelectedMarks,
    markAlwaysSafe: metadata.markSelectedSafe,
    invertSelected: metadata.invertSelection,
    clearSelected: metadata.clearSelection,
    'click-selects-one': flip(metadata.clickSelectsOneStore),
    'clear-selected-fingerprints': () => database.clearSavedDataOfSelected(metadata.selectedRecords().map((r) => r.id)),
    openSearch: () => windowState.searchWindowOpen.set(true),
    cancelSearch: status.requestSearchCancel,
    removeRecords: metadata.openProcessWindow,
    clearResults: metadata.clearResults,
    'show-waveform': flip(metadata.showWaveformStore),
    'show-play-column': flip(metadata.showPlayColumnStore),
    manual: () => openManual(urls.documentationUrl(), dialogs.showMessage),
    'connect-ai': () => {
      windowState.Popup.set('connect-ai');
      windowState.showPopup.set(true);
    },
    'export-logs': logActions.exportLogs,
    'show-log-folder': logActions.showLogFolder,
    openRecent: async (url: string) => {
      if (await database.openChosenCatalogue(url)) database.openSearchSheetIfOpen();
    },
    chooseFilter: (id: string) => metadata.setFilter(id),
    chooseSearchEntry: (id: string) => {
      const e = searchMenuEntries.find((x) => x.id === id);
      if (e) return preferences.chooseSearchEntry(e);
    },
    chooseAudioMode: async (mode: string) => {
      await preferences.updatePreference('search_type', 'audio');
      await preferences.updatePreference('audio_mode', mode);
    },
    chooseDeepMode: async (mode: string) => {
      await preferences.updatePreference('search_type', 'cleanup');
      await preferences.updatePreference('cleanup_mode', 'deep');
      await preferences.updatePreference('deep_mode', mode);
    },
  };
}

function menuStateOf(m: Modules): MenuState {
  const { database, status, metadata, preferences, platform, windowState } = m;
  return {
    searching: get(status.showStatus),
    hasResults: get(metadata.resultsStore).length > 0,
    sourceOpen: get(database.databaseStore) !== null,
    mac: platform.isMacNow(),
    isRemove: get(windowState.isRemove),
    pref: get(preferences.preferencesStore),
    recent: get(database.recentDatabases) ?? [],
    filters: get(metadata.filtersStore),
    currentFilter: get(metadata.currentFilterStore),
    showWaveform: get(metadata.showWaveformStore),
    showPlayColumn: get(metadata.showPlayColumnStore),
    clickSelectsOne: get(metadata.clickSelectsOneStore),
  };
}

/** The menu bar last handed to the window, as plain data: an unchanged bar is not sent again. */
let lastBar: string | null = null;

async function renderBar(m: Modules): Promise<void> {
  const items = registerActions(buildMenuBar(menuStateOf(m), menuActions(m)));
  const plain = JSON.stringify(items);
  if (plain === lastBar) return;
  lastBar = plain;
  try {
    await renderMenu(items);
  } catch (e) {
    lastBar = null;
    throw e;
  }
}

export async function rebuildMenu(): Promise<void> {
  try {
    await renderBar(await menuModules());
  } catch (e) {
    console.error('Error rebuilding menu:', e);
  }
}

export async function initMenu(): Promise<boolean> {
  menuState.set({ isReady: false, error: null, unsubscribe: null });
  try {
    await listenMenuClicks();
    const m = await menuModules();
    lastBar = null;
    await renderBar(m);
    // The bar follows store changes once the page has shown them: a change
    // of the results' filter redraws the table first, the menu after.
    let queued = false;
    const later = () => {
      if (queued) return;
      queued = true;
      setTimeout(() => {
        queued = false;
        void rebuildMenu();
      }, 0);
    };
    const stores = [
      m.preferences.preferencesStore,
      m.database.recentDatabases,
      m.database.databaseStore,
      m.status.showStatus,
      m.windowState.searchWindowOpen,
      m.windowState.isRemove,
      m.metadata.showWaveformStore,
      m.metadata.clickSelectsOneStore,
      m.metadata.showPlayColumnStore,
      hotkeysStore,
      m.metadata.filtersStore,
      m.metadata.currentFilterStore,
    ];
    let first = true;
    const offs = stores.map((s) => (s as { subscribe(f: () => void): () => void }).subscribe(() => !first && later()));
    first = false;
    const offEvent = await listen('hotkey-change', () => {
      console.log('Received hotkey change event, refreshing menu');
      later();
    });
    menuState.set({ isReady: true, error: null, unsubscribe: () => [...offs, offEvent].forEach((f) => f()) });
    return true;
  } catch (e) {
    console.error('Error initializing menu:', e);
    menuState.set({ isReady: false, error: String(e), unsubscribe: null });
    return false;
  }
}

export async function showRowMenu(rec: import('./types').ResultRecord, at?: { x: number; y: number }): Promise<void> {
  const m = await menuModules();
  const { metadata, platform } = m;
  const mac = platform.isMacNow();
  const selected = get(metadata.selectedItemsStore).size > 0;
  const safe = metadata.isSafeRecord(rec);
  const items = buildRowMenu(
    { selected, safe, mac },
    {
      reveal: () => metadata.revealRecord(rec),
      revealSelected: metadata.revealSelected,
      safeAdd: () => metadata.markSafe([rec]),
      safeRemove: () => metadata.unmarkSafe([rec]),
      safeSelected: metadata.markSelectedSafe,
      smAdd: () => metadata.addRecordToSoundminer(rec),
      smSendSelected: metadata.addSelectedToSoundminer,
      smSet: metadata.setSoundminerToSelected,
    },
  );
  await popupRenderer(registerActions(items), at);
}
