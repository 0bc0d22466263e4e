// The results header names the search the shown rows came from, by its own
// type and start; choosing another type, or a search that is cancelled or
// fails, never relabels them.
import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installCatalogueBridge } from './test-support/catalogueBridge';
import { runSearch } from './status';
import { openSource } from './database';
import { chooseSearchEntry, defaultPreferences, preferencesStore } from './preferences';
import { searchMenuEntries } from './algorithms';
import { originText, resultOriginStore, resultsStore } from './metadata';
import { loadResultSet } from './resultSet';

let fake: ReturnType<typeof installCatalogueBridge>;
beforeEach(() => {
  fake = installCatalogueBridge();
});

const duplicates = [[{ id: 1, path: '/sfx', filename: 'a.wav', algorithm: ['Keep'] }, { id: 2, path: '/sfx', filename: 'b.wav', algorithm: ['Basic'] }]];
const entry = (label: string) => searchMenuEntries.find((e) => e.label === label)!;

async function duplicatesShown() {
  await openSource('sqlite:///db/Main.sqlite');
  fake.on('search', () => duplicates);
  const before = Date.now();
  expect(await runSearch(false)).toBe(true);
  const origin = get(resultOriginStore)!;
  expect(origin.label).toBe('Duplicates');
  expect(Date.parse(origin.at)).toBeGreaterThanOrEqual(before - 1000);
  return origin;
}

describe('which search the rows belong to', () => {
  it('choosing another type leaves the rows labelled with their own search', async () => {
    const origin = await duplicatesShown();
    await chooseSearchEntry(entry('Cleanup'));
    expect(get(preferencesStore).search_type).toBe('cleanup');
    expect(get(resultOriginStore)).toEqual(origin);
    const t = new Date(origin.at).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
    expect(originText(get(resultOriginStore))?.text).toBe(`Duplicates results · ${t}`);
  });

  it('a search of another type that is cancelled or fails gives the rows back with their own label', async () => {
    for (const failure of ['Aborted', 'The catalogue is locked']) {
      const origin = await duplicatesShown();
      await chooseSearchEntry(entry('Deep Clean'));
      fake.on('search', () => {
        throw failure;
      });
      expect(await runSearch(true)).toBe(false);
      expect(get(resultsStore)).toHaveLength(1);
      expect(get(resultOriginStore), failure).toEqual(origin);
      preferencesStore.set(defaultPreferences());
    }
  });

  it('the rows of a search are labelled with the type it started with, even when another is chosen while it runs', async () => {
    await openSource('sqlite:///db/Main.sqlite');
    let answer: (v: unknown) => void = () => {};
    fake.on('search', () => new Promise((r) => (answer = r)));
    const running = runSearch(false);
    await new Promise((r) => setTimeout(r, 0));
    await chooseSearchEntry(entry('Similarity'));
    answer(duplicates);
    expect(await running).toBe(true);
    expect(get(resultOriginStore)?.label).toBe('Duplicates');
  });

  it('while a search runs no rows show, and rows read back from a saved set name no search', async () => {
    await duplicatesShown();
    let answer: (v: unknown) => void = () => {};
    fake.on('search', () => new Promise((r) => (answer = r)));
    const running = runSearch(false);
    await new Promise((r) => setTimeout(r, 0));
    expect(get(resultsStore)).toEqual([]);
    expect(get(resultOriginStore)).toBeNull();
    answer(duplicates);
    await running;
    fake.settings.set('results', duplicates);
    await loadResultSet();
    expect(get(resultsStore)).toHaveLength(1);
    expect(get(resultOriginStore)).toBeNull();
  });
});
