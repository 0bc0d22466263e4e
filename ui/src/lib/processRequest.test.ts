import { describe, it, expect, beforeEach } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import {
  buildRemoveRequest,
  buildReplaceRequest,
  openProcessWindow,
  ProcessingRefused,
  removeRequestFor,
  replaceRequestFor,
  type RemoveRequestInput,
} from './processRequest';
import {
  clearResults,
  installResultSetHooks,
  loadResults,
  loadResultSet,
  saveResultSet,
  selectedItemsStore,
  setFilter,
  type ResultSource,
} from './resultSet';
import { defaultPreferences, preferencesStore } from './preferences';
import { Popup, showPopup } from './windowState';
import type { ResultRecord } from './types';

let n = 0;
const rec = (algorithm: string[], extra: Partial<ResultRecord> = {}): ResultRecord => ({
  id: ++n, path: '/Volumes/Lib', filename: `f${n}.wav`, algorithm, channels: 2, bitdepth: 24, samplerate: 96000,
  duration: '0:01.000', description: '', ...extra,
});

const main: ResultSource = { kind: 'database', url: 'sqlite:///Users/a/Main.sqlite' };
const other: ResultSource = { kind: 'database', url: 'sqlite:///Users/a/Other.sqlite' };
const otherMain: ResultSource = { kind: 'database', url: 'sqlite:///Volumes/B/Main.sqlite' };
const folders: ResultSource = { kind: 'folders', folders: ['/Volumes/SFX', '/Volumes/Foley'] };

let open: ResultSource | null = main;
let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  n = 0;
  open = main;
  preferencesStore.set(defaultPreferences());
  installResultSetHooks({ openSource: () => open });
  clearResults();
  setFilter('All');
  showPopup.set(false);
  Popup.set('search');
});

const prefs: RemoveRequestInput['preferences'] = {
  safety_db: true,
  safety_db_tag: 'thinned',
  erase_files: 'Archive',
  dual_mono_originals: 'Delete',
  trim_originals: 'Archive',
  downsample_originals: 'Keep',
  archive_folder: '/Volumes/Archive',
};
const trim = { trimDb: -70, trimPad: 0.25, trimGaps: true };

describe('the remove_records request', () => {
  it('carries every list and choice of the rows being processed', () => {
    const rows = [
      rec(['Basic']),
      rec(['Keep']),
      rec(['DualMono', 'Keep']),
      rec(['DualMono', 'Keep', 'NoConvert']),
      rec(['TrimSilence', 'Keep'], { trim: [1, 2, 0] }),
      rec(['Downsample', 'Keep'], { downsample: [48000, -90] }),
      rec(['Downsample', 'Keep']),
      rec(['SimilarFilename']),
    ];
    const req = buildRemoveRequest({ rows, preferences: prefs, trim, resultSource: main, openSource: main, mac: true });
    expect(req).toEqual({
      records: [1, 8],
      clone: true,
      cloneTag: 'thinned',
      delete: { Archive: '/Volumes/Archive' },
      dualMonoOriginals: 'Delete',
      trimOriginals: { Archive: '/Volumes/Archive' },
      downsampleOriginals: 'Trash',
      files: ['/Volumes/Lib/f1.wav', '/Volumes/Lib/f8.wav'],
      dualMono: [{ id: 3, path: '/Volumes/Lib/f3.wav' }],
      stripDualMono: true,
      filesOnly: false,
      trims: [{ id: 5, path: '/Volumes/Lib/f5.wav' }],
      downsamples: [{ id: 6, path: '/Volumes/Lib/f6.wav', rate: 48000 }],
      trimDb: -70,
      trimPad: 0.25,
      trimGaps: true,
    });
  });

  it('makes no safety copy when only conversions run, and changes no rows for a folder search', () => {
    const conversions = buildRemoveRequest({ rows: [rec(['TrimSilence', 'Keep'])], preferences: prefs, trim, resultSource: main, openSource: main });
    expect([conversions.clone, conversions.records, conversions.filesOnly]).toEqual([false, [], false]);
    const files = buildRemoveRequest({
      rows: [rec(['Basic'])],
      preferences: { ...prefs, erase_files: 'Trash' },
      trim,
      resultSource: { kind: 'folders', folders: ['/Volumes/Foley', '/Volumes/SFX'] },
      openSource: folders,
    });
    expect([files.filesOnly, files.delete]).toEqual([true, 'Trash']);
  });

  it.each([
    ['another database', main, other, 'These results came from Main, not from the open Other. Open Main again or search again before processing them.'],
    [
      'a database of the same name elsewhere',
      main,
      otherMain,
      'These results came from /Users/a/Main.sqlite, not from the open /Volumes/B/Main.sqlite. Open /Users/a/Main.sqlite again or search again before processing them.',
    ],
    ['a database while folders are open', main, folders, 'These results came from Main, not from the open 2 folders. Open Main again or search again before processing them.'],
    ['other folders', folders, { kind: 'folders', folders: ['/Volumes/SFX'] }, 'These results came from 2 folders, not from the open SFX. Open 2 folders again or search again before processing them.'],
    ['no source at all', null, main, 'These results were saved without their source. Search again before processing them.'],
    ['nothing open', main, null, 'No database loaded. Please open a database before processing.'],
  ] as const)('is refused for results of %s', (_name, resultSource, openSource, message) => {
    const rows = [rec(['Basic']), rec(['DualMono', 'Keep'])];
    const build = () => buildRemoveRequest({ rows, preferences: prefs, trim, resultSource, openSource });
    expect(build).toThrow(ProcessingRefused);
    expect(build).toThrow(message);
    const replace = () =>
      buildReplaceRequest({ rows, metadata: { find: 'a', replace: 'b', column: 'Description', case_sensitive: false, mark_dirty: true }, resultSource, openSource });
    expect(replace).toThrow(message);
  });
});

