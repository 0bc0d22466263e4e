import { describe, it, expect } from 'vitest';
import {
  applySearchType,
  buildEnabled,
  canStartSearch,
  currentSearchEntry,
  defaultAlgorithms,
  reasonPhrases,
  searchHint,
  searchSummary,
  withAudioMode,
  formatSpan,
  defaultReasonContext,
  algorithmDescription,
} from './algorithms';
import type { CheckEntry, Preferences, ResultRecord } from './types';
import { compareSourceLabel } from './searchSource';

const checks = (on: string[] = [], extra: Record<string, Partial<CheckEntry>> = {}): CheckEntry[] =>
  defaultAlgorithms.map((c) => ({ ...c, enabled: on.includes(c.id), ...(extra[c.id] ?? {}) }));

function shaped(type: string, modes: { audio?: string; compare?: string; cleanup?: string; deep?: string }, list = checks()) {
  const e = buildEnabled(list) as unknown as Record<string, unknown>;
  applySearchType(e, list, type, modes.audio, modes.compare, modes.cleanup, modes.deep);
  return e;
}
const onSwitches = (e: Record<string, unknown>) =>
  defaultAlgorithms.map((c) => c.id).filter((id) => e[id] === true);

describe('applySearchType', () => {
  const everything = checks(defaultAlgorithms.map((c) => c.id));
  it.each([
    ['duplicates', {}, checks([]), ['basic']],
    ['duplicates', {}, everything, ['basic', 'filename', 'audiosuite']],
    [undefined, {}, checks([]), ['basic']],
    ['audio', { audio: 'similar' }, everything, ['waveform']],
    ['audio', { audio: 'silent' }, checks([]), []],
    ['compare', {}, everything, ['dbcompare']],
    ['cleanup', { cleanup: 'basic' }, everything, ['filetags', 'invalidpath', 'duration', 'longduration']],
    ['cleanup', { cleanup: 'deep' }, everything, ['dual_mono']],
    ['cleanup', { cleanup: 'deep', deep: 'dead_air' }, everything, ['silent']],
    ['cleanup', { cleanup: 'deep', deep: 'downsample' }, everything, ['downsample']],
    ['cleanup', { cleanup: 'deep', deep: 'trim' }, everything, ['trim']],
    ['metadata', {}, everything, []],
  ] as const)('%s %j', (type, modes, list, expected) => {
    expect(onSwitches(shaped(type as string, modes, list as CheckEntry[]))).toEqual(expected);
  });

  it('sets compare_missing from the compare mode', () => {
    expect(shaped('compare', { compare: 'not_in_other' }).compare_missing).toBe(true);
    expect(shaped('compare', { compare: 'in_other' }).compare_missing).toBe(false);
  });

  it('reads older trim modes and keeps the stored gaps for the current one', () => {
    const withGaps = checks([], { trim: { trim_gaps: true } });
    expect(shaped('cleanup', { cleanup: 'deep', deep: 'trim_gaps' }).trim_gaps).toBe(true);
    expect(shaped('cleanup', { cleanup: 'deep', deep: 'trim_ends' }, withGaps).trim_gaps).toBe(false);
    expect(shaped('cleanup', { cleanup: 'deep', deep: 'trim' }, withGaps).trim_gaps).toBe(true);
    expect(shaped('cleanup', { cleanup: 'deep', deep: 'trim_gaps' }).trim).toBe(true);
  });
});

