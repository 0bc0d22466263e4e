import { describe, it, expect, beforeEach, vi } from 'vitest';
import { get } from 'svelte/store';
import { installCatalogueBridge } from './test-support/catalogueBridge';
import { runSearch, searchArguments, checkSavedAudioData } from './status';
import { addRecent, databaseStore, openSource, recentDatabases, closeSource } from './database';
import { preferencesStore } from './preferences';
import { currentFilterStore, filteredItemsStore, findErrorText, leftOutText, resultsStore, resultSourceStore, runFind, setFilter } from './metadata';
import { isRemove, showStatus } from './windowState';
import { openManual, recentLabels } from './menu';
import { defaultAlgorithms } from './algorithms';

let fake: ReturnType<typeof installCatalogueBridge>;
beforeEach(() => {
  fake = installCatalogueBridge();
  fake.on('close_db', () => 'Select Database');
});

const withChecks = (f: (id: string) => Record<string, unknown>) =>
  preferencesStore.update((p) => ({ ...p, algorithms: defaultAlgorithms.map((c) => ({ ...c, ...f(c.id) })) }));

describe('search arguments', () => {
  it('a Duplicates search sends basic even when stored off, and a bad compare db as empty', () => {
    withChecks((id) => (id === 'basic' ? { enabled: false } : id === 'dbcompare' ? { db: 'sqlite://null' } : {}));
    const { enabled } = searchArguments();
    expect(enabled.basic).toBe(true);
    expect(enabled.compare_db).toBe('');
  });

  it('a Similarity search in similar mode', () => {
    preferencesStore.update((p) => ({ ...p, search_type: 'audio', audio_mode: 'similar' }));
    const { enabled, pref } = searchArguments();
    expect(defaultAlgorithms.filter((c) => enabled[c.id]).map((c) => c.id)).toEqual(['waveform']);
    expect([pref.waveform_search_type, pref.subset_search]).toEqual(['Similar', false]);
  });

  it('numbers stored as null or negative reach the back end as defaults', () => {
    withChecks((id) => (id === 'duration' ? { min_dur: null } : id === 'longduration' ? { max_dur: -5 } : {}));
    const { enabled } = searchArguments();
    expect([enabled.min_dur, enabled.max_dur]).toEqual([0, 600]);
  });
});

describe('running a search', () => {
  it('loads results tagged with the database searched', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    fake.on('search', () => [[{ id: 1, algorithm: ['Keep'] }, { id: 2, algorithm: ['Basic'] }]]);
    expect(await runSearch(false)).toBe(true);
    expect(get(resultsStore)).toHaveLength(1);
    expect(get(resultSourceStore)).toEqual({ kind: 'database', url: 'sqlite:///db/Main.sqlite' });
    expect(get(showStatus)).toBe(false);
    const call = fake.calls.find((c) => c.cmd === 'search')!;
    expect(call.args).not.toHaveProperty('folders');
  });

  it('only single Keep records count as no results', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    fake.on('search', () => [[{ id: 1, algorithm: ['Keep'] }]]);
    expect(await runSearch(true)).toBe(false);
    expect(fake.dialogs.at(-1)!.message).toBe('No results found for the current search criteria.');
    expect(get(resultsStore)).toEqual([]);
  });

  it('a cancelled search ends silently', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    fake.on('search', () => {
      throw 'Aborted';
    });
    expect(await runSearch(true)).toBe(false);
    expect(fake.dialogs).toHaveLength(0);
  });

  it('a refused, failed or cancelled search gives back the results being reviewed, with their layout and filter', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    const found = [[{ id: 1, filename: 'a.wav', algorithm: ['Keep'] }, { id: 2, filename: 'b.wav', algorithm: ['Compare'] }]];
    fake.on('search', () => found);
    expect(await runSearch(false)).toBe(true);
    setFilter('All');
    const refusals = [
      "This build of Orvane can't read audio yet, so it can't run a Similarity search. Choose another search in the Search menu; your results are kept.",
      'Aborted',
      'database is locked',
    ];
    for (const refusal of refusals) {
      fake.on('search', () => {
        throw refusal;
      });
      expect(await runSearch(true)).toBe(false);
      expect(get(resultsStore)).toEqual(found);
      expect(get(filteredItemsStore).map((r) => r.id)).toEqual([1, 2]);
      expect([get(isRemove), get(currentFilterStore), get(showStatus)]).toEqual([true, 'All', false]);
    }
    // Only the refusal and the failure speak; the cancel is silent.
    expect(fake.dialogs.map((d) => d.message)).toEqual([refusals[0], refusals[2]]);
  });

  it('a metadata find that fails leaves the removal results in their own layout and says what was tried', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    fake.on('search', () => [[{ id: 1, algorithm: ['Keep'] }, { id: 2, algorithm: ['Compare'] }]]);
    expect(await runSearch(false)).toBe(true);
    const hooks = {
      invoke: async () => {
        throw 'Database query failed: no such column: Nothing';
      },
      preferences: () => ({}),
      ensureDatabaseOpen: async () => null,
      loadResults: () => {
        throw new Error('nothing to load');
      },
      setRemoveMode: (v: boolean) => isRemove.set(v),
      showError: async (m: string) => void messages.push(m),
      setLive: () => {},
    };
    const messages: string[] = [];
    expect(await runFind(hooks)).toBe(false);
    expect(get(isRemove)).toBe(true);
    expect(get(resultsStore)).toHaveLength(1);
    expect(messages).toHaveLength(1);
    expect(messages[0]).toBe("The search couldn't run:\n\nDatabase query failed: no such column: Nothing\n\nTry opening the database again.");
    expect(findErrorText(new Error('database is locked'))).toBe(
      "The search couldn't run:\n\ndatabase is locked\n\nTry opening the database again.",
    );
  });

  it('tells the records of the catalogue a search left out', () => {
    expect(leftOutText({ catalogue: 332, searched: 329, playlists: 3 })).toBe('3 of 332 records weren\'t searched: 3 in protected playlists.');
    expect(leftOutText({ catalogue: 10, searched: 7, playlists: 1 })).toBe(
      '3 of 10 records weren\'t searched: 1 in protected playlists, 2 in Always Safe folders or unreadable.',
    );
    expect(leftOutText({ catalogue: 2, searched: 1, playlists: 0 })).toBe('1 of 2 records wasn\'t searched: 1 in Always Safe folders or unreadable.');
    expect(leftOutText({ catalogue: 5, searched: 5, playlists: 0 })).toBeNull();
    expect(leftOutText(null)).toBeNull();
  });

  it('asks about the keepers on unconnected drives only once the rows are drawn', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    fake.on('search', () => [
      [
        { id: 1, path: '/Volumes/Archive/Doors', algorithm: ['Keep', 'OfflineCopy'] },
        { id: 2, path: '/Volumes/Archive/Doors', algorithm: ['Basic'] },
      ],
    ]);
    fake.answerDialogs(() => 'Keep Them');
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame'] });
    try {
      const searched = runSearch(true);
      await vi.advanceTimersByTimeAsync(0);
      expect(get(resultsStore)).toHaveLength(1);
      expect(fake.dialogs).toHaveLength(0);
      // The next frame draws the rows; the question follows.
      await vi.advanceTimersByTimeAsync(20);
      expect(fake.dialogs.map((d) => d.title)).toEqual(['Offline Duplicates']);
      expect(await searched).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });

  it('a Duplicates search never asks about saved audio data', async () => {
    fake.on('orvan_problem', () => 'The drive is gone');
    expect(await checkSavedAudioData()).toBe(true);
    preferencesStore.update((p) => ({ ...p, search_type: 'cleanup', cleanup_mode: 'deep' }));
    fake.answerDialogs(() => 'Cancel Search');
    expect(await checkSavedAudioData()).toBe(false);
    expect(await checkSavedAudioData('without_saving')).toBe(true);
  });
});

