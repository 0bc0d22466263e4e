import { describe, it, expect, beforeEach } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import { FIRST_OPEN_MESSAGE, listenWindowEvents, startMainWindow, startPhase, stopMainWindow, windowKey } from './startup';
import { defaultPreferences, preferencesStore } from './preferences';
import { hotkeysStore } from './shortcuts';
import { Popup, showPopup } from './windowState';
import { installResultSetHooks, loadResults, type ResultSource } from './resultSet';
import { belowFromSlider, belowLabel, belowSliderPosition, cardTarget, hintParts, minutesShown, parseAutoselects, secondsFromMinutes } from './searchSheet';

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  preferencesStore.set(defaultPreferences());
  fake.on('validate_recent_db_paths', (a) => a?.paths ?? []);
});

describe('start-up', () => {
  it('shows the back-up message before the update question, once per installation', async () => {
    const order: string[] = [];
    fake.answerDialogs((m) => {
      order.push(m);
      return true;
    });
    await startMainWindow({ offerUpdate: async () => void order.push('update') });
    expect(get(startPhase)).toBe('ready');
    expect(order).toEqual([FIRST_OPEN_MESSAGE, 'update']);
    expect(get(preferencesStore).firstOpen).toBe(false);
    expect(get(preferencesStore).fetch_waveforms).toBe(true);
    order.length = 0;
    await startMainWindow({ offerUpdate: async () => void order.push('update') });
    expect(order).toEqual(['update']);
    stopMainWindow();
  });

  it('a failed update check does not stop start-up', async () => {
    await startMainWindow({
      offerUpdate: async () => {
        throw new Error('offline');
      },
    });
    expect(get(startPhase)).toBe('ready');
    stopMainWindow();
  });
});

describe('window-wide events and keys', () => {
  it('font size, colours with and without a key, unreadable preferences and shortcut lists', async () => {
    const stop = await listenWindowEvents();
    const root = document.documentElement.style;
    fake.fire('font-size-updated', { fontSize: 18 });
    expect([root.getPropertyValue('--font-size-xs'), root.getPropertyValue('--font-size-xl')]).toEqual(['14px', '26px']);
    const before = { ...get(preferencesStore).colors };
    fake.fire('color-updated', { cssVariable: '--accent-color', newColor: '#123456' });
    expect(root.getPropertyValue('--accent-color')).toBe('#123456');
    expect(get(preferencesStore).colors).toEqual(before);
    fake.fire('color-updated', { colorKey: 'accentColor', cssVariable: '--accent-color', newColor: '#654321' });
    expect(get(preferencesStore).colors.accentColor).toBe('#654321');

    preferencesStore.update((p) => ({ ...p, similarity_threshold: 91 }));
    localStorage.setItem('preferencesInfo', '{broken');
    fake.fire('preference-change', {});
    expect(get(preferencesStore).similarity_threshold).toBe(91);
    localStorage.setItem('preferencesInfo', JSON.stringify({ ...defaultPreferences(), similarity_threshold: 70 }));
    fake.fire('preference-change', {});
    expect(get(preferencesStore).similarity_threshold).toBe(70);

    const list = get(hotkeysStore);
    localStorage.setItem('hotkeys', 'nope');
    fake.fire('hotkey-change', {});
    expect(get(hotkeysStore)).toEqual(list);
    localStorage.setItem('hotkeys', JSON.stringify([{ checkSelected: 'X' }]));
    fake.fire('hotkey-change', {});
    expect(get(hotkeysStore)).toEqual([{ checkSelected: 'X' }]);
    stop();
  });

  it('"~" opens the Process window even in a text field; Escape closes it', () => {
    const open: ResultSource = { kind: 'database', url: 'sqlite:///a/Main.sqlite' };
    installResultSetHooks({ openSource: () => open });
    loadResults([[{ id: 1, path: '/a', filename: 'x.wav', algorithm: ['Basic'], channels: 2, bitdepth: 24, samplerate: 48000, duration: '0:01.000', description: '' }]], false, open);
    const input = document.createElement('input');
    document.body.append(input);
    const e = new KeyboardEvent('keydown', { key: '~', cancelable: true });
    Object.defineProperty(e, 'target', { value: input });
    windowKey(e);
    expect([get(Popup), get(showPopup)]).toEqual(['remove', true]);
    windowKey(new KeyboardEvent('keydown', { key: 'Escape' }));
    expect(get(showPopup)).toBe(false);
    input.remove();
  });
});

describe('search sheet values', () => {
  it('the Below slider: fully left is digital silence, other positions whole decibels', () => {
    expect([belowFromSlider(-121), belowFromSlider(-60), belowFromSlider(-45.4)]).toEqual([-150, -60, -45]);
    expect([belowSliderPosition(-150), belowSliderPosition(-200), belowSliderPosition(-60), belowSliderPosition(undefined)]).toEqual([-121, -121, -60, -60]);
    expect([belowLabel(-150), belowLabel(-72)]).toEqual(['−∞ (silent)', '-72 dB']);
  });

  it('Longer than in minutes, Name contains as a clean list', () => {
    expect([secondsFromMinutes('1.5'), secondsFromMinutes('-1'), secondsFromMinutes(''), minutesShown(600), minutesShown(100)]).toEqual([90, null, null, 10, 1.67]);
    expect(parseAutoselects(' a , b,, a ,')).toEqual(['a', 'b']);
  });

  it('the hint links Keep Order, else Always Safe; the Duplicates card remembers Similarity', () => {
    expect(hintParts('Your Keep Order picks which copy stays.')).toEqual([
      { text: 'Your ' },
      { text: 'Keep Order', page: 'preservationOrder' },
      { text: ' picks which copy stays.' },
    ]);
    expect(hintParts('Add folders to Always Safe')[1]).toEqual({ text: 'Always Safe', page: 'safeFolders' });
    expect(hintParts('Nothing here')).toEqual([{ text: 'Nothing here' }]);
    expect([cardTarget('duplicates', { duplicates: 'audio' }), cardTarget('cleanup', { duplicates: 'audio' })]).toEqual(['audio', 'cleanup']);
  });
});
