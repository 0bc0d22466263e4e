// The stores of the result set: the groups, the filter and sort choice, the
// selection and where the results came from.
import { writable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';

export const resultsStore = writable<ResultGroup[]>([]);
/** Bumped whenever a record's marker tags change in place. */
export const marksTick = writable(0);
export const currentFilterStore = writable<string>('Relevant');
export const sortColumnStore = writable<string>('');
export const sortDirectionStore = writable<'asc' | 'desc'>('asc');
export const rankedWithStore = writable<{ order: string; search: 'database' | 'folders' } | null>(null);
export const searchFinishedStore = writable(false);
export const noResultsReason = writable<{ reason: string; detail: string } | null>(null);
export const metadataLiveStore = writable(false);
export const waveformRowStore = writable<ResultRecord | null>(null);
export const selectedItemsStore = writable<Set<number>>(new Set());

/** Where the shown results came from: a database URL or a set of folders. */
export type ResultSource = { kind: 'database'; url: string } | { kind: 'folders'; folders: string[] };
export const resultSourceStore = writable<ResultSource | null>(null);

resultsStore.subscribe((groups) => {
  if (groups.length === 0) waveformRowStore.set(null);
});

/** One record whose marker tags changed, with its tags before the change. */
export interface MarkChange {
  rec: ResultRecord;
  before: string[];
}
