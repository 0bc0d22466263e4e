import { describe, it, expect, beforeEach } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import { deletePreset, loadPreset, presetsStore, savePreset, withCurrentDefault, builtInPresets, applyPreset } from './presets';
import { defaultPreferences, preferencesStore } from './preferences';
import { builtInColors } from './schemeData';

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  preferencesStore.set(defaultPreferences());
  presetsStore.set(builtInPresets());
});

describe('presets', () => {
  it('keeps Default first with the current defaults', () => {
    const old = { ...defaultPreferences(), batch_size: 5 };
    const list = withCurrentDefault([{ name: 'Mine', pref: old }, { name: 'Default', pref: old }]);
    expect(list.map((p) => p.name)).toEqual(['Default', 'Mine']);
    expect(list[0].pref.batch_size).toBe(1000);
  });

  it('Dunmere carries its own settings', () => {
    const d = builtInPresets()[1].pref;
    expect(d.preservation_order).toHaveLength(27);
    expect(d.tags).toHaveLength(54);
    expect(d.algorithms.filter((c) => c.enabled).map((c) => c.id)).toEqual(['basic', 'filename', 'audiosuite', 'filetags']);
  });

  it('saving under Default changes nothing; other letter case is a new preset', async () => {
    expect(await savePreset('Default')).toBeUndefined();
    expect(await savePreset('default')).toBe('default');
    expect(get(presetsStore).map((p) => p.name)).toEqual(['Default', 'Dunmere', 'default']);
  });

  it('deleting removes every preset of that name but never Default', () => {
    presetsStore.update((l) => [...l, { name: 'x', pref: defaultPreferences() }, { name: 'x', pref: defaultPreferences() }]);
    deletePreset('Default');
    deletePreset('x');
    expect(get(presetsStore).map((p) => p.name)).toEqual(['Default', 'Dunmere']);
  });

  it('loading announces the upgraded preferences', async () => {
    const old: Record<string, unknown> = { ...defaultPreferences(), algorithms: defaultPreferences().algorithms.map((c) => ({ ...c, enabled: c.id === 'dbcompare' })) };
    delete old.search_type;
    presetsStore.update((l) => [...l, { name: 'Old', pref: old as never }]);
    await loadPreset('Old');
    const ev = fake.emitted.find((e) => e.event === 'preset-change')!;
    const payload = ev.payload as { preset: { name: string; pref: { search_type: string } } };
    expect(payload.preset.name).toBe('Old');
    expect(payload.preset.pref.search_type).toBe('compare');
    expect(get(preferencesStore).search_type).toBe('compare');
  });

  it('applying Dunmere switches to the Terminal colours', async () => {
    await applyPreset(builtInPresets()[1]);
    expect(get(preferencesStore).colors).toEqual(builtInColors('Terminal'));
    expect(document.documentElement.style.getPropertyValue('--primary-bg')).toBe('#000000');
  });
});
