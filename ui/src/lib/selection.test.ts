import { describe, it, expect, beforeEach, vi } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import {
  clickRow,
  clickSelectsOneStore,
  clearSelection,
  filtersStore,
  isMarked,
  loadResults,
  markSafe,
  mergeReranked,
  offlinePrompt,
  promptOfflineRecords,
  rankedWithStore,
  rememberRanking,
  resultsStore,
  selectedItemsStore,
  selectInList,
  setMarked,
  toggleMark,
  totalChecksStore,
  updateResults,
  userChoiceCount,
  keepOrderChangedStore,
  sendToSoundminer,
  markedAs,
  setFilter,
  shownMarkedStore,
  ShownRows,
} from './metadata';
import { defaultPreferences, preferencesStore } from './preferences';
import { setPlatformForTesting } from './platform';
import type { ResultGroup, ResultRecord } from './types';

let n = 0;
const rec = (algorithm: string[], extra: Partial<ResultRecord> = {}): ResultRecord => ({
  id: ++n, path: '/lib', filename: `f${n}.wav`, algorithm, channels: 2, bitdepth: 24, samplerate: 48000,
  duration: '0:01.000', description: '', ...extra,
});

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  n = 0;
  setPlatformForTesting(true);
  preferencesStore.set(defaultPreferences());
  clickSelectsOneStore.set(true);
  clearSelection();
});

const sel = () => [...get(selectedItemsStore)].sort((a, b) => a - b);

describe('selection rules', () => {
  const ids = [10, 11, 12, 13, 14];
  it.each([
    ['plain click selects one', [10, 11, 12], 2, -1, {}, [12], 2],
    ['command click toggles', [10, 11, 12], 2, -1, { metaKey: true }, [10, 11], 2],
    ['alt click selects all', [], 0, 3, { altKey: true }, ids, 3],
    ['alt click clears', [10], 0, 3, { altKey: true }, [], 3],
    ['shift click adds a range', [10], 3, 1, { shiftKey: true }, [10, 11, 12, 13], 3],
    ['range stops at the list end', [], 9, 3, { shiftKey: true }, [13, 14], 9],
    ['shift without anchor is a plain click', [10, 11], 2, -1, { shiftKey: true }, [12], 2],
    ['cmd shift removes a range', ids, 1, 3, { metaKey: true, shiftKey: true }, [10, 14], 1],
  ])('%s', (_name, selected, clicked, anchor, ev, want, wantAnchor) => {
    const r = selectInList(new Set(selected as number[]), ids, clicked as number, anchor as number, ev);
    expect([...r.selected].sort((a, b) => a - b)).toEqual(want);
    expect(r.anchor).toBe(wantAnchor);
  });

  it('plain clicks toggle when click-selects-one is off', () => {
    clickSelectsOneStore.set(false);
    expect([...selectInList(new Set([10]), ids, 1, -1, {}).selected]).toEqual([10, 11]);
  });

  it('clickRow works on the shown rows', () => {
    const g = [rec(['Keep']), rec(['Basic']), rec(['Basic'])];
    loadResults([g]);
    clickRow(g[0], {});
    clickRow(g[2], { shiftKey: true });
    expect(sel()).toEqual([1, 2, 3]);
  });

  it('a click at the place the table gives reads no list of the rows, and an old place is looked up', () => {
    const groups = [[rec(['Keep']), rec(['Basic'])], [rec(['Keep']), rec(['Basic']), rec(['Basic'])], [rec(['Keep']), rec(['Basic'])]];
    loadResults(groups);
    const [a, b, c] = groups;
    const lists = vi.spyOn(ShownRows.prototype, 'items');
    clickRow(b[0], {}, 2);
    expect(sel()).toEqual([3]);
    clickRow(b[2], { shiftKey: true }, 4);
    expect(sel()).toEqual([3, 4, 5]);
    expect(lists).not.toHaveBeenCalled();
    // A place that holds another row: the row is found, and the range runs from where it is.
    clickRow(c[1], {}, 0);
    expect(sel()).toEqual([7]);
    clickRow(b[1], { shiftKey: true });
    expect(sel()).toEqual([4, 5, 6, 7]);
    // A copy of a shown record counts as it; a record that is not shown selects nothing.
    clickRow({ ...a[1] }, {});
    expect(sel()).toEqual([2]);
    clickRow(rec(['Basic']), {});
    expect(sel()).toEqual([]);
    lists.mockRestore();
  });
});

