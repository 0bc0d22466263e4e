// The main window's start-up: the order in which the modules come up, the
// first-run and update messages, the listeners through which the Preferences
// window changes this window, and the two window-wide keys.
import { get, writable } from 'svelte/store';
import { listen, startJsonHelpers, type Unlisten } from './bridge';
import { applyColors, followAppearanceEvents, migrateToNewDefaultColors, watchDerivedColors } from './colors';
import { applyFontSize } from './fontSize';
import {
  currentPreferences,
  ensureFilenameCriterion,
  loadPreferencesFrom,
  mergeAlgorithms,
  offerInterleavedRule,
  preferencesStore,
  updatePreference,
} from './preferences';
import { initMenu } from './menu';
import { checkForNewDefaults, hotkeysStore, type HotkeyEntry } from './shortcuts';
import { applyPreset, type Preset } from './presets';
import { validateRecent } from './database';
import { offerUpdate } from './updateCheck';
import { showMessage } from './dialogs';
import { showPopup } from './windowState';
import { openProcessWindow } from './processRequest';
import { dropArrivingAnswer } from './status';

console.log('Loading module: startup.ts');

export type StartPhase = 'loading' | 'ready' | 'error';
export const startPhase = writable<StartPhase>('loading');
export const startError = writable<string | null>(null);
/** Every step of the start-up has run. */
export const startupFinished = writable(false);

export const FIRST_OPEN_MESSAGE = 'Please be sure to back up your Databases and Audio Files before using this application.';

export function closePopup(): void {
  showPopup.set(false);
}

/** The Process window, unless the shown results belong to another source than the open one. */
export function openProcessPopup(): void {
  void openProcessWindow();
}

/** Escape closes the popup window; "~" opens the Process window, also while typing. */
export function windowKey(e: KeyboardEvent): void {
  if (e.key === 'Escape') {
    if (get(showPopup)) closePopup();
  } else if (e.key === '~') {
    e.preventDefault();
    openProcessPopup();
  }
}

// ---------------------------------------------------------------------------
// Listeners for the Preferences window's announcements

function storedText(key: string): string | null {
  try {
    return globalThis.localStorage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** "preference-change": the stored preferences again; unreadable text keeps the current values. */
export function reloadPreferencesFromStorage(): void {
  const text = storedText('preferencesInfo');
  if (!text) return;
  try {
    JSON.parse(text);
  } catch (e) {
    console.error('Could not read the changed preferences:', e);
    return;
  }
  preferencesStore.set(loadPreferencesFrom(text));
}

/** "hotkey-change": the stored shortcut list again; unreadable text keeps the current list. */
export function reloadHotkeysFromStorage(): void {
  const text = storedText('hotkeys');
  if (!text) return;
  try {
    const list = JSON.parse(text);
    if (Array.isArray(list)) hotkeysStore.set(list as HotkeyEntry[]);
    else console.error('Changed shortcut list is not a list');
  } catch (e) {
    console.error('Could not read the changed shortcut list:', e);
  }
}

export async function listenWindowEvents(): Promise<() => void> {
  const offs: Unlisten[] = [];
  offs.push(
    await listen<{ preset: Preset }>('preset-change', (p) => {
      void applyPreset(p?.preset).catch((e) => console.error('Could not apply the preset:', e));
    }),
  );
  offs.push(await followAppearanceEvents(true));
  offs.push(await listen('preference-change', () => reloadPreferencesFromStorage()));
  offs.push(await listen('hotkey-change', () => reloadHotkeysFromStorage()));
  offs.push(await listen('search-cancelled-by-assistant', () => dropArrivingAnswer()));
  return () => offs.forEach((off) => off());
}

// ---------------------------------------------------------------------------
// Start-up

export interface StartupHooks {
  /** Starts answering the assistant's requests. */
  startAssistant?: () => Promise<void>;
  /** The update check with its question; the default asks the maker's service. */
  offerUpdate?: () => Promise<void>;
}

let stopListening: (() => void) | null = null;
let keyTarget: Window | null = null;

export async function startMainWindow(hooks: StartupHooks = {}): Promise<void> {
  try {
    if (typeof window !== 'undefined' && !keyTarget) {
      keyTarget = window;
      window.addEventListener('keydown', windowKey);
    }
    console.info('Starting app initialization');
    ensureFilenameCriterion();
    if (hooks.startAssistant) {
      hooks.startAssistant().catch((e) => console.error('Could not start answering the assistant:', e));
    }
    checkForNewDefaults();
    await initMenu();
    const size = currentPreferences().fontSize;
    if (size) applyFontSize(size);
    startPhase.set('ready');
    console.info('App initialization complete');

    await mergeAlgorithms();
    const migrated = migrateToNewDefaultColors(currentPreferences().colors);
    if (migrated) preferencesStore.update((p) => ({ ...p, colors: migrated }));
    await updatePreference('fetch_waveforms', true);
    watchDerivedColors();
    offerInterleavedRule().catch((e) => console.error('Could not offer the interleaved rule:', e));
    applyColors(currentPreferences().colors);
    if (currentPreferences().firstOpen) {
      await showMessage(FIRST_OPEN_MESSAGE);
      await updatePreference('firstOpen', false);
    }
    stopListening = await listenWindowEvents();
    try {
      await (hooks.offerUpdate ?? (() => offerUpdate()))();
    } catch (e) {
      console.error('Update check failed:', e);
    }
    await validateRecent();
    startJsonHelpers();
    startupFinished.set(true);
    console.info('Main window start-up finished');
  } catch (e) {
    console.error('App initialization failed:', e);
    startError.set(e instanceof Error ? e.message : e ? String(e) : null);
    startPhase.set('error');
  }
}

/** The end of the page: the key listener and the announcement listeners go. */
export function stopMainWindow(): void {
  keyTarget?.removeEventListener('keydown', windowKey);
  keyTarget = null;
  stopListening?.();
  stopListening = null;
}
