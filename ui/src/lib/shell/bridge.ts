// The front end's only way to the back end: named commands with JSON arguments,
// events in both directions, and the native services of the window shell
// ("plugin:{group}|{command}" calls). The native shell installs the low-level
// channel as `window.__ORVANE__` before any page script runs; in an ordinary
// browser during design work the development substitute installs it instead.
console.log('Loading module: bridge.ts');

export type UnlistenFn = () => void;

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
  id: number;
}

export type EventHandler<T = unknown> = (event: BridgeEvent<T>) => void;

/** The low-level channel as the shell (or the substitute) installs it. */
export interface BridgeChannel {
  /** True in the application, false for the development substitute. */
  native: boolean;
  /** The label of the window this page lives in ("main", "preferences", ...). */
  label: string;
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): number;
  unlisten(id: number): void;
}

declare global {
  interface Window {
    __ORVANE__?: BridgeChannel;
  }
}

export function channel(): BridgeChannel {
  const c = typeof window !== 'undefined' ? window.__ORVANE__ : undefined;
  if (!c) throw new Error('The Orvane bridge is not available in this page');
  return c;
}

export function hasBridge(): boolean {
  return typeof window !== 'undefined' && !!window.__ORVANE__;
}

/** Runs a back-end command; rejects with the command's error text. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return channel().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e instanceof Error ? e.message : String(e));
  }
}

function plugin<T = unknown>(group: string, command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke<T>(`plugin:${group}|${command}`, args);
}

// ---------------------------------------------------------------- events

/** Listens to an event sent by the back end or by any window. */
export async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  const c = channel();
  const id = c.listen(event, handler as EventHandler);
  let active = true;
  return () => {
    if (!active) return;
    active = false;
    c.unlisten(id);
  };
}

/** Like `listen`, but the handler runs for the first event only. */
export async function once<T = unknown>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  let un: UnlistenFn | null = null;
  let fired = false;
  un = await listen<T>(event, (e) => {
    if (fired) return;
    fired = true;
    un?.();
    handler(e);
  });
  return un;
}

/** Sends an event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return plugin<void>('event', 'emit', { event, payload: payload ?? null });
}

// ---------------------------------------------------------------- log

/** Log levels as the shell numbers them. */
export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

export function log(level: LogLevel, message: string, location?: string): Promise<void> {
  return plugin<void>('log', 'log', { level, message, location: location ?? null });
}

// ---------------------------------------------------------------- dialogs

export type DialogKind = 'info' | 'warning' | 'error';

export interface MessageOptions {
  title?: string;
  kind?: DialogKind;
  /** Buttons from left to right of the affirmative ones; the first is the default. */
  buttons?: string[];
  /** A cancel button with this text; none when absent. */
  cancelLabel?: string;
}

/** Shows a message box; answers the chosen button's text, or null for cancel. */
export function message(text: string, options: MessageOptions = {}): Promise<string | null> {
  return plugin<string | null>('dialog', 'message', {
    message: text,
    title: options.title ?? null,
    kind: options.kind ?? 'info',
    buttons: options.buttons ?? ['OK'],
    cancelLabel: options.cancelLabel ?? null,
  });
}

export interface ConfirmOptions {
  title?: string;
  kind?: DialogKind;
  okLabel?: string;
  cancelLabel?: string;
}

/** An OK/Cancel question; true when OK was chosen. */
export async function confirm(text: string, options: ConfirmOptions = {}): Promise<boolean> {
  const ok = options.okLabel ?? 'OK';
  const answer = await message(text, {
    title: options.title,
    kind: options.kind,
    buttons: [ok],
    cancelLabel: options.cancelLabel ?? 'Cancel',
  });
  return answer === ok;
}

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** A file or folder chooser; null when cancelled, a list when `multiple`. */
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return plugin('dialog', 'open', {
    title: options.title ?? null,
    directory: options.directory ?? false,
    multiple: options.multiple ?? false,
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });
}

export interface SaveOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

export function save(options: SaveOptions = {}): Promise<string | null> {
  return plugin('dialog', 'save', {
    title: options.title ?? null,
    defaultPath: options.defaultPath ?? null,
    filters: options.filters ?? [],
  });
}

// ---------------------------------------------------------------- paths

export type BaseDirectory = 'home' | 'desktop' | 'document' | 'download' | 'appData' | 'appLog' | 'cache' | 'temp';

export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return plugin<string>('path', 'resolve_directory', { directory });
}
export const desktopDir = () => resolveDirectory('desktop');
export const homeDir = () => resolveDirectory('home');