describe('buildEnabled', () => {
  it('has every field the back end requires', () => {
    const e = buildEnabled(checks());
    expect(Object.keys(e).sort()).toEqual(
      [
        'basic', 'invalidpath', 'filename', 'filetags', 'audiosuite', 'waveform', 'duration', 'min_dur',
        'longduration', 'max_dur', 'dbcompare', 'compare_db', 'compare_folders', 'dual_mono', 'silent',
        'silent_db', 'trim', 'trim_pad', 'trim_gaps', 'compare_missing', 'downsample', 'downsample_level',
      ].sort(),
    );
  });

  it.each([
    [null, 'default'],
    [Number.NaN, 'default'],
    [Number.POSITIVE_INFINITY, 'default'],
    [-1, 'default'],
    ['abc', 'default'],
    [true, 'default'],
    ['  ', 'default'],
    [2.5, 2.5],
  ])('duration values %s fall back to defaults', (v, expected) => {
    const e = buildEnabled(
      checks([], { duration: { min_dur: v as number }, longduration: { max_dur: v as number }, trim: { trim_pad: v as number } }),
    );
    const want = (d: number) => (expected === 'default' ? d : expected);
    expect([e.min_dur, e.max_dur, e.trim_pad]).toEqual([want(0), want(600), want(0.5)]);
  });

  it.each([
    [null, -60, -80],
    [Number.NEGATIVE_INFINITY, -60, -80],
    [3, -60, -80],
    [-150, -150, -150],
  ])('level %s', (v, silent, down) => {
    const e = buildEnabled(checks([], { silent: { silent_db: v as number }, downsample: { downsample_level: v as number } }));
    expect([e.silent_db, e.downsample_level]).toEqual([silent, down]);
  });

  it('sends an invalid compare database as the empty text', () => {
    expect(buildEnabled(checks([], { dbcompare: { db: 'sqlite://null' } })).compare_db).toBe('');
    const e = buildEnabled(checks([], { dbcompare: { db: 'sqlite:///a.sqlite', folders: ['/x'] } }));
    expect([e.compare_db, e.compare_folders]).toEqual(['sqlite:///a.sqlite', ['/x']]);
  });
});

describe('search helpers', () => {
  it.each([
    ['similar', 'Similar', false],
    ['subset', 'Subset', true],
    [undefined, 'Exact', false],
  ])('withAudioMode %s', (mode, type, subset) => {
    const p = withAudioMode({ audio_mode: mode } as Partial<Preferences>);
    expect([p.waveform_search_type, p.subset_search]).toEqual([type, subset]);
  });

  it.each([
    [{ batch_size: -3, save_seconds: 12.7, similarity_threshold: 75 }, [1000, 12, 75]],
    [{ batch_size: 0, save_seconds: 0, similarity_threshold: 0 }, [1000, 0, 0]],
    [{ batch_size: 1e21, save_seconds: Number.MAX_SAFE_INTEGER + 2, similarity_threshold: 100.5 }, [1000, 30, 80]],
    [{ batch_size: null, save_seconds: null, similarity_threshold: null }, [1000, 30, 80]],
    [{ batch_size: '250', save_seconds: '', similarity_threshold: true }, [250, 30, 80]],
    [{ batch_size: 2.5, save_seconds: Number.NaN, similarity_threshold: '90' }, [2, 30, 90]],
  ])('sends whole batch numbers and a percentage, in range: %j', (input, want) => {
    const p = withAudioMode(input as unknown as Partial<Preferences>);
    expect([p.batch_size, p.save_seconds, p.similarity_threshold]).toEqual(want);
    expect(JSON.stringify([p.batch_size, p.save_seconds])).not.toMatch(/[.e]/);
  });

  it('canStartSearch', () => {
    expect(canStartSearch('compare', checks(['dbcompare']))).toBe(false);
    expect(canStartSearch('compare', checks([], { dbcompare: { folders: ['/f'] } }))).toBe(true);
    expect(canStartSearch('metadata', checks(defaultAlgorithms.map((c) => c.id)))).toBe(false);
    expect(canStartSearch('cleanup', checks(['basic']))).toBe(false);
    expect(canStartSearch('cleanup', checks(['silent']))).toBe(true);
    // A Deep Clean runs its mode's check even when no cleanup switch is stored on (a new user's list).
    expect(canStartSearch('cleanup', checks(['basic']), 'deep')).toBe(true);
    expect(canStartSearch('cleanup', checks(['basic']), 'basic')).toBe(false);
    expect(canStartSearch('audio', [])).toBe(true);
  });

  it('currentSearchEntry', () => {
    expect(currentSearchEntry({ search_type: 'cleanup', cleanup_mode: 'deep' }).id).toBe('deepclean');
    expect(currentSearchEntry({}).id).toBe('duplicates');
    expect(currentSearchEntry({ search_type: 'bogus' }).id).toBe('duplicates');
  });

  // Each check's help text whole, as the user reads it beside the check; the
  // waveform and dual-mono texts keep two spaces after their first full stop.
  it.each([
    ['basic', 'Finds duplicates by comparing Match Criteria set in Preferences.'],
    ['filename', 'Endings added to copies are ignored: Door.1, Door.01, Door.M and "Door copy 2" count as Door'],
    ['audiosuite', 'Pro Tools AudioSuite tags (-PiSh_, -RVRS_ …) are ignored, so a rendered file counts as its original. Edit the tags in Preferences'],
    ['duration', 'Files shorter than this are marked for removal.'],
    ['longduration', 'Files longer than this are marked for removal.'],
    ['trim', 'Files with more silence at the head or tail than the padding. Processing trims them to the padding, with a short fade at each cut. WAV, AIFF and FLAC.'],
    ['silent', 'Files whose loudest moment is quieter than this level are marked for removal. At −∞, only files with no signal at all. A single sound surrounded by silence is never marked.'],
    ['waveform', 'Compares audio waveform patterns to find similar sounds.' + '  ' + 'This may take a while.'],
    ['dbcompare', 'Compares against another database or folders.'],
    ['invalidpath', "Records whose audio file can't be found on disk are marked for removal."],
    ['filetags', 'Files whose name contains any of this text are marked for removal. Separate entries with commas.'],
    ['dual_mono', 'Files where all channels contain identical audio will be identified.' + '  ' + 'User can choose to remove extra channels in results panel.'],
    ['nope', 'No description available'],
  ])('help text of %s', (id, text) => {
    expect(algorithmDescription(id)).toBe(text);
  });
});

