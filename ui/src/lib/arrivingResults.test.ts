import { describe, it, expect, beforeEach, vi } from 'vitest';
import { get } from 'svelte/store';
import { installCatalogueBridge } from './test-support/catalogueBridge';
import type { CallOptions } from './bridge';
import { requestSearchCancel, runSearch } from './status';
import { listenWindowEvents } from './startup';
import { openSource } from './database';
import { preferencesStore } from './preferences';
import { filteredItemsStore, filtersStore, hasRelevantResults, loadResults, rankedWithStore, resultsStore, selectedItemsStore, whyText } from './metadata';
import { showStatus } from './windowState';
import { AnswerArrival, arrivingRowsStore, type ArrivingRows } from './arrivingResults';
import { groupIndex } from './results/groupIndex';
import type { ResultGroup } from './types';

// A search's answer that arrives in runs of elements: its first rows are a
// read-only preview, held apart from the result set, until the whole answer
// is in; Cancel and a newer search drop it.

let fake: ReturnType<typeof installCatalogueBridge>;
beforeEach(async () => {
  fake = installCatalogueBridge();
  fake.on('close_db', () => 'Select Database');
  fake.on('cancel_search', () => 'Search Canceled');
  await openSource('sqlite:///db/Main.sqlite');
});

const rec = (id: number, algorithm: string[], filename = `${id}.wav`) => ({ id, filename, path: '/Library', algorithm });

/**
 * A `search` whose answer the test hands over a run at a time, as the bridge
 * does with a large answer: each run goes to the call's `arriving`, and the
 * call's signal stops the hand-over with "Aborted" (as the bridge does).
 */
function handOver() {
  const h = {
    options: undefined as CallOptions | undefined,
    started: false,
    begun: false,
    stopped: false,
    settle: { resolve: (_v: unknown) => {}, reject: (_e: unknown) => {} },
    /** Hands over `elements` as the share `share` of the answer (the first time, as the bridge does, after a look at nothing). */
    arrive(elements: unknown[], share: number) {
      if (h.stopped) return;
      if (!h.begun) h.options?.arriving?.([], 0);
      h.begun = true;
      h.options?.arriving?.(elements, share);
    },
    finish(answer: unknown) {
      h.settle.resolve(answer);
    },
    handler: (_args: unknown, options?: CallOptions) => {
      h.options = options;
      h.started = true;
      return new Promise((resolve, reject) => {
        h.settle = { resolve, reject };
        options?.signal?.addEventListener('abort', () => {
          h.stopped = true;
          reject('Aborted');
        });
      });
    },
  };
  return h;
}

/** A search whose answer the test hands over itself, once the page asked for it. */
async function searchHandedOver() {
  const h = handOver();
  fake.on('search', h.handler);
  const running = runSearch(true);
  await vi.waitFor(() => expect(h.started).toBe(true));
  return { h, running };
}

/** Every value the preview store took, from now on. */
function previews(): (ArrivingRows | null)[] {
  const seen: (ArrivingRows | null)[] = [];
  arrivingRowsStore.subscribe((v) => seen.push(v));
  return seen;
}

const ids = (rows: { id: number }[]) => rows.map((r) => r.id);
const previewIds = () => ids(get(arrivingRowsStore)?.rows ?? []);

