// What a sound designer meets when reviewing results: the column pickers, the
// path of copies that look the same, "Name contains" with nothing in it, and
// the words the page uses on Linux. Expected values are written out by hand.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { get } from 'svelte/store';
import { choiceFor, columnChoices, pathCut, sharedPathEnds } from './tableLayout';
import { canStartSearch, nameTagsMissing, nameTagsOf, searchHint, searchSummary } from './algorithms';
import { commandKeyName } from './keyNames';
import { ruleColumns } from './preferencesPages';
import type { CheckEntry, Preferences } from './types';

// The record table of the demo catalogue, as the program lists it (upper-case
// letters before lower-case ones), with an unnamed column added.
const catalogueColumns = [
  'AudioFileType', 'BWDate', 'BWDescription', 'ChannelLayout', 'Library', 'ScannedDate', 'VendorCategory',
  'channels', 'description', 'duration', 'filename', 'filepath', 'recid', '',
];

describe('the column picker', () => {
  it('lists the columns without regard to letter case and without a nameless entry', () => {
    expect(columnChoices(catalogueColumns)).toEqual([
      'AudioFileType', 'BWDate', 'BWDescription', 'ChannelLayout', 'channels', 'description', 'duration',
      'filename', 'filepath', 'Library', 'recid', 'ScannedDate', 'VendorCategory',
    ]);
    expect(columnChoices(['  ', 'Rating'])).toEqual(['Rating']);
  });

  it('stands on the catalogue’s own spelling of a column, else the fallback, else the first', () => {
    const list = columnChoices(catalogueColumns);
    expect(choiceFor('Description', list)).toBe('description');
    expect(choiceFor('FilePath', list)).toBe('filepath');
    expect(choiceFor('VendorCategory', list)).toBe('VendorCategory');
    expect(choiceFor('Microphone', list, 'Description')).toBe('description');
    expect(choiceFor('', list, 'Description')).toBe('description');
    expect(choiceFor('Microphone', ['Rating', 'Notes'], 'Description')).toBe('Rating');
    expect(choiceFor('Microphone', [])).toBe('Microphone');
  });

  it('the Keep Order editor offers the same list; a folder search keeps its nine columns', () => {
    expect(ruleColumns(catalogueColumns, false)).toEqual(columnChoices(catalogueColumns));
    expect(ruleColumns(catalogueColumns, true)).toEqual([
      'Pathname', 'Filename', 'FilePath', 'Duration', 'Channels', 'SampleRate', 'BitDepth', 'Description', 'BWDate',
    ]);
  });
});

describe('the metadata find’s column', () => {
  beforeEach(() => {
    vi.resetModules();
    localStorage.clear();
    sessionStorage.clear();
  });
  afterEach(() => {
    localStorage.clear();
    sessionStorage.clear();
  });

  it('starts on Description, and on the column last chosen once there is one', async () => {
    const first = await import('./metadataFind');
    expect(get(first.metadataStore).column).toBe('Description');
    first.chooseFindColumn('Category');
    expect(get(first.metadataStore).column).toBe('Category');

    // A new window: its session is new, the choice is remembered.
    sessionStorage.clear();
    vi.resetModules();
    const next = await import('./metadataFind');
    expect(get(next.metadataStore).column).toBe('Category');
  });

  it('never starts on a nameless column, and a choice of none is ignored', async () => {
    sessionStorage.setItem('metadata', JSON.stringify({ find: 'door', column: '' }));
    const m = await import('./metadataFind');
    expect(get(m.metadataStore)).toMatchObject({ find: 'door', column: 'Description' });
    m.chooseFindColumn('');
    expect(get(m.metadataStore).column).toBe('Description');
    expect(localStorage.getItem(m.LAST_FIND_COLUMN_KEY)).toBeNull();
  });

  it('settles on the open catalogue’s spelling, or on Description when the catalogue lacks the column', async () => {
    const m = await import('./metadataFind');
    m.chooseFindColumn('FilePath');
    m.settleFindColumn(columnChoices(catalogueColumns));
    expect(get(m.metadataStore).column).toBe('filepath');
    m.chooseFindColumn('Microphone');
    m.settleFindColumn(columnChoices(catalogueColumns));
    expect(get(m.metadataStore).column).toBe('description');
    m.settleFindColumn([]);
    expect(get(m.metadataStore).column).toBe('description');
  });
});

