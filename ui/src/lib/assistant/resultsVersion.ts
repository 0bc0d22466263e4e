// The version of the results as the assistant's answers read them: it moves on
// whenever the rows, their order, the marks, the selection or the Show filter
// change, and every move is told to the back end at once (before any answer
// given after the change, as both go the same way), so the rows the back end
// keeps from an earlier answer are never used past a change.
import type { Readable } from 'svelte/store';
import { invoke } from '../bridge';
import {
  currentFilterStore,
  marksTick,
  resultsStore,
  selectedItemsStore,
  sortColumnStore,
  sortDirectionStore,
} from '../results/stores';
console.log('Loading module: resultsVersion.ts');

// Unique to this load of the page, so a reloaded page never repeats a version.
const load = `${Date.now().toString(36)}-${Math.random().toString(36).slice(2, 10)}`;
let changes = 0;

export function resultsVersion(): string {
  return `${load}.${changes}`;
}

function announce(): void {
  invoke('mcp_results_changed', { version: resultsVersion() }).catch((e) =>
    console.error('Could not tell the back end the results changed:', e),
  );
}

/** Moves the version on and tells the back end. */
export function resultsChanged(): void {
  changes++;
  announce();
}

const watched: Readable<unknown>[] = [
  resultsStore,
  marksTick,
  selectedItemsStore,
  currentFilterStore,
  sortColumnStore,
  sortDirectionStore,
];
let stop: (() => void)[] = [];

/**
 * The page is going (a reload): its rows go with it, so the version moves on
 * once more, and rows the back end kept from this page are not served while
 * the next page starts.
 */
const leaving = () => resultsChanged();

/** Watches the stores (replacing an earlier watch) and announces the version now. */
export function watchResultsVersion(): void {
  unwatchResultsVersion();
  let starting = true;
  stop = watched.map((s) =>
    s.subscribe(() => {
      if (!starting) resultsChanged();
    }),
  );
  if (typeof window !== 'undefined') {
    window.addEventListener('pagehide', leaving);
    stop.push(() => window.removeEventListener('pagehide', leaving));
  }
  starting = false;
  resultsChanged();
}

export function unwatchResultsVersion(): void {
  for (const s of stop) s();
  stop = [];
}