describe('an answer that arrives in runs', () => {
  it('shows its first relevant rows in the answer order, apart from the result set, then the whole set', async () => {
    const h = handOver();
    fake.on('search', h.handler);
    // Groups: a pair, a record only kept (not relevant), three, one tagged record.
    const groups: ResultGroup[] = [
      [rec(1, ['Keep'], 'Door.wav'), rec(2, ['Basic'])],
      [rec(3, ['Keep'])],
      [rec(4, ['Keep'], 'Bell.wav'), rec(5, ['Keep']), rec(6, ['Basic'])],
      [rec(7, ['Tags'])],
    ];
    const running = runSearch(true);
    await vi.waitFor(() => expect(h.started).toBe(true));
    expect(get(arrivingRowsStore)).toBeNull();

    h.arrive(groups.slice(0, 2), 0.4);
    expect(previewIds()).toEqual([1, 2]);
    const preview = get(arrivingRowsStore)!;
    expect(Array.from(preview.starts)).toEqual([0, 2]);
    expect(preview.why(groups[0][0])).toBe('First in group');
    // Nothing of the result set moved: no rows, no counts, still running.
    expect(get(resultsStore)).toEqual([]);
    expect(get(filtersStore).find((f) => f.id === 'All')?.count).toBe(0);
    expect(ids(get(filteredItemsStore))).toEqual([0]);
    expect(get(hasRelevantResults)).toBe(false);
    expect(get(showStatus)).toBe(true);

    // Fewer rows than a screen holds: the next run joins them, a moment later.
    h.arrive(groups.slice(2), 1);
    await vi.waitFor(() => expect(previewIds()).toEqual([1, 2, 4, 5, 6, 7]), { timeout: 5000 });
    expect(get(arrivingRowsStore)!.why(groups[2][1])).toBe('Also kept');

    h.finish(groups);
    expect(await running).toBe(true);
    expect(get(arrivingRowsStore)).toBeNull();
    expect(get(showStatus)).toBe(false);
    expect(get(resultsStore)).toEqual(groups);
    // The table's first rows by default are the preview's, in the same order.
    expect(ids(get(filteredItemsStore))).toEqual([1, 2, 4, 5, 6, 7]);
    expect(get(filtersStore).find((f) => f.id === 'All')?.count).toBe(7);
    expect(fake.dialogs).toHaveLength(0);
  });

  it('stays as it is once a screenful is shown, while the result set gets every row', async () => {
    const h = handOver();
    fake.on('search', h.handler);
    const groups: ResultGroup[] = Array.from({ length: 6000 }, (_, i) => [rec(i + 1, ['Basic'])]);
    const seen = previews();
    const running = runSearch(false);
    await vi.waitFor(() => expect(h.started).toBe(true));
    h.arrive(groups.slice(0, 300), 0.05);
    expect(previewIds()).toEqual(Array.from({ length: 300 }, (_, i) => i + 1));
    for (let i = 300; i < 6000; i += 1000) h.arrive(groups.slice(i, i + 1000), (i + 1000) / 6000);
    await new Promise((r) => setTimeout(r, 1500));
    // One preview, never changed: no frame drawn while the rest arrives.
    expect(seen.filter((v) => v !== null)).toHaveLength(1);
    expect(previewIds()).toHaveLength(300);
    h.finish(groups);
    expect(await running).toBe(true);
    expect(get(filteredItemsStore)).toHaveLength(6000);
  });

  it.each([
    ['one record found', [[rec(9, ['Tags'])]], [9], true],
    ['an empty answer', [], [], false],
    ['an answer of records only kept', [[rec(3, ['Keep'])], [rec(4, ['Keep'])]], [], false],
  ] as [string, ResultGroup[], number[], boolean][])('%s', async (_name, groups, shown, found) => {
    const h = handOver();
    fake.on('search', h.handler);
    const seen = previews();
    const running = runSearch(true);
    await vi.waitFor(() => expect(h.started).toBe(true));
    h.arrive(groups, 1);
    expect(previewIds()).toEqual(shown);
    h.finish(groups);
    expect(await running).toBe(found);
    expect(get(arrivingRowsStore)).toBeNull();
    expect(get(showStatus)).toBe(false);
    expect(ids(get(filteredItemsStore)).filter((id) => id !== 0)).toEqual(shown);
    if (!found) {
      expect(fake.dialogs.map((d) => d.message)).toEqual(['No results found for the current search criteria.']);
      // Nothing to look at was ever shown.
      expect(seen.every((v) => v === null)).toBe(true);
    }
  });
});

