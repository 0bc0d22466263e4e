// The front end's only way to the back end: named commands with JSON arguments
// (a promise of the JSON answer, rejected with the error text), events in both
// directions, and the native services of the window shell, called as
// "plugin:{group}|{command}". The native shell installs the page's channel as
// `window.__ORVANE__` before any page script runs; in an ordinary browser the
// development substitute installs it instead; tests replace the whole
// transport with setBridge(). Large answers wait on the back end as gzip
// pieces under one-time addresses: the bridge takes them (from the page
// process as shared memory, or by fetching them) and a worker
// (with helpers, started with the main window) unpacks and parses them, so a
// search answer of hundreds of megabytes does not stall the page.
import { usePlainKeys } from './shell/plainKeys';
import type { MenuDescription } from './shell/menuDescription';
import { type CompactPart, ElementDecoder } from './shell/compactElements';
import { arrayPiecesSize, notJson, notUnpacked, parseArrayText, parseGzipPieces, unpackPieceParts } from './shell/storedAnswer';

console.log('Loading module: bridge.ts');

export type Unlisten = () => void;

/** The answer a call gives when its hand-over was stopped by its caller. */
export const handOverStopped = 'Aborted';

/** What a caller may ask of a command whose answer may be large. */
export interface CallOptions {
  /** An answer that is an array and comes in pieces: its elements, in the
   *  answer's order, a run at a time as they are taken in, with the share of
   *  the answer taken in so far (0 to 1); first, as its hand-over begins, no
   *  elements and the share 0. The call still settles with the whole answer
   *  once every element is in. */
  arriving?(elements: unknown[], share: number): void;
  /** Stops a large answer's hand-over: the call then fails with
   *  `handOverStopped`, at once, and what had arrived is dropped. */
  signal?: AbortSignal;
}

export interface BridgeTransport {
  invoke(cmd: string, args?: Record<string, unknown>, options?: CallOptions): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}

/** The low-level channel of a page, as the shell (or the substitute) installs it. */
export interface BridgeChannel {
  /** True in the application, false for the development substitute. */
  native: boolean;
  /** The label of the window this page lives in ("main", "preferences", ...). */
  label: string;
  invoke(cmd: string, args: Record<string, unknown>, options?: CallOptions): Promise<unknown>;
  listen(event: string, handler: (event: { event: string; payload: unknown; id: number }) => void): number;
  unlisten(id: number): void;
  /** Delivers an event to this page only (the other side's entry point). */
  __event?(event: string, payload: unknown): void;
  /** Fetches and parses a large answer kept on the back end: its gzip pieces
   *  in order (one fetch per address), the size of the whole text, and
   *  whether each piece is a JSON array of the answer's elements, with the
   *  options of the call it answers. */
  resolveStored?(urls: string[], size: number, arrays?: boolean, options?: CallOptions): Promise<unknown>;
}

/** How the window's page process hands over a piece of a large answer, in
 *  the app's own pages: `done(bytes)` with the piece, or `done(null, reason)`. */
export type PieceTaker = (address: string, done: (bytes: Uint8Array | null, reason?: string) => void) => void;

declare global {
  interface Window {
    __ORVANE__?: BridgeChannel;
    __orvaneTakePiece?: PieceTaker;
  }
}

function pageChannel(): BridgeChannel | undefined {
  return typeof window !== 'undefined' ? window.__ORVANE__ : undefined;
}

export function hasBridge(): boolean {
  return !!pageChannel();
}

function requireChannel(): BridgeChannel {
  const c = pageChannel();
  if (!c) throw new Error('window shell bridge not available');
  useStoredReplyResolver(c);
  return c;
}

// ---------------------------------------------------------------- large answers

function errorText(e: unknown): string {
  return typeof e === 'string' ? e : e instanceof Error ? e.message : String(e);
}

interface ParseJob {
  resolve(value: unknown): void;
  reject(error: string): void;
  /** An array answer: takes in part `part` of the `parts` of piece `index`
   *  as `from` sent it (its elements, or the text of an array of them), the
   *  piece being `bytes` long. */
  piece?(from: Worker, m: PartMessage): void;
}

