// A catalogue that has gone away, and one that can be read but not changed:
// what the source line, Open Recent, the message boxes and the Process window
// say about them.
import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import { databaseStore, openChosenCatalogue, openSource, recentDatabases, validateRecent } from './database';
import { sourceButton } from './mainWindow';
import { buildMenuBar, type MenuState } from './menu';
import { defaultPreferences, preferencesStore } from './preferences';
import { buildRemoveRequest } from './processRequest';
import { blockingNote, errorMessage } from './processWindow';
import type { ResultRecord } from './types';

const GONE = 'sqlite:///Volumes/SFX/Databases/Field Recordings.sqlite';
const HERE = 'sqlite:///home/me/Databases/Foley.sqlite';
// What the back end answers for a file that is not there (SQLite's code 14).
const CANT_OPEN = 'error returned from database: (code: 14) unable to open database file';

let fake: ReturnType<typeof installFakeBridge>;
let present: Set<string>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  preferencesStore.set(defaultPreferences());
  databaseStore.set(null);
  recentDatabases.set([]);
  present = new Set([HERE]);
  fake.on('validate_recent_db_paths', (a) => (a?.paths as string[]).filter((p) => present.has(p)));
  fake.on('open_db', (a) => {
    if (!present.has(String(a?.url))) throw CANT_OPEN;
    return String(a?.url).split('/').pop()!.replace(/\.sqlite$/, '');
  });
  fake.on('get_db_size', () => 120);
  fake.on('get_columns', () => ['Filename']);
  fake.on('check_legacy_data', () => []);
});

const menuState = (recent: MenuState['recent']): MenuState => ({
  searching: false,
  hasResults: false,
  sourceOpen: false,
  mac: false,
  isRemove: true,
  pref: defaultPreferences(),
  recent,
  filters: [],
  currentFilter: 'Relevant',
  showWaveform: true,
  showPlayColumn: false,
  clickSelectsOne: false,
});

function recentLabels(state: MenuState): string[] {
  const file = buildMenuBar(state, {}).find((m) => m.kind === 'submenu' && m.text === 'File');
  const sub = file && 'items' in file ? file.items.find((m) => m.kind === 'submenu' && m.text === 'Open Recent') : undefined;
  return sub && 'items' in sub ? sub.items.map((m) => ('text' in m ? m.text : '')) : [];
}

describe('a catalogue that has gone away', () => {
  it('at start-up a recent entry whose file is missing stays on Open Recent, shown as missing', async () => {
    recentDatabases.set([
      { name: 'Field Recordings', url: GONE },
      { name: 'Foley', url: HERE },
    ]);
    await validateRecent();
    expect(get(recentDatabases)).toEqual([
      { name: 'Field Recordings', url: GONE, missing: true },
      { name: 'Foley', url: HERE },
    ]);
    expect(recentLabels(menuState(get(recentDatabases)))).toEqual(['Field Recordings (missing)', 'Foley']);
    // The drive is back at the next start: the mark goes.
    present.add(GONE);
    await validateRecent();
    expect(get(recentDatabases)[0]).toEqual({ name: 'Field Recordings', url: GONE });
  });

  it('choosing it names the file and says what to do; the source line keeps the name apart from the error', async () => {
    recentDatabases.set([{ name: 'Field Recordings', url: GONE }]);
    expect(await openChosenCatalogue(GONE)).toBeNull();
    expect(fake.dialogs).toHaveLength(1);
    const d = fake.dialogs[0];
    expect(d.title).toBe('Catalogue Not Found');
    expect(d.message).toContain('“Field Recordings”');
    expect(d.message).toContain('/Volumes/SFX/Databases/Field Recordings.sqlite');
    expect(d.message).toContain('File › Open Database or Folders…');
    expect(get(recentDatabases)).toEqual([{ name: 'Field Recordings', url: GONE, missing: true }]);

    const b = sourceButton(get(databaseStore), []);
    expect(b.label).toBe('Select Database or Folder');
    expect(b.count).toBeNull(); // no "0 records" for a catalogue that did not open
    expect(b.note).toEqual({ text: "Couldn't open Field Recordings.sqlite", tip: CANT_OPEN, kind: 'error' });
  });

  it('a file that is there but does not open gets the error itself and stays unmarked', async () => {
    fake.on('open_db', () => {
      throw 'file is not a database';
    });
    recentDatabases.set([{ name: 'Foley', url: HERE }]);
    await openChosenCatalogue(HERE);
    expect(fake.dialogs[0].title).toBe('Catalogue Not Opened');
    expect(fake.dialogs[0].message).toContain('/home/me/Databases/Foley.sqlite');
    expect(fake.dialogs[0].message).toContain('file is not a database');
    expect(get(recentDatabases)).toEqual([{ name: 'Foley', url: HERE }]);
  });

  it('opening it again once it is back clears the note and the mark', async () => {
    recentDatabases.set([{ name: 'Field Recordings', url: GONE, missing: true }]);
    present.add(GONE);
    expect(await openChosenCatalogue(GONE)).not.toBeNull();
    expect(fake.dialogs).toHaveLength(0);
    const b = sourceButton(get(databaseStore), []);
    expect(b).toMatchObject({ label: 'Field Recordings', count: 120, note: null });
    expect(get(recentDatabases)).toEqual([{ name: 'Field Recordings', url: GONE }]);
  });
});