describe('while an answer arrives', () => {
  const before: ResultGroup[] = [[rec(100, ['Keep']), rec(101, ['Basic'])]];
  const arriving: ResultGroup[] = [[rec(1, ['Keep']), rec(2, ['Basic'])], [rec(3, ['Keep']), rec(4, ['Basic'])]];

  /** The hand-over stopped and the search ended with the results shown before back, silently,
   *  the back end asked to cancel `asked` times. */
  async function expectDropped(h: ReturnType<typeof handOver>, running: Promise<boolean>, asked: number) {
    expect(h.stopped).toBe(true);
    expect(await running).toBe(false);
    expect(fake.calls.filter((c) => c.cmd === 'cancel_search')).toHaveLength(asked);
    expect(get(arrivingRowsStore)).toBeNull();
    expect(get(showStatus)).toBe(false);
    expect(get(resultsStore)).toEqual(before);
    expect(fake.dialogs).toHaveLength(0);
  }

  it('Cancel stops the hand-over and gives back the results shown before, silently', async () => {
    fake.on('search', () => before);
    expect(await runSearch(true)).toBe(true);
    selectedItemsStore.set(new Set([101]));

    const { h, running } = await searchHandedOver();
    h.arrive(arriving.slice(0, 1), 0.5);
    expect(previewIds()).toEqual([1, 2]);

    await requestSearchCancel();
    await expectDropped(h, running, 1);
    expect(ids(get(filteredItemsStore))).toEqual([100, 101]);
    expect([...get(selectedItemsStore)]).toEqual([101]);
    // The back end had ended that search and keeps it: the results given back are not updated from it.
    expect(get(rankedWithStore)).toBeNull();
    // What still comes of the stopped answer is not taken.
    h.arrive(arriving.slice(1), 1);
    h.finish(arriving);
    await Promise.resolve();
    expect(get(arrivingRowsStore)).toBeNull();
    expect(get(resultsStore)).toEqual(before);
  });

  it("the assistant's cancel drops an answer still arriving, as Cancel does, without asking the back end again", async () => {
    fake.on('search', () => before);
    expect(await runSearch(true)).toBe(true);
    const stopListening = await listenWindowEvents();

    const { h, running } = await searchHandedOver();
    h.arrive(arriving.slice(0, 1), 0.5);
    expect(previewIds()).toEqual([1, 2]);

    fake.fire('search-cancelled-by-assistant', {});
    await expectDropped(h, running, 0);

    // With no search running it changes nothing.
    fake.fire('search-cancelled-by-assistant', {});
    expect(get(resultsStore)).toEqual(before);
    stopListening();
  });

  it('Cancel before any of the answer arrived gives back the results as they were, still to be updated', async () => {
    fake.on('search', () => before);
    expect(await runSearch(true)).toBe(true);
    const ranked = get(rankedWithStore);
    expect(ranked).not.toBeNull();
    const { h, running } = await searchHandedOver();
    await requestSearchCancel();
    expect(await running).toBe(false);
    expect(get(resultsStore)).toEqual(before);
    expect(get(rankedWithStore)).toEqual(ranked);
  });

  it.each([
    ['its hand-over is stopped', false],
    ['its whole answer still comes later', true],
  ])('a newer search takes over: the earlier answer is dropped when %s', async (_name, comesAnyway) => {
    fake.on('search', () => before);
    expect(await runSearch(true)).toBe(true);

    const { h: first, running: one } = await searchHandedOver();
    first.arrive(arriving.slice(0, 1), 0.5);
    expect(previewIds()).toEqual([1, 2]);

    const second = handOver();
    fake.on('search', second.handler);
    const newer: ResultGroup[] = [[rec(50, ['Keep']), rec(51, ['Basic'])]];
    const two = runSearch(true);
    await vi.waitFor(() => expect(second.started).toBe(true));
    // The earlier preview went with the earlier search.
    expect(first.stopped).toBe(true);
    expect(get(arrivingRowsStore)).toBeNull();
    if (comesAnyway) {
      // An answer that no longer listens to its stop still comes whole.
      first.stopped = false;
      first.settle.resolve(arriving);
    }
    expect(await one).toBe(false);
    expect(get(showStatus)).toBe(true);

    second.arrive(newer, 1);
    expect(previewIds()).toEqual([50, 51]);
    second.finish(newer);
    expect(await two).toBe(true);
    expect(get(resultsStore)).toEqual(newer);
    expect(get(showStatus)).toBe(false);
    expect(get(arrivingRowsStore)).toBeNull();
    expect(fake.dialogs).toHaveLength(0);
  });

  it('a newer search that is cancelled gives back what was shown before the first', async () => {
    fake.on('search', () => before);
    expect(await runSearch(true)).toBe(true);
    const { h: first, running: one } = await searchHandedOver();
    first.arrive(arriving, 0.9);

    const { h: second, running: two } = await searchHandedOver();
    expect(await one).toBe(false);
    await requestSearchCancel();
    expect(await two).toBe(false);
    expect(get(resultsStore)).toEqual(before);
    expect(get(showStatus)).toBe(false);
  });
});

