import { describe, it, expect, beforeEach } from 'vitest';
import { get, writable } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import {
  clearResults,
  filteredGroupsStore,
  filteredItemsStore,
  filtersStore,
  loadResults,
  loadResultSet,
  resultSourceStore,
  resultsMatchOpenSource,
  foreignResultsStore,
  resultsSourceProblem,
  saveResultSet,
  setFilter,
  similarityToKeeper,
  sortBy,
  sortColumnStore,
  sortDirectionStore,
  whyText,
  applyTrimmed,
  applyConverted,
  removeFromResults,
  waveformRowStore,
  resultsStore,
  columnConfigsFrom,
  toGroups,
  selectedItemsStore,
  sortGroups,
  installResultSetHooks,
  hasSimilarityStore,
  hasTrimStore,
  hasPeakStore,
  numericValue,
  setCollationLocale,
  type ResultSource,
} from './resultSet';
import type { ResultGroup, ResultRecord } from './types';

let n = 0;
const rec = (algorithm: string[], extra: Partial<ResultRecord> = {}): ResultRecord => ({
  id: ++n, path: '/lib', filename: `f${n}.wav`, algorithm, channels: 2, bitdepth: 24, samplerate: 48000,
  duration: '0:01.000', description: '', ...extra,
});

let open: ResultSource | null = { kind: 'database', url: 'sqlite:///a/Main.sqlite' };
let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  n = 0;
  open = { kind: 'database', url: 'sqlite:///a/Main.sqlite' };
  installResultSetHooks({
    openSource: () => open,
    preferences: () => ({ match_criteria: ['Filename'], algorithms: [{ id: 'duration', name: '', enabled: true, min_dur: 2 }] }),
  });
  clearResults();
  setFilter('Relevant');
  sortColumnStore.set('');
});

const names = () => get(filteredItemsStore).map((r) => r.filename);

