// Result-set speed on a generated answer of 100,000 records in about 60,000
// groups: loading it, switching the filter, sorting by a text column (in the
// window, and the first sort of a column with nothing kept from before) and
// toggling one mark with every count the window shows kept live.
import { bench, describe } from 'vitest';
import { makeAnswer } from '../src/lib/test-support/resultFixture';
import {
  filtersStore,
  filteredItemsStore,
  loadResults,
  setFilter,
  sortGroups,
  sortColumnStore,
  sortDirectionStore,
  toggleMark,
  totalChecksStore,
} from '../src/lib/metadata';
import { get } from 'svelte/store';

// ORV_BENCH_SMALL=1: a small answer for a moment each, to prove the benchmark still runs.
const SMALL = process.env.ORV_BENCH_SMALL === '1';
const answer = SMALL ? makeAnswer(2_000, 1_200) : makeAnswer(100_000, 60_000);
const ms = (t: number) => (SMALL ? 1 : t);
// Keep the derived stores live, as the open window does.
for (const s of [filtersStore, filteredItemsStore, totalChecksStore]) s.subscribe(() => {});

describe('ui-results', () => {
  bench('load', () => {
    loadResults(answer, false);
  }, { time: ms(3000), warmupIterations: SMALL ? 0 : 2 });

  let flip = false;
  bench('filter', () => {
    flip = !flip;
    setFilter(flip ? 'All' : 'Relevant');
  }, {
    time: ms(2000),
    setup: () => {
      loadResults(answer, false);
      sortColumnStore.set('');
    },
  });

  let col = false;
  bench('sort-text', () => {
    col = !col;
    sortColumnStore.set(col ? 'filename' : 'description');
  }, {
    time: ms(3000),
    setup: () => {
      loadResults(answer, false);
      setFilter('Relevant');
      sortDirectionStore.set('asc');
    },
  });

  // A fresh group list each time, so no column order is kept from before.
  const textColumns = ['filename', 'path', 'description'];
  let c = 0;
  bench('sort-text-cold', () => {
    sortGroups(answer.slice(), textColumns[c++ % textColumns.length], c % 2 ? 'asc' : 'desc');
  }, { time: ms(3000), warmupIterations: SMALL ? 0 : 3 });

  let i = 0;
  bench('toggle-mark', () => {
    // A row the user can see and click.
    const rows = get(filteredItemsStore);
    toggleMark(rows[(i++ * 7919) % rows.length]);
  }, {
    time: ms(2000),
    setup: () => {
      loadResults(answer, false);
      setFilter('Relevant');
      sortColumnStore.set('filename');
    },
  });
});
