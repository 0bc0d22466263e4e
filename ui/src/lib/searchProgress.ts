// The progress lines of a running search: the whole operation and the step at
// hand, as the back end reports them, applied at most once per frame.
import { writable } from 'svelte/store';
import { listen } from './bridge';
import { leftOutStore, noResultsReason } from './resultSet';
console.log('Loading module: searchProgress.ts');

export interface SearchProgress {
  searchProgress: number;
  searchMessage: string;
  searchStage: string;
  subsearchProgress: number;
  subsearchMessage: string;
  subsearchStage: string;
}

const progress = (
  searchProgress: number,
  searchMessage: string,
  searchStage: string,
  subsearchProgress: number,
  subsearchMessage: string,
  subsearchStage: string,
): SearchProgress => ({ searchProgress, searchMessage, searchStage, subsearchProgress, subsearchMessage, subsearchStage });

export const searchProgressStore = writable<SearchProgress>(progress(0, 'Initializing...', '', 0, 'Requesting Records...', ''));

let listening = false;

interface StatusPayload {
  stage: string;
  progress: number;
  message: string;
}

// Progress events can arrive far faster than the page draws: the latest of
// each kind waits for the next animation frame, where both are applied in
// one store update.
let pendingMain: StatusPayload | null = null;
let pendingSub: StatusPayload | null = null;
let frameRequested = false;

const nextFrame: (f: () => void) => void = (f) => {
  if (typeof requestAnimationFrame === 'function' && typeof document !== 'undefined' && !document.hidden) {
    requestAnimationFrame(() => f());
  } else setTimeout(f, 16);
};

function applyPendingStatus(): void {
  frameRequested = false;
  const main = pendingMain;
  const sub = pendingSub;
  pendingMain = pendingSub = null;
  if (!main && !sub) return;
  searchProgressStore.update((s) => ({
    ...s,
    ...(main ? { searchProgress: Number(main.progress) || 0, searchMessage: String(main.message ?? ''), searchStage: String(main.stage ?? '') } : {}),
    ...(sub ? { subsearchProgress: Number(sub.progress) || 0, subsearchMessage: String(sub.message ?? ''), subsearchStage: String(sub.stage ?? '') } : {}),
  }));
}

function queueStatus(kind: 'main' | 'sub', p: StatusPayload): void {
  if (!p || typeof p !== 'object') return;
  if (kind === 'main') pendingMain = p;
  else pendingSub = p;
  if (frameRequested) return;
  frameRequested = true;
  nextFrame(applyPendingStatus);
}

/** Applies progress that is still waiting for a frame (before the lines are reset). */
export function flushSearchStatus(): void {
  applyPendingStatus();
}

export async function listenSearchStatus(): Promise<void> {
  if (listening) {
    console.log('Search listeners already initialized');
    return;
  }
  listening = true;
  await listen<StatusPayload>('search-status', (p) => queueStatus('main', p));
  await listen<StatusPayload>('search-sub-status', (p) => queueStatus('sub', p));
  await listen<{ reason: string; detail: string }>('search-reason', (p) => noResultsReason.set(p));
  await listen<{ catalogue: number; searched: number; playlists: number }>('search-left-out', (p) => leftOutStore.set(p));
}

export function resetStatus(): void {
  pendingMain = pendingSub = null;
  searchProgressStore.set(progress(0, 'Search cancelled', '', 0, 'Search cancelled', ''));
}

/** The lines of a search that is starting (progress of an earlier one dropped). */
export function startSearchStatus(): void {
  pendingMain = pendingSub = null;
  searchProgressStore.set(progress(0, 'Initializing search...', 'starting', 0, 'Preparing search...', 'starting'));
}
