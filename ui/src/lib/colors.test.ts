import { describe, it, expect, beforeEach } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import { cssVariableFor, deriveColors, migrateToNewDefaultColors, parseNormalizedColor, changeColor, resetColors } from './colors';
import {
  colorSchemesStore,
  deleteScheme,
  loadScheme,
  refreshedSchemes,
  saveScheme,
  schemeExists,
  builtInSchemes,
} from './colorSchemes';
import { builtInColors, defaultColors } from './schemeData';
import { defaultPreferences, preferencesStore } from './preferences';

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  preferencesStore.set(defaultPreferences());
  colorSchemesStore.set(builtInSchemes.map((s) => ({ name: s.name, colors: { ...s.colors } })));
});

const rgb = (hex: string) => parseNormalizedColor(hex);
const derive = (name: string) => {
  const c = builtInColors(name);
  return deriveColors({
    topbar: rgb(c.topbarColor), accent: rgb(c.accentColor), warning: rgb(c.warningColor),
    text: rgb(c.textColor), primary: rgb(c.primaryBg),
  });
};

describe('colours', () => {
  it('names CSS variables from keys', () => {
    expect(cssVariableFor('warningHover')).toBe('--warning-hover');
    expect(cssVariableFor('primaryBg')).toBe('--primary-bg');
  });

  it('parses the canvas forms', () => {
    expect(parseNormalizedColor('#1f2933')).toEqual([31, 41, 51]);
    expect(parseNormalizedColor('rgba(10, 20, 30, 0.5)')).toEqual([10, 20, 30]);
  });

  it('derives readable text colours', () => {
    expect(builtInSchemes).toHaveLength(28);
    expect(derive('Light Mode')['--topbar-text']).toBe('var(--text-color)');
    expect(derive('Terminal')['--on-accent']).toBe('var(--primary-bg)');
    const same = deriveColors({ topbar: [200, 0, 0], accent: [200, 0, 0], warning: [0, 0, 0], text: [255, 255, 255], primary: [0, 0, 0] });
    expect(same['--topbar-accent']).toBe('var(--topbar-text)');
  });

  it('migrates an old default palette once, in any letter case', () => {
    const old = Object.fromEntries(Object.entries(builtInColors('Classic (v1)')).map(([k, v]) => [k, v.toUpperCase()]));
    expect(migrateToNewDefaultColors(old)).toEqual(defaultColors());
    expect(migrateToNewDefaultColors(old)).toBeUndefined();
    localStorage.clear();
    expect(migrateToNewDefaultColors({ primaryBg: '#171a1f', secondaryBg: '#292E36', topbarColor: '#101317', textColor: '#fff' })).toEqual(defaultColors());
    localStorage.clear();
    expect(migrateToNewDefaultColors({ primaryBg: '#000000' })).toBeUndefined();
    expect(localStorage.getItem('v2DefaultColorsApplied2')).toBe('1');
  });

  it('changes one colour and announces it', () => {
    changeColor('accentColor', '#123456');
    expect(get(preferencesStore).colors.accentColor).toBe('#123456');
    expect(document.documentElement.style.getPropertyValue('--accent-color')).toBe('#123456');
    expect(fake.emitted.at(-1)).toEqual({ event: 'color-updated', payload: { colorKey: 'accentColor', cssVariable: '--accent-color', newColor: '#123456' } });
    fake.emitted.length = 0;
    resetColors();
    expect(fake.emitted.map((e) => (e.payload as { colorKey: string }).colorKey)).toHaveLength(9);
  });
});

describe('colour schemes', () => {
  it('restores and appends built-ins, keeping the user\'s own in place', () => {
    const stored = [
      { name: 'mine', colors: { primaryBg: '#111111' } },
      { name: 'NORD', colors: { primaryBg: '#ffffff' } },
    ];
    const { list, changed } = refreshedSchemes(stored);
    expect(changed).toBe(true);
    expect(list[0].name).toBe('mine');
    expect(list[1]).toEqual({ name: 'Nord', colors: builtInColors('Nord') });
    expect(list).toHaveLength(1 + 28);
    expect(refreshedSchemes(list).changed).toBe(false);
  });

  it('refuses built-in names and empty names', () => {
    expect(saveScheme('dracula', { a: '#000' })).toBeUndefined();
    expect(saveScheme('   ')).toBeUndefined();
    expect(deleteScheme('light mode')).toBe(false);
    expect(loadScheme('dracula')).toBe(false);
    expect(loadScheme('Dracula')).toBe(true);
    expect(get(preferencesStore).colors).toEqual(builtInColors('Dracula'));
  });

  it('saves, updates in place and deletes the user\'s schemes', () => {
    expect(saveScheme(' Mine ', { primaryBg: '#010101' })).toBe('Mine');
    expect(schemeExists('MINE')).toBe(true);
    expect(saveScheme('mine', { primaryBg: '#020202' })).toBe('mine');
    const list = get(colorSchemesStore);
    expect(list.at(-1)).toEqual({ name: 'Mine', colors: { primaryBg: '#020202' } });
    expect(fake.emitted.filter((e) => e.event === 'color-scheme-saved')).toHaveLength(2);
    expect(deleteScheme('mine')).toBe(true);
    expect(schemeExists('Mine')).toBe(false);
    expect(deleteScheme('mine')).toBe(false);
  });
});

describe('appearance broadcasts', () => {
  it('the main window follows colours and stores them', async () => {
    const stop = await (await import('./colors')).followAppearanceEvents(true);
    fake.fire('color-updated', { colorKey: 'hoverColor', cssVariable: '--hover-color', newColor: '#abcdef' });
    fake.fire('font-size-updated', { fontSize: 14 });
    expect(document.documentElement.style.getPropertyValue('--hover-color')).toBe('#abcdef');
    expect(document.documentElement.style.getPropertyValue('--font-size-sm')).toBe('11px');
    expect(get(preferencesStore).colors.hoverColor).toBe('#abcdef');
    stop();
  });
});
