// The Saved Audio Data page's logic: what the back end keeps about audio files
// (its place, size and counts) and the actions on it (choosing another file,
// export, import, forgetting missing files, starting afresh), each run under
// one busy label with its questions, progress and closing message.
import { writable, get, type Writable } from 'svelte/store';
import { invoke, listen, open, save, type Unlisten } from './bridge';
import { askButtons, showMessage } from './dialogs';

console.log('Loading module: savedAudioData.ts');

export interface OrvanInfo {
  path: string;
  folder: string;
  default_folder: string;
  is_default: boolean;
  problem: string | null;
  network: boolean;
  bytes: number;
}

export interface OrvanCounts {
  fingerprints: number;
  dual_mono: number;
  unused_bytes: number;
}

export interface TransferProgress {
  done: number;
  total: number;
  started: number;
}

export interface SavedDataState {
  info: OrvanInfo | null;
  counts: OrvanCounts | null;
  counting: boolean;
  busy: string;
  progress: TransferProgress | null;
  updateStarted: number | null;
}

export const TITLE = 'Saved Audio Data';
const NOT_SAVED_DATA = "That isn't saved audio data";
const FILTERS = [{ name: 'Saved audio data', extensions: ['sqlite'] }];

// ---------------------------------------------------------------------------
// Formats

/** Sizes in steps of 1000: "999 bytes", "1.5 KB", "25 MB". */
export function formatSize(bytes: number): string {
  const n = Number(bytes);
  if (!Number.isFinite(n) || n < 1000) return `${Number.isFinite(n) ? Math.max(0, Math.round(n)) : 0} bytes`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / 1000;
  let u = 0;
  while (v >= 1000 && u < units.length - 1) {
    v /= 1000;
    u += 1;
  }
  return `${v < 10 ? (Math.round(v * 10) / 10).toString() : Math.round(v).toString()} ${units[u]}`;
}

export const formatCount = (n: number) => Number(n ?? 0).toLocaleString();

/** A path under the home folder with "~" in its place. */
export function tildePath(path: string, home: string | null | undefined): string {
  const p = String(path ?? '');
  const h = String(home ?? '').replace(/\/+$/, '');
  if (h && (p === h || p.startsWith(`${h}/`))) return `~${p.slice(h.length)}`;
  return p.replace(/^\/Users\/[^/]+(?=\/|$)/, '~');
}

/** The elapsed time of a one-time update: "42 s", "3 min 5 s". */
export function formatElapsed(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds));
  return s < 60 ? `${s} s` : `${Math.floor(s / 60)} min ${s % 60} s`;
}

/** The duration of an import: "41 s"; 61.4 s is "1 min 1 s", 119.6 s "1 min 60 s". */
export function formatImportDuration(seconds: number): string {
  const s = Math.max(0, Number(seconds) || 0);
  if (s < 60) return `${Math.round(s)} s`;
  const minutes = Math.floor(s / 60);
  return `${minutes} min ${Math.round(s - minutes * 60)} s`;
}

export function progressPercent(p: { done: number; total: number } | null): number {
  if (!p || !(p.total > 0)) return 0;
  return Math.min(100, (p.done / p.total) * 100);
}

/** "about 12 s left", "about 3 min left", or nothing while it cannot be told. */
export function remainingEstimate(p: TransferProgress | null, now: number): string {
  if (!p || !(p.done > 0) || !(p.total > 0)) return '';
  const seconds = ((now - p.started) / 1000) * (p.total / p.done - 1);
  if (!Number.isFinite(seconds) || seconds < 1) return '';
  return seconds < 60 ? `about ${Math.ceil(seconds)} s left` : `about ${Math.ceil(seconds / 60)} min left`;
}

/** The text beside the transfer bar. */
export function progressText(busy: string, p: TransferProgress | null, now: number): string {
  const base =
    busy === 'Exporting…' && p && p.total > 0 ? `${formatSize(p.done)} of ${formatSize(p.total)}` : `${Math.floor(progressPercent(p))}%`;
  const estimate = remainingEstimate(p, now);
  return estimate ? `${base} · ${estimate}` : base;
}

/** A number typed into a "Save every" field: the whole number, at least `min`; empty,
 *  unreadable or absurdly large entries give the default. */
export function typedNumber(text: string | number, min: number, fallback: number, ceiling = 1_000_000): number {
  const raw = String(text ?? '').trim();
  if (!raw) return fallback;
  const n = Math.floor(Number(raw));
  if (!Number.isFinite(n) || n > ceiling) return fallback;
  return Math.max(min, n);
}

const errorText = (e: unknown) => String(e instanceof Error ? e.message : e);

// ---------------------------------------------------------------------------
// The page's controller

