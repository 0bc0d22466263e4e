// The Preferences window on the real program: opened from the menu and by
// Ctrl+, (a second window, driven by switching the session to it), closed by
// Esc and Ctrl+W, every page kept as a screenshot; a match criterion and a
// Keep Order rule changed there are what the next search in the main window
// uses; the saved audio data exported, then used from its new place, then
// imported into a fresh home. The native file choosers and message boxes of
// the Preferences window are stood in for at the page's channel (their
// answers given, their texts recorded), since they are outside the page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { Key, launch, nonEmpty, tracked } from './harness.mjs';

let app;
let mainHandle;
let exportDir;
const flow = tracked();
const run = promisify(execFile);
before(async () => {
  app = await launch('preferences');
  mainHandle = await app.driver.getWindowHandle();
  exportDir = await mkdtemp(join(tmpdir(), 'orv-e2e-saved-data-'));
});
after(async () => {
  await app?.close({ failed: flow.failed });
  if (exportDir) await rm(exportDir, { recursive: true, force: true });
});

const PAGES = ['matchCriteria', 'preservationOrder', 'safeFolders', 'audiosuiteTags', 'processing', 'audioData', 'colors', 'hotkeys'];

async function toMain(a = app) {
  await a.driver.switchTo().window(mainHandle);
}

/** Switches the session to the Preferences window once it exists. */
async function toPreferences(a = app, main = mainHandle) {
  await a.driver.wait(
    async () => {
      for (const h of await a.driver.getAllWindowHandles()) {
        if (h === main) continue;
        await a.driver.switchTo().window(h);
        if ((await a.exec('return location.pathname;')) === '/preferences') return true;
      }
      await a.driver.switchTo().window(main);
      return false;
    },
    20000,
    'the Preferences window to open',
  );
  await a.waitFor('.preferences-window');
}

/** Whether the Preferences window is shown, as the main page's shell tells it. */
async function preferencesShown(a = app) {
  const here = await a.driver.getWindowHandle();
  await a.driver.switchTo().window(mainHandle);
  const shown = await a.exec(
    `return window.__ORVANE__.invoke('plugin:window|get_all_windows', {}).then((all) =>
       all.includes('preferences') ? window.__ORVANE__.invoke('plugin:window|is_visible', { label: 'preferences' }) : false);`,
  );
  await a.driver.switchTo().window(here);
  return shown;
}

async function waitShown(want, a = app) {
  await a.driver.wait(async () => (await preferencesShown(a)) === want, 15000, `the Preferences window to be ${want ? 'shown' : 'closed'}`);
}

async function showPage(id, a = app) {
  await a.click(`.side-item[data-page="${id}"]`);
  await a.waitFor(`.page[data-page="${id}"]`);
}

/** Chooses an entry of a <select> as a user's pick does (the change event the page follows). */
async function choose(css, value, a = app) {
  const el = await a.waitFor(css);
  await a.exec('arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event("change", { bubbles: true }));', el, value);
}

/** Stands in for the window's native file choosers and message boxes: answers given, texts recorded. */
async function standInDialogs(answers, a = app) {
  await a.exec(
    `const c = window.__ORVANE__;
     if (!c.__shellInvoke) c.__shellInvoke = c.invoke;
     window.__dialogs = window.__dialogs || [];
     window.__answers = arguments[0];
     c.invoke = (cmd, args) => {
       if (cmd === 'plugin:dialog|message') {
         window.__dialogs.push({ title: args.title, message: args.message });
         return Promise.resolve((args.buttons || ['OK'])[0]);
       }
       if (cmd === 'plugin:dialog|open' || cmd === 'plugin:dialog|save') return Promise.resolve(window.__answers[cmd] ?? null);
       return c.__shellInvoke.call(c, cmd, args);
     };`,
    answers,
  );
}

/** The next recorded message box from the stand-in. */
async function nextMessage(seen, a = app, ms = 60000) {
  return a.until(`const d = window.__dialogs || []; return d.length > ${seen} ? d[${seen}] : null;`, ms, 'a message box');
}

/** Records the main page's search requests. */
async function recordSearches(a = app) {
  await a.exec(
    `const c = window.__ORVANE__;
     if (c.__searchInvoke) return;
     c.__searchInvoke = c.invoke;
     window.__searches = [];
     c.invoke = (cmd, args) => {
       if (cmd === 'search') window.__searches.push(JSON.parse(JSON.stringify(args)));
       return c.__searchInvoke.call(c, cmd, args);
     };`,
  );
}

/** The number of files a saved audio data file holds. */
async function savedRows(path) {
  const { stdout } = await run('python3', ['-c', 'import sqlite3, sys; print(sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True).execute("select count(*) from files").fetchone()[0])', path]);
  return Number(stdout.trim());
}

async function holdsFingerprints(a = app) {
  const text = await a.until(
    `const t = document.querySelector('.holds')?.textContent.replace(/\\s+/g, ' ').trim() || '';
     return /files fingerprinted/.test(t) ? t : null;`,
    30000,
    'the saved audio data counts',
  );
  return Number(text.match(/^([\d,]+) files fingerprinted/)[1].replace(/,/g, ''));
}

