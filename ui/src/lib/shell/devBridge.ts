// Development substitute for the shell's bridge, for pages opened over plain
// HTTP in an ordinary browser (design work with `npm run dev`). It answers
// commands from a scenario table, records every call, and carries events
// between the tabs of the same browser. The built application never loads it.
import channelSource from './channel.js?raw';
import type { BridgeChannel } from '../bridge';
console.log('Loading module: devBridge.ts');

export interface RecordedCall {
  cmd: string;
  args: Record<string, unknown>;
}

/** Answers one command: a value (or a promise of one); throwing a text rejects. */
export type Scenario = (args: Record<string, unknown>, bridge: DevBridge) => unknown;

export interface DevBridge {
  channel: BridgeChannel;
  calls: RecordedCall[];
  scenarios: Map<string, Scenario>;
  /** Delivers an event to this page as if the back end had sent it. */
  deliver(event: string, payload: unknown): void;
}

type Installer = (target: object, config: { native: boolean; label: string; post: (text: string) => void }) => BridgeChannel;

function loadInstaller(): Installer {
  // Only in development: the same channel code the native shell runs.
  return new Function(`${channelSource}\nreturn installOrvaneChannel;`)() as Installer;
}

const reservedEvents = new Set(['menu-click', 'mcp-request', 'mcp-connections', 'search-status', 'search-sub-status', 'search-reason', 'orvan-transfer-progress', 'orvan-move-progress']);

/** The default answers: enough for the pages to start and to be designed. */
export function defaultScenarios(): Map<string, Scenario> {
  const store = new Map<string, unknown>();
  const s = new Map<string, Scenario>();
  s.set('get_current_version', () => '2.1.0');
  s.set('get_save_store_path', () => '/dev/orvane/orvn-save-store');
  s.set('get_database_folder', () => '/dev/SoundminerV6/Databases');
  s.set('check_folder_exists', () => true);
  s.set('validate_recent_db_paths', (a) => a.paths ?? []);
  s.set('mcp_window_ready', () => null);
  s.set('mcp_results_changed', () => null);
  s.set('orvan_problem', () => null);
  s.set('pick_search_source', () => null);
  s.set('plugin:log|log', () => null);
  s.set('plugin:app|version', () => '2.1.0');
  s.set('plugin:app|name', () => 'Orvane');
  s.set('plugin:os|platform', () => 'linux');
  s.set('plugin:path|resolve_directory', (a) => `/dev/${String(a.directory).toLowerCase()}`);
  s.set('plugin:path|join', (a) => (a.paths as string[]).join('/').replace(/\/+/g, '/'));
  s.set('plugin:dialog|message', (a) => (a.defaultButton as string | undefined) ?? (a.buttons as string[] | undefined)?.[0] ?? 'OK');
  s.set('plugin:dialog|dismiss', () => false);
  s.set('plugin:menu|set_as_app_menu', () => null);
  s.set('plugin:menu|popup', () => null);
  s.set('plugin:dialog|open', () => null);
  s.set('plugin:dialog|save', () => null);
  s.set('plugin:opener|open_url', (a) => {
    window.open(String(a.url), '_blank', 'noopener');
    return null;
  });
  s.set('plugin:store|load', (a) => a.path ?? 'orvn-save-store');
  s.set('plugin:store|get', (a) => store.get(String(a.key)) ?? null);
  s.set('plugin:store|set', (a) => {
    store.set(String(a.key), a.value);
    return null;
  });
  s.set('plugin:window|get_all_windows', () => ['main']);
  s.set('plugin:webview|create_webview_window', (a) => {
    const opts = (a.options ?? {}) as { url?: string; label?: string };
    window.open(opts.url ?? '/', String(opts.label));
    return null;
  });
  for (const c of ['show', 'hide', 'set_focus', 'close']) s.set(`plugin:window|${c}`, () => null);
  s.set('plugin:window|is_visible', () => true);
  s.set('plugin:window|is_focused', () => true);
  s.set('plugin:event|emit', (a, bridge) => {
    const event = String(a.event);
    if (reservedEvents.has(event)) throw `Event ${event} is reserved for the back end`;
    bridge.deliver(event, a.payload);
    broadcast?.postMessage({ event, payload: a.payload });
    return null;
  });
  return s;
}

let broadcast: BroadcastChannel | null = null;

/** Installs the substitute on `target` (the window by default). */
export function installDevBridge(target: object = window, scenarios: Map<string, Scenario> = defaultScenarios()): DevBridge {
  const calls: RecordedCall[] = [];
  const label = typeof location !== 'undefined' && location.pathname.startsWith('/preferences') ? 'preferences' : 'main';
  let channel!: BridgeChannel & { __reply(id: number, ok: boolean, v: unknown): void; __event(e: string, p: unknown): void };
  const bridge: DevBridge = {
    get channel() {
      return channel;
    },
    calls,
    scenarios,
    deliver(event, payload) {
      channel.__event(event, payload);
    },
  };
  const post = (text: string) => {
    const msg = JSON.parse(text) as { id: number; cmd: string; args: Record<string, unknown> };
    calls.push({ cmd: msg.cmd, args: msg.args });
    const scenario = scenarios.get(msg.cmd);
    queueMicrotask(async () => {
      if (!scenario) {
        channel.__reply(msg.id, false, `Command ${msg.cmd} not found`);
        return;
      }
      try {
        channel.__reply(msg.id, true, (await scenario(msg.args, bridge)) ?? null);
      } catch (e) {
        channel.__reply(msg.id, false, e instanceof Error ? e.message : String(e));
      }
    });
  };
  channel = loadInstaller()(target, { native: false, label, post }) as typeof channel;
  if (target === (globalThis as object) && typeof BroadcastChannel !== 'undefined') {
    broadcast = new BroadcastChannel('orvane-dev-events');
    broadcast.onmessage = (m: MessageEvent<{ event: string; payload: unknown }>) => channel.__event(m.data.event, m.data.payload);
  }
  (target as { __ORVANE_DEV__?: DevBridge }).__ORVANE_DEV__ = bridge;
  // A page opened by the browser tests brings its own answers.
  (target as { __ORVANE_DEV_SETUP__?: (b: DevBridge) => void }).__ORVANE_DEV_SETUP__?.(bridge);
  console.warn('Orvane: development bridge substitute installed');
  return bridge;
}
