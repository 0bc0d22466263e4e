import { describe, it, expect, beforeEach } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import {
  addSafePaths,
  addTag,
  defaultPreferences,
  defaultPreservationOrder,
  ensureFilenameCriterion,
  insertInterleavedRule,
  loadPreferencesFrom,
  mergedAlgorithms,
  normalizePreferences,
  offerInterleavedRule,
  preferencesStore,
  setFontSize,
  trimRequestSettings,
  updateSafetyCopyFlag,
  validSafetyTag,
  isCoveredBy,
  addRule,
  removeRules,
} from './preferences';
import { defaultAlgorithms } from './algorithms';
import type { CheckEntry, Preferences, PreservationLogic } from './types';

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  preferencesStore.set(defaultPreferences());
});

const checks = (on: string[], extra: Record<string, Partial<CheckEntry>> = {}) =>
  defaultAlgorithms.map((c) => ({ ...c, enabled: on.includes(c.id), ...(extra[c.id] ?? {}) }));
const set = (p: Partial<Preferences>) => preferencesStore.set({ ...defaultPreferences(), ...p });

describe('defaults', () => {
  it('has the documented sizes', () => {
    const d = defaultPreferences();
    expect([d.tags.length, d.columns.length, d.preservation_order.length, d.algorithms.length]).toEqual([42, 89, 16, 13]);
    expect(d.tags.filter((t) => t.toLowerCase() === '-gain_')).toEqual(['-GAIN_', '-Gain_']);
    expect(d.colors.primaryBg).toBe('#0E1013');
  });
});

describe('loading stored preferences', () => {
  it.each([
    ['{}', {}],
    ['', {}],
    ['not json', {}],
    ['[]', {}],
  ])('%j gives the defaults', (text) => {
    expect(loadPreferencesFrom(text)).toEqual(defaultPreferences());
  });

  it('derives the search type of an object from before it existed', () => {
    const p = loadPreferencesFrom(JSON.stringify({ algorithms: checks(['waveform']), waveform_search_type: 'SIMILAR' }));
    expect([p.search_type, p.audio_mode, p.version]).toEqual(['audio', 'similar', 3]);
  });

  it.each([
    [['filetags'], 'cleanup', 'basic', 'dual_mono'],
    [['dual_mono'], 'cleanup', 'deep', 'dual_mono'],
    [['dbcompare'], 'compare', 'basic', 'dual_mono'],
    [['basic', 'waveform'], 'duplicates', 'basic', 'dual_mono'],
    [[], 'duplicates', 'basic', 'dual_mono'],
  ])('checks %j give %s', (on, type, cleanup, deep) => {
    const p = normalizePreferences({ algorithms: checks(on) }) as Partial<Preferences>;
    expect([p.search_type, p.cleanup_mode ?? 'basic', p.deep_mode ?? 'dual_mono']).toEqual([type, cleanup, deep]);
  });

  it('drops stored AudioSuite tags and name texts that are empty or blank', () => {
    const p = loadPreferencesFrom(JSON.stringify({ search_type: 'duplicates', tags: ['', '-RVRS_', '  '], autoselects: [' ', '.new.', ''] }));
    expect([p.tags, p.autoselects]).toEqual([['-RVRS_'], ['.new.']]);
  });

  it('rewrites older trim modes onto the trim check', () => {
    const p = loadPreferencesFrom(JSON.stringify({ search_type: 'cleanup', deep_mode: 'trim_gaps', algorithms: checks([]) }));
    expect(p.deep_mode).toBe('trim');
    expect(p.algorithms.find((c) => c.id === 'trim')?.trim_gaps).toBe(true);
  });

  it('moves retired similarity modes to Deep Clean', () => {
    const p = loadPreferencesFrom(JSON.stringify({ search_type: 'audio', audio_mode: 'silent' }));
    expect([p.search_type, p.cleanup_mode, p.deep_mode, p.audio_mode]).toEqual(['cleanup', 'deep', 'dead_air', 'exact']);
    const q = normalizePreferences({ search_type: 'duplicates', audio_mode: 'trim' });
    expect([q.search_type, q.audio_mode]).toEqual(['duplicates', 'exact']);
  });
});

describe('check list merge', () => {
  it('keeps what the user stored and fills in the rest', () => {
    const stored = [
      { id: 'duration', name: 'Min', enabled: true, min_dur: null },
      { id: 'longduration', enabled: true, max_dur: null },
      { id: 'dbcompare', name: 'Compare', enabled: true, db: 'sqlite:///a.sqlite', folders: ['/f'] },
      { id: 'retired', name: 'Old', enabled: true },
    ] as unknown as CheckEntry[];
    const m = mergedAlgorithms(stored);
    expect(m.map((c) => c.id)).toEqual(defaultAlgorithms.map((c) => c.id));
    const by = (id: string) => m.find((c) => c.id === id)!;
    expect(by('duration')).toEqual({ id: 'duration', name: 'Min', enabled: true, min_dur: null });
    expect(by('longduration').max_dur).toBe(600);
    expect(by('longduration').name).toBeUndefined();
    expect(by('dbcompare').db).toBe('sqlite:///a.sqlite');
    expect(by('dbcompare').folders).toBeUndefined();
    expect(by('silent')).toEqual({ id: 'silent', name: 'Silent Files', enabled: false, silent_db: -60 });
  });
});

