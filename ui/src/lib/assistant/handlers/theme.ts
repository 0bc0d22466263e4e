// get_theme and set_theme: the colours with what each is for and the saved
// schemes; applying colours after saving the old ones as "Before AI Theme".
import { get } from 'svelte/store';
import { applyColors, colorKeys, colorLabels } from '../../colors';
import { colorSchemesStore, saveScheme } from '../../colorSchemes';
import { currentPreferences, preferencesStore } from '../../preferences';
import { broadcast } from '../../broadcast';
import type { Payload } from '../rows';
console.log('Loading module: theme.ts');

const BEFORE = 'Before AI Theme';

export function getThemeRequest(): Record<string, unknown> {
  return {
    colors: { ...(currentPreferences().colors ?? {}) },
    meaning: Object.fromEntries(colorKeys.map((k) => [k, colorLabels[k]])),
    schemes: (get(colorSchemesStore) ?? []).map((s) => s.name),
  };
}

export function setThemeRequest(p: Payload): Record<string, unknown> {
  const given = p.colors && typeof p.colors === 'object' && !Array.isArray(p.colors) ? (p.colors as Record<string, unknown>) : {};
  const keys = new Set<string>(colorKeys);
  for (const [k, v] of Object.entries(given)) {
    if (!keys.has(k)) throw new Error(`Unknown colour ${k}: get_theme lists them`);
    if (typeof v !== 'string' || !/^#[0-9A-Fa-f]{6}$/.test(v)) throw new Error(`${k}: use #RRGGBB, not ${String(v)}`);
  }
  const current = { ...(currentPreferences().colors ?? {}) };
  saveScheme(BEFORE, current);
  const next = { ...current, ...(given as Record<string, string>) };
  preferencesStore.update((pr) => ({ ...pr, colors: next }));
  applyColors(next);
  for (const k of Object.keys(given))
    void broadcast('color-updated', { colorKey: k, newColor: next[k] }).catch(() => {});
  const name = typeof p.name === 'string' && p.name ? p.name : null;
  if (name) saveScheme(name, next);
  return {
    applied: given,
    saved_as: name,
    undo: 'The previous colours are saved as the scheme "Before AI Theme" in Preferences › Colors.',
  };
}