describe('the replace_metadata request', () => {
  it('lists the checked rows of the open database', () => {
    const rows = [rec(['Replace']), rec(['Replace', 'Keep']), rec(['Replace'])];
    const metadata = { find: 'Dor', replace: 'Door', column: 'Filename', case_sensitive: true, mark_dirty: true };
    expect(buildReplaceRequest({ rows, metadata, resultSource: main, openSource: main })).toEqual({
      data: { ...metadata, ids: [1, 3], clone: false, clone_tag: '' },
    });
    const preferences = { safety_db: true, safety_db_tag: 'thinned' };
    expect(buildReplaceRequest({ rows, metadata, preferences, resultSource: main, openSource: main }).data).toMatchObject({
      clone: true,
      clone_tag: 'thinned',
    });
    expect(() => buildReplaceRequest({ rows, metadata, resultSource: folders, openSource: folders })).toThrow(
      'Metadata can only be replaced in a database. Open the database and find the text again.',
    );
  });
});

describe('starting processing in the window', () => {
  const answer = () => [[rec(['Keep']), rec(['Basic'])], [rec(['Keep']), rec(['Basic'])]];

  it('opens the Process window for the open source\'s results and builds from the shown or selected rows', async () => {
    loadResults(answer(), false);
    expect(await openProcessWindow()).toBe(true);
    expect([get(Popup), get(showPopup)]).toEqual(['remove', true]);
    expect(removeRequestFor(false).records).toEqual([2, 4]);
    selectedItemsStore.set(new Set([3, 4]));
    expect(removeRequestFor(true).records).toEqual([4]);
    expect(replaceRequestFor({ find: 'x', replace: '', column: 'Description', case_sensitive: false, mark_dirty: false }).data.ids).toEqual([2, 4]);
  });

  it('refuses a saved set restored under another database, with a message and no window', async () => {
    loadResults(answer(), false);
    await saveResultSet();
    open = other;
    clearResults();
    expect(await loadResultSet()).toBe(true);
    fake.dialogs.length = 0;
    expect(await openProcessWindow()).toBe(false);
    expect(get(showPopup)).toBe(false);
    expect(fake.dialogs).toEqual([
      expect.objectContaining({
        message: 'These results came from Main, not from the open Other. Open Main again or search again before processing them.',
        title: 'Process Records',
        kind: 'warning',
      }),
    ]);
    expect(() => removeRequestFor(false)).toThrow(ProcessingRefused);
    // Back on the database they came from, they may be processed.
    open = main;
    expect(removeRequestFor(false).records).toEqual([2, 4]);
  });

  it('takes a stored source of the wrong shape for none', async () => {
    fake.settings.set('results', answer());
    fake.settings.set('resultsSource', { kind: 'folders' });
    expect(await loadResultSet()).toBe(true);
    expect(() => removeRequestFor(false)).toThrow('These results were saved without their source. Search again before processing them.');
    expect(await openProcessWindow()).toBe(false);
  });
});
