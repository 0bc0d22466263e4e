import { describe, it, expect, beforeEach, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import { lastComponent, removalCount, runSearchFromWindow, sourceButton } from './mainWindow';
import { chooseSource, databaseStore, openSource, type DatabaseSource } from './database';
import { defaultPreferences, preferencesStore } from './preferences';
import { clearResults, filteredItemsStore, loadResults, metadataStore, resultsStore, resultSourceStore, toggleMark } from './metadata';
import { searchWindowOpen, showStatus } from './windowState';
import { fullPath } from './paths';
import { searchFoldersStore } from './searchFolders';
import { flushSearchStatus, listenSearchStatus, searchProgressStore } from './status';
import type { ResultRecord } from './types';

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  preferencesStore.set(defaultPreferences());
  databaseStore.set(null);
  searchFoldersStore.set([]);
  searchWindowOpen.set(false);
  showStatus.set(false);
  clearResults();
  metadataStore.update((m) => ({ ...m, find: '' }));
  fake.on('open_db', (a) => (String(a?.url).startsWith('Folder Search') ? 'File System Search' : String(a?.url).split('/').pop()));
  fake.on('get_db_size', () => 10);
  fake.on('get_columns', () => ['Filename']);
  fake.on('check_legacy_data', () => []);
  fake.on('get_database_folder', () => '/db');
});

const src = (over: Partial<DatabaseSource>): DatabaseSource => ({ url: 'sqlite:///x.sqlite', name: 'x', size: 5, columns: [], isLoading: false, error: null, ...over });

describe('source button', () => {
  it.each([
    ['nothing open', null, [], { label: 'Select Database or Folder', icon: 'database', needsPick: true, count: null }],
    ['opening', src({ url: '', name: 'Select Database', size: 0, isLoading: true }), [], { label: 'Select Database or Folder', needsPick: true, count: 0 }],
    ['a database', src({ name: 'Effects', size: 1234 }), [], { label: 'Effects', icon: 'database', needsPick: false, count: 1234 }],
    ['one folder', src({ name: 'File System Search' }), ['/Volumes/SFX/Rain/'], { label: 'Rain', icon: 'folder', needsPick: false, count: null }],
    ['two folders', src({ name: 'File System Search' }), ['/a', '/b'], { label: '2 folders', icon: 'folders', count: null }],
    ['folder search without folders', src({ name: 'File System Search' }), [], { needsPick: true }],
    ['failed open', src({ url: '', name: null, size: 0, error: 'Unsupported database URL' }), [], { needsPick: true, error: 'Unsupported database URL' }],
  ])('%s', (_n, d, folders, want) => {
    expect(sourceButton(d as DatabaseSource | null, folders as string[])).toMatchObject(want);
  });

  it('takes the last non-empty path component', () => {
    expect(lastComponent('/Volumes/SFX//Rain//')).toBe('Rain');
    expect(lastComponent('C:\\Sounds\\Wind')).toBe('Wind');
  });
});

describe('full paths', () => {
  it('join with "/" on this machine and for Mac paths, with "\\" only for Windows paths', () => {
    expect(fullPath({ path: '/Volumes/SFX/Rain', filename: 'Rain 1.wav' }, false)).toBe('/Volumes/SFX/Rain/Rain 1.wav');
    expect(fullPath({ path: 'C:\\SFX', filename: 'Rain 1.wav' }, false)).toBe('C:\\SFX\\Rain 1.wav');
    expect(fullPath({ path: 'C:\\SFX', filename: 'Rain 1.wav' }, true)).toBe('C:\\SFX/Rain 1.wav');
  });
  it('a file whose name is not UTF-8 goes back in the form that keeps its bytes', () => {
    // "/Caf\xE9/a.wav": readable text, NUL, the bytes in hex.
    const form = '/Caf\uFFFD/a.wav\u00002f436166e92f612e776176';
    expect(fullPath({ path: '/Caf\uFFFD', filename: 'a.wav', filepath: form }, false)).toBe(form);
  });
});

describe('marked count', () => {
  const rec = (id: number, algorithm: string[]): ResultRecord =>
    ({ id, path: '/p', filename: `${id}.wav`, algorithm, channels: 2, bitdepth: 24, samplerate: 48000, duration: '0:01', description: '' }) as ResultRecord;

  it('adds rows to remove and the three conversion kinds; unchecking one dual-mono row lowers it by one', () => {
    const rows = [rec(1, ['Keep']), rec(2, ['Basic']), rec(3, ['DualMono', 'Keep']), rec(4, ['TrimSilence', 'Keep']), rec(5, ['Downsample', 'Keep']), rec(6, ['Basic', 'Keep'])];
    expect(removalCount(rows)).toEqual({ count: 4, tooltip: '1 to remove · 1 dual mono to convert · 1 to trim · 1 to downsample' });
    rows[2].algorithm.push('NoConvert');
    expect(removalCount(rows).count).toBe(3);
    expect(removalCount([rec(1, ['Keep'])])).toEqual({ count: 0, tooltip: 'Nothing checked' });
  });

  it('follows marks made in the loaded result set', () => {
    loadResults([[rec(1, ['Keep']), rec(2, ['Basic'])], [rec(3, ['DualMono', 'Keep'])]], false, null);
    expect(removalCount(get(filteredItemsStore)).count).toBe(2);
    toggleMark(get(filteredItemsStore).find((r) => r.id === 3)!);
    expect(removalCount(get(filteredItemsStore)).count).toBe(1);
  });
});

