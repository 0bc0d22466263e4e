// ui-scroll: the results table of the built main page (with the development
// substitute of the bridge) holding a generated answer of N records, scrolled
// through in jumps and then wheeled back up 120 steps; the wall-clock time of
// the wheel steps and every long task (50 ms or more) of the page meanwhile.
// Usage: ORV_E2E_DIST=<page build> node bench/ui_scroll.mjs N OUT.json
import { writeFile } from 'node:fs/promises';
import { startSuite, settledStorage, started } from '../ui/e2e/harness.mjs';

const [records, out] = [Number(process.argv[2]), process.argv[3]];
const suite = await startSuite('ui-scroll');
try {
  const storage = settledStorage({
    database: { url: 'sqlite:///Volumes/Library/Databases/Effects Master.sqlite', name: 'Effects Master', size: records, columns: ['Filename', 'Description', 'Category'], isLoading: false, error: null },
    preferencesInfo: { firstOpen: false },
  });
  const setup = (dev, arg) => dev.scenarios.set('search', () => window.__makeAnswer(arg.records));
  const page = await suite.open({ storage, setup, arg: { records } });
  await started(page);
  await page.click('.sheet .ctl-button.primary');
  await page.waitForSelector('.virtual-table-viewport .row');
  await page.evaluate(async () => {
    const vp = document.querySelector('.virtual-table-viewport');
    const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
    for (let i = 1; i <= 60; i++) {
      vp.scrollTop = ((vp.scrollHeight - vp.clientHeight) * i) / 60;
      await frame();
      await frame();
    }
    window.__long = [];
    new PerformanceObserver((list) => list.getEntries().forEach((e) => window.__long.push(Math.round(e.duration)))).observe({ type: 'longtask' });
  });
  const box = await page.locator('.virtual-table-viewport').boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const t0 = performance.now();
  for (let i = 0; i < 120; i++) await page.mouse.wheel(0, -120);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r()))));
  const wheelMs = performance.now() - t0;
  await page.waitForTimeout(300);
  const longTasks = await page.evaluate(() => window.__long);
  await writeFile(out, JSON.stringify({ records, wheelSteps: 120, wheelMs, longTasks, longestTaskMs: Math.max(0, ...longTasks) }));
} finally {
  await suite.close();
}
