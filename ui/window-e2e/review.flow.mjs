// Reviewing results in the window on the demo library, where a sound
// designer used to trip: Space after a click on a playing waveform, a
// catalogue that has gone away, the results header naming the search its
// rows came from, and the line that says the open catalogue is a safety copy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { rename } from 'node:fs/promises';
import { promisify } from 'node:util';
import { launch, tracked } from './harness.mjs';
import { chooseOption } from './results.mjs';

const run = promisify(execFile);
let app;
let locked = null; // a file made immutable for the read-only check, unlocked at the end
const flow = tracked();
before(async () => (app = await launch('review')));
after(async () => {
  if (locked) await run('chattr', ['-i', locked]).catch(() => {});
  await app?.close({ failed: flow.failed });
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The play button's label: "Play" or "Stop". */
const buttonLabel = () => app.exec('return document.querySelector(".waveform-view button.play")?.getAttribute("aria-label")');
/** Whether the program itself reports the sound as playing. */
const programPlays = async () => !!(await app.exec('return window.__ORVANE__.invoke("playback_position", {})'))?.playing;
const labelBecomes = (label, ms = 10000) =>
  app.until(`return document.querySelector(".waveform-view button.play")?.getAttribute("aria-label") === ${JSON.stringify(label)}`, ms, `the play button to read ${label}`);

/**
 * Starts the sound by `start` and waits until the play button has read Stop
 * at least once. The demo sound lasts 1.6 s: on a busy machine it can start
 * and end between two polls of the label, so the page itself watches it.
 */
async function startsPlaying(start) {
  await app.exec(`window.__sawStop = false;
    window.__stopWatch?.disconnect();
    const look = () => {
      if (document.querySelector('.waveform-view button.play')?.getAttribute('aria-label') === 'Stop') window.__sawStop = true;
    };
    window.__stopWatch = new MutationObserver(look);
    window.__stopWatch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-label'] });`);
  await start();
  await app.until('return window.__sawStop', 10000, 'the play button to read Stop');
}
const pressSpace = () => app.driver.actions().sendKeys(' ').perform();
/** The playhead's place as a fraction of the strip's width. */
const playheadAt = () =>
  app.exec(`const p = document.querySelector('.waveform-view .playhead');
    const box = document.querySelector('.waveform-view .canvas-box');
    if (!p || !box) return null;
    return (p.getBoundingClientRect().left - box.getBoundingClientRect().left) / box.getBoundingClientRect().width;`);

/**
 * Waits in the page until the playhead of the playing strip has passed
 * `late` of its width, then presses the strip at `at` of its width in the
 * same turn of the page, so the press lands while the strip plays. Answers
 * whether it did (false when the sound ended first).
 */
const pressWhilePlaying = (late, at) =>
  app.driver.executeAsyncScript(
    `const [late, at, done] = arguments;
     const box = document.querySelector('.waveform-view .canvas-box');
     const p = () => document.querySelector('.waveform-view .playhead');
     const label = () => document.querySelector('.waveform-view button.play')?.getAttribute('aria-label');
     const end = Date.now() + 8000;
     const step = () => {
       if (label() !== 'Stop' || Date.now() > end) return done(false);
       const r = box.getBoundingClientRect();
       if ((p().getBoundingClientRect().left - r.left) / r.width < late) return requestAnimationFrame(step);
       box.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: r.left + at * r.width, clientY: r.top + r.height / 2 }));
       // From here the page notes when the sound ends and when Space arrives.
       window.__endedAt = null;
       window.__spaceAt = null;
       window.__endWatch?.disconnect();
       window.__endWatch = new MutationObserver(() => {
         if (window.__endedAt === null && label() === 'Play') window.__endedAt = performance.now();
       });
       window.__endWatch.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-label'] });
       document.addEventListener('keydown', (e) => { if (e.key === ' ') window.__spaceAt ??= performance.now(); }, { capture: true, once: true });
       done(true);
     };
     step();`,
    late,
    at,
  );

/**
 * The demo library has a copy on an unconnected drive: every Duplicates
 * search on it asks about it once its rows are shown (Keep Them). On a busy
 * machine the question comes a while after the rows, so it is waited for.
 */
async function dismissOfflineQuestion() {
  await app.answerMessageBox('Escape', 30000);
  await app.driver.wait(async () => !(await app.messageBoxShown()), 10000, 'the question to close');
}

/** The text of the last message box the program showed with this title (the program logs what it tells). */
async function messageBoxText(title, ms = 20000) {
  const pattern = new RegExp(`Message box "${title}": ([\\s\\S]*?)(?=\\n\\[|$)`, 'g');
  await app.waitForLog(new RegExp(`Message box "${title}"`), ms);
  const all = [...app.log().matchAll(pattern)];
  return all[all.length - 1][1];
}

const origin = () => app.exec('return document.querySelector("[data-testid=results-origin]")?.textContent.trim() ?? null');
const typeLabel = () => app.exec('return document.querySelector(".type-picker")?.textContent.trim()');

describe('reviewing results on the demo library', () => {
  it('Space stops every time after a click on the playing waveform, even late in a short file', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    await app.chooseSearch('Duplicates');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await dismissOfflineQuestion();
    const c = m.cases;
    const records = await app.records([...c.exact_copies.ids]);
    const [id, rec] = Object.entries(records).find(([, r]) => /\.wav$/i.test(r.filename));
    const row = app.rowOf(await app.resultRows(), { id, ...rec });
    assert.ok(row, `${rec.filename} is listed`);
    await (await app.find(`.row[data-index="${row.index}"] .td.filename`)).click();
    await app.waitFor('.waveform-view .detail', 20000);
    await startsPlaying(() => app.click('.waveform-view button.play'));
    if ((await buttonLabel()) === 'Stop') await app.click('.waveform-view button.play');
    await labelBecomes('Play');

    // Presses ever closer to the end of the sound: the sound may have ended
    // in the program just before the press reached it.
    const landed = [];
    const PRESS_AT = 0.05; // early, so the rest of the sound outlasts a slow key press
    // On a busy machine many late presses come after the sound has ended:
    // the presses go round again until four have landed while it played.
    const lates = [0.2, 0.5, 0.7, 0.8, 0.85, 0.9, 0.92, 0.94, 0.96, 0.97, 0.98, 0.99];
    const rounds = function* () {
      for (let pass = 0; pass < 3; pass++) for (const late of lates) if (pass === 0 || landed.length < 4) yield late;
    };
    for (const late of rounds()) {
      await startsPlaying(pressSpace);
      if (!(await pressWhilePlaying(late, PRESS_AT))) {
        await labelBecomes('Play');
        continue;
      }
      await sleep(100);
      await pressSpace();
      await labelBecomes('Play', 10000);
      // On a busy machine the key may reach the page only after the sound ran
      // out on its own, and then it starts the sound again: such a round
      // proves nothing either way.
      const [endedAt, spaceAt] = await app.exec('return [window.__endedAt, window.__spaceAt]');
      if (endedAt !== null && spaceAt !== null && endedAt < spaceAt) {
        // That Space started the sound again (its label may not even read
        // Stop yet): let the 1.6 s sound run out before the next round.
        await sleep(2000);
        await app.driver.wait(async () => (await buttonLabel()) === 'Play' && !(await programPlays()), 10000, 'the restarted sound to end');
        continue;
      }
      landed.push(late);
      const at = await playheadAt();
      assert.ok(Math.abs(at - PRESS_AT) < 0.01, `after a press at ${late} the stop puts the playhead at the press (${at})`);
      await sleep(600);
      assert.equal(await buttonLabel(), 'Play', `after a press at ${late} the strip stays stopped`);
      assert.equal(await programPlays(), false, `after a press at ${late} the program stopped playing`);
    }
    assert.ok(landed.length >= 4, `presses landed while playing after ${landed.join(', ')}`);
  }));

  it('the results header names the search the rows came from; another type chosen, or a cancelled search, does not relabel them', flow(async () => {
    const header = await origin();
    assert.match(header, /^Duplicates results · \S+/, 'the rows are named by their search and its time');
    const shownRows = (await app.resultRows()).map((r) => [r.cells.Filename, r.cells.Path]);
    // Ctrl+3 chooses Cleanup: the picker says so, the rows keep their own name.
    await app.pressNative('ctrl+3');
    await app.until('return document.querySelector(".type-picker")?.textContent.includes("Cleanup")', 10000, 'the picker to read Cleanup');
    assert.equal(await origin(), header);
    // A Similarity search started and cancelled gives the same rows back, still named by their search.
    await app.chooseSearch('Duplicates');
    await chooseOption(app, 'Search depth', 'Similarity');
    await app.startSearch();
    await app.until('return /Reading audio/.test(document.querySelector(".status-view")?.textContent ?? "")', 60000, 'the files to be read');
    await app.click('.status-view button.cancel');
    await app.until('return !document.querySelector(".status-view")', 30000, 'the search to stop');
    await app.waitFor('.virtual-table-viewport .row');
    assert.match(await typeLabel(), /Similarity/);
    assert.equal(await origin(), header, 'the given-back rows keep their header');
    assert.deepEqual((await app.resultRows()).map((r) => [r.cells.Filename, r.cells.Path]), shownRows);
    await app.shot('origin-after-cancel');
  }));

  it('after a "Save to a copy" run the next Process window says the open catalogue is the safety copy, and when it was made', flow(async () => {
    const m = app.manifest;
    await app.chooseSearch('Duplicates');
    await chooseOption(app, 'Search depth', 'Duplicates');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await dismissOfflineQuestion();
    assert.match(await origin(), /^Duplicates results · /);
    await app.click('.ctl-button[title="Review and process these records"]');
    await app.waitFor('[data-testid="process-window"]');
    assert.equal((await app.findAll('[data-testid="safety-copy-note"]')).length, 0, 'the demo catalogue is no safety copy');
    (await app.byText('[data-testid="process-window"] button[role="radio"]', 'Save to a copy')).click();
    (await app.byText('[data-testid="process-window"] button[role="radio"]', 'Keep')).click();
    const before = new Date();
    await app.clickOpeningBox('[data-testid="process-go"]');
    await app.answerMessageBoxWith(1, 60000); // "Process" in the confirmation (Return would cancel)
    await app.until(`return document.querySelector('.source-label')?.textContent.includes('Orvane Demo_thinned');`, 60000, 'the copy to open');

    // The copy's own results, then the next Process window.
    await app.chooseSearch('Duplicates');
    await chooseOption(app, 'Search depth', 'Duplicates');
    await app.runSearch();
    await dismissOfflineQuestion();
    await app.menu('removeRecords');
    await app.waitFor('[data-testid="process-window"]');
    const line = await app.text('[data-testid="safety-copy-note"]');
    assert.ok(line.startsWith('The open catalogue is the safety copy made on '), line);
    assert.ok(line.includes(String(before.getFullYear())), `${line} names the year the copy was made`);
    const active = await app.exec('return document.querySelector("[data-testid=process-window] [aria-label=Database] button[aria-checked=true]")?.textContent.trim()');
    assert.equal(active, 'Change this database', 'the copy itself is changed directly');
    await app.shot('safety-copy-line');
    await app.click('[data-testid="process-window"] button.close');
    assert.ok(m.catalogue);
  }));

  it('a read-only catalogue says so beside the source button and is processed into a copy, leaving it as it was', flow(async (t) => {
    const m = app.manifest;
    // Root may write any file whatever its mode, but not an immutable one.
    try {
      await run('chattr', ['+i', m.catalogue]);
      locked = m.catalogue;
    } catch (e) {
      t.skip(`the catalogue cannot be made immutable here: ${e.message}`);
      return;
    }
    try {
      await processReadOnlyCatalogue(m);
    } finally {
      await run('chattr', ['-i', m.catalogue]);
      locked = null;
    }
  }));

  /** Opens the immutable demo catalogue, sees it said read-only, and processes its duplicates into a copy. */
  async function processReadOnlyCatalogue(m) {
    await app.openCatalogue(m.catalogue);
    await app.until('return document.querySelector(".source-note")?.textContent.trim() === "Read-only"', 10000, 'the read-only note');
    const ids = m.cases.exact_copies.groups.flat();
    const before = await app.records(ids);
    await app.chooseSearch('Duplicates');
    await chooseOption(app, 'Search depth', 'Duplicates');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await dismissOfflineQuestion();
    await app.click('.ctl-button[title="Review and process these records"]');
    await app.waitFor('[data-testid="read-only-note"]');
    const radios = await app.exec(`return [...document.querySelectorAll('[data-testid=process-window] [aria-label=Database] button')].map((b) => [b.textContent.trim(), b.getAttribute('aria-checked'), b.disabled]);`);
    assert.deepEqual(radios, [['Save to a copy', 'true', false], ['Change this database', 'false', true]]);
    // Choosing "Change this database" is not possible.
    await app.exec(`[...document.querySelectorAll('[data-testid=process-window] [aria-label=Database] button')][1].click();`);
    assert.equal(await app.exec('return document.querySelector("[data-testid=process-window] [aria-label=Database] button[aria-checked=true]")?.textContent.trim()'), 'Save to a copy');
    (await app.byText('[data-testid="process-window"] button[role="radio"]', 'Keep')).click();
    await app.clickOpeningBox('[data-testid="process-go"]');
    await app.answerMessageBoxWith(1, 60000); // "Process" in the confirmation (Return would cancel)
    await app.until(`return document.querySelector('.source-label')?.textContent.includes('Orvane Demo_thinned');`, 60000, 'the copy to open');
    assert.doesNotMatch(app.log(), /elevated access/);
    assert.deepEqual(await app.records(ids), before, 'the read-only catalogue is as it was');
    const copy = m.catalogue.replace(/\.sqlite$/, '_thinned.sqlite');
    const inCopy = await app.records(ids, copy);
    assert.ok(Object.keys(inCopy).length < Object.keys(before).length, 'the marked records left the copy');
  }

  it('a catalogue that has gone away is named with what to do, and stays on Open Recent marked missing', flow(async () => {
    const m = app.manifest;
    const url = `sqlite://${m.catalogue}`;
    const away = `${m.catalogue}.moved`;
    await rename(m.catalogue, away);
    try {
      await app.menu(`recent:${url}`);
      const text = await messageBoxText('Catalogue Not Found');
      assert.ok(text.includes('“Orvane Demo”'), text);
      assert.ok(text.includes(m.catalogue), `${text} names the file`);
      assert.ok(text.includes('File › Open Database or Folders…'), `${text} says what to do`);
      await app.answerMessageBox('Return');
      await app.until('return document.querySelector(".source-label")?.textContent.trim() === "Select Database or Folder"', 10000, 'the source label');
      assert.equal(await app.text('.source-note'), "Couldn't open Orvane Demo.sqlite");
      assert.equal((await app.findAll('.pill.records')).length, 0, 'no record count for a catalogue that did not open');
      await app.shot('catalogue-gone');
      // At the next start the entry is still there, marked missing.
      await app.reload();
      const recent = JSON.parse(await app.exec('return localStorage.getItem("recentDatabases")'));
      assert.deepEqual(recent.find((e) => e.url === url), { name: 'Orvane Demo', url, missing: true });
    } finally {
      await rename(away, m.catalogue);
    }
    await app.reload();
    const recent = JSON.parse(await app.exec('return localStorage.getItem("recentDatabases")'));
    assert.deepEqual(recent.find((e) => e.url === url), { name: 'Orvane Demo', url }, 'back in place, the mark goes');
  }));
});
