// Metadata find: the find settings, the find call with its as-you-type form,
// and the two text functions that mark hits and preview the replacement.
//
// Matching follows the back end exactly: the find text taken literally,
// only the ASCII letters A-Z folded when letter case is ignored (as the
// catalogue's own lower() does, so "é" never finds "É"), non-overlapping hits
// from left to right. Folding ASCII keeps every position, so hits and
// previews line up with what is written.
import { get } from 'svelte/store';
import type { MetadataSettings, ResultRecord } from './types';
import { sessionStore } from './storage';
import { choiceFor } from './tableLayout';
console.log('Loading module: metadataFind.ts');

/** The column a find starts on when the user has chosen none yet: what a designer searches most. */
export const FIRST_FIND_COLUMN = 'Description';
/** Local storage: the column last chosen for a find, so the next window starts on it. */
export const LAST_FIND_COLUMN_KEY = 'orvn-metadata-last-column';

export const defaultMetadataSettings: MetadataSettings = {
  find: '',
  replace: '',
  column: FIRST_FIND_COLUMN,
  case_sensitive: false,
  mark_dirty: true,
};

function lastFindColumn(): string | null {
  try {
    const c = globalThis.localStorage?.getItem(LAST_FIND_COLUMN_KEY);
    return c && c.trim() ? c : null;
  } catch {
    return null;
  }
}

function loadMetadata(): MetadataSettings {
  const start = { ...defaultMetadataSettings, column: lastFindColumn() ?? FIRST_FIND_COLUMN };
  try {
    const text = globalThis.sessionStorage?.getItem('metadata');
    if (text) {
      const stored = { ...start, ...JSON.parse(text) };
      // A nameless column finds nothing: the find starts on the usual one instead.
      if (typeof stored.column !== 'string' || !stored.column.trim()) stored.column = start.column;
      return stored;
    }
  } catch (e) {
    console.error('Error loading metadata:', e);
  }
  return start;
}

export const metadataStore = sessionStore<MetadataSettings>('metadata', defaultMetadataSettings, {
  initial: loadMetadata(),
});

/** The user chose the column to search: it is used now and remembered for the next window. */
export function chooseFindColumn(column: string): void {
  if (!column || !column.trim()) return;
  metadataStore.update((m) => ({ ...m, column }));
  try {
    globalThis.localStorage?.setItem(LAST_FIND_COLUMN_KEY, column);
  } catch {
    /* not remembered; the choice still holds in this window */
  }
}

/**
 * Puts the find on an entry of the open catalogue's column list (`choices`,
 * as the picker lists them): the same column in the catalogue's own spelling,
 * else Description, else the first. Nothing changes while the list is empty.
 */
export function settleFindColumn(choices: readonly string[]): void {
  const m = get(metadataStore);
  const next = choiceFor(m.column, choices, FIRST_FIND_COLUMN);
  if (next !== m.column) metadataStore.update((x) => ({ ...x, column: next }));
}

export interface TextPart {
  text: string;
  hit: boolean;
}

/** The text with A-Z lower-cased and every other character kept. */
export function foldAscii(text: string): string {
  return text.replace(/[A-Z]+/g, (m) => m.toLowerCase());
}

type FindSettings = Pick<MetadataSettings, 'find' | 'case_sensitive'> & Partial<MetadataSettings>;

export function splitHits(value: string, settings: FindSettings): TextPart[] {
  const find = settings.find ?? '';
  if (!find) return value ? [{ text: value, hit: false }] : [];
  const hay = settings.case_sensitive ? value : foldAscii(value);
  const needle = settings.case_sensitive ? find : foldAscii(find);
  const parts: TextPart[] = [];
  let last = 0;
  for (let at = hay.indexOf(needle); at >= 0; at = hay.indexOf(needle, last)) {
    if (at > last) parts.push({ text: value.slice(last, at), hit: false });
    parts.push({ text: value.slice(at, at + needle.length), hit: true });
    last = at + needle.length;
  }
  if (last < value.length) parts.push({ text: value.slice(last), hit: false });
  return parts;
}

/** Every hit replaced by the replacement, taken literally: what the back end writes. */
export function replaceLiteral(value: string, settings: FindSettings & { replace?: string }): string {
  return splitHits(value, settings)
    .map((p) => (p.hit ? (settings.replace ?? '') : p.text))
    .join('');
}

export function highlightMatches(rec: Pick<ResultRecord, 'value'>, settings: FindSettings): TextPart[] {
  const value = typeof rec.value === 'string' ? rec.value : '';
  if (!settings.find) return [{ text: value, hit: false }];
  return splitHits(value, settings);
}

export function replacePreview(
  rec: Pick<ResultRecord, 'value'>,
  settings: FindSettings & { replace?: string },
): { text: string; parts: TextPart[]; unchanged: boolean } {
  const value = typeof rec.value === 'string' ? rec.value : '';
  const parts = settings.find ? splitHits(value, settings) : [];
  if (!parts.some((p) => p.hit)) return { text: value, parts: [{ text: value, hit: false }], unchanged: true };
  const replacement = settings.replace ?? '';
  const out = parts
    .map((p) => (p.hit ? { text: replacement, hit: true } : p))
    .filter((p) => p.text !== '');
  return { text: out.map((p) => p.text).join(''), parts: out, unchanged: false };
}

// ---------------------------------------------------------------------------
// Finding

export interface FindHooks {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  preferences(): unknown;
  ensureDatabaseOpen(): Promise<unknown>;
  loadResults(answer: unknown, openSheet: boolean): void;
  setRemoveMode(isRemove: boolean): void;
  showError(message: string): Promise<void>;
  setLive(live: boolean): void;
}

let requests = 0;

/** The message of a metadata find that failed, with the database's own words. */
export function findErrorText(err: unknown): string {
  const why = String(err instanceof Error ? err.message : err).trim();
  return `The search couldn't run:\n\n${why}\n\nTry opening the database again.`;
}

export async function runFind(h: FindHooks, live = false): Promise<boolean> {
  const mine = ++requests;
  const s = get(metadataStore);
  const args = { find: s.find, column: s.column, caseSensitive: s.case_sensitive, pref: h.preferences() };
  let answer: unknown;
  try {
    answer = await h.invoke('find_metadata', args);
  } catch (first) {
    let err: unknown = first;
    if (live) {
      try {
        await h.ensureDatabaseOpen();
        answer = await h.invoke('find_metadata', args);
        err = null;
      } catch (again) {
        err = again;
      }
    }
    if (err !== null) {
      console.error('Metadata find failed:', err);
      // "Aborted": the user cancelled; there is nothing to tell.
      if (!live && String(err instanceof Error ? err.message : err) !== 'Aborted') {
        await h.showError(findErrorText(err));
      }
      return false;
    }
  }
  if (mine !== requests) return false;
  console.log('Metadata matches:', Array.isArray(answer) ? answer.length : 0);
  // Only a find that answered turns the table to metadata results: a failed
  // one leaves the results the user was reviewing as they were.
  h.setRemoveMode(false);
  h.loadResults(answer, !live);
  h.setLive(live);
  return true;
}

let timer: ReturnType<typeof setTimeout> | null = null;

export function scheduleFind(h: FindHooks, delay = 350): void {
  if (timer) clearTimeout(timer);
  timer = setTimeout(() => {
    timer = null;
    if (get(metadataStore).find) void runFind(h, true);
  }, delay);
}