describe('sources', () => {
  it('keeps one recent entry per catalogue, two of one name apart, newest first, at most ten', () => {
    addRecent({ name: 'Lib', url: 'sqlite:///a/Lib.sqlite' });
    addRecent({ name: 'Lib', url: 'sqlite:///b/Lib.sqlite' });
    addRecent({ name: 'Lib', url: 'sqlite:///a/Lib.sqlite' });
    expect(get(recentDatabases)).toEqual([
      { name: 'Lib', url: 'sqlite:///a/Lib.sqlite' },
      { name: 'Lib', url: 'sqlite:///b/Lib.sqlite' },
    ]);
    expect(recentLabels(get(recentDatabases) as { name: string; url: string }[])).toEqual(['Lib — a', 'Lib — b']);
    // Folders of one name are told apart by their whole path; a name of its own stays plain.
    expect(
      recentLabels([
        { name: 'Lib', url: 'sqlite:///x/SFX/Lib.sqlite' },
        { name: 'Lib', url: 'sqlite:///y/SFX/Lib.sqlite' },
        { name: 'Other', url: 'sqlite:///y/SFX/Other.sqlite' },
      ]),
    ).toEqual(['Lib — /x/SFX', 'Lib — /y/SFX', 'Other']);
    for (let i = 0; i < 10; i++) addRecent({ name: `D${i}`, url: `sqlite:///d${i}` });
    expect(get(recentDatabases)).toHaveLength(10);
    expect(get(recentDatabases).at(-1)!.name).toBe('D0');
  });

  it('Help › User Manual says so when no browser could open it', async () => {
    fake.on('plugin:opener|open_url', () => {
      throw 'Operation not supported';
    });
    const told: string[] = [];
    await openManual('https://example.invalid/orvan/documentation.php', async (m) => void told.push(m));
    expect(told).toEqual([
      "The User Manual couldn't be opened: no web browser answered.\n\nOperation not supported\n\nOpen this address in a browser:\nhttps://example.invalid/orvan/documentation.php",
    ]);
  });

  it('a folder search adds nothing to the recent list', async () => {
    fake.on('open_db', () => 'File System Search');
    await openSource('Folder Search');
    expect(get(recentDatabases)).toEqual([]);
    expect(fake.calls.some((c) => c.cmd === 'check_legacy_data')).toBe(false);
    expect(get(databaseStore)).toMatchObject({ name: 'File System Search', size: 0 });
  });

  it('a failed open keeps the error; closing keeps the compare folders', async () => {
    fake.on('open_db', () => {
      throw 'Unsupported database URL';
    });
    expect(await openSource('odd://x')).toBeNull();
    expect(get(databaseStore)).toMatchObject({ url: '', error: 'Unsupported database URL' });
    withChecks((id) => (id === 'dbcompare' ? { db: 'sqlite:///c.sqlite', folders: ['/f'] } : {}));
    expect(await closeSource()).toBe(true);
    const cmp = get(preferencesStore).algorithms.find((c) => c.id === 'dbcompare')!;
    expect([cmp.enabled, cmp.db, cmp.folders]).toEqual([true, null, ['/f']]);
  });
});