describe('summary and hint', () => {
  const label = (c: CheckEntry[]) => compareSourceLabel(c);
  const pref = (p: Partial<Preferences>): Partial<Preferences> => ({ match_criteria: ['Filename', 'Duration'], algorithms: checks(), ...p });
  it.each([
    [pref({}), 'Match on Filename + Duration'],
    [pref({ algorithms: checks(['filename', 'audiosuite']) }), 'Match on Filename + Duration · Common Duplicate Suffixes · AudioSuite tags'],
    [pref({ search_type: 'cleanup', cleanup_mode: 'deep', deep_mode: 'dead_air', algorithms: checks([], { silent: { silent_db: -150 } }) }), 'Deep · Dead Air digital silence'],
    [pref({ search_type: 'cleanup', cleanup_mode: 'deep', deep_mode: 'trim', algorithms: checks([], { trim: { trim_gaps: true, trim_pad: 1 } }) }), 'Deep · Trim Gaps · below -60 dB · keep 1 s'],
    [pref({ search_type: 'cleanup', cleanup_mode: 'deep', deep_mode: 'downsample' }), 'Deep · Downsample · threshold -80 dB'],
    [pref({ search_type: 'cleanup', cleanup_mode: 'deep' }), 'Deep · Dual Mono'],
    [pref({ search_type: 'cleanup', algorithms: checks(['invalidpath', 'duration', 'filetags'], { duration: { min_dur: undefined } }) }), 'Missing files · Under 0 s · Name contains …'],
    [pref({ search_type: 'cleanup' }), 'Nothing selected'],
    [pref({ search_type: 'audio', audio_mode: 'similar', similarity_threshold: 90, similar_careful: true }), 'Similar · at least 90% alike · Careful'],
    [pref({ search_type: 'audio', audio_mode: 'subset' }), 'Subset'],
    [pref({ search_type: 'compare', compare_mode: 'not_in_other', algorithms: checks([], { dbcompare: { folders: ['/x/Lib'] } }) }), 'Not in Lib'],
    [pref({ search_type: 'compare' }), 'Nothing chosen to compare against'],
    [pref({ search_type: 'metadata' }), 'Nothing to find yet'],
  ])('summary %#', (p, text) => {
    expect(searchSummary(p, { find: '', column: 'FilePath' }, label)).toBe(text);
  });

  it('metadata summary quotes the find text', () => {
    expect(searchSummary(pref({ search_type: 'metadata' }), { find: 'wind', column: 'Description' }, label)).toBe('“wind” in Description');
  });

  it.each([
    [pref({}), 'Your Keep Order picks which copy stays in each group.\nTurn on Common Duplicate Suffixes to also catch Door.1.wav and Door copy 2.wav.'],
    [pref({ algorithms: checks(['filename', 'audiosuite']) }), 'Your Keep Order picks which copy stays in each group.\nCopies saved under a different name need Deep.'],
    [pref({ search_type: 'audio', audio_mode: 'similar' }), 'Find copies of the same sound after EQ, compression, or format changes.\nFast is about 5 times faster than Careful.'],
    [pref({ search_type: 'audio', audio_mode: 'odd' }), ''],
    [pref({ search_type: 'compare' }), 'Marks records here that are also in the other database, matched on Filename + Duration.\nNothing in the other database is ever changed.'],
    [pref({ search_type: 'cleanup', cleanup_mode: 'deep', deep_mode: 'dead_air', algorithms: checks([], { silent: { silent_db: -50 } }) }), 'Warning: above −60 dB, very quiet room tone and ambiences can be marked.\nCheck the loudest results at the top before processing.'],
    [pref({ search_type: 'cleanup', cleanup_mode: 'deep', deep_mode: 'trim_gaps' }), 'Shortens silence at the head, the tail and between sounds to the padding, with a short fade at each cut.\nRequires audio fingerprints.'],
    [pref({ search_type: 'cleanup', algorithms: checks(['invalidpath']) }), 'Add folders or files you never want touched to Always Safe.\nFiles on disconnected drives are never marked as missing.'],
    [pref({ search_type: 'cleanup' }), 'Add folders or files you never want touched to Always Safe.'],
  ])('hint %#', (p, text) => {
    expect(searchHint(p, label)).toBe(text);
  });
});

