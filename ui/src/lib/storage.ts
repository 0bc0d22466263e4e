// Stores kept in the web view's storage: local storage, followed across
// windows, and this window's session storage; plain flags in local storage.
import { writable, type Writable } from 'svelte/store';

console.log('Loading module: storage.ts');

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
