// The main window as a new user meets it on the demo library: results that
// outlive a failed search in their own layout, one name per search, the row
// context menu (a native menu, driven through the X server), the keys of the
// table, the path and name columns, the records a search left out, the
// smallest window, and the small messages of the File and Help menus.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked, Key } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('main-window')));
after(() => app?.close({ failed: flow.failed }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const headers = () => app.exec('return [...document.querySelectorAll(".tr.header .th-text")].map((h) => h.textContent.trim())');
const selectedIndexes = () =>
  app.exec('return [...document.querySelectorAll(".row.selected")].map((r) => Number(r.dataset.index)).sort((a, b) => a - b)');
const press = (...keys) => app.driver.actions().sendKeys(...keys).perform();
const logCount = (text) => app.log().split(text).length - 1;

/** Changes the stored preferences as the Preferences window does: stored, then announced. */
async function changePreferences(change) {
  await app.exec(
    `const p = JSON.parse(localStorage.getItem('preferencesInfo') || '{}');
     localStorage.setItem('preferencesInfo', JSON.stringify((${change.toString()})(p, arguments[0])));
     window.__ORVANE__.__event('preference-change', { timestamp: Date.now() });`,
    app.manifest,
  );
  await sleep(300);
}

/** Answers the next message box and returns its text as the log shows it under `title`. */
async function messageBox(title, key = 'Return') {
  const marker = `Message box "${title}": `;
  await app.answerMessageBox(key, 60000);
  const until = Date.now() + 10000;
  while (!app.log().includes(marker)) {
    if (Date.now() > until) throw new Error(`no message box "${title}" in the log`);
    await sleep(100);
  }
  const log = app.log();
  // The text runs until the next log line.
  return log.slice(log.lastIndexOf(marker) + marker.length).split(/\n(?=\[\d{4}-\d\d-\d\d\])/)[0].trim();
}

describe('the main window on the demo library', () => {
  it('results outlive a failed search, in the layout of the search that produced them', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    // One name per search: the sheet's switch, the type button and the Search menu agree.
    await app.chooseSearch('Duplicates');
    const switchLabels = await app.exec('return [...document.querySelectorAll(".sheet-footer [role=radio]")].map((b) => b.textContent.trim())');
    assert.deepEqual(switchLabels, ['Duplicates', 'Similarity']);
    assert.equal(await app.exec('return document.querySelector(".sheet .ctl-button.primary").title'), 'Enter');
    assert.match(await app.text('.sheet .count-button'), /^\d+ tags?$/);
    await app.runSearch();
    // The demo's copy on an unconnected drive is asked about: left as it is.
    assert.match(await messageBox('Offline Duplicates', 'Escape'), /on a drive that isn't connected/);
    await app.waitFor('.virtual-table-viewport .row');
    const before = await app.resultRows();
    const marked = await app.text('.status.marked');
    assert.deepEqual((await headers()).slice(0, 5), ['✔', 'Filename', 'Path', 'Description', 'Why']);
    await app.shot('duplicates');

    // Compare against a catalogue that is gone: the search fails and says so.
    await changePreferences((p) => ({
      ...p,
      algorithms: p.algorithms.map((c) => (c.id === 'dbcompare' ? { ...c, enabled: true, db: 'sqlite:///nowhere/Gone Catalogue.sqlite', folders: [] } : c)),
    }));
    await app.chooseSearch('Compare');
    await app.clickOpeningBox('.sheet .ctl-button.primary');
    const told = await messageBox('Search Stopped');
    assert.doesNotMatch(told, /[a-z]+_[a-z]+/, `no command names: ${told}`);
    await app.until('return !document.querySelector(".status-view") && !!document.querySelector(".virtual-table-viewport .row")', 30000, 'the results to come back');
    // The same rows, in the removal layout, with their own count and actions.
    assert.deepEqual(await app.resultRows(), before);
    assert.equal(await app.text('.status.marked'), marked);
    assert.deepEqual((await headers()).slice(0, 5), ['✔', 'Filename', 'Path', 'Description', 'Why']);
    assert.equal(await app.text('.results-footer .ctl-button.primary'), 'Process Records');
    await app.shot('failed-search-keeps-results');

    // Another type by its shortcut changes the type button, not the results.
    await app.pressNative('ctrl+2');
    await app.until('return document.querySelector(".type-picker").textContent.includes("Similarity")', 10000, 'the type button to read Similarity');
    assert.deepEqual(await app.resultRows(), before);
    assert.equal(await app.text('.results-footer .ctl-button.primary'), 'Process Records');
    await app.pressNative('ctrl+1');
    await app.until('return document.querySelector(".type-picker").textContent.includes("Duplicates")', 10000, 'the type button to read Duplicates');
  }));

  it('tells the records the search left out, elides paths in the middle and keeps the name in view', flow(async () => {
    const m = app.manifest;
    // The catalogue's count against what the search read: the playlist's records are told, not silent.
    const pill = await app.exec('return document.querySelector(".pill.records").title');
    const left = m.record_count - m.cases.playlist.ids.length;
    assert.match(pill, new RegExp(`${m.cases.playlist.ids.length} of ${m.record_count} records weren't searched: ${m.cases.playlist.ids.length} in protected playlists\\.`));
    await app.click('.results-footer .filter-button');
    await (await app.byText('.results-footer .menu-item', 'All')).click();
    assert.equal(Number((await app.text('.results-footer .filter-button .count')).replace(/[^0-9]/g, '')), left);
    await app.click('.results-footer .filter-button');
    assert.match(await app.text('.results-footer .left-out'), /in protected playlists/);
    await app.shot('show-menu-left-out');
    await press(Key.ESCAPE);
    await app.click('.results-footer .filter-button');
    await (await app.byText('.results-footer .menu-item', 'Relevant')).click();

    // Two copies that differ in one folder: the innermost folder of each path is shown whole.
    const rows = await app.resultRows();
    const [a, b] = m.cases.exact_copies.groups[0];
    const recs = await app.records([a, b]);
    for (const id of [a, b]) {
      const row = app.rowOf(rows, recs[id]);
      assert.ok(row, `row of ${id}`);
      const tail = await app.exec(
        `return document.querySelector('.row[data-index="${row.index}"] .path-tail')?.textContent ?? null`,
      ).catch(() => null);
      if (tail !== null) assert.equal(tail.replace(/\/$/, ''), '/' + recs[id].path.replace(/\/+$/, '').split('/').pop());
    }
    // Scrolled sideways, the check box and Filename columns stay where they were.
    const place = () =>
      app.exec(`const r = document.querySelector('.row[data-index="0"]');
        return [r.querySelector('.check').getBoundingClientRect().left, r.querySelector('.filename').getBoundingClientRect().left];`);
    const home = await place();
    await app.exec('const v = document.querySelector(".virtual-table-viewport"); v.scrollLeft = 500; v.dispatchEvent(new Event("scroll"));');
    await sleep(200);
    assert.ok((await app.exec('return document.querySelector(".virtual-table-viewport").scrollLeft')) > 0, 'the table scrolls sideways');
    // Filename stays right beside the check box, both within the row's edge.
    const moved = await place();
    assert.equal(moved[1] - moved[0], home[1] - home[0]);
    assert.ok(Math.abs(moved[0] - home[0]) <= 6, `the check box stays at the edge: ${home} -> ${moved}`);
    await app.shot('scrolled-sideways');
    await app.exec('document.querySelector(".virtual-table-viewport").scrollLeft = 0;');
  }));

  it('moves the row cursor with the keys and opens the row menu where the pointer is', flow(async () => {
    await app.click('.row[data-index="0"] .td.filename');
    assert.deepEqual(await selectedIndexes(), [0]);
    await press(Key.ARROW_DOWN);
    assert.deepEqual(await selectedIndexes(), [1]);
    await app.driver.actions().keyDown(Key.SHIFT).sendKeys(Key.ARROW_DOWN).keyUp(Key.SHIFT).perform();
    assert.deepEqual(await selectedIndexes(), [1, 2]);
    await press(Key.ARROW_UP);
    assert.deepEqual(await selectedIndexes(), [1]);
    await press(Key.ESCAPE);
    assert.deepEqual(await selectedIndexes(), []);

    // Right-click a marked row: the native menu shows with the Linux words, at the pointer.
    const rows = await app.resultRows();
    const target = rows.find((r) => r.marked);
    assert.ok(target, 'a marked row');
    const cell = await app.find(`.row[data-index="${target.index}"] .td.filename`);
    const popupsBefore = await app.popups();
    const shown = logCount('Context menu shown at');
    await app.driver.actions().contextClick(cell).perform();
    await app.waitForLog(new RegExp(`(Context menu shown at[\\s\\S]*){${shown + 1}}`), 10000);
    const line = app.log().slice(app.log().lastIndexOf('Context menu shown at')).split('\n')[0];
    assert.match(line, /row:reveal "Show in File Manager"/);
    assert.match(line, /row:reveal-selected "Show Selected in File Manager" \(disabled\)/);
    assert.match(line, /row:safe-add "Mark as Always Safe"/);
    const end = Date.now() + 10000;
    while ((await app.popups()) <= popupsBefore) {
      if (Date.now() > end) throw new Error('the row menu never showed');
      await sleep(100);
    }
    await app.xHelper('screenshot', `${app.artefacts}/row-menu-screen.png`);
    // Down to "Mark as Always Safe" (the disabled item is skipped) and take it.
    await app.pressNative('Down');
    await app.pressNative('Down');
    await app.pressNative('Return');
    const full = `${target.cells.Path.replace(/\/+$/, '')}/${target.cells.Filename}`;
    await app.until(
      `return (JSON.parse(localStorage.getItem('preferencesInfo')).safe_folders || []).includes(${JSON.stringify(full)})`,
      10000,
      'the file to be always safe',
    );
    const after = await app.resultRows();
    assert.equal(after.find((r) => r.index === target.index).marked, false);
    await app.shot('row-menu-always-safe');
  }));

  it('keeps the window usable at its smallest size', flow(async () => {
    const win = app.driver.manage().window();
    const was = await win.getRect();
    await win.setRect({ width: 640, height: 400 });
    await sleep(800);
    const size = await win.getRect();
    assert.ok(size.width >= 980 && size.height >= 620, `smallest size ${size.width}x${size.height}`);
    await app.openSheet();
    // Nothing overlaps in the top bar; the sheet's buttons and the footer are on screen.
    const layout = await app.exec(`
      const box = (css) => { const e = document.querySelector(css); if (!e) return null; const r = e.getBoundingClientRect(); return { l: r.left, r: r.right, t: r.top, b: r.bottom }; };
      return { source: box('.topbar .source'), centre: box('.topbar .centre'), right: box('.topbar .right'),
        search: box('.sheet .ctl-button.primary'), cancel: box('.sheet-footer .ctl-button:not(.primary)'),
        w: innerWidth, h: innerHeight };`);
    assert.ok(layout.source.r <= layout.right.l, 'the source button and the search group do not overlap');
    if (layout.centre) assert.ok(layout.centre.r <= layout.right.l + 1 && layout.centre.l >= layout.source.l, 'the counts stay between');
    for (const b of [layout.search, layout.cancel]) assert.ok(b.r <= layout.w && b.b <= layout.h && b.t >= 0, `a sheet button is on screen: ${JSON.stringify(b)}`);
    await app.shot('smallest-window-sheet');
    await app.click('.sheet-footer .ctl-button:not(.primary)');
    const footer = await app.exec('const r = document.querySelector(".results-footer").getBoundingClientRect(); return [r.bottom, innerHeight, document.querySelector(".results-footer .ctl-button.primary").getBoundingClientRect().right, innerWidth];');
    assert.ok(footer[0] <= footer[1] + 1 && footer[2] <= footer[3] + 1, `the footer fits: ${footer}`);
    await app.shot('smallest-window-results');
    await win.setRect({ width: was.width, height: was.height });
  }));

  it('Edit › Undo and Redo act in a text field', flow(async () => {
    await app.chooseSearch('Metadata');
    const find = await app.waitFor('.sheet input[placeholder="Text to find"]');
    await find.click();
    await app.pressNative('d');
    await app.pressNative('o');
    const value = () => app.exec('return document.activeElement.value');
    await app.until('return document.activeElement.value === "do"', 5000, 'the typed text');
    // The menu's accelerators (Ctrl+Z, Ctrl+Shift+Z) go through the native Edit menu.
    await app.pressNative('ctrl+z');
    await app.until('return document.activeElement.value !== "do"', 5000, 'the undo');
    const undone = await value();
    assert.ok(undone === 'd' || undone === '', `undone: ${undone}`);
    await app.pressNative('ctrl+shift+z');
    await app.until('return document.activeElement.value === "do"', 5000, 'the redo');
    await app.shot('undo-redo');
    await app.pressNative('Escape');
    await app.until('return !document.querySelector(".sheet")', 5000, 'the sheet to close');
  }));

  it('says the results were saved, and when no browser opened the manual', flow(async () => {
    await app.menu('saveResults');
    const saved = await messageBox('Save Results');
    assert.equal(saved.trim(), 'Current Results successfully saved!');
    // A fresh home may have no browser: then the manual says where to find it.
    await app.menu('manual');
    const end = Date.now() + 8000;
    while (Date.now() < end && !app.log().includes('Could not open the User Manual')) await sleep(200);
    if (app.log().includes('Could not open the User Manual')) {
      const manual = await messageBox('User Manual');
      assert.match(manual, /couldn't be opened[\s\S]*https:\/\//);
    }
    await app.shot('after-messages');
  }));
});