describe('reason phrases', () => {
  const rec = (algorithm: string[], extra: Partial<ResultRecord> = {}): ResultRecord => ({
    id: 1, path: '/lib/FX', filename: 'Door-RVRS_01.wav', algorithm, channels: 2, bitdepth: 24, samplerate: 96000,
    duration: '0:01.000', description: '', ...extra,
  });
  const ctx = { ...defaultReasonContext, criteria: ['Filename', 'Duration'], tags: ['-GAIN_', '-RVRS_'], autoselects: ['.new.', 'FX'] };

  it.each([
    [['Basic'], 'K.wav', 'Duplicate of K.wav (same Filename, Duration)'],
    [['Basic'], null, 'Duplicate'],
    [['Tags'], 'K.wav', 'AudioSuite copy of K.wav (-RVRS_)'],
    [['FileTags'], null, 'Name contains “FX”'],
    [['Silent'], null, 'Silent (no signal)'],
    [['SimilarAudio'], 'K.wav', 'Sounds like K.wav (≥80%)'],
    [['Compare'], null, 'Found in the other database'],
    [['Replace'], null, 'Metadata match'],
    [['Keep', 'Offline', 'NoTrim'], null, ''],
  ])('%j', (tags, keeper, text) => {
    expect(reasonPhrases(rec(tags), keeper, false, ctx).join(' · ')).toBe(text);
  });

  it('reads peaks, trims and rates', () => {
    expect(reasonPhrases(rec(['Silent'], { peak_db: -72.34 }), null, false, ctx)).toEqual(['Quieter than -60 dB (peak -72.3 dB)']);
    expect(reasonPhrases(rec(['Silent'], { peak_db: -200 }), null, false, { ...ctx, silentDb: -150 })).toEqual(['Silent (peak -200.0 dB)']);
    expect(reasonPhrases(rec(['TrimSilence'], { trim: [65.4, 0, 2] }), null, false, ctx)).toEqual(['Trim 1 min 5 s from the head · 2.0 s of gaps']);
    expect(reasonPhrases(rec(['TrimSilence'], { trim: [0, 0, 0] }), null, false, ctx)).toEqual(['Trim ']);
    expect(reasonPhrases(rec(['Downsample'], { downsample: [48000, 20.35] }), null, false, ctx)).toEqual(['Sound up to 20.4 kHz · 96k → 48k']);
    expect(reasonPhrases(rec(['Downsample'], { samplerate: 88200, downsample: [44100, 12] }), null, false, ctx)).toEqual(['Nothing above 16 kHz · 88.2k → 44.1k']);
    expect(formatSpan(59.96)).toBe('60.0 s');
  });

  it('says a length limit in the unit the sheet shows it in', () => {
    // The sheet's "Longer than" field is in minutes: 600 s reads 10 there.
    expect(reasonPhrases(rec(['LongDuration']), null, false, ctx)).toEqual(['Longer than 10 min']);
    expect(reasonPhrases(rec(['LongDuration']), null, false, { ...ctx, maxDur: 90 })).toEqual(['Longer than 1.5 min']);
    expect(reasonPhrases(rec(['LongDuration']), null, false, { ...ctx, maxDur: 45 })).toEqual(['Longer than 45 s']);
    expect(searchSummary({ search_type: 'cleanup', algorithms: checks(['longduration']) }, undefined, compareSourceLabel)).toBe('Over 10 min');
  });

  it('skips the group kinds on request', () => {
    expect(reasonPhrases(rec(['Basic', 'Duration', 'Waveforms']), 'K', true, ctx)).toEqual(['Shorter than 0.5 s']);
  });
});