/** One part of a piece of an array answer, from a JSON worker: in the
 *  compact form, or as text. */
export interface PartMessage {
  index: number;
  part: number;
  parts: number;
  bytes: number;
  compact?: CompactPart;
  text?: string;
}

type WorkerAnswer = {
  job: number;
  index?: number;
  part?: number;
  parts?: number;
  ok: boolean;
  value?: unknown;
  bytes?: number;
  text?: string;
  compact?: CompactPart;
  error?: string;
};

let parser: Promise<Worker | null> | undefined;
const parseJobs = new Map<number, ParseJob>();
let nextParseJob = 1;

/** Starts a JSON worker; `ready` gets it once it has loaded, or null where
 *  it cannot start; `failed` when it fails after that. */
function startJsonWorker(ready: (w: Worker | null, e?: unknown) => void, failed: (w: Worker) => void): void {
  let worker: Worker;
  try {
    worker = new Worker(new URL('./shell/jsonParser.worker.ts', import.meta.url), { type: 'module' });
  } catch (e) {
    ready(null, e);
    return;
  }
  let loaded = false;
  worker.onmessage = (m: MessageEvent<'ready' | WorkerAnswer>) => {
    if (m.data === 'ready') {
      loaded = true;
      ready(worker);
      return;
    }
    const job = parseJobs.get(m.data.job);
    if (!job) return;
    if (m.data.index !== undefined && job.piece) {
      if (m.data.ok) {
        const { index, part, parts, bytes, compact, text } = m.data;
        job.piece(worker, { index, part: part ?? 0, parts: parts ?? 1, bytes: bytes ?? 0, compact, text });
      } else job.reject(m.data.error ?? notJson);
      return;
    }
    parseJobs.delete(m.data.job);
    if (m.data.ok) job.resolve(m.data.value);
    else job.reject(m.data.error ?? notJson);
  };
  worker.onerror = (e) => {
    if (!loaded) ready(null, e.message);
    else failed(worker);
  };
}

/** The JSON worker, started once per page; null where the page cannot start it. */
function jsonWorker(): Promise<Worker | null> {
  if (typeof Worker === 'undefined') return Promise.resolve(null);
  parser ??= new Promise<Worker | null>((resolve) =>
    startJsonWorker(
      (w, e) => {
        if (!w) console.warn('JSON worker unavailable, large answers are parsed on the page:', e);
        resolve(w);
      },
      (w) => {
        // A worker that fails mid-way fails its jobs; a fresh one starts next time.
        console.error('JSON worker failed');
        if (helpers.includes(w)) helpers.splice(helpers.indexOf(w), 1);
        else parser = undefined;
        for (const job of parseJobs.values()) job.reject(notJson);
        parseJobs.clear();
      },
    ),
  );
  return parser;
}

/** The JSON worker's helpers that have loaded: with them, the pieces of an
 *  array answer are parsed side by side. */
const helpers: Worker[] = [];
let helpersStarted = false;

/** How many workers read the pieces of an array answer side by side: two,
 *  on four cores or more; one where the cores are few. Two keep ahead of the
 *  page, whose own thread builds the values and sets the pace; more only
 *  take cores and memory from it, so the answer arrives later. */
function arrayLanes(): number {
  const cores = typeof navigator !== 'undefined' ? navigator.hardwareConcurrency || 2 : 2;
  return cores < 4 ? 1 : Math.min(2, cores - 2);
}

/**
 * Starts the JSON worker's helpers, once, in the window's own page: started
 * ahead, so that the first large answer does not wait for them to load.
 * Nothing where there are not the cores for them.
 */
export function startJsonHelpers(): void {
  if (helpersStarted || typeof Worker === 'undefined' || !pageChannel()?.native) return;
  helpersStarted = true;
  for (let i = 1; i < arrayLanes(); i++) {
    startJsonWorker(
      (w) => {
        if (w) helpers.push(w);
      },
      (w) => {
        console.error('JSON helper failed');
        if (helpers.includes(w)) helpers.splice(helpers.indexOf(w), 1);
        for (const job of parseJobs.values()) job.reject(notJson);
        parseJobs.clear();
      },
    );
  }
}

