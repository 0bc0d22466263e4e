// The real window on a large catalogue, driven through WebDriver (the
// window suite's harness): opens the catalogue, runs a Duplicates search with
// the default settings and times, in the page, the Search click until the
// first result row is on screen (the first rows of the answer show while the
// rest of it arrives), the click until the whole result set is in the table
// (its footer is there), a sort by the Filename header until the table
// shows the new first row, the footer's Show filter to All and to its
// smallest reason until the table shows the change, and under All a step of
// the row cursor and a click on a check box until the table shows them; the
// page's longest stall from the click until a second after the whole set is
// in, and from the end of the answer's hand-over on; then the peak memory of
// the application and of its web process.
//   node bench/window_1m.mjs CATALOGUE REPORT.json   (under xvfb-run; the
//   harness's variables name the program, the demo library and x_helper)
import { writeFile, readFile, readlink } from 'node:fs/promises';
import { execFileSync } from 'node:child_process';
import { launch } from '../ui/window-e2e/harness.mjs';

const [catalogue, report] = process.argv.slice(2);
const app = await launch('window-1m');
const result = {};
try {
  await app.openCatalogue(catalogue);
  await app.chooseSearch('Duplicates');
  // The page notes when it first shows a result row with the search ended.
  await app.exec(`
    window.__bench = { clicked: 0, firstRow: 0, fullTable: 0, announced: 0, handedOver: 0, longestStall: 0, longestStallAt: 0, loadStall: 0, stallsDone: false };
    // The hand-over of the answer: from its pieces' announcement to the whole value in the page.
    const channel = window.__ORVANE__;
    const resolve = channel.resolveStored;
    channel.resolveStored = (...args) => {
      window.__bench.announced = performance.now();
      const value = resolve(...args);
      Promise.resolve(value).then(() => (window.__bench.handedOver = performance.now()), () => {});
      return value;
    };
    const shown = () => !document.querySelector('.status-view') && !document.querySelector('.sheet') &&
      !!document.querySelector('.virtual-table-viewport .row:not(.placeholder)');
    // The whole set: the table with its footer, no rows still arriving.
    const whole = () => shown() && !document.querySelector('.arriving-strip') && !!document.querySelector('.results-footer');
    // Looked at after every change of the page and every 10 ms (frames may
    // come seldom under a virtual display).
    const look = () => {
      if (!window.__bench.clicked) return;
      if (!window.__bench.firstRow && shown()) window.__bench.firstRow = performance.now();
      if (!window.__bench.fullTable && whole()) window.__bench.fullTable = performance.now();
      if (!window.__bench.fullTable) return;
      watch.disconnect();
      clearInterval(timer);
    };
    const watch = new MutationObserver(look);
    let timer = 0;
    const button = document.querySelector('.sheet .ctl-button.primary');
    // The page's longest stall from the click until a second after the whole
    // set is in the table (work put off until it is drawn is counted): the
    // longest gap between the turns of a 10 ms timer; and the longest from the
    // end of the answer's hand-over on (the load of the whole set).
    const tick = (last) => {
      const now = performance.now();
      if (now - last > window.__bench.longestStall) {
        window.__bench.longestStall = now - last;
        window.__bench.longestStallAt = last - window.__bench.clicked;
      }
      if (window.__bench.handedOver && now > window.__bench.handedOver) window.__bench.loadStall = Math.max(window.__bench.loadStall, now - Math.max(last, window.__bench.handedOver));
      if (window.__bench.fullTable && now - window.__bench.fullTable >= 1000) window.__bench.stallsDone = true;
      else setTimeout(() => tick(now), 10);
    };
    button.addEventListener('click', () => {
      window.__bench.clicked = performance.now();
      watch.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
      timer = setInterval(look, 10);
      setTimeout(() => tick(window.__bench.clicked), 10);
    }, { capture: true, once: true });`);
  await app.startSearch(120000);
  const times = await app.until('return window.__bench.stallsDone ? window.__bench : null', 600000, 'the whole result set');
  result.firstRowS = (times.firstRow - times.clicked) / 1000;
  result.fullTableS = (times.fullTable - times.clicked) / 1000;
  if (times.announced && times.handedOver) result.handOverS = (times.handedOver - times.announced) / 1000;
  result.pageStallMs = Math.round(times.longestStall);
  result.pageStallAtS = Math.round(times.longestStallAt) / 1000;
  if (times.handedOver) result.loadStallMs = Math.round(times.loadStall);
  const ended = /Search Ended \(([0-9.]+) s\)/.exec(app.log());
  result.backendSearchS = ended ? Number(ended[1]) : null;

  // The time from a change until the table shows it (its first row, the
  // sorted column or the footer's filter), looked at after every change of
  // the page and every 10 ms.
  const timed = (action) =>
    app.exec(`
      // What the table shows: its first row, the sorted column and the footer's filter.
      const shown = () => {
        const r = document.querySelector('.virtual-table-viewport .row');
        const sorted = [...document.querySelectorAll('.tr.header .th')].map((h) => h.getAttribute('aria-sort') ?? '').join(',');
        return [r ? r.textContent : '', sorted, document.querySelector('.filter-button')?.textContent ?? ''].join('|');
      };
      const before = shown();
      const t0 = performance.now();
      ${action}
      return new Promise((resolve) => {
        let done = false;
        const finish = (ms) => {
          if (done) return;
          done = true;
          watch.disconnect();
          clearInterval(timer);
          resolve(ms);
        };
        const look = () => {
          if (shown() !== before) finish(performance.now() - t0);
          else if (performance.now() - t0 > 120000) finish(-1);
        };
        const watch = new MutationObserver(look);
        watch.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });
        const timer = setInterval(look, 10);
        look();
      });`);
  const header = (name) => `[...document.querySelectorAll('.tr.header .th')].find((h) => h.textContent.trim().startsWith(${JSON.stringify(name)})).click();`;
  result.firstSortMs = await timed(header('Filename'));
  result.laterSortMs = await timed(header('Path'));
  // The footer's Show menu: open it, then choose an entry by its name.
  const choose = async (pick) => {
    await app.click('.filter-button');
    await app.waitFor('.filter .menu-item');
    return timed(`
      const items = [...document.querySelectorAll('.filter .menu-item')];
      const counts = items.map((i) => Number((i.querySelector('.count')?.textContent ?? '0').replace(/[^0-9]/g, '')));
      const pick = ${pick};
      items[pick(items, counts)].click();`);
  };
  result.showAllMs = await choose(`(items) => items.findIndex((i) => i.querySelector('.name').textContent.trim() === 'All')`);
  // Runs `action` in the page and times it until `done()` holds, looked at
  // after every change of the page (-1 when it never does within a minute).
  const timedUntil = (action, done) =>
    app.exec(`
      const done = ${done};
      const t0 = performance.now();
      ${action}
      return new Promise((resolve) => {
        const look = () => {
          if (!done()) return false;
          watch.disconnect();
          resolve(performance.now() - t0);
          return true;
        };
        const watch = new MutationObserver(look);
        if (!look()) watch.observe(document.body, { childList: true, subtree: true, attributes: true });
        setTimeout(() => (watch.disconnect(), resolve(-1)), 60000);
      });`);
  // Under All: a click on a row, then a step of the row cursor (the Down
  // key) until the next row shows selected, and a click on that row's check
  // box until the box shows the change.
  await app.click('.row[data-index="2"] .td.filename');
  result.stepMs = await timedUntil(
    `window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowDown', bubbles: true }));`,
    `() => document.querySelector('.row.selected')?.dataset.index === '3'`,
  );
  result.markMs = await timedUntil(
    `const box = () => document.querySelector('.row[data-index="3"] .box');
     const was = box().classList.contains('on');
     box().click();`,
    `() => !!box() && box().classList.contains('on') !== was`,
  );
  // The smallest entry that holds anything (a reason of few records).
  result.showSmallMs = await choose(`(items, counts) => counts.reduce((best, n, i) => (n > 0 && (best < 0 || n < counts[best]) ? i : best), -1)`);

  // Peak memory (VmHWM) of the application and of its web process: both in
  // the driver's process group. The program started as `orvane` hands its
  // process over to `orvane-window` (same pid), so the application is found
  // by the program its process runs now.
  const pgid = app.driverProcess.pid;
  let appPeak = 0;
  let webPeak = 0;
  for (const line of execFileSync('ps', ['-o', 'pid=', '-g', String(pgid)], { encoding: 'utf8' }).trim().split('\n')) {
    const pid = line.trim();
    try {
      const status = await readFile(`/proc/${pid}/status`, 'utf8');
      const name = /^Name:\s+(.*)$/m.exec(status)?.[1] ?? '';
      const exe = await readlink(`/proc/${pid}/exe`).catch(() => '');
      const hwm = Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0) / 1024;
      if (/\/orvane(-window)?$/.test(exe) || name === 'orvane' || name === 'orvane-window') appPeak = Math.max(appPeak, hwm);
      else if (name.startsWith('WebKitWebProces')) webPeak = Math.max(webPeak, hwm);
    } catch {
      /* gone */
    }
  }
  result.appPeakMb = Math.round(appPeak);
  result.webPeakMb = Math.round(webPeak);
  result.records = Number((await app.text('.pill.records')).replace(/[^0-9]/g, ''));
} catch (e) {
  result.error = String(e && e.stack ? e.stack : e);
} finally {
  await app.close({ failed: !!result.error });
}
await writeFile(report, JSON.stringify(result, null, 2));
if (result.error) {
  console.error(result.error);
  process.exit(1);
}