describe('marking', () => {
  it.each([
    [['Basic'], true, ['Basic', 'Keep']],
    [['Keep'], false, []],
    [['Keep', 'DualMono'], true, ['Keep', 'DualMono', 'NoConvert']],
    [['DualMono', 'TrimSilence'], true, ['DualMono', 'TrimSilence', 'NoConvert']],
    [['TrimSilence', 'NoTrim'], false, ['TrimSilence']],
    [['Downsample'], true, ['Downsample', 'NoDownsample']],
  ])('%j', (tags, marked, afterToggle) => {
    const r = rec(tags);
    expect(isMarked(r)).toBe(marked);
    setMarked(r, !marked);
    expect(r.algorithm).toEqual(afterToggle);
    expect(setMarked(r, !marked)).toBe(false);
  });

  it('counts the marked records by kind under each filter', () => {
    const basic = rec(['Basic']);
    const dual = rec(['DualMono']);
    const g = [
      [rec(['Keep']), basic],
      [dual, rec(['DualMono', 'NoConvert'])],
      [rec(['Keep', 'TrimSilence']), rec(['Keep', 'Downsample', 'NoDownsample'])],
    ];
    loadResults(g);
    const un = [shownMarkedStore.subscribe(() => {}), totalChecksStore.subscribe(() => {})];
    const counts = () => [get(shownMarkedStore), get(totalChecksStore)];
    expect(counts()).toEqual([{ remove: 1, dual: 1, trim: 1, down: 0 }, 3]);
    setFilter('DualMono');
    expect(counts()).toEqual([{ remove: 0, dual: 1, trim: 0, down: 0 }, 2]);
    setFilter('Remove');
    expect(counts()).toEqual([{ remove: 1, dual: 1, trim: 0, down: 0 }, 3]);
    toggleMark(basic);
    toggleMark(dual);
    expect(counts()).toEqual([{ remove: 0, dual: 0, trim: 0, down: 0 }, 2]);
    setFilter('All');
    expect(counts()).toEqual([{ remove: 0, dual: 0, trim: 1, down: 0 }, 2]);
    un.forEach((u) => u());
    // A record's mark before a change, by its tags then; never the placeholder row's.
    expect([markedAs(basic), markedAs(basic, ['Basic']), markedAs(dual, ['DualMono', 'Keep'])]).toEqual([null, 'remove', 'dual']);
    expect(markedAs({ ...basic, id: 0 }, ['Basic'])).toBe(null);
  });

  it('counts follow a toggle without a reload', () => {
    const g = [rec(['Keep']), rec(['Basic'])];
    loadResults([g]);
    const un = totalChecksStore.subscribe(() => {});
    expect(get(totalChecksStore)).toBe(1);
    toggleMark(g[1]);
    expect(get(totalChecksStore)).toBe(0);
    expect(get(filtersStore).find((f) => f.id === 'Keep')!.count).toBe(2);
    expect(userChoiceCount()).toBe(1);
    un();
  });

  it('marking always safe unmarks every covered record', () => {
    const g = [rec(['Keep'], { path: '/A' }), rec(['Basic'], { path: '/A/B' }), rec(['Basic'], { path: '/C' })];
    preferencesStore.update((p) => ({ ...p, safe_folders: ['/A'] }));
    loadResults([g]);
    expect(markSafe([g[2]])).toBe(1);
    expect(g.map(isMarked)).toEqual([false, false, false]);
    expect(get(preferencesStore).safe_folders).toEqual(['/A', '/C/f3.wav']);
  });
});

describe('offline prompts', () => {
  it('lists drives by count and asks once per result set', async () => {
    const recs = [
      ...['/Volumes/Archive/x', '/Volumes/Archive/x', '/Volumes/Archive/y'].map((path) => rec(['OfflineCopy', 'Keep'], { path })),
      rec(['OfflineCopy', 'Keep'], { path: 'E:\\sfx' }),
    ];
    const p = offlinePrompt('OfflineCopy', recs, String);
    expect(p.title).toBe('Offline Duplicates');
    expect(p.message).toContain('4 duplicates are on a drive');
    expect(p.message).toContain('\n\n  • Archive: 3\n  • E:: 1\n\n');
    loadResults(recs.map((r) => [r]));
    fake.answerDialogs(() => 'Keep Them');
    await promptOfflineRecords();
    await promptOfflineRecords();
    expect(fake.dialogs).toHaveLength(1);
    expect(recs.every((r) => !isMarked(r))).toBe(true);
  });

  it('marks them on request, not as user choices', async () => {
    const r = rec(['OfflineFile', 'Keep'], { path: '/x' });
    loadResults([[r]]);
    fake.answerDialogs(() => 'Mark for Removal');
    await promptOfflineRecords();
    expect(isMarked(r)).toBe(true);
    expect(userChoiceCount()).toBe(0);
    expect(fake.dialogs[0].message).toContain('1 file is on a drive');
  });
});

