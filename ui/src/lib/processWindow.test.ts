import { describe, expect, it } from 'vitest';
import {
  blockingNote,
  confirmationRequest,
  disposalSummary,
  downsampleSummary,
  dualMonoSummary,
  errorMessage,
  goLabel,
  needsArchive,
  safetyCopyUrl,
  summaryParts,
  trimSummary,
  windowTitle,
  type ProcessCounts,
  type RemoveAnswer,
} from './processWindow';

const counts = (remove = 0, dualMono = 0, trims = 0, downsamples = 0): ProcessCounts => ({ remove, dualMono, trims, downsamples });
const prefs = (over: Record<string, unknown> = {}) =>
  ({
    safety_db: true,
    safety_db_tag: 'thinned',
    erase_files: 'Keep',
    dual_mono_originals: 'Trash',
    trim_originals: 'Trash',
    downsample_originals: 'Trash',
    archive_folder: 'Archive Folder',
    ...over,
  }) as Parameters<typeof confirmationRequest>[1];
const answer = (over: Partial<RemoveAnswer> = {}): RemoveAnswer => ({
  db: '',
  converted: [],
  failed: [],
  trimmed: [],
  untrimmed: 0,
  downsampled: [],
  ...over,
});

describe('the Process window words', () => {
  it('titles by what is to be done', () => {
    const cases: [ProcessCounts, string][] = [
      [counts(2, 1), 'Process Records'],
      [counts(0, 0, 3), 'Trim Silence'],
      [counts(0, 0, 0, 1), 'Downsample Files'],
      [counts(0, 2), 'Convert Dual Mono Files'],
      [counts(0, 1, 1), 'Process Files'],
      [counts(), 'Process Records'],
    ];
    for (const [c, title] of cases) expect(windowTitle(c)).toBe(title);
  });

  it('summary parts and the go button sentence', () => {
    expect(summaryParts(counts(1, 2, 1, 3), false)).toEqual([
      '1 record to remove',
      '2 dual mono files to convert to mono',
      '1 file to trim',
      '3 files to downsample',
    ]);
    expect(summaryParts(counts(2), true)).toEqual(['2 files to remove']);
    const cases: [ProcessCounts, boolean, string, string][] = [
      [counts(3, 0, 1), false, 'Keep', 'Remove 3 records and trim 1 file'],
      [counts(1), true, 'Trash', 'Trash 1 file'],
      [counts(2), true, 'Archive', 'Archive 2 files'],
      [counts(2), true, 'Keep', 'Remove 2 files'],
      [counts(0, 1, 0, 2), false, 'Keep', 'Convert 1 file to mono and downsample 2 files'],
      [counts(), false, 'Keep', 'Process'],
    ];
    for (const [c, filesOnly, erase, label] of cases) expect(goLabel(c, filesOnly, erase)).toBe(label);
  });

  it('blocking notes', () => {
    expect(blockingNote(counts(), false, false, 'Keep')).toBe('Nothing is marked for processing.');
    expect(blockingNote(counts(), true, false, 'Keep')).toBe('Nothing selected is marked for processing.');
    expect(blockingNote(counts(2), false, true, 'Keep')).toBe('Choose what to do with the files.');
    expect(blockingNote(counts(2), false, false, 'Keep')).toBeNull();
    expect(blockingNote(counts(0, 0, 1), false, true, 'Keep')).toBeNull();
  });

  it('archive is needed only by a disposal the run uses', () => {
    expect(needsArchive(counts(0, 1), prefs({ erase_files: 'Archive' }))).toBe(false);
    expect(needsArchive(counts(1), prefs({ erase_files: 'Archive' }))).toBe(true);
    expect(needsArchive(counts(0, 0, 1), prefs({ trim_originals: 'Archive' }))).toBe(true);
  });
});

