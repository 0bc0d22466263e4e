// Shared front-end helpers: storage-backed stores, console forwarding, the Help
// log actions, the platform test, version comparison and the update check.
import { writable, get, type Writable } from 'svelte/store';
import { invoke, emit as bridgeEmit, join, message, openUrl, platform, resolveDirectory, save } from './bridge';
import { serviceUrl, redactSecrets, downloadUrl } from './urls';

console.log('Loading module: utils.ts');

// ---------------------------------------------------------------------------
// Storage-backed stores

function storageOf(kind: 'local' | 'session'): Storage | null {
  try {
    return kind === 'local' ? globalThis.localStorage ?? null : globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function readStored<T>(storage: Storage | null, key: string, fallback: T, what: string): T {
  if (!storage) return fallback;
  try {
    const text = storage.getItem(key);
    if (text) return JSON.parse(text) as T;
  } catch (e) {
    console.error(`Error loading ${key} from ${what}:`, e);
  }
  return fallback;
}

/** A store kept as JSON in local storage and followed across windows. */
export function persistentStore<T>(key: string, fallback: T, opts: { initial?: T } = {}): Writable<T> {
  const storage = storageOf('local');
  const first = 'initial' in opts ? (opts.initial as T) : readStored(storage, key, fallback, 'localStorage');
  const store = writable<T>(first);
  store.subscribe((value) => {
    try {
      storage?.setItem(key, JSON.stringify(value));
    } catch (e) {
      console.error(`Error saving ${key} to localStorage:`, e);
    }
  });
  if (typeof window !== 'undefined') {
    window.addEventListener('storage', (ev: StorageEvent) => {
      if (ev.key !== key || ev.newValue == null) return;
      try {
        store.set(JSON.parse(ev.newValue) as T);
      } catch (e) {
        console.error(`Error syncing ${key} from another window:`, e);
      }
    });
  }
  return store;
}

/** A store kept as JSON in this window's session storage. */
export function sessionStore<T>(key: string, fallback: T, opts: { initial?: T } = {}): Writable<T> {
  const storage = storageOf('session');
  const first = 'initial' in opts ? (opts.initial as T) : readStored(storage, key, fallback, 'sessionStorage');
  const store = writable<T>(first);
  store.subscribe((value) => {
    try {
      storage?.setItem(key, JSON.stringify(value));
    } catch (e) {
      if (e instanceof DOMException && (e.name === 'QuotaExceededError' || e.code === 22)) {
        console.warn(`Storage quota exceeded for ${key}. Data will not be persisted.`);
      } else {
        console.error(`Error saving ${key} to sessionStorage:`, e);
      }
    }
  });
  return store;
}

/** Local-storage flag helpers; failures read as unset and are ignored on write. */
export function readFlag(key: string): string | null {
  try {
    return storageOf('local')?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeFlag(key: string, value: string): boolean {
  try {
    const s = storageOf('local');
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

/** Broadcast to every window, the sender included. */
export function broadcast(event: string, payload: unknown): Promise<void> {
  return bridgeEmit(event, payload);
}

// ---------------------------------------------------------------------------
// Shell plugin calls used by several modules

export type MessageKind = 'info' | 'warning' | 'error';

export async function showMessage(text: string, title?: string, kind?: MessageKind): Promise<void> {
  await message(text, { title, kind });
}

/**
 * A message with buttons; answers the chosen button's text, or null when the
 * message was closed (Escape) or the `cancel` button chosen.
 *
 * `safe`: the other answers remove, mark, overwrite or write something, so
 * Return takes `cancel`, the answer that changes nothing, as Escape does.
 * Without it Return takes the first button. `tag` names the box for
 * `dismissMessage`.
 */
export async function askButtons(
  text: string,
  opts: { title?: string; kind?: MessageKind; buttons: string[]; cancel?: string; safe?: boolean; tag?: string },
): Promise<string | null> {
  const buttons = opts.cancel ? [...opts.buttons, opts.cancel] : opts.buttons;
  const defaultButton = opts.safe && opts.cancel ? opts.cancel : undefined;
  const res = await message(text, { title: opts.title, kind: opts.kind, buttons, defaultButton, tag: opts.tag });
  return typeof res === 'string' && res !== opts.cancel ? res : null;
}

/** OK or Cancel; `safe` as for `askButtons`: Return then cancels. */
export async function confirmDialog(
  message: string,
  opts: { title?: string; kind?: MessageKind; okLabel?: string; cancelLabel?: string; safe?: boolean },
): Promise<boolean> {
  const ok = opts.okLabel ?? 'OK';
  const answer = await askButtons(message, {
    title: opts.title,
    kind: opts.kind,
    buttons: [ok],
    cancel: opts.cancelLabel ?? 'Cancel',
    safe: opts.safe,
  });
  return answer === ok;
}

// ---------------------------------------------------------------------------
// Console forwarding

const LEVELS: Record<string, number> = { log: 2, debug: 2, info: 3, warn: 4, error: 5 };
let forwardingInstalled = false;
let forwarding = false;

export function describeArg(a: unknown): string {
  if (a instanceof Error) return a.stack || `${a.name}: ${a.message}`;
  if (typeof a === 'string') return a;
  try {
    const s = JSON.stringify(a);
    return s === undefined ? String(a) : s;
  } catch {
    return String(a);
  }
}

/** Caller location from a fresh stack trace, in the form the log plugin takes. */
export function callerLocation(stack: string | undefined): string | undefined {
  if (!stack) return undefined;
  const lines = stack.split('\n');
  if (lines[0]?.startsWith('Error')) {
    const line = lines[3]?.trim();
    if (!line) return undefined;
    const m = /^at (?:(.+?) \()?(.+):(\d+):(\d+)\)?$/.exec(line);
    if (!m) return undefined;
    return `${m[1] || '<anonymous>'}@${m[2]}:${m[3]}:${m[4]}`;
  }
  const frames = lines.filter((l) => /^[^@]+@/.test(l) && !l.includes('[native code]'));
  return frames[2];
}

export function installConsoleForwarding(): void {
  if (forwardingInstalled) return;
  forwardingInstalled = true;
  const page = typeof location !== 'undefined' ? location.pathname : '/';
  const send = (level: number, message: string) => {
    if (forwarding) return;
    forwarding = true;
    try {
      const where = callerLocation(new Error().stack);
      invoke('plugin:log|log', { level, message, location: where }).catch(() => {});
    } catch {
      // a failed send is ignored
    } finally {
      forwarding = false;
    }
  };
  const c = console as unknown as Record<string, (...a: unknown[]) => void>;
  for (const name of Object.keys(LEVELS)) {
    const own = c[name].bind(console);
    c[name] = (...args: unknown[]) => {
      own(...args);
      if (forwarding) return;
      send(LEVELS[name], redactSecrets(`[${page}] ${args.map(describeArg).join(' ')}`));
    };
  }
  if (typeof window !== 'undefined') {
    window.addEventListener('error', (ev: ErrorEvent) => {
      send(5, redactSecrets(`[${page}] Uncaught: ${ev.message} at ${ev.filename}:${ev.lineno}`));
    });
    window.addEventListener('unhandledrejection', (ev: PromiseRejectionEvent) => {
      send(5, redactSecrets(`[${page}] Unhandled rejection: ${describeArg(ev.reason)}`));
    });
  }
}

// ---------------------------------------------------------------------------
// Help menu log actions

export function exportLogsFileName(now: Date = new Date()): string {
  const y = String(now.getUTCFullYear()).padStart(4, '0');
  const m = String(now.getUTCMonth() + 1).padStart(2, '0');
  const d = String(now.getUTCDate()).padStart(2, '0');
  return `Orvane Logs ${y}-${m}-${d}.zip`;
}

export async function exportLogs(): Promise<void> {
  console.info('Help > Export Logs');
  try {
    const defaultPath = await join(await resolveDirectory('Desktop'), exportLogsFileName());
    const dest = await save({ title: 'Export Logs', defaultPath, filters: [{ name: 'Zip Archive', extensions: ['zip'] }] });
    if (!dest) return;
    await invoke('export_logs', { dest });
    await invoke('reveal_files', { paths: [dest] });
  } catch (e) {
    console.error('Export logs failed:', e);
    await showMessage(`Could not export logs:\n${describeArg(e)}`, 'Export Logs', 'error').catch(() => {});
  }
}

export async function showLogFolder(): Promise<void> {
  console.info('Help > Show Log Folder');
  try {
    await invoke('open_log_folder');
  } catch (e) {
    console.error('Open log folder failed:', e);
  }
}

// ---------------------------------------------------------------------------
// Platform

export async function isMacPlatform(): Promise<boolean> {
  try {
    const name = String(await platform()).toLowerCase();
    return name === 'macos' || name === 'darwin';
  } catch (e) {
    console.error('Failed to detect platform:', e);
    const nav = typeof navigator !== 'undefined' ? navigator : undefined;
    const ua = (nav?.userAgent ?? '').toLowerCase();
    const pf = (nav?.platform ?? '').toLowerCase();
    return ua.includes('mac') || pf.includes('mac') || pf.includes('darwin');
  }
}

let macAnswer: Promise<boolean> | null = null;
let macKnown: boolean | null = null;

/** Cached platform answer; `isMacNow` reads it synchronously once known. */
export function isMac(): Promise<boolean> {
  macAnswer ??= isMacPlatform().then((v) => (macKnown = v));
  return macAnswer;
}

export function isMacNow(): boolean {
  if (macKnown === null) void isMac();
  return macKnown ?? true;
}

export function setPlatformForTesting(mac: boolean | null): void {
  macKnown = mac;
  macAnswer = mac === null ? null : Promise.resolve(mac);
}

/**
 * A record's full path: "{path}/{filename}", or "{path}\{filename}" for a
 * Windows path (drive letter or backslashes only) away from macOS. Paths of
 * this machine and of Mac-made databases always join with "/". A file whose
 * name is not UTF-8 comes with its whole path in the byte-keeping form, which
 * is what goes back to the back end (show it through readablePath).
 */
export function fullPath(rec: { path: string; filename: string; filepath?: string }, mac = isMacNow()): string {
  if (typeof rec.filepath === 'string' && rec.filepath) return rec.filepath;
  const path = String(rec.path ?? '');
  const windows = !mac && !path.includes('/') && (/^[A-Za-z]:/.test(path) || path.includes('\\'));
  return `${path}${windows ? '\\' : '/'}${rec.filename}`;
}

// ---------------------------------------------------------------------------
// Versions and the update check

export function compareVersions(a: string, b: string): number {
  const pa = String(a).split('.');
  const pb = String(b).split('.');
  const n = Math.max(pa.length, pb.length);
  for (let i = 0; i < n; i++) {
    const x = /^\d+$/.test(pa[i] ?? '') ? Number(pa[i]) : 0;
    const y = /^\d+$/.test(pb[i] ?? '') ? Number(pb[i]) : 0;
    if (x !== y) return x - y;
  }
  return 0;
}

export interface UpdateInfo {
  latest: string;
  needsUpdate: boolean;
  versionChanges: string;
  isBeta: boolean;
}

export function changesSince(changelogText: string, running: string): string {
  let entries: unknown;
  try {
    entries = JSON.parse(changelogText);
  } catch {
    return 'Unable to parse changelog';
  }
  if (!Array.isArray(entries)) return 'Unable to parse changelog';
  let out = '';
  for (const e of entries as { version?: unknown; changes?: unknown }[]) {
    if (!e || typeof e !== 'object') continue;
    if (compareVersions(String(e.version ?? ''), running) > 0 && Array.isArray(e.changes)) {
      for (const c of e.changes) out += `• ${c}\n`;
    }
  }
  return (out + '\n').trim();
}

type Fetcher = (url: string) => Promise<{ ok: boolean; status: number; text(): Promise<string> }>;

export async function checkForUpdates(fetcher: Fetcher = (u) => fetch(u)): Promise<UpdateInfo> {
  try {
    const get = async (page: 'latest' | 'latestBeta' | 'changelog') => {
      const res = await fetcher(serviceUrl(page));
      if (!res.ok) throw new Error(`HTTP error: ${res.status}`);
      // A page that echoes its address (a proxy's or portal's) must not
      // carry the token into the log or a message.
      return redactSecrets(await res.text());
    };
    const release = await get('latest');
    const beta = await get('latestBeta');
    const changelog = await get('changelog');
    const running = String(await invoke<string>('get_current_version'));
    const isBeta = !running.endsWith('.0');
    const latest = (isBeta ? beta : release).trim();
    const versionChanges = changesSince(changelog, running);
    console.log('Latest version:', latest);
    console.log('Current version:', running);
    return { latest, needsUpdate: compareVersions(latest, running) > 0, versionChanges, isBeta };
  } catch (e) {
    // Fetch errors may carry the request address; the token never leaves here.
    const safe = new Error(redactSecrets(e instanceof Error ? e.message : String(e)));
    console.error('Failed to check for updates:', safe.message);
    throw safe;
  }
}

// ---------------------------------------------------------------------------
// Sources

export function isValidDatabaseUrl(url: string | null | undefined): boolean {
  if (!url) return false;
  return !/^sqlite:\/\/(null|undefined)?$/.test(url);
}

/**
 * The readable part of a path the back end handed over. A path whose bytes
 * are not UTF-8 comes as its readable text, a NUL and its bytes in hex: the
 * whole string goes back to the back end, this part is what is shown.
 */
export function readablePath(p: string): string {
  const s = String(p);
  const nul = s.indexOf('\u0000');
  return nul < 0 ? s : s.slice(0, nul);
}

/**
 * The bytes a path names, as lower-case hex: the same key for a path's text
 * and for its byte-keeping form, so paths of either kind compare.
 */
export function pathBytesHex(p: string): string {
  const s = String(p);
  const nul = s.indexOf('\u0000');
  if (nul >= 0) return s.slice(nul + 1).toLowerCase();
  let out = '';
  for (const b of new TextEncoder().encode(s)) out += b.toString(16).padStart(2, '0');
  return out;
}

export function shortName(p: string): string {
  const t = readablePath(p).replace(/[/\\]+$/, '');
  const parts = t.split(/[/\\]/);
  return parts[parts.length - 1] ?? '';
}

export interface CheckLike {
  id: string;
  db?: string | null;
  folders?: string[];
}

export function compareSourceLabel(checks: CheckLike[] | undefined | null): string {
  const c = (checks ?? []).find((x) => x && x.id === 'dbcompare');
  if (!c) return '';
  const folders = Array.isArray(c.folders) ? c.folders : [];
  if (folders.length === 1) return shortName(folders[0]);
  if (folders.length === 2) return `${shortName(folders[0])} and ${shortName(folders[1])}`;
  if (folders.length > 2) return `${shortName(folders[0])} and ${folders.length - 1} more folders`;
  if (isValidDatabaseUrl(c.db ?? null)) return shortName(String(c.db)).replace(/\.sqlite$/i, '');
  return '';
}

export interface WarningRequest {
  permanent?: [string, string][];
  details?: string[];
  title?: string;
  permanentTitle?: string;
  okLabel?: string;
  permanentOkLabel?: string;
}

export function warningDialogContent(req: WarningRequest): {
  message: string;
  kind: MessageKind;
  title?: string;
  okLabel?: string;
} {
  const permanent = req.permanent ?? [];
  const parts = [
    ...permanent.map(([h, t]) => `⚠️ ${h.toUpperCase()}\n${t}`),
    ...(req.details ?? []),
  ];
  const message = parts.join('\n\n');
  if (permanent.length > 0) {
    return {
      message,
      kind: 'warning',
      title: req.permanentTitle ?? req.title,
      okLabel: req.permanentOkLabel ?? req.okLabel,
    };
  }
  return { message, kind: 'info', title: req.title, okLabel: req.okLabel };
}

export async function confirmWithWarnings(req: WarningRequest): Promise<boolean> {
  const c = warningDialogContent(req);
  // What it confirms removes records, deletes files or writes the catalogue.
  return confirmDialog(c.message, { title: c.title, kind: c.kind, okLabel: c.okLabel, cancelLabel: 'Cancel', safe: true });
}

// ---------------------------------------------------------------------------
// Folder search

export const searchFoldersStore = persistentStore<string[]>('SearchFolders', []);

export function searchFolders(): string[] {
  const v = get(searchFoldersStore);
  return Array.isArray(v) ? v.map(String) : [];
}

/**
 * The main window's update check at the end of its start-up: silent on
 * failure; offers the download page when a newer version exists.
 */
export async function offerUpdate(check: () => Promise<UpdateInfo> = () => checkForUpdates()): Promise<void> {
  let info: UpdateInfo;
  try {
    info = await check();
  } catch (e) {
    console.error('Update check failed:', describeArg(e));
    return;
  }
  if (!info.needsUpdate) return;
  const ok = await confirmDialog(`${info.versionChanges}\n\nDownload now?`, {
    title: `Version ${info.latest} is available`,
    kind: 'info',
  }).catch(() => false);
  if (ok) await openUrl(downloadUrl(info.isBeta)).catch(() => {});
}