describe('Update Results', () => {
  it('merges the answer into the shown groups in place', () => {
    const a = [rec(['Keep']), rec(['Basic'])];
    const b = [rec(['Keep']), rec(['Basic'])];
    const c = [rec(['Keep']), rec(['Basic'])];
    const answer: ResultGroup[] = [[{ ...c[1], algorithm: ['Keep'] }, { ...c[0], algorithm: ['Basic'] }], [{ ...a[1] }, { ...a[0] }]];
    const merged = mergeReranked([a, b, c], answer);
    expect(merged).toEqual([answer[1], b, answer[0]]);
    expect(mergeReranked([a, [a[1]]], [[a[0], a[1]]])).toHaveLength(1);
    // The first answer group holding any of an old group's records wins.
    const x = [rec(['Keep']), rec(['Basic'])];
    expect(mergeReranked([x], [[{ ...x[1] }], [{ ...x[0] }]])).toEqual([[{ ...x[1] }]]);
  });

  it('asks about the user\'s own choices and can drop them', async () => {
    const g = [rec(['Keep']), rec(['Basic']), rec(['Basic'])];
    loadResults([g]);
    rememberRanking('database');
    expect(get(keepOrderChangedStore)).toBe(false);
    preferencesStore.update((p) => ({ ...p, preservation_order: [] }));
    expect(get(keepOrderChangedStore)).toBe(true);
    toggleMark(g[1]);
    fake.on('rerank_results', () => [[{ ...g[2], algorithm: ['Keep'] }, { ...g[0], algorithm: ['Basic'] }, { ...g[1], algorithm: ['Basic'] }]]);
    fake.answerDialogs(() => 'Use New Keep Order');
    expect(await updateResults()).toBe('done');
    expect(fake.dialogs[0].message).toContain('1 row yourself. Keep that choice');
    expect(userChoiceCount()).toBe(0);
    expect(get(resultsStore)[0].map((r) => r.id)).toEqual([3, 1, 2]);
    expect(get(rankedWithStore)?.order).toBe('[]');
  });

  it('keeps the choices when asked to', async () => {
    const g = [rec(['Keep']), rec(['Basic'])];
    loadResults([g]);
    rememberRanking('folders');
    toggleMark(g[1]);
    fake.on('rerank_results', () => [[{ ...g[0], algorithm: ['Keep'] }, { ...g[1], algorithm: ['Basic'] }]]);
    expect(await updateResults({ keepMyChoices: true })).toBe('done');
    expect(isMarked(get(resultsStore)[0][1])).toBe(false);
    expect(get(rankedWithStore)?.search).toBe('folders');
  });

  it.each([
    ['search-again:BWDate', 'The Keep Order now uses BWDate, which this search didn\'t read: run the search again'],
    ['no-search', "These results can't be updated any more: run the search again"],
    ['boom', "Couldn't update the results: boom"],
  ])('fails with %s for the assistant', async (error, text) => {
    loadResults([[rec(['Keep']), rec(['Basic'])]]);
    rememberRanking('database');
    fake.on('rerank_results', () => {
      throw error;
    });
    await expect(updateResults({})).rejects.toThrow(text);
  });

  it('cannot update without a ranking', async () => {
    loadResults([[rec(['Basic'])]]);
    await expect(updateResults({})).rejects.toThrow("These results can't be updated: run a Duplicates or Similarity search first");
    expect(await updateResults()).toBe('cancelled');
  });
});

describe('Soundminer', () => {
  it('refuses more than 1000 files before any request', async () => {
    await sendToSoundminer(Array.from({ length: 1001 }, (_, i) => `/f${i}`), false);
    expect(fake.calls.some((c) => c.cmd === 'soundminer_add_to_ram')).toBe(false);
    expect(fake.dialogs[0].message).toContain("That's 1,001 files");
  });
});

describe('counts kept step by step', () => {
  it.each(['Relevant', 'All', 'Remove', 'Basic'])('match a full recount under %s', async (filter) => {
    const { makeAnswer } = await import('./test-support/resultFixture');
    const { computeFilters, setFilter, filteredItemsStore, sortColumnStore } = await import('./metadata');
    const answer = makeAnswer(600, 400, 11);
    loadResults(answer);
    setFilter(filter);
    sortColumnStore.set('filename');
    const un = [filtersStore.subscribe(() => {}), totalChecksStore.subscribe(() => {})];
    const all = answer.flat();
    for (let i = 0; i < 300; i++) {
      const shown = get(filteredItemsStore).filter((r) => r.id !== 0);
      const pick = i % 3 === 0 ? all[(i * 37) % all.length] : shown[(i * 13) % Math.max(1, shown.length)];
      if (pick) toggleMark(pick);
    }
    expect(get(filtersStore)).toEqual(computeFilters(get(resultsStore)));
    const rows = get(filteredItemsStore).filter((r) => r.id !== 0);
    const { filterGroups, sortGroups } = await import('./metadata');
    const want = filterGroups(sortGroups(get(resultsStore), 'filename', 'asc'), filter).flat();
    expect(rows.map((r) => r.id)).toEqual(want.map((r) => r.id));
    expect(get(totalChecksStore)).toBe(rows.filter((r) => !r.algorithm.includes('Keep')).length);
    un.forEach((f) => f());
    sortColumnStore.set('');
    setFilter('Relevant');
  });
});
