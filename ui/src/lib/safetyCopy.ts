// When each safety copy was made, so that a window opened on one can say why
// it changes the open catalogue directly: opening a safety copy turns further
// copies off, and the user should see that it is a copy and of when.
import { persistentStore } from './storage';
import { isSafetyCopyUrl } from './preferences';

console.log('Loading module: safetyCopy.ts');

/** Address of each safety copy made here → when it was made (ISO time). */
export const safetyCopiesMade = persistentStore<Record<string, string>>('safetyCopiesMade', {});

/** Notes that a run has just made the safety copy at `url`. */
export function noteSafetyCopyMade(url: string, when: Date = new Date()): void {
  if (!url) return;
  safetyCopiesMade.update((made) => {
    const next = { ...(made ?? {}), [url]: when.toISOString() };
    // Only the newest copies are worth remembering.
    const newest = Object.entries(next)
      .sort((a, b) => b[1].localeCompare(a[1]))
      .slice(0, 50);
    return Object.fromEntries(newest);
  });
}

/** A moment as the line shows it, in the user's locale. */
export const madeText = (iso: string): string => new Date(iso).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });

/**
 * The line that says the open catalogue is a safety copy, or null when it
 * is not one: with the moment it was made when that is known here.
 */
export function safetyCopyLine(url: string | undefined | null, tag: string, made: Record<string, string> | null | undefined): string | null {
  if (!url || !isSafetyCopyUrl(url, tag)) return null;
  const when = made?.[url];
  if (when && !Number.isNaN(Date.parse(when))) return `The open catalogue is the safety copy made on ${madeText(when)}.`;
  return `The open catalogue is a safety copy (its name ends in “_${tag}”).`;
}