describe('once-only fixes', () => {
  it('puts Filename first once', () => {
    set({ match_criteria: ['Duration'] });
    ensureFilenameCriterion();
    expect(get(preferencesStore).match_criteria).toEqual(['Filename', 'Duration']);
    set({ match_criteria: ['Duration'] });
    ensureFilenameCriterion();
    expect(get(preferencesStore).match_criteria).toEqual(['Duration']);
  });

  it('replaces the older split-files rule even after the offer', async () => {
    localStorage.setItem('offered_split_files_rule', '1');
    set({ preservation_order: [{ column: 'SplitFiles', operator: 'Is', variable: 'Yes' }] });
    await offerInterleavedRule(async () => 'No Thanks');
    expect(get(preferencesStore).preservation_order).toEqual([{ column: 'Channels', operator: 'SplitMono', variable: '' }]);
  });

  it('upgrades an untouched default order without asking', async () => {
    const plain = defaultPreservationOrder.filter((r) => r.operator !== 'Interleaved').map((r) => ({ ...r }));
    delete (plain[0] as Partial<PreservationLogic>).variable;
    set({ preservation_order: plain });
    let asked = 0;
    await offerInterleavedRule(async () => (asked++, null));
    expect(asked).toBe(0);
    expect(get(preferencesStore).preservation_order).toEqual([...defaultPreservationOrder]);
    expect(localStorage.getItem('offered_split_files_rule')).toBe('1');
  });

  it('asks once for an edited order', async () => {
    set({ preservation_order: [{ column: 'Channels', operator: 'Largest', variable: '' }, { column: 'X', operator: 'Is', variable: 'y' }] });
    await offerInterleavedRule(async () => 'Add Rule');
    expect(get(preferencesStore).preservation_order.map((r) => r.operator)).toEqual(['Largest', 'Interleaved', 'Is']);
    let asked = 0;
    await offerInterleavedRule(async () => (asked++, 'Add Rule'));
    expect(asked).toBe(0);
  });
});