describe('copies that look the same', () => {
  const root = '/home/sd/Demo Library/Sound Effects';
  const library = `${root}/Harbor Lane Foley/DOORS`;
  const backup = `${root}/Backup/Harbor Lane Foley/DOORS`;

  it('a group’s paths are cut around the folders that tell them apart', () => {
    const shared = sharedPathEnds([library, backup]);
    expect(shared).toEqual({ prefix: 4, suffix: 2 });
    expect(pathCut(backup, shared)).toEqual({ head: root, key: '/Backup', middle: '/Harbor Lane Foley', tail: '/DOORS' });
    // The copy without the extra folder has nothing of its own: its innermost folder stays whole.
    expect(pathCut(library, shared)).toEqual({ head: `${root}/Harbor Lane Foley`, key: '', middle: '', tail: '/DOORS' });
  });

  it.each([
    // Two copies in sibling folders, trailing separators kept as written: the innermost folder tells them apart.
    [['/V/SFX/Doors/Wood/', '/V/SFX/Doors/Oak/'], ['', ''], ['/Wood/', '/Oak/']],
    // Three copies: only what all three share is cut away; each keeps its innermost folder.
    [['/V/A/x/D', '/V/B/x/D', '/V/A/y/D'], ['/A/x', '/B/x', '/A/y'], ['/D', '/D', '/D']],
    // Another drive, another separator.
    [['C:\\SFX\\Metal', 'D:\\SFX\\Metal'], ['C:', 'D:'], ['\\Metal', '\\Metal']],
  ])('%j', (paths, keys, tails) => {
    const shared = sharedPathEnds(paths);
    expect(paths.map((p) => pathCut(p, shared).key)).toEqual(keys);
    expect(paths.map((p) => pathCut(p, shared).tail)).toEqual(tails);
    for (const p of paths) {
      const c = pathCut(p, shared);
      expect(c.head + c.key + c.middle + c.tail).toBe(p);
    }
  });

  it('equal paths, one path, or no group are cut as before, with the innermost folder whole', () => {
    const same = sharedPathEnds(['/V/SFX/Doors', '/V/SFX/Doors']);
    expect(pathCut('/V/SFX/Doors', same)).toEqual({ head: '/V/SFX', key: '', middle: '', tail: '/Doors' });
    expect(sharedPathEnds(['/V/SFX/Doors'])).toEqual({ prefix: 0, suffix: 0 });
    expect(pathCut('/V/SFX/Doors', null)).toEqual({ head: '/V/SFX', key: '', middle: '', tail: '/Doors' });
  });
});

describe('“Name contains” with an empty field', () => {
  const checks = (on: string[]): CheckEntry[] =>
    ['invalidpath', 'duration', 'longduration', 'filetags'].map((id) => ({ id, name: id, enabled: on.includes(id) }));
  const pref = (on: string[], autoselects: string[]): Partial<Preferences> => ({
    search_type: 'cleanup',
    cleanup_mode: 'basic',
    algorithms: checks(on),
    autoselects,
  });

  it('is not a check: a Cleanup with it alone cannot start', () => {
    expect(canStartSearch('cleanup', checks(['filetags']), 'basic', [])).toBe(false);
    expect(canStartSearch('cleanup', checks(['filetags']), 'basic', ['', '  '])).toBe(false);
    expect(canStartSearch('cleanup', checks(['filetags']), 'basic', ['_OLD'])).toBe(true);
    expect(canStartSearch('cleanup', checks(['filetags', 'invalidpath']), 'basic', [])).toBe(true);
  });

  it('the sheet says the field is empty, as a warning', () => {
    expect(nameTagsMissing(pref(['filetags'], []))).toBe(true);
    expect(nameTagsMissing(pref(['filetags'], ['_DNU']))).toBe(false);
    expect(nameTagsMissing(pref([], []))).toBe(false);
    expect(searchHint(pref(['filetags', 'invalidpath'], []), () => '')).toBe(
      'Warning: “Name contains” is on, but its field is empty, so it checks nothing.\n' +
        'Type the text to look for (separate entries with commas), or turn it off.',
    );
    expect(searchSummary(pref(['filetags'], []), { find: '', column: 'Description' }, () => '')).toBe('Name contains …');
    expect(searchHint(pref(['filetags'], ['_DNU']), () => '')).toBe('Add folders or files you never want touched to Always Safe.');
  });

  it('only entries holding text are looked for', () => {
    expect(nameTagsOf(['_DNU', '', ' ', '_OLD'])).toEqual(['_DNU', '_OLD']);
    expect(nameTagsOf(undefined)).toEqual([]);
  });
});

describe('words on Linux', () => {
  it('Command-click is Ctrl-click off macOS', () => {
    expect(`${commandKeyName(false)}-click`).toBe('Ctrl-click');
    expect(`${commandKeyName(true)}-click`).toBe('⌘-click');
  });
});

describe('the search sent with an empty “Name contains”', () => {
  it('goes without it; with text in the field it goes with it', async () => {
    const { searchArgumentsFor } = await import('./status');
    const { defaultPreferences } = await import('./preferences');
    const base = defaultPreferences() as Preferences;
    base.search_type = 'cleanup';
    base.cleanup_mode = 'basic';
    base.algorithms = base.algorithms.map((c) => (c.id === 'filetags' || c.id === 'invalidpath' ? { ...c, enabled: true } : c));
    expect(searchArgumentsFor({ ...base, autoselects: [] }).enabled).toMatchObject({ filetags: false, invalidpath: true });
    expect(searchArgumentsFor({ ...base, autoselects: ['_OLD'] }).enabled).toMatchObject({ filetags: true, invalidpath: true });
  });
});

describe('names in reading order', () => {
  it('without the locale’s collation: letters without regard to case, numbers by value', async () => {
    const { compareNames } = await import('./tableLayout');
    const original = String.prototype.localeCompare;
    // As in a script engine without collation data: code points only.
    String.prototype.localeCompare = function (this: string, other: string) {
      return this < other ? -1 : this > other ? 1 : 0;
    };
    try {
      expect(['VendorCategory', 'description', 'CatID', 'Category', 'Category_en', 'Track10', 'Track9'].sort(compareNames)).toEqual([
        'Category', 'Category_en', 'CatID', 'description', 'Track9', 'Track10', 'VendorCategory',
      ]);
      expect(columnChoices(['VendorCategory', 'description', 'BWDate', 'BitDepth'])).toEqual(['BitDepth', 'BWDate', 'description', 'VendorCategory']);
    } finally {
      String.prototype.localeCompare = original;
    }
  });
});