describe('what the result set needs of an answer, found as it arrives', () => {
  // A pair, a record only kept, an empty group, a pair (one with a trim).
  const answer = (): ResultGroup[] => [
    [rec(1, ['Keep'], 'Door.wav'), rec(2, ['Basic'])],
    [rec(3, ['Keep'])],
    [],
    [rec(4, ['Keep'], 'Bell.wav'), { ...rec(5, ['Basic', 'Tags']), trim: { start: 0, end: 1 } }] as ResultGroup,
  ];
  /** An arrival that took `groups` in two runs. */
  const arrived = (groups: unknown[]) => {
    const arrival = new AnswerArrival();
    arrival.take([], 0);
    arrival.take(groups.slice(0, 2), 0.5);
    arrival.take(groups.slice(2), 1);
    return arrival;
  };

  it('are the index of its groups, their counts and keepers, when the answer is what arrived', () => {
    const groups = answer();
    const arrival = arrived(groups);
    const prepared = arrival.prepared(groups)!;
    arrival.end();
    expect(prepared.groups).toBe(groups);
    const door = { keeperId: 1, keeperName: 'Door.wav' };
    const bell = { keeperId: 4, keeperName: 'Bell.wav' };
    expect([...prepared.keepers]).toEqual([[1, door], [2, door], [4, bell], [5, bell]]);
    const index = groupIndex(groups);
    expect(Array.from(index.nonEmpty)).toEqual([0, 1, 3]);
    expect(Object.fromEntries([...index.byTag].map(([t, l]) => [t, Array.from(l)]))).toEqual({ Basic: [0, 3], Tags: [3] });
    expect(Object.fromEntries(index.tagCounts)).toEqual({ Keep: 3, Basic: 2, Tags: 1 });
    expect([index.withMatches, index.withTrim]).toEqual([false, true]);
    // The group of a record only kept and the empty one are not relevant.
    const { counts, marked, sizes, relevant } = prepared.counts;
    expect(counts).toEqual({ all: 5, keep: 3, relevant: 4, relevantKeep: 2 });
    expect(marked).toEqual({ all: { remove: 2, dual: 0, trim: 0, down: 0 }, relevant: { remove: 2, dual: 0, trim: 0, down: 0 } });
    expect([Array.from(sizes), Array.from(relevant)]).toEqual([[2, 1, 0, 2], [0, 3]]);

    loadResults(groups, false, null, null, prepared);
    expect(get(resultsStore)).toBe(groups);
    const whys = groups.flat().map(whyText);
    expect(whys[0]).toBe('First in group');
    expect(whys[1]).toMatch(/^Duplicate of Door\.wav /);
    expect(whys[2]).toBe('');
    expect(whys[3]).toBe('First in group');
    expect(whys[4]).toMatch(/^Duplicate of Bell\.wav .*AudioSuite copy of Bell\.wav$/);
    expect(get(filtersStore).map((f) => [f.id, f.count])).toEqual([['Relevant', 4], ['All', 5], ['Keep', 3], ['Remove', 2], ['spacer', undefined], ['Basic', 2], ['Tags', 1]]);
    expect(ids(get(filteredItemsStore))).toEqual([1, 2, 4, 5]);
  });

  it.each([
    ['the groups in another order', (g: ResultGroup[]) => [...g].reverse(), g => g],
    ['fewer groups', (g: ResultGroup[]) => g.slice(0, 3), g => g],
    ['an element that is not a group', (g: ResultGroup[]) => g, (g: ResultGroup[]) => [g[0], 'a group', ...g.slice(1)]],
    ['a run taken after a newer answer began', (g: ResultGroup[]) => g, null],
  ] as [string, (g: ResultGroup[]) => ResultGroup[], ((g: ResultGroup[]) => unknown[]) | null][])(
    'are found again from the whole answer: %s',
    (_name, answered, runs) => {
      const groups = answer();
      let arrival: AnswerArrival;
      if (runs) arrival = arrived(runs(groups));
      else {
        arrival = new AnswerArrival();
        arrival.take(groups.slice(0, 2), 0.5);
        new AnswerArrival().end();
        arrival.take(groups.slice(2), 1);
      }
      const list = answered(groups);
      expect(arrival.prepared(list)).toBeUndefined();
      arrival.end();
    },
  );

  it('are not taken for another answer', () => {
    const first = answer();
    const arrival = arrived(first);
    const prepared = arrival.prepared(first)!;
    arrival.end();
    const other: ResultGroup[] = [[rec(8, ['Keep'], 'Gong.wav'), rec(9, ['Basic'])]];
    loadResults(other, false, null, null, prepared);
    expect(get(resultsStore)).toBe(other);
    const whys = other[0].map(whyText);
    expect(whys[0]).toBe('First in group');
    expect(whys[1]).toMatch(/^Duplicate of Gong\.wav /);
    expect(get(filtersStore).find((f) => f.id === 'All')?.count).toBe(2);
  });
});