export function join(...paths: string[]): Promise<string> {
  return plugin<string>('path', 'join', { paths });
}
export function basename(path: string): Promise<string> {
  return plugin<string>('path', 'basename', { path });
}
export function dirname(path: string): Promise<string> {
  return plugin<string>('path', 'dirname', { path });
}

// ---------------------------------------------------------------- OS and app

export interface OsInfo {
  platform: string;
  family: string;
  arch: string;
  version: string;
  locale: string | null;
}

export function osInfo(): Promise<OsInfo> {
  return plugin<OsInfo>('os', 'info');
}
export async function platform(): Promise<string> {
  return (await osInfo()).platform;
}
export function appVersion(): Promise<string> {
  return plugin<string>('app', 'version');
}
export function appName(): Promise<string> {
  return plugin<string>('app', 'name');
}

// ---------------------------------------------------------------- opener

/** Opens an http or https address in the default browser. */
export function openUrl(url: string): Promise<void> {
  return plugin<void>('opener', 'open_url', { url });
}

// ---------------------------------------------------------------- settings store

export interface SettingsStore {
  readonly path: string;
  get<T = unknown>(key: string): Promise<T | undefined>;
  set(key: string, value: unknown): Promise<void>;
}

/** Opens the JSON key-value store at `path` (the file of `get_save_store_path`). */
export async function loadStore(path: string): Promise<SettingsStore> {
  const resolved = await plugin<string>('store', 'load', { path });
  return {
    path: resolved,
    async get<T>(key: string) {
      const r = await plugin<{ value: T; exists: boolean }>('store', 'get', { path: resolved, key });
      return r.exists ? r.value : undefined;
    },
    set(key: string, value: unknown) {
      return plugin<void>('store', 'set', { path: resolved, key, value: value ?? null });
    },
  };
}

// ---------------------------------------------------------------- windows

export interface WindowOptions {
  url: string;
  title?: string;
  width?: number;
  height?: number;
  visible?: boolean;
  focus?: boolean;
  decorations?: boolean;
  devtools?: boolean;
  dragDrop?: boolean;
}

export function currentWindowLabel(): string {
  return channel().label;
}

export const windows = {
  create: (label: string, options: WindowOptions) => plugin<void>('window', 'create', { label, options }),
  show: (label: string) => plugin<void>('window', 'show', { label }),
  hide: (label: string) => plugin<void>('window', 'hide', { label }),
  setFocus: (label: string) => plugin<void>('window', 'set_focus', { label }),
  close: (label: string) => plugin<void>('window', 'close', { label }),
  isVisible: (label: string) => plugin<boolean>('window', 'is_visible', { label }),
  isFocused: (label: string) => plugin<boolean>('window', 'is_focused', { label }),
  /** Labels of the windows that exist now. */
  all: () => plugin<string[]>('window', 'get_all_windows'),
  exists: async (label: string) => (await plugin<string[]>('window', 'get_all_windows')).includes(label),
};

// ---------------------------------------------------------------- menus

/** A menu as the page describes it. Actions stay in the page: clicks come back
 *  as the event "menu-click" with the item's id. */
export type PredefinedItem =
  | 'About' | 'Services' | 'Hide' | 'HideOthers' | 'ShowAll' | 'CloseWindow' | 'Quit'
  | 'Undo' | 'Redo' | 'Cut' | 'Copy' | 'Paste' | 'SelectAll'
  | 'Minimize' | 'Maximize' | 'Fullscreen' | 'Separator';

export type MenuItemDescription =
  | { kind: 'item'; id?: string; text: string; accelerator?: string; enabled?: boolean }
  | { kind: 'check'; id?: string; text: string; checked: boolean; accelerator?: string; enabled?: boolean }
  | { kind: 'separator' }
  | { kind: 'submenu'; id?: string; text: string; enabled?: boolean; items: MenuItemDescription[] }
  | { kind: 'predefined'; item: PredefinedItem; text?: string };

export interface MenuDescription {
  items: MenuItemDescription[];
}

/** Replaces the menu bar of this window. */
export function setAppMenu(menu: MenuDescription): Promise<void> {
  return plugin<void>('menu', 'set_as_app_menu', { menu: stripFunctions(menu) });
}

/** Pops a context menu up at the pointer in this window. */
export function popupMenu(menu: MenuDescription): Promise<void> {
  return plugin<void>('menu', 'popup', { menu: stripFunctions(menu) });
}

function stripFunctions<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}