describe('the confirmation', () => {
  it('counts every deleted file and names the permanent removal without a copy', () => {
    const req = confirmationRequest(counts(3, 2), prefs({ erase_files: 'Delete', dual_mono_originals: 'Delete' }), false, false);
    expect(req.permanent?.map((p) => p[0])).toEqual(['5 files will be permanently deleted.', '3 records will be permanently removed from this database.']);
    expect(req.permanentOkLabel).toBe('Delete Permanently');
    expect(req.details).toEqual([
      'Remove 3 record(s); their audio files are deleted permanently.',
      'Convert 2 dual mono file(s) to mono; the originals are deleted permanently.',
    ]);
  });

  it('conversions only on the database itself say so', () => {
    const req = confirmationRequest(counts(0, 0, 1), prefs(), false, false);
    expect(req.details).toEqual(['Trim silence from 1 file(s); the untrimmed originals are moved to the Trash.', 'This database is changed directly.']);
    expect(req.permanent).toEqual([]);
    expect(req.title).toBe('Process Records');
    expect(req.okLabel).toBe('Process');
  });

  it('a copy is mentioned and no removal warning given', () => {
    const req = confirmationRequest(counts(2), prefs({ erase_files: 'Archive' }), false, true);
    expect(req.details).toEqual(['Remove 2 record(s); their audio files are moved to the archive folder.', 'The changes are saved to a copy of the database.']);
    expect(req.permanent).toEqual([]);
    expect(confirmationRequest(counts(1), prefs({ erase_files: 'Trash' }), true, false).details).toEqual(['1 file(s): moved to the Trash']);
  });
});

describe('the summaries', () => {
  it('dual mono lists ten failures and the rest', () => {
    const failed = Array.from({ length: 12 }, (_, i) => `/f${i}.wav: bad`);
    const text = dualMonoSummary(answer({ converted: [1, 2], failed }), false);
    expect(text.startsWith('2 Dual Mono file(s) converted to Mono.\n\nRecords marked as dirty in Soundminer.')).toBe(true);
    expect(text.endsWith(`12 file(s) could not be converted:\n${failed.slice(0, 10).join('\n')}\n...and 2 more`)).toBe(true);
    expect(dualMonoSummary(answer({ converted: [1] }), true)).toBe('1 Dual Mono file(s) converted to Mono.');
  });

  it('trim and downsample list failures only when fewer were done than asked', () => {
    const a = answer({ trimmed: [{ id: 1, seconds: 2 }], untrimmed: 1, failed: ['/x.wav: bad'] });
    expect(trimSummary(a, 2, true)).toBe('1 file(s) trimmed. 1 had nothing to trim when checked sample by sample, and were left as they were.');
    expect(trimSummary(a, 3, true).endsWith("\n\nSome files couldn't be processed:\n/x.wav: bad")).toBe(true);
    expect(downsampleSummary(answer({ downsampled: [{ id: 1, rate: 48000 }] }), 1, false)).toBe(
      '1 file(s) downsampled.\n\nTheir sample rates are updated in the database, and Soundminer redraws their waveforms.',
    );
  });

  it('files that stayed, and errors', () => {
    expect(disposalSummary([])).toBeNull();
    const t = disposalSummary(['PERMISSION_ERROR: /a.wav: couldn\'t be deleted (Permission denied (os error 13))'])!;
    expect(t.startsWith('1 file(s) of removed records stayed where they were:\nPERMISSION_ERROR: /a.wav')).toBe(true);
    expect(t).toContain('elevated access');
    expect(errorMessage('Failed to remove records: x')).toBe('Error: Failed to remove records: x');
    expect(errorMessage('PERMISSION_ERROR: y')).toContain('requires administrator privileges');
  });
});

describe('the safety copy followed after a failure', () => {
  it('names the copy as the back end does', () => {
    const cases: [string, string][] = [
      ['sqlite:///Users/me/Databases/Library.sqlite', 'sqlite:///Users/me/Databases/Library_thinned.sqlite'],
      ['sqlite:///Lib.sqlite/Sounds.sqlite.sqlite', 'sqlite:///Lib.sqlite/Sounds.sqlite_thinned.sqlite'],
      ['sqlite:///data/Library.db', 'sqlite:///data/Library_thinned.db'],
      ['sqlite:///data/Library', 'sqlite:///data/Library_thinned'],
    ];
    for (const [url, copy] of cases) expect(safetyCopyUrl(url, 'thinned')).toBe(copy);
  });
});