/** Runs `f` in a turn of its own, soon: the page may draw and answer in between. */
const nextTurn: (f: () => void) => void = (() => {
  if (typeof MessageChannel === 'undefined') return (f: () => void) => void setTimeout(f, 0);
  const queue: (() => void)[] = [];
  const channel = new MessageChannel();
  channel.port1.onmessage = () => queue.shift()?.();
  (channel.port1 as unknown as { unref?: () => void }).unref?.();
  (channel.port2 as unknown as { unref?: () => void }).unref?.();
  return (f: () => void) => {
    queue.push(f);
    channel.port2.postMessage(0);
  };
})();

/** A piece of a large answer from its one-time address: taken from the
 *  window as shared memory where the page process offers that (one message,
 *  where a fetch is read 8 KiB at a time through the window's main loop),
 *  else fetched. */
function takePiece(url: string): Promise<ArrayBuffer> {
  const take = typeof window !== 'undefined' ? window.__orvaneTakePiece : undefined;
  if (typeof take === 'function')
    return new Promise((resolve, reject) =>
      // The page process wrote the bytes into their array through the
      // engine's C interface, which pins its buffer: it could not move to a
      // worker. A copy can (some 20 µs a piece).
      take(url, (bytes, reason) => (bytes ? resolve(bytes.slice().buffer) : reject(reason ?? 'refused'))),
    );
  return fetch(url, { cache: 'no-store' }).then((response) => {
    if (!response.ok) throw `${response.status}`;
    return response.arrayBuffer();
  });
}

/** The pieces, fetched in order of their addresses, a few at a time; each
 *  is handed to `arrived` (when given) as soon as it and those before it are
 *  there. Stops fetching after the first failure; `stopped` ends it early. */
async function fetchPieces(
  urls: string[],
  arrived?: (index: number, piece: ArrayBuffer) => void,
  stopped: () => boolean = () => false,
): Promise<ArrayBuffer[]> {
  const pieces: ArrayBuffer[] = new Array(urls.length);
  let next = 0;
  let handed = 0;
  let failed = false;
  const lane = async () => {
    while (next < urls.length && !failed && !stopped()) {
      const i = next++;
      try {
        pieces[i] = await takePiece(urls[i]);
      } catch (e) {
        failed = true;
        throw e;
      }
      if (!arrived) continue;
      while (handed < urls.length && pieces[handed] !== undefined && !stopped()) {
        const piece = pieces[handed];
        delete pieces[handed];
        arrived(handed++, piece);
      }
    }
  };
  try {
    await Promise.all(Array.from({ length: Math.min(4, urls.length) }, lane));
  } catch (e) {
    throw `Orvane hit an internal error: the answer could not be fetched (${errorText(e)})`;
  }
  return pieces;
}

/** An array answer in array pieces: each piece goes to one of the JSON
 *  `workers` (the JSON worker and its helpers, in turn) as soon as it is
 *  fetched, which unpack and parse the pieces side by side and send their
 *  elements back in parts in a compact form (the JSON worker alone sends
 *  the texts of its parts; without a worker the page unpacks them itself);
 *  the page builds (or parses) the values of one part a turn, in order, and
 *  their elements join the answer, so the page never stops for long. Each
 *  part's elements go to the caller's `arriving` as they join; the caller's
 *  signal stops it all. */
