// The assistant paging through a large result on screen, the way an
// assistant does: the official SDK client starts `orvane --mcp`, which
// launches the real program (the Release build, under a virtual display);
// the catalogue is opened and searched through the tools, and then every
// row is read with get_results, 100 rows a page, timed page by page. Beside
// it, in the same run, the reference: the same number of rows read with
// sqlite3 from the catalogue itself, 100 rows a query (see
// mcp_paging_reference.py). The two alternate, medians of the rounds.
//   node bench/mcp_paging.mjs CATALOGUE REPORT.json [ROUNDS]
import { readFile, writeFile } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { cleanUp, connectClient, freshHome, processesOfHome, toolValue } from '../ui/mcp-e2e/support.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [catalogue, report, roundsText] = process.argv.slice(2);
const rounds = Number(roundsText ?? 3);
const PAGE = 100;

const home = await freshHome();
const session = await connectClient(home.env);
const call = async (name, args = {}, timeout = 600000) => {
  const value = toolValue(await session.client.callTool({ name, arguments: args }, undefined, { timeout }));
  if (value.error) throw new Error(`${name}: ${value.error}`);
  return value;
};
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor((v.length - 1) / 2)];
const quantile = (v, q) => [...v].sort((a, b) => a - b)[Math.floor(q * (v.length - 1))];

const result = {};
try {
  const opened = await call('open_database', { path: catalogue });
  // Basic cleanup for missing files: every record whose file is not there
  // (all of a generated catalogue's) is a row of the result.
  let search = await call('run_search', { type: 'cleanup', missing_files: true });
  while (search.still_running) {
    await new Promise((r) => setTimeout(r, 500));
    const progress = await call('search_progress');
    if (!progress.running) search = await call('results_summary');
  }
  result.records = opened.records;

  // Every page of the result, in order.
  const readAll = async () => {
    const times = [];
    let rows = 0;
    const t0 = performance.now();
    for (let offset = 0; ; offset += PAGE) {
      const t = performance.now();
      const page = await call('get_results', { limit: PAGE, offset });
      times.push(performance.now() - t);
      rows += page.records.length;
      if (!page.more) return { seconds: (performance.now() - t0) / 1000, rows, total: page.total, times };
    }
  };
  const reference = (rows) => {
    const out = execFileSync('python3', [join(here, 'mcp_paging_reference.py'), catalogue, String(rows), String(PAGE)], {
      encoding: 'utf8',
    });
    return JSON.parse(out).seconds;
  };

  const ours = [];
  const refs = [];
  let pageTimes = [];
  for (let i = 0; i < rounds; i++) {
    const run = await readAll();
    if (run.rows !== run.total) throw new Error(`read ${run.rows} rows of ${run.total}`);
    result.rows = run.rows;
    ours.push(run.seconds);
    pageTimes = pageTimes.concat(run.times);
    refs.push(reference(run.rows));
  }
  result.oursS = median(ours);
  result.refS = median(refs);
  result.pageP50Ms = quantile(pageTimes, 0.5);
  result.pageP90Ms = quantile(pageTimes, 0.9);
  result.pageMaxMs = Math.max(...pageTimes);
  result.firstPageMs = pageTimes[0];
  // Pages that took the page's own round trip (a stretch of rows read at
  // once) stand out from those the back end served: their number and time.
  const slow = pageTimes.filter((t) => t > 20);
  result.slowPages = slow.length;
  result.slowPagesS = slow.reduce((a, b) => a + b, 0) / 1000;
  // The application's peak resident memory (the bridge is not counted).
  result.appPeakMb = 0;
  for (const pid of await processesOfHome(home.home, [session.transport.pid])) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    const kb = Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0);
    result.appPeakMb = Math.max(result.appPeakMb, Math.round(kb / 1024));
  }
} finally {
  await session.client.close().catch(() => {});
  await cleanUp(home.home);
}
await writeFile(report, JSON.stringify(result));
