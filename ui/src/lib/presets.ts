// Named copies of the whole preferences object: load, save, delete, and the
// "preset-change" announcement every window applies.
import { get } from 'svelte/store';
import type { Preferences, PreservationLogic } from './types';
import { defaultAlgorithms } from './algorithms';
import { builtInColors } from './schemeData';
import { broadcast } from './broadcast';
import { persistentStore } from './storage';
import { applyColors } from './colors';
import {
  currentPreferences,
  defaultPreferences,
  normalizePreferences,
  preferencesStore,
  reloadPreferences,
} from './preferences';
import { defaultTags } from './defaultLists';

console.log('Loading module: presets.ts');

export interface Preset {
  name: string;
  pref: Preferences;
}

const r = (column: string, operator: string, variable = ''): PreservationLogic => ({ column, operator, variable });

const dunmereOrder: PreservationLogic[] = [
  r('Pathname', 'Contains', 'Dunmere RECORDINGS'),
  r('Pathname', 'Contains', 'LIBRARIES'),
  r('Pathname', 'DoesNotContain', 'SHOWS/Quillon'),
  r('Description', 'IsNotEmpty'),
  r('Pathname', 'DoesNotContain', 'Audio Files'),
  r('Pathname', 'Contains', 'RECORD'),
  r('Pathname', 'Contains', 'CREATED SFX'),
  r('Pathname', 'Contains', 'CREATED FX'),
  r('Pathname', 'Contains', 'LIBRARY'),
  r('Pathname', 'Contains', '/LIBRARY'),
  r('Pathname', 'Contains', 'LIBRARY/'),
  r('Pathname', 'Contains', 'SIGNATURE'),
  r('Pathname', 'Contains', 'PULLS'),
  r('Pathname', 'DoesNotContain', 'EDIT'),
  r('Pathname', 'DoesNotContain', 'MIX'),
  r('Pathname', 'DoesNotContain', 'SESSION'),
  r('Duration', 'Largest'),
  r('Channels', 'Largest'),
  r('Channels', 'Interleaved'),
  r('SampleRate', 'Largest'),
  r('BitDepth', 'Largest'),
  r('AudioFileType', 'Is', 'FLAC'),
  r('BWDate', 'Smallest'),
  r('ChannelLayout', 'Contains', 'M/S'),
  r('ixmlTrackLayout', 'Contains', 'M (1),S (2)'),
  r('Pathname', 'Contains', '/MS'),
  r('ScannedDate', 'Smallest'),
];

export function dunmerePreferences(): Preferences {
  const on = new Set(['filename', 'audiosuite', 'filetags']);
  return {
    ...defaultPreferences(),
    ignore_filetype: true,
    colors: builtInColors('Terminal'),
    match_criteria: ['Filename'],
    autoselects: ['.new.', '.wav.', '.mp3.', '.aif.'],
    algorithms: defaultAlgorithms.map((c) => ({ ...c, enabled: c.enabled || on.has(c.id) })),
    tags: [
      ...defaultTags,
      '-Reverse_', '-RING_', '.M.', '.1.', '.3.', '.4.', '.5.', '.6.', '.7.', '.8.', '.9.', '.0.',
    ],
    preservation_order: dunmereOrder.map((x) => ({ ...x })),
  };
}

export const builtInPresets = (): Preset[] => [
  { name: 'Default', pref: defaultPreferences() },
  { name: 'Dunmere', pref: dunmerePreferences() },
];

export const presetsStore = persistentStore<Preset[]>('presets', builtInPresets());

/** "Default" first with this version's defaults, then every other stored entry. */
export function withCurrentDefault(list: unknown): Preset[] {
  const stored = Array.isArray(list) ? (list as Preset[]) : [];
  return [{ name: 'Default', pref: defaultPreferences() }, ...stored.filter((p) => p && p.name !== 'Default')];
}

presetsStore.set(withCurrentDefault(get(presetsStore)));

async function preferencesFrom(preset: Preset): Promise<Preferences> {
  const pref = normalizePreferences({ ...(preset.pref as Record<string, unknown>) });
  preferencesStore.set({ ...defaultPreferences(), ...pref } as Preferences);
  await reloadPreferences();
  return currentPreferences();
}

export async function applyPreset(preset: Partial<Preset> | null | undefined): Promise<void> {
  if (!preset || !preset.pref) {
    console.warn('Invalid preset provided.');
    return;
  }
  await preferencesFrom(preset as Preset);
  applyColors(preset.pref.colors);
  console.log('Applied preset:', preset.name);
}

async function announce(name: string, pref: Preferences): Promise<void> {
  try {
    await broadcast('preset-change', { preset: { name, pref } });
  } catch (e) {
    console.error('Error emitting preset-change event:', e);
  }
}

export async function loadPreset(name: string): Promise<void> {
  if (!name) {
    console.warn('No preset name provided.');
    return;
  }
  console.log('Loading preset:', name);
  const preset = get(presetsStore).find((p) => p.name === name);
  if (!preset) {
    console.warn(`Preset not found: ${name}`);
    return;
  }
  const pref = await preferencesFrom(preset);
  await announce(name, pref);
}

export async function savePreset(name: string): Promise<string | undefined> {
  const trimmed = String(name ?? '').trim();
  if (!trimmed) return undefined;
  if (trimmed === 'Default') {
    console.log('Cannot update or save the Default preset.');
    return undefined;
  }
  const pref = currentPreferences();
  const list = [...get(presetsStore)];
  const at = list.findIndex((p) => p.name === trimmed);
  if (at >= 0) {
    list[at] = { ...list[at], pref };
    console.log('Preset updated:', trimmed);
  } else {
    list.push({ name: trimmed, pref });
    console.log('Preset saved:', trimmed);
  }
  presetsStore.set(list);
  await announce(trimmed, pref);
  return trimmed;
}

export function deletePreset(name: string): void {
  if (!name || name === 'Default') {
    console.log('Cannot delete the Default preset.');
    return;
  }
  presetsStore.update((list) => list.filter((p) => p.name !== name));
  console.log('Preset deleted:', name);
}