function resolveArrayPieces(urls: string[], size: number, workers: Worker[], options: CallOptions = {}): Promise<unknown[]> {
  if (urls.length === 0) return Promise.reject(notUnpacked);
  const { arriving, signal } = options;
  if (signal?.aborted) return Promise.reject(handOverStopped);
  return new Promise<unknown[]>((resolve, reject) => {
    const out: unknown[] = [];
    // The pieces taken in whole, and the next part of the next piece.
    let taken = 0;
    let nextPart = 0;
    let bytes = 0;
    let settled = false;
    const job = nextParseJob++;
    // With several workers they parse the pieces, each in its turn; alone,
    // the worker only unpacks them and the page parses them (parsing and
    // writing the compact form on one thread costs more than it saves the
    // page). Each worker's parts are built in the order it wrote them.
    const compact = workers.length > 1;
    // One decoder for the parts of each worker, and one for those the page unpacks itself.
    const decoders = new Map<Worker | null, ElementDecoder>([[null, new ElementDecoder()], ...workers.map((w) => [w, new ElementDecoder()] as const)]);
    // Parts that came before their turn, by piece and part, and whether a
    // turn of the page is already asked for to take the next one in.
    const early = new Map<number, { from: Worker | null; m: PartMessage }>();
    let turnAsked = false;
    const key = (index: number, part: number) => index * 0x10000 + part;
    const total = Math.max(1, arrayPiecesSize(size, urls.length));
    const stop = () => fail(handOverStopped);
    const done = () => {
      settled = true;
      parseJobs.delete(job);
      early.clear();
      signal?.removeEventListener('abort', stop);
    };
    const fail = (error: string) => {
      if (settled) return;
      done();
      reject(error);
    };
    /** The elements of one part, as they arrive, in order. */
    const elementsArrived = (elements: unknown[]) => {
      for (let i = 0; i < elements.length; i++) out.push(elements[i]);
    };
    const take = (from: Worker | null, m: PartMessage) => {
      if (settled) return;
      let elements: unknown[];
      const times = m.compact ? handoverTimes() : undefined;
      const started = times ? performance.now() : 0;
      try {
        elements = m.compact ? decodeCompact(decoders.get(from), m.compact) : parseArrayText(m.text ?? '');
      } catch (e) {
        fail(errorText(e));
        return;
      }
      if (times) {
        const ms = performance.now() - started;
        times.parts++;
        times.ms += ms;
        times.longestMs = Math.max(times.longestMs, ms);
      }
      elementsArrived(elements);
      if (arriving) {
        // A look at the answer so far: its failure is the looker's, not the answer's.
        try {
          arriving(elements, Math.min(1, (bytes + (m.bytes * (m.part + 1)) / m.parts) / total));
        } catch (e) {
          console.error('A look at an arriving answer failed:', e);
        }
        if (settled) return;
      }
      if (++nextPart < m.parts) return;
      nextPart = 0;
      taken++;
      bytes += m.bytes;
      if (taken < urls.length) return;
      done();
      if (bytes !== arrayPiecesSize(size, urls.length)) reject(notUnpacked);
      else resolve(out);
    };
    /** Takes in the next part when it is there, one part a turn. */
    const askTurn = () => {
      if (turnAsked || settled || !early.has(key(taken, nextPart))) return;
      turnAsked = true;
      nextTurn(() => {
        turnAsked = false;
        if (settled) return;
        const next = early.get(key(taken, nextPart));
        if (!next) return;
        early.delete(key(taken, nextPart));
        take(next.from, next.m);
        askTurn();
      });
    };
    const arrivedPart = (from: Worker, m: PartMessage) => {
      const times = handoverTimes();
      if (times) {
        times.lastPartAt = performance.now();
        times.firstPartAt ||= times.lastPartAt;
      }
      if (settled || m.index < taken || (m.index === taken && m.part < nextPart)) return;
      if (m.index === taken && m.part === nextPart && !turnAsked) {
        take(from, m);
      } else {
        early.set(key(m.index, m.part), { from, m });
      }
      askTurn();
    };
    signal?.addEventListener('abort', stop, { once: true });
    try {
      arriving?.([], 0);
    } catch (e) {
      console.error('A look at an arriving answer failed:', e);
    }
    let onPage: Promise<void> = Promise.resolve();
    const arrived = (index: number, piece: ArrayBuffer) => {
      if (workers.length > 0) {
        // A worker lets go of what it keeps for the answer after the last
        // piece it is given.
        const last = index + workers.length >= urls.length;
        workers[index % workers.length].postMessage({ job, index, piece, compact, last }, [piece]);
        return;
      }
      onPage = onPage.then(async () => {
        if (settled) return;
        try {
          const { bytes: b, parts } = await unpackPieceParts(piece);
          parts.forEach(({ compact, text }, part) => take(null, { index, part, parts: parts.length, bytes: b, compact, text }));
        } catch (e) {
          fail(errorText(e));
        }
      });
    };
    if (workers.length > 0) parseJobs.set(job, { resolve: () => {}, reject: fail, piece: arrivedPart });
    fetchPieces(urls, arrived, () => settled).catch(fail);
  });
}