describe('edits', () => {
  it('insertInterleavedRule places the rule', () => {
    const r = (column: string, operator: string) => ({ column, operator, variable: '' });
    expect(insertInterleavedRule([r('A', 'Is'), r('ScannedDate', 'Smallest')]).map((x) => x.column)).toEqual(['A', 'Channels', 'ScannedDate']);
    expect(insertInterleavedRule([r('A', 'Is')]).map((x) => x.column)).toEqual(['A', 'Channels']);
  });

  it('rules are added and removed by identity', () => {
    const rule = { column: 'A', operator: 'Is', variable: 'x' };
    set({ preservation_order: [] });
    expect(addRule(rule)).toBe(true);
    expect(addRule(rule)).toBe(false);
    expect(addRule({ ...rule })).toBe(true);
    removeRules([rule]);
    expect(get(preferencesStore).preservation_order).toEqual([{ ...rule }]);
  });

  it('adds tags in sorted order', async () => {
    set({ tags: ['-ZXN5_', '-Gain_'] });
    await addTag('-abc_');
    expect(get(preferencesStore).tags).toEqual(['-abc_', '-Gain_', '-ZXN5_']);
    await addTag('-abc_');
    expect(get(preferencesStore).tags).toHaveLength(3);
    expect(fake.emitted.filter((e) => e.event === 'preference-change')).toHaveLength(1);
  });

  it.each([
    [25, 20],
    [11.96, 12],
    [12.34, 12.3],
  ])('setFontSize(%s) stores %s', async (n, want) => {
    await setFontSize(n);
    expect(get(preferencesStore).fontSize).toBe(want);
    expect(document.documentElement.style.getPropertyValue('--font-size-xl')).toBe(`${want + 8}px`);
  });

  it('turns safety copies off only for a name ending in "_{tag}.sqlite"', async () => {
    const cases: [string, string, boolean][] = [
      ['thinned', 'sqlite:///db/Lib_thinned.sqlite', false],
      ['thinned', 'sqlite:///db/Lib_thinned.SQLITE', false],
      ['thinned', 'sqlite:///db/Lib.sqlite', true],
      ['thinned', 'sqlite:///db/Lib thinned.sqlite', true],
      ['thinned', 'sqlite:///db/thinned/Lib.sqlite', true],
      ['thinned', 'sqlite:///db/Unthinned Library.sqlite', true],
      ['thinned', 'sqlite:///db/Lib_thinned_2.sqlite', true],
      ['thinned', 'sqlite:///db/_thinned.sqlite', true],
      ['a', 'sqlite:///db/Drama.sqlite', true],
      ['', 'sqlite:///db/Lib_.sqlite', true],
      ['x/y', 'sqlite:///db/Lib_x/y.sqlite', true],
    ];
    for (const [tag, url, safety] of cases) {
      set({ safety_db_tag: tag, safety_db: !safety });
      await updateSafetyCopyFlag(url);
      expect([tag, url, get(preferencesStore).safety_db]).toEqual([tag, url, safety]);
    }
  });

  it('validates the safety-copy tag as a piece of a file name', () => {
    const ok = ['thinned', 'copy 2', 'v1.0', '-PiSh_'];
    const bad = ['', ' thinned', 'thinned ', 'a/b', 'a\\b', 'a:b', '..', '.', 'tab\there', 'x'.repeat(65), 7, null];
    expect(ok.filter((t) => !validSafetyTag(t))).toEqual([]);
    expect(bad.filter((t) => validSafetyTag(t))).toEqual([]);
  });

  it('keeps the defaults for numbers stored empty, mistyped or out of range', () => {
    const stored = (fields: Record<string, unknown>) => loadPreferencesFrom(JSON.stringify({ search_type: 'duplicates', ...fields }));
    const cases: [Record<string, unknown>, Partial<Preferences>][] = [
      [{ batch_size: '' }, { batch_size: 1000 }],
      [{ batch_size: -1 }, { batch_size: 1000 }],
      [{ batch_size: 12.5 }, { batch_size: 1000 }],
      [{ batch_size: null }, { batch_size: 1000 }],
      [{ batch_size: 1e12 }, { batch_size: 1000 }],
      [{ batch_size: 50000 }, { batch_size: 50000 }],
      [{ save_seconds: 0 }, { save_seconds: 30 }],
      [{ save_seconds: '45' }, { save_seconds: 30 }],
      [{ save_seconds: 600 }, { save_seconds: 600 }],
      [{ similarity_threshold: 140 }, { similarity_threshold: 80 }],
      [{ similarity_threshold: 65 }, { similarity_threshold: 65 }],
      [{ fontSize: 'big' }, { fontSize: 16 }],
      [{ safety_db_tag: '../x' }, { safety_db_tag: 'thinned' }],
      [{ safety_db_tag: 'copy' }, { safety_db_tag: 'copy' }],
    ];
    for (const [fields, want] of cases) {
      const p = stored(fields);
      const key = Object.keys(want)[0] as keyof Preferences;
      expect([fields, p[key]]).toEqual([fields, want[key]]);
    }
  });

  it('always-safe paths cover what lies inside them', () => {
    set({ safe_folders: ['/A/B', '/C'] });
    expect(addSafePaths(['/A'])).toBe(1);
    expect(get(preferencesStore).safe_folders).toEqual(['/C', '/A']);
    set({ safe_folders: ['/A/'] });
    expect(addSafePaths(['/A/B/x.wav'])).toBe(0);
    expect(isCoveredBy('/AB', ['/A'])).toBe(false);
    expect(isCoveredBy('C:\\x\\y.wav', ['C:\\x\\'])).toBe(true);
  });

  it('paths that are not UTF-8 are covered by their bytes', () => {
    // "/Caf\xE9" and files below it, in the form that keeps their bytes.
    const cafe = '/Caf\uFFFD\u00002f436166e9';
    const inside = '/Caf\uFFFD/a.wav\u00002f436166e92f612e776176';
    const beside = '/Caf\uFFFDs/a.wav\u00002f436166e9732f612e776176';
    expect(isCoveredBy(inside, [cafe])).toBe(true);
    expect(isCoveredBy(inside, ['/Caf\uFFFD/\u00002f436166e92f'])).toBe(true);
    expect(isCoveredBy(beside, [cafe])).toBe(false);
    expect(isCoveredBy(inside, ['/'])).toBe(true);
    expect(isCoveredBy(inside, ['/Caf'])).toBe(false);
    expect(isCoveredBy(cafe, [inside])).toBe(false);
  });

  it('trim request settings read the older modes', () => {
    set({ deep_mode: 'trim_ends', algorithms: checks([], { trim: { trim_gaps: true, trim_pad: 1.5 }, silent: { silent_db: -70 } }) });
    expect(trimRequestSettings()).toEqual({ trimDb: -70, trimPad: 1.5, trimGaps: false });
    set({ deep_mode: 'trim', algorithms: checks([], { trim: { trim_gaps: true } }) });
    expect(trimRequestSettings().trimGaps).toBe(true);
  });
});
