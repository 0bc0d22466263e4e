// The results table: virtual rows over 100,000 results, selection by click,
// range, keys and lasso, marks, and keys typed into text fields.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { startSuite, settledStorage, started } from './harness.mjs';

let suite;
before(async () => (suite = await startSuite('table')));
after(() => suite?.close());

const DB = 'sqlite:///Volumes/Library/Databases/Effects Master.sqlite';
const storage = (pref = {}) =>
  settledStorage({
    database: { url: DB, name: 'Effects Master', size: 125000, columns: ['Filename', 'Description', 'Category'], isLoading: false, error: null },
    preferencesInfo: { firstOpen: false, ...pref },
  });

/** Opens the window and runs a search answered with `records` generated records. */
async function withResults(records, opts = {}) {
  const setup = (dev, arg) => dev.scenarios.set('search', () => window.__makeAnswer(arg.records, arg.opts));
  const page = await suite.open({ storage: storage(), setup, arg: { records, opts }, viewport: { width: 1440, height: 900 } });
  await started(page);
  await page.click('.sheet .ctl-button.primary');
  await page.waitForSelector('.virtual-table-viewport .row');
  return page;
}

const selectedIds = (page) => page.$$eval('.row.selected', (rows) => rows.map((r) => Number(r.dataset.index)).sort((a, b) => a - b));
const rowBox = async (page, index) => (await page.$(`.row[data-index="${index}"] .td.filename`)).boundingBox();