/** What the hand-over benchmark asks the page to add up, when it does: the
 *  parts of array answers the workers parsed, and the time the page spent
 *  building their values. */
interface HandoverTimes {
  parts: number;
  ms: number;
  longestMs: number;
  /** When the first and the last part came from the worker. */
  firstPartAt: number;
  lastPartAt: number;
}

function handoverTimes(): HandoverTimes | undefined {
  return typeof window !== 'undefined' ? (window as { __ORVANE_HANDOVER_TIMES__?: HandoverTimes }).__ORVANE_HANDOVER_TIMES__ : undefined;
}

/** The elements of a part in the compact form; throws the error text. */
function decodeCompact(decoder: ElementDecoder | undefined, part: CompactPart): unknown[] {
  try {
    return decoder!.decode(part);
  } catch {
    throw notJson;
  }
}

/** A large answer: its pieces fetched once each from their one-time
 *  addresses, then unpacked and parsed in the JSON worker (the pieces move
 *  there) or, without one, on the page. The pieces of an array answer are
 *  taken in one by one as they arrive, and shown to the caller's `arriving`.
 *  Rejects with the error text, or with `handOverStopped` once the caller's
 *  signal stops it. */
export async function resolveStoredReply(urls: string[], size: number, arrays = false, options: CallOptions = {}): Promise<unknown> {
  const { signal } = options;
  if (signal?.aborted) throw handOverStopped;
  if (arrays) {
    const worker = await jsonWorker();
    return resolveArrayPieces(urls, size, worker ? [worker, ...helpers] : [], options);
  }
  const stopped = () => !!signal?.aborted;
  const pieces = await fetchPieces(urls, undefined, stopped);
  if (stopped()) throw handOverStopped;
  const worker = await jsonWorker();
  const value = await (worker
    ? new Promise((resolve, reject) => {
        const job = nextParseJob++;
        parseJobs.set(job, { resolve, reject });
        worker.postMessage({ job, pieces, size }, pieces);
      })
    : parseGzipPieces(pieces, size));
  if (stopped()) throw handOverStopped;
  return value;
}

const resolverInstalled = new WeakSet<BridgeChannel>();

/** Hands the shell's channel this module's resolver of large answers, once. */
function useStoredReplyResolver(c: BridgeChannel | undefined): void {
  if (!c?.native || resolverInstalled.has(c)) return;
  resolverInstalled.add(c);
  c.resolveStored = resolveStoredReply;
}

useStoredReplyResolver(pageChannel());

/** The transport over the page's channel; looked up at each call, so a
 *  substitute installed after this module loaded is found too. */
export const channelTransport: BridgeTransport = {
  async invoke(cmd, args, options) {
    return requireChannel().invoke(cmd, args ?? {}, options);
  },
  async listen(event, handler) {
    const c = requireChannel();
    const id = c.listen(event, (e) => handler(e.payload));
    let active = true;
    return () => {
      if (!active) return;
      active = false;
      c.unlisten(id);
    };
  },
  async emit(event, payload) {
    await requireChannel().invoke('plugin:event|emit', { event, payload: payload ?? null });
  },
};

let transport: BridgeTransport = channelTransport;

export function setBridge(t: BridgeTransport): void {
  transport = t;
}

/** Runs a back-end command; rejects with the command's error text. A large
 *  answer's hand-over follows `options`. */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>, options?: CallOptions): Promise<T> {
  return (options ? transport.invoke(cmd, args, options) : transport.invoke(cmd, args)) as Promise<T>;
}

/** Listens to an event sent by the back end or by any window. */
export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return transport.listen(event, handler as (payload: unknown) => void);
}