describe('the Preferences window', () => {
  it('opens from the menu, shows every page and closes with Esc', flow(async () => {
    await app.openCatalogue(app.manifest.catalogue);
    await app.menu('settings');
    await toPreferences();
    assert.equal(await app.text('.page-heading h2'), 'Fields That Must Match for Files to Count as Duplicates');
    for (const id of PAGES) {
      await showPage(id);
      await app.shot(`page-${id}`);
    }
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitShown(false);
  }));

  it('opens again by Ctrl+, and closes with Ctrl+W', flow(async () => {
    await toMain();
    await app.pressNative('ctrl+comma');
    await waitShown(true);
    await toPreferences();
    await app.shot('reopened-by-shortcut');
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('w').keyUp(Key.CONTROL).perform();
    await waitShown(false);
    await toMain();
    await app.pressNative('ctrl+comma');
    await waitShown(true);
  }));

  it('a changed match criterion and Keep Order rule are what the next search uses', flow(async () => {
    const ids = app.manifest.cases.exact_copies.groups[0];
    const records = await app.records(ids);
    const [a, b] = ids.map((id) => records[id]);
    const [column, value] = a.filename !== b.filename ? ['Filename', b.filename] : ['Pathname', b.path];

    await toPreferences();
    await showPage('matchCriteria');
    await (await app.byText('.criteria .pf-row', 'Duration')).click();
    await (await app.byText('.pf-bar .pf-button', 'Remove')).click();
    await app.driver.wait(async () => (await app.findAll('.criteria .pf-row')).length === 2, 10000, 'Duration to leave the criteria');

    await showPage('preservationOrder');
    const before = (await app.findAll('.rules .rule')).length;
    await choose('select.rule-column', column);
    await choose('select.rule-operator', 'Is');
    await (await app.waitFor('input.rule-value')).sendKeys(value);
    await (await app.byText('.pf-bar .pf-button', 'Add')).click();
    const row = await app.byText('.rules .rule', `${before + 1}. ${column} is \`${value}\``);
    assert.ok(row);
    await app.shot('keep-order-rule-added');

    await toMain();
    await recordSearches();
    await app.chooseSearch('Duplicates', { 'Common Duplicate Suffixes': false, 'AudioSuite Tags': false });
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await app.shot('search-with-new-settings');
    const [request] = await app.exec('return window.__searches;');
    assert.deepEqual(request.pref.match_criteria, ['Filename', 'Channels']);
    assert.deepEqual(request.pref.preservation_order.at(-1), { column, operator: 'Is', variable: value });
    const rows = await app.resultRows();
    const kept = app.rowOf(rows, b);
    assert.ok(kept, 'the chosen copy is listed');
    assert.equal(kept.keep, true, 'the copy the new rule names is kept');
    assert.equal(kept.why, `Rule ${before + 1}: ${column} is “${value}”`);
  }));

  it('exports the saved audio data, then uses the exported file where it is', flow(async () => {
    // Fingerprints to keep: the duplicates search that reads the audio (the
    // second depth) reads every file once.
    await app.chooseSearch('Duplicates');
    const deep = (await app.findAll('.sheet .ctl-segmented[aria-label="Search depth"] button'))[1];
    assert.ok(deep, 'the search depth choice is shown');
    if ((await deep.getAttribute('aria-checked')) !== 'true') await deep.click();
    await app.until(`return document.querySelectorAll('.sheet .ctl-segmented[aria-label="Search depth"] button')[1]?.getAttribute('aria-checked') === 'true';`, 10000, 'the audio depth to be chosen');
    const ended = (app.log().match(/Search Ended/g) || []).length;
    await app.runSearch();
    await app.driver.wait(() => (app.log().match(/Search Ended/g) || []).length > ended, 180000, 'the audio search to end');
    await toPreferences();
    await showPage('audioData');
    const files = await holdsFingerprints();
    assert.ok(files > 0, 'the search saved fingerprints');
    await app.shot('saved-audio-data');

    const exported = join(exportDir, 'orvan.sqlite');
    await standInDialogs({ 'plugin:dialog|save': exported });
    await app.click('.pf-button.export');
    const done = await nextMessage(0);
    assert.equal(done.title, 'Saved Audio Data');
    assert.match(done.message, /^Saved audio data exported to .+orvan\.sqlite \(\d+(\.\d)? (bytes|KB|MB)\)\.$/);
    assert.ok(await nonEmpty(exported), 'the exported file exists');

    await standInDialogs({ 'plugin:dialog|open': exported });
    await app.click('.stored-in');
    await app.until(`return document.querySelector('.store-path')?.textContent.trim() === ${JSON.stringify(exported)};`, 30000, 'the store to be used from its new place');
    assert.equal(await holdsFingerprints(), files, 'the moved store holds the same fingerprints');
    await app.shot('stored-in-export-folder');
    app.fingerprints = files;
  }));
});

describe('the saved audio data in a fresh home', () => {
  let fresh;
  let freshMain;
  before(async () => {
    await app?.close({ failed: flow.failed });
    fresh = await launch('preferences-import');
    freshMain = await fresh.driver.getWindowHandle();
  });
  after(() => fresh?.close({ failed: flow.failed }));

  it('imports the exported file', flow(async () => {
    const files = app.fingerprints;
    assert.ok(files > 0, 'the export ran first');
    await fresh.menu('settings');
    await toPreferences(fresh, freshMain);
    await showPage('audioData', fresh);
    assert.equal(await holdsFingerprints(fresh), 0);
    await standInDialogs({ 'plugin:dialog|open': join(exportDir, 'orvan.sqlite') }, fresh);
    await fresh.click('.pf-button.import');
    const done = await nextMessage(0, fresh);
    assert.equal(done.title, 'Saved Audio Data');
    // Every saved file is imported, also those read without a fingerprint.
    const rows = await savedRows(join(exportDir, 'orvan.sqlite'));
    assert.ok(rows >= files);
    assert.match(done.message, new RegExp(`^Imported saved audio data for ${rows.toLocaleString('en-US')} files? in \\d+ (s|min \\d+ s)\\.$`));
    assert.equal(await holdsFingerprints(fresh), files);
    await fresh.shot('imported');
  }));
});