describe('loading an answer', () => {
  it('groups a flat list by name and duration', () => {
    const a = rec(['Basic'], { filename: 'A' });
    const b = rec(['Keep'], { filename: 'A' });
    const c = rec(['Duration'], { filename: 'B' });
    expect(toGroups([a, b, c]).map((g) => g.length)).toEqual([2, 1]);
    expect(toGroups({})).toEqual([]);
  });

  it('counts filters and shows the placeholder when nothing is relevant', () => {
    loadResults([[rec(['Keep'])], [rec(['Keep'])]]);
    const f = get(filtersStore);
    expect(f.map((x) => [x.id, x.count])).toEqual([['Relevant', 0], ['All', 2], ['Keep', 2], ['Remove', 0]]);
    expect(get(filteredItemsStore)).toEqual([expect.objectContaining({ filename: 'Filter', path: 'has', description: 'no results' })]);
  });

  it('lists reason filters in table order after a spacer', () => {
    loadResults([[rec(['Keep']), rec(['Basic', 'Duration'])], [rec(['InvalidPath'])], [rec(['Keep'])]]);
    const f = get(filtersStore);
    expect(f.map((x) => x.id)).toEqual(['Relevant', 'All', 'Keep', 'Remove', 'spacer', 'Basic', 'InvalidPath', 'Duration']);
    expect(f.find((x) => x.id === 'spacer')!.name).toBe('─'.repeat(10));
    expect(f.find((x) => x.id === 'Relevant')!.count).toBe(3);
  });

  it('filters records and drops empty groups', () => {
    loadResults([[rec(['Keep']), rec(['Basic'])], [rec(['Keep']), rec(['Keep'])], [rec(['Waveforms'])]]);
    setFilter('Remove');
    expect(get(filteredGroupsStore).map((g) => g.length)).toEqual([1, 1]);
    setFilter('waveform');
    expect(names()).toEqual(['f5.wav']);
    setFilter('basic');
    expect(names()).toEqual(['f2.wav']);
    setFilter('Keep');
    expect(get(filteredGroupsStore).map((g) => g.length)).toEqual([1, 2]);
  });

  it('keeps an answer of groups as it is, and leaves out what is no group', () => {
    const groups = [[rec(['Keep'])], [rec(['Basic'])]];
    expect(toGroups(groups)).toBe(groups);
    expect(toGroups([groups[0], null, 'x', groups[1]])).toEqual(groups);
  });

  it('picks a default sort from what the answer carries', () => {
    // What each answer carries, the column and the columns it offers.
    const cases: [string, ResultGroup[], string, { similarity: boolean; trim: boolean; peak: boolean }][] = [
      ['a trim', [[rec(['Keep'])], [rec(['Keep'], { trim: [1, 0, 0] })]], 'trim', { similarity: false, trim: true, peak: false }],
      ['matches', [[rec(['Keep']), rec(['Similar'], { matches: { '1': 90 } })]], 'similarity', { similarity: true, trim: false, peak: false }],
      ['a silent record', [[rec(['Keep'])], [rec(['Silent'])]], 'peak', { similarity: false, trim: false, peak: true }],
      ['matches and a trim', [[rec(['Keep'], { trim: [1, 0, 0] }), rec(['Similar'], { matches: { '1': 90 } })]], 'similarity', { similarity: true, trim: true, peak: false }],
    ];
    for (const [name, groups, column, offers] of cases) {
      loadResults(groups);
      expect([get(sortColumnStore), get(sortDirectionStore)], name).toEqual([column, 'desc']);
      expect({ similarity: get(hasSimilarityStore), trim: get(hasTrimStore), peak: get(hasPeakStore) }, name).toEqual(offers);
    }
    loadResults([[rec(['Keep'], { trim: [1, 0, 0] })]]);
    expect([get(sortColumnStore), get(sortDirectionStore)]).toEqual(['trim', 'desc']);
    loadResults([[rec(['Basic'])]]);
    expect({ similarity: get(hasSimilarityStore), trim: get(hasTrimStore), peak: get(hasPeakStore) }).toEqual({ similarity: false, trim: false, peak: false });
    expect(get(sortColumnStore)).toBe('');
    sortBy('filename');
    loadResults([[rec(['Basic'])]]);
    expect(get(sortColumnStore)).toBe('filename');
  });
});

describe('sorting', () => {
  it('orders durations by their length', () => {
    const gs: ResultGroup[] = ['1:02.000', '0:05.000', '0:59.000'].map((d) => [rec(['Basic'], { duration: d })]);
    expect(sortGroups(gs, 'duration', 'asc').map((g) => g[0].duration)).toEqual(['0:05.000', '0:59.000', '1:02.000']);
    expect(sortGroups(gs, 'duration', 'desc').map((g) => g[0].duration)).toEqual(['1:02.000', '0:59.000', '0:05.000']);
  });

  it('puts groups without a key last in both directions', () => {
    const gs: ResultGroup[] = [[rec(['Basic'])], [rec(['TrimSilence'], { trim: [1, 2, 0] })], [rec(['TrimSilence'], { trim: [5, 0, 0] })]];
    expect(sortGroups(gs, 'trim', 'asc').map((g) => g[0].id)).toEqual([gs[1][0].id, gs[2][0].id, gs[0][0].id]);
    expect(sortGroups(gs, 'trim', 'desc').map((g) => g[0].id)).toEqual([gs[2][0].id, gs[1][0].id, gs[0][0].id]);
    const peaks: ResultGroup[] = [[rec(['Basic'])], [rec(['Silent'], { peak_db: -70 })], [rec(['Silent'], { peak_db: null })]];
    expect(sortGroups(peaks, 'peak', 'asc').map((g) => g[0].peak_db)).toEqual([null, -70, undefined]);
  });

  it('sorts text in locale order and flips on the same column', () => {
    loadResults([['b', 'Á', 'a'].map((f) => rec(['Basic'], { filename: f }))].flat().map((r) => [r]));
    sortBy('filename');
    expect(names()).toEqual(['a', 'Á', 'b']);
    sortBy('filename');
    expect(names()).toEqual(['b', 'Á', 'a']);
  });
});