describe('results table', () => {
  // How long the frames take while scrolling is measured by the ui-scroll
  // benchmark, on a machine with nothing else to do; here, the work itself.
  it('keeps only the visible rows in the page and makes only the rows that come into view while scrolling 100,000 rows', async () => {
    const page = await withResults(100_000);
    const rendered = await page.$$eval('.row', (r) => r.length);
    assert.ok(rendered > 20 && rendered < 120, `rendered ${rendered} rows`);
    // Through the whole list in big jumps: the page never holds more than the visible rows.
    const jumps = await page.evaluate(async () => {
      const vp = document.querySelector('.virtual-table-viewport');
      const frame = () => new Promise((r) => requestAnimationFrame(() => r()));
      let most = 0;
      for (let i = 1; i <= 60; i++) {
        vp.scrollTop = ((vp.scrollHeight - vp.clientHeight) * i) / 60;
        await frame();
        await frame();
        most = Math.max(most, document.querySelectorAll('.row').length);
      }
      const rows = [...document.querySelectorAll('.row')].sort((a, b) => a.dataset.index - b.dataset.index);
      return { most, lastIndex: Number(rows.at(-1).dataset.index), count: Number(vp.getAttribute('aria-rowcount')), height: vp.scrollHeight };
    });
    assert.ok(jumps.most < 150, `at most ${jumps.most} rows in the page`);
    // The generated answer ends with a lone kept record, which the Relevant filter leaves out.
    assert.deepEqual([jumps.lastIndex, jumps.count], [99_998, 99_999]);
    // 100,000 records: 32 px rows, 2 px more at each group edge.
    assert.ok(jumps.height > 100_000 * 32, `${jumps.height}`);
    // Wheel scrolling back up: rows made per update counted.
    await page.evaluate(() => {
      window.__added = [];
      const body = document.querySelector('.tbody');
      new MutationObserver((m) => window.__added.push(m.reduce((n, r) => n + [...r.addedNodes].filter((x) => x.classList?.contains('row')).length, 0))).observe(body, { childList: true });
    });
    const box = await page.locator('.virtual-table-viewport').boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    const t0 = Date.now();
    for (let i = 0; i < 120; i++) await page.mouse.wheel(0, -120);
    await page.waitForTimeout(300);
    const wheel = await page.evaluate(() => ({ added: window.__added, top: document.querySelector('.virtual-table-viewport').scrollTop }));
    const report = { records: 100_000, mostRowsInPage: jumps.most, wheelSteps: 120, wheelMs: Date.now() - t0, rowsAddedPerUpdate: wheel.added };
    await writeFile(join(process.env.ORV_E2E_ARTEFACTS ?? '.', 'table', 'scroll-100k.json'), JSON.stringify(report, null, 2));
    assert.ok(wheel.top < jumps.height - 120 * 120, 'the wheel scrolled');
    // Each step makes only the rows that came into view.
    assert.ok(Math.max(0, ...wheel.added) <= 12, `rows added per update ${JSON.stringify(wheel.added)}`);
    await suite.shot(page, 'scrolled-100k');
    await page.context().close();
  });

  it('selects by click, Shift-click, Cmd/Ctrl-A and Alt-click; plain keys mark the selection', async () => {
    const page = await withResults(40);
    await page.click('.row[data-index="2"] .td.filename');
    assert.deepEqual(await selectedIds(page), [2]);
    await page.click('.row[data-index="5"] .td.filename', { modifiers: ['Shift'] });
    assert.deepEqual(await selectedIds(page), [2, 3, 4, 5]);
    assert.equal((await page.textContent('.chip')).trim(), '4 selected');
    // "C" checks the selection: keepers among them become marked too.
    await page.keyboard.press('c');
    assert.equal(await page.$$eval('.row.selected.marked', (r) => r.length), 4);
    await page.keyboard.press('u');
    assert.equal(await page.$$eval('.row.selected.marked', (r) => r.length), 0);
    await page.keyboard.press('ControlOrMeta+a');
    assert.equal((await page.textContent('.chip')).trim(), '39 selected');
    await page.click('.row[data-index="1"] .td.filename', { modifiers: ['Alt'] });
    assert.deepEqual(await selectedIds(page), []);
    assert.equal(await page.isVisible('.chip'), false);
    // The check box marks only its row and leaves the selection alone.
    const before = await page.textContent('.status.marked');
    await page.click('.row[data-index="0"] .box');
    assert.notEqual(await page.textContent('.status.marked'), before);
    assert.deepEqual(await selectedIds(page), []);
    await suite.shot(page, 'marks');
    await page.context().close();
  });

  it('tells a click from a held press by how long the button was down, not by how busy the page was', async () => {
    const page = await withResults(40);
    const press = async (index, holdMs = 0) => {
      const box = await rowBox(page, index);
      await page.mouse.move(box.x + 20, box.y + box.height / 2);
      await page.mouse.down();
      if (holdMs) await page.waitForTimeout(holdMs);
      await page.mouse.up();
    };
    // Right after the press the page is busy for half a second; the release
    // that follows at once is still a click.
    await page.evaluate(() =>
      window.addEventListener('pointerdown', () => setTimeout(() => {
        const end = performance.now() + 500;
        while (performance.now() < end);
      }), { once: true }));
    await press(3);
    assert.deepEqual(await selectedIds(page), [3]);
    // A press held 300 ms or longer without moving selects nothing.
    await press(6, 450);
    assert.deepEqual(await selectedIds(page), [3]);
    await page.context().close();
  });

  it('lasso: dragging selects the rows passed over and gives back rows dragged back over; Cmd/Ctrl-drag unselects', async () => {
    const page = await withResults(40);
    await page.click('.row[data-index="6"] .td.filename', { modifiers: ['ControlOrMeta'] });
    assert.deepEqual(await selectedIds(page), [6]);
    await page.click('.row[data-index="9"] .td.filename', { modifiers: ['ControlOrMeta'] });
    assert.deepEqual(await selectedIds(page), [6, 9]);
    const start = await rowBox(page, 2);
    const down = await rowBox(page, 7);
    const back = await rowBox(page, 5);
    await page.mouse.move(start.x + 20, start.y + start.height / 2);
    await page.mouse.down();
    await page.mouse.move(down.x + 20, down.y + down.height / 2, { steps: 8 });
    assert.deepEqual(await selectedIds(page), [2, 3, 4, 5, 6, 7, 9]);
    await page.mouse.move(back.x + 20, back.y + back.height / 2, { steps: 4 });
    await page.mouse.up();
    // Row 6 was selected before the gesture and stays so; 7 goes back to unselected.
    assert.deepEqual(await selectedIds(page), [2, 3, 4, 5, 6, 9]);
    await suite.shot(page, 'lasso');
    const a = await rowBox(page, 3);
    const b = await rowBox(page, 6);
    await page.keyboard.down('Control');
    await page.mouse.move(a.x + 20, a.y + a.height / 2);
    await page.mouse.down();
    await page.mouse.move(b.x + 20, b.y + b.height / 2, { steps: 6 });
    await page.mouse.up();
    await page.keyboard.up('Control');
    assert.deepEqual(await selectedIds(page), [2, 9]);
    await page.context().close();
  });

  it('keys typed into a text field stay there', async () => {
    const setup = (dev) =>
      dev.scenarios.set('find_metadata', (a) => [
        ...Array.from({ length: 12 }, (_, i) => [{ id: i + 1, path: '/Lib', filename: `Door ${i}.wav`, algorithm: ['Replace'], value: `Door slam ${i}`, channels: 2, bitdepth: 24, samplerate: 48000, duration: '0:01', description: '' }]),
      ].filter(() => a.find !== ''));
    const page = await suite.open({ storage: storage({ search_type: 'metadata' }), setup });
    await started(page);
    await page.fill('.sheet input[aria-label="Find"]', 'Door');
    await page.keyboard.press('Enter');
    await page.waitForSelector('.virtual-table-viewport .row');
    assert.equal(await page.$$eval('.row.dim', (r) => r.length), 0);
    await page.click('.row[data-index="0"] .td.filename');
    await page.waitForSelector('.chip');
    await page.keyboard.press('ControlOrMeta+a');
    await page.waitForFunction(() => document.querySelector('.chip')?.textContent.trim() === '12 selected');
    // The replacement field: typing there never starts a find, so the rows
    // stay those of the first find while the keys are checked.
    const find = page.locator('.results-footer input[placeholder="Nothing (removes the text)"]');
    await find.click();
    await page.keyboard.type('Door');
    await page.keyboard.press('End');
    await page.keyboard.type(' cut');
    assert.equal(await find.inputValue(), 'Door cut');
    // No mark changed: "u" and "t" would have unchecked or toggled the selection.
    assert.equal(await page.$$eval('.row.dim', (r) => r.length), 0);
    await page.keyboard.press('ControlOrMeta+a');
    assert.equal(await find.evaluate((el) => el.selectionEnd - el.selectionStart), 'Door cut'.length);
    await page.keyboard.press('Backspace');
    assert.equal(await find.inputValue(), '');
    assert.equal((await page.textContent('.chip')).trim(), '12 selected');
    await suite.shot(page, 'metadata');
    await page.context().close();
  });
});
