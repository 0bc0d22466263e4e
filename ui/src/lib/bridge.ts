// Typed access to the window shell: named commands, events and the settings
// store. Minimal form; pages and tests replace the transport with setBridge().
export type Unlisten = () => void;

export interface BridgeTransport {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
  emit(event: string, payload?: unknown): Promise<void>;
}

function missing(): never {
  throw new Error('window shell bridge not available');
}

let transport: BridgeTransport = {
  invoke: async () => missing(),
  listen: async () => missing(),
  emit: async () => missing(),
};

export function setBridge(t: BridgeTransport): void {
  transport = t;
}

export function invoke<T>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  return transport.invoke(cmd, args) as Promise<T>;
}

export function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  return transport.listen(event, handler as (payload: unknown) => void);
}

export function emit(event: string, payload?: unknown): Promise<void> {
  return transport.emit(event, payload);
}

let storePath: Promise<string> | null = null;

/** The settings store file ("orvn-save-store"), opened once per window. */
function openStore(): Promise<string> {
  storePath ??= invoke<string>('get_save_store_path')
    .then((path) => invoke<string>('plugin:store|load', { path }))
    .catch((e) => {
      storePath = null;
      throw e;
    });
  return storePath;
}

/** The "orvn-save-store" key-value store; every set is written through. */
export const settings = {
  async get<T>(key: string): Promise<T | null> {
    const path = await openStore();
    const r = await invoke<{ value: T; exists: boolean } | null>('plugin:store|get', { path, key });
    return r && r.exists ? (r.value ?? null) : null;
  },
  async set(key: string, value: unknown): Promise<void> {
    const path = await openStore();
    await invoke('plugin:store|set', { path, key, value: value ?? null });
  },
};

export function forgetStoreForTesting(): void {
  storePath = null;
}