describe('similarity to the keeper', () => {
  it('is direct or through a shared match', () => {
    const k = rec(['Keep'], { id: 7, matches: { '9': 88 } });
    const a = rec(['SimilarAudio'], { matches: { '7': 91 } });
    const b = rec(['SimilarAudio'], { matches: { '9': 95 } });
    const c = rec(['SimilarAudio'], { matches: { '4': 95 } });
    const m = similarityToKeeper([k, a, b, c]);
    expect(m.get(a.id)).toEqual({ pct: 91, through: false });
    expect(m.get(b.id)).toEqual({ pct: 88, through: true });
    expect(m.has(c.id)).toBe(false);
  });
});

describe('whyText', () => {
  it.each([
    [[['Keep', 'TrimSilence', 'NoTrim']], 0, 'Silence to trim · left as it is'],
    [[['Keep', 'DualMono']], 0, 'Dual mono: one channel adds nothing · convert to mono'],
    [[['Keep', 'OfflineCopy']], 0, 'Drive not connected: connect it and search again'],
    [[['Keep'], ['Basic']], 0, 'First in group'],
    [[['Keep', 'Subset'], ['Subset']], 0, 'Full-length file'],
    [[['Keep'], ['Keep']], 1, 'Also kept'],
    [[['Keep']], 0, ''],
    [[['Basic'], ['Basic']], 0, 'Marked by you'],
    [[['Keep'], ['Basic', 'Duration']], 1, 'Duplicate of f1.wav (same Filename) · Shorter than 2 s'],
    [[['Keep'], ['OfflineCopy']], 1, 'Duplicate of f1.wav (drive not connected)'],
    [[[]], 0, 'Marked by you'],
  ])('%j #%i', (tags, index, text) => {
    const g = (tags as string[][]).map((t) => rec(t));
    loadResults([g]);
    expect(whyText(g[index as number])).toBe(text);
  });

  it('uses the record\'s own why and skips group kinds then', () => {
    const g = [rec(['Keep']), rec(['Basic', 'Duration'], { why: 'Keep Order: shorter path' })];
    loadResults([g]);
    expect(whyText(g[1])).toBe('Keep Order: shorter path · Shorter than 2 s');
    const off = [rec(['Keep']), rec(['OfflineCopy'], { why: 'Lower rate' })];
    loadResults([off]);
    expect(whyText(off[1])).toBe('Lower rate · drive not connected');
  });
});

describe('updates after processing', () => {
  it('writes trimmed durations and drops tags, records and selections', () => {
    const g = [rec(['Keep']), rec(['TrimSilence', 'NoTrim'], { trim: [1, 1, 0] }), rec(['DualMono'])];
    loadResults([g]);
    selectedItemsStore.set(new Set([g[1].id, g[2].id]));
    applyTrimmed([{ id: g[1].id, seconds: 125.25 }]);
    applyConverted([g[2].id]);
    const [k, t, d] = get(resultsStore)[0];
    expect(k).toBe(g[0]);
    expect([t.duration, t.algorithm, 'trim' in t]).toEqual(['2:05.250', [], false]);
    expect([d.channels, d.algorithm]).toEqual(['1', []]);
    expect([...get(selectedItemsStore)]).toEqual([g[1].id]);
    // The strip shows a record until that record is removed.
    waveformRowStore.set(g[0]);
    removeFromResults([g[2].id]);
    expect(get(waveformRowStore)).toBe(g[0]);
    removeFromResults([g[0].id]);
    expect(get(waveformRowStore)).toBe(null);
    removeFromResults([g[1].id]);
    expect(get(resultsStore)).toEqual([]);
  });
});

describe('column layout', () => {
  it('restores known columns and keeps unknown entries', () => {
    const l = columnConfigsFrom(JSON.stringify([{ name: 'filename', header: 'x', width: 50, minWidth: 1 }, { name: 'extra', header: 'E', width: 10, minWidth: 5 }]));
    expect(l).toEqual([{ name: 'filename', header: 'Filename', width: 260, minWidth: 100 }, { name: 'extra', header: 'E', width: 10, minWidth: 5 }]);
    expect(columnConfigsFrom('{oops')).toHaveLength(10);
  });
});

