// What the neighbouring modules install into the result set (the preferences,
// the find text, the open source), so that it imports none of them.
import { writable, type Readable } from 'svelte/store';
import type { ResultSource } from './stores';
console.log('Loading module: hooks.ts');

export interface ResultSetHooks {
  /** The preferences the reason texts read. */
  preferences(): Record<string, unknown> | null;
  /** The current metadata find text. */
  findText(): string;
  /** The source that is open now. */
  openSource(): ResultSource | null;
  /** Announces a change of the open source (its value is not read). */
  openSourceChanges?: Readable<unknown>;
  /** Forget selections, user choices and offline answers of the previous set. */
  onNewResultSet(): void;
}

export let hooks: ResultSetHooks = {
  preferences: () => null,
  findText: () => '',
  openSource: () => null,
  onNewResultSet: () => {},
};

/** Bumped whenever the open source may have changed. */
export const openSourceTick = writable(0);
let stopWatchingSource: (() => void) | null = null;

export function installResultSetHooks(h: Partial<ResultSetHooks>): void {
  hooks = { ...hooks, ...h };
  if (h.openSourceChanges) {
    stopWatchingSource?.();
    stopWatchingSource = h.openSourceChanges.subscribe(() => openSourceTick.update((n) => n + 1));
  }
  openSourceTick.update((n) => n + 1);
}