/** Sends an event to every window, this one included. */
export function emit(event: string, payload?: unknown): Promise<void> {
  return transport.emit(event, payload);
}

/** The label of the window this page lives in. */
export function currentWindowLabel(): string {
  return pageChannel()?.label ?? 'main';
}

/** The "orvn-save-store" key-value store (the file of `get_save_store_path`).
 *  The shell writes every change at once, so there is nothing left to save. */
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

// ---------------------------------------------------------------- log

/** Log levels as the shell numbers them. */
export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

export function log(level: LogLevel, message: string, location?: string): Promise<void> {
  return invoke<void>('plugin:log|log', { level, message, location: location ?? null });
}

// ---------------------------------------------------------------- dialogs

export type DialogKind = 'info' | 'warning' | 'error';

/** A message box. `buttons` from the first (rightmost) on; Return takes
 *  `defaultButton` when it names one of them, else the first. The answer is
 *  the chosen button's text, or null when the box was closed without one
 *  (Escape, or the application quitting). */
export function message(
  text: string,
  options: { title?: string; kind?: DialogKind; buttons?: string[]; defaultButton?: string; tag?: string } = {},
): Promise<string | null> {
  return invoke<string | null>('plugin:dialog|message', {
    message: text,
    title: options.title,
    kind: options.kind ?? 'info',
    buttons: options.buttons,
    defaultButton: options.defaultButton,
    tag: options.tag,
  });
}

/** Closes the open message boxes opened with `tag` (their answer is null, as
 *  for Escape); whether one was open. */
export function dismissMessage(tag: string): Promise<boolean> {
  return invoke<boolean>('plugin:dialog|dismiss', { tag });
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

/** A file or folder chooser: null when cancelled, a list when `multiple`. */
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}

export function save(options: { title?: string; defaultPath?: string; filters?: DialogFilter[] } = {}): Promise<string | null> {
  return invoke('plugin:dialog|save', { options });
}

// ---------------------------------------------------------------- paths, OS, opener

export type BaseDirectory = 'Home' | 'Desktop' | 'Document' | 'Download' | 'AppData' | 'AppLog' | 'Cache' | 'Temp';

export function resolveDirectory(directory: BaseDirectory): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory });
}

export function join(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths });
}

/** "linux" here, "macos" on a Mac. */
export function platform(): Promise<string> {
  return invoke<string>('plugin:os|platform');
}

/** Opens an http or https address in the default browser. */
export function openUrl(url: string): Promise<void> {
  return invoke<void>('plugin:opener|open_url', { url });
}

// ---------------------------------------------------------------- windows

export interface WindowOptions {
  label: string;
  /** A page of the app: "/preferences?page=colors", or the full address on the app's origin. */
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
  /** Labels of the windows that exist now. */
  all: () => invoke<string[]>('plugin:window|get_all_windows'),
};

// ---------------------------------------------------------------- menus

export type { MenuDescription, MenuItemDescription, StandardItem } from './shell/menuDescription';

function withoutFunctions<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

/** Replaces this window's menu bar. Shortcuts without Ctrl, Alt or Super are
 *  handled by the page (outside text fields) and arrive as menu clicks too. */
export async function setAppMenu(menu: MenuDescription): Promise<void> {
  const plain = withoutFunctions(menu);
  await invoke<void>('plugin:menu|set_as_app_menu', { menu: plain });
  if (typeof window !== 'undefined') usePlainKeys(plain, (id) => pageChannel()?.__event?.('menu-click', id));
}

/** A point in the page, in CSS pixels from the view's top left corner. */
export interface PagePoint {
  x: number;
  y: number;
}

/**
 * Pops a context menu up in this window at `at` (where the pointer was when
 * the menu was asked for), or where the pointer is now.
 */
export function popupMenu(menu: MenuDescription, at?: PagePoint): Promise<void> {
  const args: Record<string, unknown> = { menu: withoutFunctions(menu) };
  if (at && Number.isFinite(at.x) && Number.isFinite(at.y)) args.at = { x: Math.round(at.x), y: Math.round(at.y) };
  return invoke<void>('plugin:menu|popup', args);
}