describe('the source a result set belongs to', () => {
  it('tags loaded results with the open source', () => {
    loadResults([[rec(['Basic'])]]);
    expect(get(resultSourceStore)).toEqual(open);
    expect(get(resultsMatchOpenSource)).toBe(true);
    expect(resultsSourceProblem()).toBeNull();
  });

  it('a saved set restored under another source is not taken for it', async () => {
    loadResults([[rec(['Keep']), rec(['Basic'])]]);
    await saveResultSet();
    expect(fake.settings.get('resultsSource')).toEqual(open);
    expect(fake.dialogs.map((d) => [d.title, d.message])).toEqual([['Save Results', 'Current Results successfully saved!']]);
    open = { kind: 'database', url: 'sqlite:///a/Other.sqlite' };
    clearResults();
    expect(await loadResultSet()).toBe(true);
    expect(get(resultSourceStore)).toEqual({ kind: 'database', url: 'sqlite:///a/Main.sqlite' });
    expect(get(resultsMatchOpenSource)).toBe(false);
    expect(resultsSourceProblem()).toContain('These results came from Main, not from the open Other');
  });

  it('marks shown results of another source until that source is open again', async () => {
    const openNow = writable(0);
    installResultSetHooks({ openSourceChanges: openNow });
    loadResults([[rec(['Keep']), rec(['Basic'])]]);
    expect(get(foreignResultsStore)).toBeNull();
    await saveResultSet();
    open = { kind: 'database', url: 'sqlite:///a/Other.sqlite' };
    openNow.set(1);
    expect(await loadResultSet()).toBe(true);
    expect(get(foreignResultsStore)).toEqual({
      from: 'Main',
      problem: 'These results came from Main, not from the open Other. Open Main again or search again before processing them.',
    });
    open = { kind: 'database', url: 'sqlite:///a/Main.sqlite' };
    openNow.set(2);
    expect([get(foreignResultsStore), get(resultsMatchOpenSource)]).toEqual([null, true]);
    clearResults();
    expect(get(foreignResultsStore)).toBeNull();
  });

  it('refuses a set saved without its source', async () => {
    fake.settings.set('results', [[rec(['Basic'])]]);
    expect(await loadResultSet()).toBe(true);
    expect(resultsSourceProblem()).toBe('These results were saved without their source. Search again before processing them.');
  });

  it('compares folder sets without regard to order', () => {
    open = { kind: 'folders', folders: ['/b', '/a'] };
    loadResults([[rec(['Basic'])]], false, { kind: 'folders', folders: ['/a', '/b'] });
    expect(resultsSourceProblem()).toBeNull();
    open = { kind: 'folders', folders: ['/a'] };
    expect(resultsSourceProblem()).not.toBeNull();
  });
});