export interface SavedDataPage {
  state: Writable<SavedDataState>;
  refresh(): Promise<void>;
  count(): Promise<void>;
  chooseStore(): Promise<void>;
  exportStore(): Promise<void>;
  importStore(): Promise<void>;
  forgetMissing(): Promise<void>;
  trashAndReset(): Promise<void>;
  cancelTransfer(): Promise<void>;
  reveal(): Promise<void>;
  /** Stops following the page's events and drops its view of a running action. */
  dispose(): void;
}

export function savedDataPage(options: { home?: () => string | null; now?: () => number } = {}): SavedDataPage {
  const now = options.now ?? (() => Date.now());
  const home = options.home ?? (() => null);
  const state = writable<SavedDataState>({ info: null, counts: null, counting: false, busy: '', progress: null, updateStarted: null });
  let countSeq = 0;
  let alive = true;
  let off: Unlisten | null = null;

  const set = (patch: Partial<SavedDataState>) => {
    if (alive) state.update((s) => ({ ...s, ...patch }));
  };
  const idle = () => get(state).busy === '' && alive;

  void listen<{ done: number; total: number }>('orvan-transfer-progress', (p) => {
    if (!alive || !p) return;
    const prev = get(state).progress;
    set({ progress: { done: Number(p.done) || 0, total: Number(p.total) || 0, started: prev ? prev.started : now() } });
  }).then((u) => {
    if (alive) off = u;
    else u();
  });

  async function count(): Promise<void> {
    const seq = ++countSeq;
    set({ counts: null, counting: true });
    try {
      const c = await invoke<OrvanCounts | null>('orvan_counts');
      if (seq === countSeq) set({ counts: c ?? null, counting: false });
    } catch (e) {
      console.error('Could not count saved audio data:', e);
      if (seq === countSeq) set({ counting: false });
    }
  }

  async function refresh(): Promise<void> {
    try {
      set({ info: await invoke<OrvanInfo>('orvan_info') });
    } catch (e) {
      console.error('Could not read saved audio data info:', e);
    }
    await count();
  }

  /** Runs one action under its busy label; a failure other than a cancelled transfer is shown. */
  async function run<T>(label: string, work: () => Promise<T>): Promise<T | undefined> {
    set({ busy: label });
    try {
      return await work();
    } catch (e) {
      const text = errorText(e);
      if (text !== 'Cancelled') await showMessage(text, TITLE, 'error');
      return undefined;
    } finally {
      set({ busy: '', updateStarted: null });
    }
  }

  const usable = () => idle() && !!get(state).info && !get(state).info?.problem;

  async function chooseStore(): Promise<void> {
    const info = get(state).info;
    if (!info || !idle()) return;
    const chosen = await open({
      title: 'Choose the saved audio data to use (orvan.sqlite)',
      defaultPath: info.default_folder,
      filters: FILTERS,
    });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    const cut = path.lastIndexOf('/');
    const folder = cut > 0 ? path.slice(0, cut) : '/';
    const name = path.slice(cut + 1);
    if (name !== 'orvan.sqlite') {
      await showMessage(
        `Saved audio data is always named orvan.sqlite, and this file is named ${name}. If it's saved audio data you renamed, rename it back to orvan.sqlite first.`,
        NOT_SAVED_DATA,
        'warning',
      );
      return;
    }
    try {
      const check = await invoke<{ same: boolean; network: boolean }>('orvan_check_folder', { folder });
      if (check?.same) return;
      try {
        await invoke('orvan_check_file', { path });
      } catch (e) {
        await showMessage(errorText(e), NOT_SAVED_DATA, 'warning');
        return;
      }
      if (check?.network) {
        const go = await askButtons('SQLite databases can lock up or be damaged over a network, so a drive connected to this computer is safer.', {
          title: 'This file is on a network drive. Use it anyway?',
          kind: 'warning',
          buttons: ['Use Anyway'],
          cancel: 'Cancel',
          safe: true,
        });
        if (go !== 'Use Anyway') return;
      }
      let pending = 0;
      try {
        pending = Number(await invoke<number>('orvan_pending_updates', { folder })) || 0;
      } catch {
        pending = 0;
      }
      if (pending > 0) {
        const go = await askButtons(
          'Using it starts with a one-time update to this version. On a large file on an external drive that can take several minutes; after that it opens straight away.\n\nTo add its records to yours without changing it, choose Cancel, then Import….',
          { title: 'This saved audio data is from an older version', kind: 'info', buttons: ['Update and Use'], cancel: 'Cancel', safe: true },
        );
        if (go !== 'Update and Use') return;
      }
      const started = now();
      const label = pending > 0 ? 'Updating…' : 'Opening…';
      const answer = await run(label, () => {
        set({ updateStarted: started });
        return invoke<OrvanInfo>('orvan_move', { folder, useExisting: true });
      });
      if (answer) {
        set({ info: answer });
        await count();
      }
    } catch (e) {
      await showMessage(errorText(e), TITLE, 'error');
    }
  }

  async function exportStore(): Promise<void> {
    if (!usable()) return;
    const path = await save({ title: 'Export saved audio data', defaultPath: 'orvan.sqlite', filters: FILTERS });
    if (!path) return;
    set({ progress: null });
    const bytes = await run('Exporting…', () => invoke<number>('orvan_export', { path }));
    set({ progress: null });
    void count();
    if (bytes !== undefined) await showMessage(`Saved audio data exported to ${tildePath(path, home())} (${formatSize(Number(bytes))}).`, TITLE);
  }

  async function importStore(): Promise<void> {
    if (!usable()) return;
    const chosen = await open({ title: 'Import saved audio data', filters: FILTERS });
    const path = Array.isArray(chosen) ? chosen[0] : chosen;
    if (!path) return;
    set({ progress: null });
    const result = await run('Importing…', () => invoke<{ files: number; seconds: number }>('orvan_import', { path }));
    set({ progress: null });
    if (!result) {
      await count();
      return;
    }
    try {
      set({ info: await invoke<OrvanInfo>('orvan_info') });
    } catch (e) {
      console.error('Could not read saved audio data info:', e);
    }
    await count();
    const files = Number(result.files) || 0;
    await showMessage(
      `Imported saved audio data for ${formatCount(files)} file${files === 1 ? '' : 's'} in ${formatImportDuration(result.seconds)}.`,
      TITLE,
    );
  }

  async function forgetMissing(): Promise<void> {
    if (!usable()) return;
    const found = await run('Checking files…', () =>
      invoke<{ removed: number; offline: { root: string; name: string; count: number }[] }>('orvan_forget_missing'),
    );
    if (!found) return;
    const offline = Array.isArray(found.offline) ? found.offline : [];
    let roots: string[] = [];
    if (offline.length > 0) {
      const n = offline.reduce((a, d) => a + (Number(d.count) || 0), 0);
      const lines = offline.map((d) => `  • ${d.name}: ${formatCount(d.count)}`).join('\n');
      const head = n === 1 ? `${formatCount(n)} file is on drives that aren't connected:` : `${formatCount(n)} files are on drives that aren't connected:`;
      const answer = await askButtons(
        `${head}\n\n${lines}\n\nIf a drive is gone for good, forget its files too. Otherwise their saved data is kept for when it's back.`,
        { title: 'Files on Unconnected Drives', kind: 'info', buttons: ['Remove'], cancel: 'Keep Them', safe: true },
      );
      if (answer === 'Remove') roots = offline.map((d) => d.root);
    }
    const finished = await run('Compacting…', () => invoke<[number, OrvanInfo]>('orvan_finish_forget', { roots }));
    if (!finished) return;
    const [under, info] = finished;
    set({ info });
    await count();
    const total = (Number(found.removed) || 0) + (Number(under) || 0);
    const size = formatSize(info?.bytes ?? 0);
    await showMessage(
      total > 0
        ? `Forgot saved audio data for ${formatCount(total)} file${total === 1 ? '' : 's'}. Saved audio data now takes ${size}.`
        : `Every file with saved audio data is still there. Saved audio data takes ${size}.`,
      TITLE,
    );
  }

  async function trashAndReset(): Promise<void> {
    if (!usable()) return;
    const go = await askButtons(
      'Your next Similarity or Deep Clean search will read every file again, which can take hours on a large library.\n\n' +
        "It isn't gone for good until you empty the Trash. To undo, quit Orvane and put orvan.sqlite back.",
      { title: 'Move your saved audio data to the Trash and start fresh?', kind: 'warning', buttons: ['Trash and Reset'], cancel: 'Cancel', safe: true },
    );
    if (go !== 'Trash and Reset') return;
    const info = await run('Resetting…', () => invoke<OrvanInfo>('clear_fingerprints'));
    if (!info) return;
    set({ info });
    await count();
    await showMessage('Saved audio data cleared. The old file is in the Trash.', TITLE);
  }

  async function cancelTransfer(): Promise<void> {
    try {
      await invoke('orvan_cancel_transfer');
    } catch (e) {
      console.error('Could not cancel the transfer:', e);
    }
  }

  async function reveal(): Promise<void> {
    const info = get(state).info;
    if (!info || info.problem) return;
    try {
      await invoke('reveal_files', { paths: [info.path] });
    } catch (e) {
      await showMessage(errorText(e), TITLE, 'error');
    }
  }

  return {
    state,
    refresh,
    count,
    chooseStore,
    exportStore,
    importStore,
    forgetMissing,
    trashAndReset,
    cancelTransfer,
    reveal,
    dispose() {
      alive = false;
      off?.();
    },
  };
}