describe('a catalogue that cannot be written', () => {
  const row = (id: number, marks: string[] = []): ResultRecord =>
    ({ id, path: '/sfx', filename: `${id}.wav`, algorithm: ['Basic', ...marks] }) as unknown as ResultRecord;
  const source = { kind: 'database' as const, url: HERE };
  const request = (readOnly: 'file' | 'folder' | null, safety: boolean, rows: ResultRecord[]) =>
    buildRemoveRequest({
      rows,
      preferences: { ...defaultPreferences(), safety_db: safety },
      trim: { trimDb: -60, trimPad: 0.5, trimGaps: false },
      resultSource: source,
      openSource: source,
      readOnly,
    });

  it('the source line says so at open', async () => {
    const cases: [{ file_writable: boolean; folder_writable: boolean } | null, string | null][] = [
      [{ file_writable: true, folder_writable: true }, null],
      [{ file_writable: false, folder_writable: true }, 'file'],
      [{ file_writable: true, folder_writable: false }, 'folder'],
      [null, null],
    ];
    for (const [access, want] of cases) {
      fake.on('get_db_access', () => access);
      await openSource(HERE);
      expect(get(databaseStore)?.readOnly ?? null).toBe(want);
      const note = sourceButton(get(databaseStore), []).note;
      expect(note?.text ?? null).toBe(want ? 'Read-only' : null);
    }
  });

  it('a read-only file is always processed into a copy, even with "Change this database" stored or only conversions', () => {
    expect(request('file', false, [row(1), row(2, ['Keep'])]).clone).toBe(true);
    expect(request('file', false, [row(3, ['Keep', 'TrimSilence'])]).clone).toBe(true);
    expect(request(null, false, [row(1), row(2, ['Keep'])]).clone).toBe(false);
    expect(request(null, false, [row(3, ['Keep', 'TrimSilence'])]).clone).toBe(false);
  });

  it('a folder that cannot be written blocks processing with what to do', () => {
    const counts = { remove: 1, dualMono: 0, trims: 0, downsamples: 0 };
    expect(blockingNote(counts, false, false, 'Keep', 'folder')).toContain('Copy the catalogue into a folder you can write');
    expect(blockingNote(counts, false, true, 'Trash', 'folder')).toBeNull(); // folder-search results touch no catalogue
    expect(blockingNote(counts, false, false, 'Keep', 'file')).toBeNull();
  });

  it('elevated access is advised only where nothing else would do', () => {
    const readonly = 'PERMISSION_ERROR: Failed to remove records: (code: 8) attempt to write a readonly database';
    const elevated = 'Please run the app with elevated access';
    const cases: [string, 'file' | 'folder' | null, boolean, string][] = [
      [readonly, 'file', false, 'Choose “Save to a copy” in the Process window'],
      [readonly, null, false, 'Choose “Save to a copy” in the Process window'],
      [readonly, 'folder', true, 'Copy the catalogue into a folder you can write'],
      ['PERMISSION_ERROR: Failed to delete files: /sfx/a.wav', null, false, elevated],
      ['PERMISSION_ERROR: Failed to create database clone: Cannot write to target directory /x', null, true, elevated],
    ];
    for (const [error, readOnly, cloned, advice] of cases) {
      const text = errorMessage(error, readOnly, cloned);
      expect(text.startsWith(`${error}\n\n`)).toBe(true);
      expect(text).toContain(advice);
      if (advice !== elevated) expect(text).not.toContain(elevated);
    }
    expect(errorMessage('disk full')).toBe('Error: disk full');
  });
});