describe('sorting by a table column', () => {
  // The order every text-column sort must give: numbers as numbers when both
  // values read as numbers (in a column with two or more), otherwise the
  // collator's order; equal values keep their old order, in both directions.
  function reference(groups: ResultGroup[], column: string, direction: 'asc' | 'desc'): ResultGroup[] {
    const coll = new Intl.Collator(locale);
    const sign = direction === 'desc' ? -1 : 1;
    const vals = groups.map((g) => g[0]?.[column]);
    const nums = vals.map(numericValue);
    const texts = vals.map((v) => (v === undefined || v === null ? '' : String(v)));
    const numeric = nums.filter((x) => x === x).length >= 2;
    const compare = (a: number, b: number) => {
      const x = nums[a];
      const y = nums[b];
      const d = numeric && x === x && y === y ? x - y : coll.compare(texts[a], texts[b]);
      return (d === d ? d : 0) * sign || a - b;
    };
    return groups.map((_, i) => i).sort(compare).map((i) => groups[i]);
  }

  let seed = 3;
  const rand = () => (seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648;
  const pick = <T,>(xs: readonly T[]) => xs[Math.floor(rand() * xs.length)];
  const word = (alphabet: string, max: number) =>
    Array.from({ length: Math.floor(rand() * (max + 1)) }, () => alphabet[Math.floor(rand() * alphabet.length)]).join('');
  const prefixes = ['/Volumes/Library 1/Doors/', '/Volumes/Library 1/Doors/Wood ', '/Volumes/Library 12/', 'DOOR_Wood_', 'Door_wood_', ''];
  const columns: Record<string, () => unknown> = {
    // Plain text, accents and letters the quick keys do not know, long shared
    // prefixes, case and accent twins, controls and combining marks.
    filename: () => pick(prefixes) + word(' -_.,()[]aAbBzZ~!#&\'0129éÉÅöÖñÑÆæßøŁıſ音\u0001\u0301', 9),
    description: () => pick(['Door', 'door', 'Dóor', 'Door ', 'Door  slam', 'Door slam', '', undefined, null, 'Æther', 'Aether']),
    duration: () => pick(['0:05.000', '0:59.000', '1:02.000', '1:02.0', '', '10:00.500', '1:00:00.000', undefined]),
    samplerate: () => pick([48000, '48000', 44100, '96000', 0, -0, '', Infinity, 192000.5, '1e3']),
    channels: () => pick(['1', '2', 'x']),
  };
  let locale: string | undefined;

  it.each([
    ['filename', 3000],
    ['filename', 40],
    ['description', 2000],
    ['duration', 1500],
    ['samplerate', 1500],
    ['channels', 1],
    ['channels', 0],
  ])('orders %s as the plain comparison does (%i groups)', (column, count) => {
    const groups: ResultGroup[] = Array.from({ length: count }, (_, i) =>
      i % 97 === 5 ? [] : [rec(['Basic'], { [column]: columns[column]() }), rec(['Keep'])],
    );
    for (const direction of ['asc', 'desc'] as const) {
      const want = reference(groups, column, direction).map((g) => g[0]?.id);
      expect(sortGroups(groups, column, direction).map((g) => g[0]?.id)).toEqual(want);
      // Again from the kept ranks.
      expect(sortGroups(groups, column, direction).map((g) => g[0]?.id)).toEqual(want);
    }
  });

  it('follows a locale whose letter pairs sort as one letter', () => {
    locale = 'cs';
    setCollationLocale(locale);
    try {
      const names = Array.from({ length: 400 }, () => word('chHCaz ', 6));
      const groups = names.map((f) => [rec(['Basic'], { filename: f })]);
      for (const direction of ['asc', 'desc'] as const) {
        expect(sortGroups(groups, 'filename', direction).map((g) => g[0].id)).toEqual(reference(groups, 'filename', direction).map((g) => g[0].id));
      }
      expect(sortGroups([['cha', 'hz', 'ca'].map((f) => rec(['Basic'], { filename: f }))].flat().map((r) => [r]), 'filename', 'asc').map((g) => g[0].filename)).toEqual(['ca', 'hz', 'cha']);
    } finally {
      locale = undefined;
      setCollationLocale();
    }
  });

  it('sorts the shown rows again when a sorted field changes', () => {
    loadResults(['0:03.000', '0:01.000', '0:02.000'].map((d) => [rec(['Basic'], { duration: d }), rec(['Keep'])]));
    sortBy('duration');
    expect(names()).toEqual(['f3.wav', 'f4.wav', 'f5.wav', 'f6.wav', 'f1.wav', 'f2.wav']);
    applyTrimmed([{ id: 1, seconds: 0.5 }]);
    expect(names()).toEqual(['f1.wav', 'f2.wav', 'f3.wav', 'f4.wav', 'f5.wav', 'f6.wav']);
    sortBy('duration');
    expect(names()).toEqual(['f5.wav', 'f6.wav', 'f3.wav', 'f4.wav', 'f1.wav', 'f2.wav']);
  });
});
