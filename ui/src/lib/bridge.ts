// The front end's way to the back end: named commands with JSON arguments (a
// promise of the JSON answer, rejected with the error text), events in both
// directions, and the native services of the window shell, called as
// "plugin:{group}|{command}". The page's channel is `window.__ORVANE__`;
// tests replace the whole transport with setBridge().
export type Unlisten = () => void;

export interface BridgeTransport {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}

interface BridgeChannel {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown; id: number }) => void): number;
  unlisten(id: number): void;
}

function requireChannel(): BridgeChannel {
  const c = typeof window !== 'undefined' ? (window as unknown as { __ORVANE__?: BridgeChannel }).__ORVANE__ : undefined;
  if (!c) throw new Error('window shell bridge not available');
  return c;
}

const channelTransport: BridgeTransport = {
  async invoke(cmd, args) {
    return requireChannel().invoke(cmd, args ?? {});
  },
  async listen(event, handler) {
    const c = requireChannel();
    const id = c.listen(event, (e) => handler(e.payload));
    return () => c.unlisten(id);
  },
  async emit(event, payload) {
    await requireChannel().invoke('plugin:event|emit', { event, payload: payload ?? null });
  },
};

let transport: BridgeTransport = channelTransport;

export function setBridge(t: BridgeTransport): void {
  transport = t;
}

export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return transport.invoke(cmd, args) as Promise<T>;
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return transport.listen(event, handler as (payload: unknown) => void);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return transport.emit(event, payload);
}

/** The "orvn-save-store" key-value store; the shell writes every change at once. */
export const settings = {
  async get<T>(key: string): Promise<T | null> {
    const v = await invoke<T | null | undefined>('plugin:store|get', { key });
    return v ?? null;
  },
  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { key, value: value ?? null });
  },
  async save(): Promise<void> {},
};

export type DialogKind = 'info' | 'warning' | 'error';

/** A message box; answers the chosen button's text, or null when closed without one. */
export function message(
  text: string,
  options: { title?: string; kind?: DialogKind; buttons?: string[] } = {},
): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|message', {
    message: text,
    title: options.title,
    kind: options.kind ?? 'info',
    buttons: options.buttons,
  });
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

export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

export function save(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}

export type BaseDirectory = 'Home' | 'Desktop' | 'Document' | 'Download' | 'AppData' | 'AppLog' | 'Cache' | 'Temp';

export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory });
}

export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

export function platform(): Promise<string> {
  return invoke<string>('plugin:os|platform');
}

export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}

export interface WindowOptions {
  label: string;
  url: string;
  title?: string;
  width?: number;
  height?: number;
  visible?: boolean;
  focus?: boolean;
  decorations?: boolean;
  devtools?: boolean;
  dragDropEnabled?: boolean;
}

export const windows = {
  create: (options: WindowOptions) => invoke<void>('plugin:webview|create_webview_window', { options }),
  show: (label: string) => invoke<void>('plugin:window|show', { label }),
  hide: (label: string) => invoke<void>('plugin:window|hide', { label }),
  setFocus: (label: string) => invoke<void>('plugin:window|set_focus', { label }),
  close: (label: string) => invoke<void>('plugin:window|close', { label }),
  isVisible: (label: string) => invoke<boolean>('plugin:window|is_visible', { label }),
  isFocused: (label: string) => invoke<boolean>('plugin:window|is_focused', { label }),
  all: () => invoke<string[]>('plugin:window|get_all_windows'),
};

export interface MenuDescription {
  items: unknown[];
}

const plain = <T>(v: T): T => JSON.parse(JSON.stringify(v)) as T;

export function setAppMenu(menu: MenuDescription): Promise<void> {
  return invoke<void>('plugin:menu|set_as_app_menu', { menu: plain(menu) });
}

export function popupMenu(menu: MenuDescription): Promise<void> {
  return invoke<void>('plugin:menu|popup', { menu: plain(menu) });
}
