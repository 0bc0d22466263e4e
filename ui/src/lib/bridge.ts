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

/** The "orvn-save-store" key-value store. */
export const settings = {
  async get<T>(key: string): Promise<T | null> {
    const v = await invoke<T | null | undefined>('plugin:store|get', { key });
    return v ?? null;
  },
  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { key, value });
  },
  async save(): Promise<void> {
    await invoke('plugin:store|save', {});
  },
};
