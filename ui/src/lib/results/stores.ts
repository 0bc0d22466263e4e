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

/** The search the shown rows came from: its type's label and when it ran (ISO time). */
export interface ResultOrigin {
  label: string;
  at: string;
}

/** Set with the rows by the search that made them; choosing another type leaves it alone. */
export const resultOriginStore = writable<ResultOrigin | null>(null);

/** The results header: the search type and the time it ran, with the full moment as its tooltip. */
export function originText(o: ResultOrigin | null): { text: string; tip: string } | null {
  if (!o) return null;
  const at = new Date(o.at);
  if (Number.isNaN(at.getTime())) return { text: `${o.label} results`, tip: `Rows of the ${o.label} search` };
  const time = at.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
  const full = at.toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'medium' });
  return { text: `${o.label} results · ${time}`, tip: `Rows of the ${o.label} search run ${full}` };
}

resultsStore.subscribe((groups) => {
  if (groups.length === 0) waveformRowStore.set(null);
});

/** One record whose marker tags changed, with its tags before the change. */
export interface MarkChange {
  rec: ResultRecord;
  before: string[];
}
