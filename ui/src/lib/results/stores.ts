// The stores of the result set: the groups, the filter and sort choice, the
// selection and where the results came from.
import { writable } from 'svelte/store';
import type { ResultGroup, ResultRecord } from '../types';
console.log('Loading module: stores.ts');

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
/** How many of the catalogue's records the shown search read, and how many it left out in protected playlists. */
export interface LeftOut {
  catalogue: number;
  searched: number;
  playlists: number;
}
export const leftOutStore = writable<LeftOut | null>(null);

/**
 * The records of the catalogue a search did not read, in words, or null when
 * it read them all: "3 of 332 records weren't searched: 2 in protected
 * playlists, 1 in Always Safe folders or unreadable."
 */
export function leftOutText(l: LeftOut | null): string | null {
  if (!l || !(l.catalogue > l.searched)) return null;
  const n = l.catalogue - l.searched;
  const parts: string[] = [];
  const playlists = Math.min(n, Math.max(0, l.playlists || 0));
  if (playlists) parts.push(`${playlists.toLocaleString()} in protected playlists`);
  if (n - playlists) parts.push(`${(n - playlists).toLocaleString()} in Always Safe folders or unreadable`);
  const verb = n === 1 ? "wasn't" : "weren't";
  return `${n.toLocaleString()} of ${l.catalogue.toLocaleString()} records ${verb} searched: ${parts.join(', ')}.`;
}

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
