// The search sheet's value rules: how its sliders, number and text fields map
// to the stored preferences, the hint's Preferences link, and the writes the
// options bar makes to the check list.
import type { CheckEntry } from './types';
import { currentPreferences } from './preferences';

console.log('Loading module: searchSheet.ts');

/** Fully left on the "Below" slider means digital silence only. */
export const BELOW_MIN = -121;
export const DIGITAL_SILENCE_DB = -150;

export function belowSliderPosition(stored: number | null | undefined): number {
  const n = typeof stored === 'number' && Number.isFinite(stored) ? stored : -60;
  if (n <= DIGITAL_SILENCE_DB) return BELOW_MIN;
  return Math.max(BELOW_MIN, Math.min(-40, Math.round(n)));
}

export function belowLabel(stored: number | null | undefined): string {
  const n = typeof stored === 'number' && Number.isFinite(stored) ? stored : -60;
  return n <= DIGITAL_SILENCE_DB ? '−∞ (silent)' : `${Math.round(n)} dB`;
}

/** The level stored for a slider position: −121 is digital silence. */
export function belowFromSlider(position: number): number {
  const p = Math.round(Number(position));
  return p <= BELOW_MIN ? DIGITAL_SILENCE_DB : p;
}

/** "Name contains": comma-separated pieces, trimmed, empty ones and repeats dropped. */
export function parseAutoselects(text: string): string[] {
  const out: string[] = [];
  for (const piece of String(text).split(',')) {
    const t = piece.trim();
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

/** "Longer than" shows minutes, two decimals at most. */
export function minutesShown(maxDurSeconds: number | null | undefined): number {
  const s = typeof maxDurSeconds === 'number' && Number.isFinite(maxDurSeconds) ? maxDurSeconds : 600;
  return Math.round((s / 60) * 100) / 100;
}

/** Seconds stored for a typed number of minutes, or null for nothing stored. */
export function secondsFromMinutes(text: string | number): number | null {
  if (text === '' || text === null) return null;
  const v = Number(text);
  if (!Number.isFinite(v) || v < 0) return null;
  return Math.round(v * 60);
}

/**
 * A typed non-negative number, or null for nothing stored. Empty and negative
 * values would leave a switch with an unusable number, so they are ignored.
 */
export function nonNegativeNumber(text: string | number, max = Infinity): number | null {
  if (text === '' || text === null) return null;
  const v = Number(text);
  if (!Number.isFinite(v) || v < 0 || v > max) return null;
  return v;
}

export interface HintPart {
  text: string;
  /** The Preferences page the phrase links to. */
  page?: string;
}

/** The hint with its "Keep Order" (or else "Always Safe") phrase as a link. */
export function hintParts(hint: string): HintPart[] {
  for (const [phrase, page] of [
    ['Keep Order', 'preservationOrder'],
    ['Always Safe', 'safeFolders'],
  ] as const) {
    const at = hint.indexOf(phrase);
    if (at >= 0) {
      const parts: HintPart[] = [];
      if (at > 0) parts.push({ text: hint.slice(0, at) });
      parts.push({ text: phrase, page });
      if (at + phrase.length < hint.length) parts.push({ text: hint.slice(at + phrase.length) });
      return parts;
    }
  }
  return [{ text: hint }];
}

export const isWarningHint = (hint: string) => hint.startsWith('Warning:');

/** The type a card sets: the one it remembers, else the card's own id. */
export function cardTarget(cardId: string, remembered: Record<string, string>): string {
  return remembered[cardId] ?? cardId;
}

export function checkOf(id: string, list: CheckEntry[] | undefined = currentPreferences().algorithms): CheckEntry | undefined {
  return (list ?? []).find((c) => c && c.id === id);
}
