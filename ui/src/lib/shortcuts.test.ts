import { describe, it, expect, beforeEach } from 'vitest';
import { installFakeBridge } from './test-support/fakeBridge';
import { defaultHotkeys, hotkeyFor, hotkeysStore, mergedHotkeys } from './shortcuts';

beforeEach(() => {
  installFakeBridge();
  hotkeysStore.set(defaultHotkeys.map((e) => ({ ...e })));
});

const value = (list: Record<string, string>[], name: string) => list.find((e) => Object.keys(e)[0] === name)?.[name];

describe('shortcut table', () => {
  it('renumbers a list from before Deep Clean', () => {
    const old = defaultHotkeys
      .filter((e) => !('searchDeepClean' in e))
      .map((e) => {
        const n = Object.keys(e)[0];
        const remap: Record<string, string> = { searchDatabaseCompare: 'CmdOrCtrl+3', searchCleanup: 'CmdOrCtrl+4', searchMetadata: 'CmdOrCtrl+5' };
        return { [n]: remap[n] ?? e[n] };
      });
    const { list, changed } = mergedHotkeys(old);
    expect(changed).toBe(true);
    expect(['searchCleanup', 'searchDeepClean', 'searchMetadata', 'searchDatabaseCompare'].map((n) => value(list, n))).toEqual([
      'CmdOrCtrl+3', 'CmdOrCtrl+4', 'CmdOrCtrl+5', 'CmdOrCtrl+6',
    ]);
  });

  it('drops retired entries, adds missing ones and clears the old waveform key', () => {
    const stored = [{ retired: 'X' }, { toggleWaveform: 'CmdOrCtrl+Shift+W' }, {}, 'junk'];
    const { list } = mergedHotkeys(stored);
    expect(value(list, 'retired')).toBeUndefined();
    expect(value(list, 'toggleWaveform')).toBe('');
    expect(value(list, 'helpMenu')).toBe('F1');
    expect(list).toHaveLength(defaultHotkeys.length);
    expect(mergedHotkeys(list).changed).toBe(false);
    expect(mergedHotkeys([]).list).toHaveLength(31);
  });

  it('looks names up with fallbacks', () => {
    hotkeysStore.set([{ openSearch: 'F5' }]);
    expect(hotkeyFor('openSearch')).toBe('F5');
    expect(hotkeyFor('closeDatabase')).toBe('CmdOrCtrl+W');
    expect(hotkeyFor('saveResults')).toBe('');
  });
});
