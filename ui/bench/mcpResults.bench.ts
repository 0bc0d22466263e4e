// The assistant's get_results paging through every page of a 1,000,000-record
// result (100 rows a page, each answer written as JSON), beside the same rows
// read straight from the result store in one pass. The largest single answer
// (bytes) and the slowest (milliseconds, the first page, which filters the
// whole result once) go to the file named by MCP_RESULTS_STATS.
import { bench, describe } from 'vitest';
import { writeFileSync } from 'node:fs';
import { makeAnswer } from '../src/lib/test-support/resultFixture';
import { loadResults, isMarked, resultsStore, whyText } from '../src/lib/metadata';
import { getResultsRequest } from '../src/lib/assistant/handlers/getResults';
import { rowPath } from '../src/lib/assistant/rows';
import { get } from 'svelte/store';

// ORV_BENCH_SMALL=1: a small result, once, to prove the benchmark still runs.
const SMALL = process.env.ORV_BENCH_SMALL === '1';
const RECORDS = SMALL ? 2_000 : 1_000_000;
const ROUNDS = SMALL ? 1 : 3;
loadResults(makeAnswer(RECORDS, (RECORDS * 3) / 5), false);
let largest = { bytes: 0, ms: 0 };

describe('mcp-results', () => {
  bench(
    'pages',
    () => {
      for (let offset = 0; ; offset += 100) {
        const t = performance.now();
        const page = getResultsRequest({ limit: 100, offset });
        const text = JSON.stringify(page);
        const ms = performance.now() - t;
        largest = { bytes: Math.max(largest.bytes, text.length), ms: Math.max(largest.ms, ms) };
        if (!page.more) break;
      }
      const file = process.env.MCP_RESULTS_STATS;
      if (file) writeFileSync(file, JSON.stringify(largest));
    },
    { iterations: ROUNDS, time: 0, warmupIterations: 0 },
  );

  bench(
    'direct',
    () => {
      // The same rows and fields, written 100 at a time like the pages.
      let rows: unknown[] = [];
      for (const g of get(resultsStore))
        for (const r of g) {
          if (r.id === 0) continue;
          rows.push({ recid: r.id, path: rowPath(r), marked: isMarked(r), why: whyText(r) });
          if (rows.length === 100) {
            JSON.stringify(rows);
            rows = [];
          }
        }
      JSON.stringify(rows);
    },
    { iterations: ROUNDS, time: 0, warmupIterations: 0 },
  );
});
