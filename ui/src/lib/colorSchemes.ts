// Named colour schemes: the built-ins and the user's own, kept in local storage.
import { get } from 'svelte/store';
import type { ColorMap } from './types';
import { builtInSchemes, type ColorScheme } from './schemeData';
import { broadcast } from './broadcast';
import { persistentStore } from './storage';
import { applyColors } from './colors';
import { currentPreferences, preferencesStore } from './preferences';

console.log('Loading module: colorSchemes.ts');

export type { ColorScheme } from './schemeData';
export { builtInSchemes } from './schemeData';

const copyScheme = (s: ColorScheme): ColorScheme => ({ name: s.name, colors: { ...s.colors } });

export const colorSchemesStore = persistentStore<ColorScheme[]>('colorSchemes', builtInSchemes.map(copyScheme));

const builtInByName = new Map(builtInSchemes.map((s) => [s.name.toLowerCase(), s]));

export function isBuiltInScheme(name: string): boolean {
  return builtInByName.has(String(name).toLowerCase());
}

/** Built-ins restored to their own colours and appended when missing. */
export function refreshedSchemes(stored: unknown): { list: ColorScheme[]; changed: boolean } {
  const list: ColorScheme[] = Array.isArray(stored) ? (stored as ColorScheme[]) : [];
  const seen = new Set<string>();
  const out = list.map((entry) => {
    const b = entry && typeof entry.name === 'string' ? builtInByName.get(entry.name.toLowerCase()) : undefined;
    if (!b) return entry;
    seen.add(b.name.toLowerCase());
    return copyScheme(b);
  });
  let appended = false;
  for (const b of builtInSchemes) {
    if (!seen.has(b.name.toLowerCase())) {
      out.push(copyScheme(b));
      appended = true;
    }
  }
  return { list: out, changed: appended || JSON.stringify(out) !== JSON.stringify(list) };
}

export function refreshBuiltInSchemes(): void {
  try {
    const { list, changed } = refreshedSchemes(get(colorSchemesStore));
    if (changed) {
      colorSchemesStore.set(list);
      console.log('Built-in colour schemes refreshed');
    }
  } catch (e) {
    console.error('Error syncing default schemes:', e);
  }
}

refreshBuiltInSchemes();

export function getScheme(name: string): ColorScheme | undefined {
  return get(colorSchemesStore).find((s) => s.name === name);
}

export function schemeExists(name: string): boolean {
  const n = String(name ?? '').toLowerCase();
  return get(colorSchemesStore).some((s) => s.name.toLowerCase() === n);
}

export function saveScheme(name: string, colors?: ColorMap | null): string | undefined {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) {
    console.warn('Color scheme name cannot be empty');
    return undefined;
  }
  if (isBuiltInScheme(trimmed)) {
    console.warn(`Cannot overwrite default color scheme: ${trimmed}`);
    return undefined;
  }
  const source = colors ?? currentPreferences().colors;
  if (!source) {
    console.warn('No colors available to save');
    return undefined;
  }
  const copy = { ...source };
  const list = [...get(colorSchemesStore)];
  const at = list.findIndex((s) => s.name.toLowerCase() === trimmed.toLowerCase());
  if (at >= 0) {
    list[at] = { ...list[at], colors: copy };
    console.log(`Color scheme updated: ${trimmed}`);
  } else {
    list.push({ name: trimmed, colors: copy });
    console.log(`Color scheme saved: ${trimmed}`);
  }
  colorSchemesStore.set(list);
  broadcast('color-scheme-saved', { name: trimmed, colors: copy }).catch((e) =>
    console.error('Error emitting color-scheme-saved event:', e),
  );
  return trimmed;
}

export function loadScheme(name: string): boolean {
  if (!name) {
    console.warn('No color scheme name provided');
    return false;
  }
  try {
    const s = getScheme(name);
    if (!s) {
      console.warn(`Color scheme not found: ${name}`);
      return false;
    }
    const colors = { ...s.colors };
    preferencesStore.update((p) => ({ ...p, colors }));
    applyColors(colors);
    console.log(`Color scheme loaded: ${name}`);
    broadcast('color-scheme-loaded', { name, colors }).catch((e) =>
      console.error('Error emitting color-scheme-loaded event:', e),
    );
    return true;
  } catch (e) {
    console.error(`Error loading color scheme "${name}":`, e);
    return false;
  }
}

export function deleteScheme(name: string): boolean {
  if (!name) {
    console.warn('No color scheme name provided');
    return false;
  }
  if (isBuiltInScheme(name)) {
    console.warn(`Cannot delete default color scheme: ${name}`);
    return false;
  }
  const list = [...get(colorSchemesStore)];
  const at = list.findIndex((s) => s.name.toLowerCase() === name.toLowerCase());
  if (at < 0) {
    console.warn(`Color scheme not found: ${name}`);
    return false;
  }
  list.splice(at, 1);
  colorSchemesStore.set(list);
  console.log(`Color scheme deleted: ${name}`);
  broadcast('color-scheme-deleted', { name }).catch((e) => console.error('Error emitting color-scheme-deleted event:', e));
  return true;
}