describe('pressing Search', () => {
  it('without a source opens the sheet and the source picker', async () => {
    fake.on('pick_search_source', () => null);
    await runSearchFromWindow();
    expect(get(searchWindowOpen)).toBe(true);
    expect(fake.calls.some((c) => c.cmd === 'pick_search_source')).toBe(true);
    expect(fake.calls.some((c) => c.cmd === 'search')).toBe(false);
  });

  it('refuses Metadata on a folder search with its message', async () => {
    searchFoldersStore.set(['/a']);
    await openSource('Folder Search');
    preferencesStore.update((p) => ({ ...p, search_type: 'metadata' }));
    await runSearchFromWindow();
    expect(fake.dialogs.at(-1)).toMatchObject({
      message: 'Metadata searches need a Soundminer database. Choose one at the top of the Search window.',
      title: 'Search',
      kind: 'info',
    });
    expect(get(searchWindowOpen)).toBe(true);
  });

  it('opens the sheet instead when the switches cannot run, or the find text is empty', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    preferencesStore.update((p) => ({ ...p, search_type: 'cleanup', cleanup_mode: 'basic' }));
    await runSearchFromWindow();
    expect(get(searchWindowOpen)).toBe(true);
    searchWindowOpen.set(false);
    preferencesStore.update((p) => ({ ...p, search_type: 'metadata' }));
    await runSearchFromWindow();
    expect(get(searchWindowOpen)).toBe(true);
    expect(fake.calls.some((c) => c.cmd === 'search' || c.cmd === 'find_metadata')).toBe(false);
  });

  it('runs a folder search with the stored folders, and does nothing while something runs', async () => {
    searchFoldersStore.set(['/a', '/b']);
    await openSource('Folder Search');
    fake.on('search', () => [[{ id: 1, algorithm: ['Keep'] }, { id: 2, algorithm: ['Basic'] }]]);
    showStatus.set(true);
    await runSearchFromWindow();
    expect(fake.calls.some((c) => c.cmd === 'search')).toBe(false);
    showStatus.set(false);
    await runSearchFromWindow();
    expect(fake.calls.find((c) => c.cmd === 'search')!.args!.folders).toEqual(['/a', '/b']);
    expect(get(resultsStore)).toHaveLength(1);
  });

  it('runs a metadata find on a database with the status view up while it runs', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    preferencesStore.update((p) => ({ ...p, search_type: 'metadata' }));
    metadataStore.update((m) => ({ ...m, find: 'rain' }));
    let during = false;
    fake.on('find_metadata', () => {
      during = get(showStatus);
      return [[{ id: 1, algorithm: ['Replace'], value: 'rain' }]];
    });
    await runSearchFromWindow();
    expect(during).toBe(true);
    expect(get(showStatus)).toBe(false);
    expect(get(resultsStore)).toHaveLength(1);
  });
});

describe('sources and results', () => {
  it('opening another source clears results of the previous one; reopening the same keeps them', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    loadResults([[{ id: 1, algorithm: ['Keep'] }, { id: 2, algorithm: ['Basic'] }]], false);
    expect(get(resultSourceStore)).toEqual({ kind: 'database', url: 'sqlite:///db/Main.sqlite' });
    await openSource('sqlite:///db/Main.sqlite');
    expect(get(resultsStore)).toHaveLength(1);
    await openSource('sqlite:///db/Other.sqlite');
    expect(get(resultsStore)).toHaveLength(0);
  });
});

describe('progress events', () => {
  it('are applied once per frame, the latest of each kind', async () => {
    vi.useFakeTimers();
    try {
      await listenSearchStatus();
      const seen: number[] = [];
      const off = searchProgressStore.subscribe((s) => seen.push(s.searchProgress));
      seen.length = 0;
      for (let i = 1; i <= 500; i++) {
        fake.fire('search-status', { stage: 'Gathering', progress: i / 5, message: `record ${i}` });
        fake.fire('search-sub-status', { stage: 'Gathering', progress: i % 100, message: `file ${i}` });
      }
      expect(seen).toEqual([]);
      vi.advanceTimersByTime(20);
      flushSearchStatus();
      off();
      expect(seen).toEqual([100]);
      expect(get(searchProgressStore)).toMatchObject({ searchMessage: 'record 500', subsearchMessage: 'file 500', subsearchProgress: 0 });
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('paths that are not UTF-8', () => {
  // The chooser's text form: the readable path, a NUL, the bytes in hex.
  const latin1Folder = '/m/Caf\uFFFD\u00002f6d2f436166e9';
  const latin1Db = '/m/Caf\uFFFD.sqlite\u00002f6d2f436166e92e73716c697465';

  it('are told apart by their readable part and handed back whole', async () => {
    fake.on('pick_search_source', () => [latin1Db]);
    expect(await chooseSource()).toEqual({ database: `sqlite://${latin1Db}`, folders: [] });
    fake.on('pick_search_source', () => [latin1Folder, '/m/Other']);
    expect(await chooseSource()).toEqual({ folders: [latin1Folder, '/m/Other'] });
  });

  it('show their readable part and search with the whole text', async () => {
    expect(sourceButton(src({ name: 'File System Search' }), [latin1Folder]).label).toBe('Caf\uFFFD');
    expect(lastComponent(latin1Db)).toBe('Caf\uFFFD.sqlite');
    searchFoldersStore.set([latin1Folder]);
    await openSource('Folder Search');
    fake.on('search', () => []);
    await runSearchFromWindow();
    expect(fake.calls.find((c) => c.cmd === 'search')!.args!.folders).toEqual([latin1Folder]);
  });
});
