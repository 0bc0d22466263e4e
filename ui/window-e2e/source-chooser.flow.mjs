// The source button's own native chooser, answered through the X server as a
// user does with the keyboard: the demo catalogue chosen in it opens and
// names the source; then, by its Choose Folders… button, a folder of the demo
// library becomes the search source and the button reads the folder's name.
// A new user's first Choose Folders… starts in the home folder.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { basename, dirname, join } from 'node:path';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('source-chooser')));
after(() => app?.close({ failed: flow.failed }));

const CHOOSER = 'Open Database or Folders';
const FOLDER_CHOOSER = 'Choose Folders';

/** The source button's label and its record pill ("332 records", or null when none is shown). */
const topBar = () =>
  app.exec(`return {
    label: document.querySelector('.topbar .source-label')?.textContent.trim() ?? null,
    records: document.querySelector('.topbar .pill.records')?.textContent.trim() ?? null,
    url: document.querySelector('.topbar .pill.records')?.getAttribute('title')?.split('\\n')[0] ?? null,
  };`);

async function waitForLabel(label) {
  await app.until(`return document.querySelector('.topbar .source-label')?.textContent.trim() === ${JSON.stringify(label)} && !document.querySelector('.topbar .mini-spinner');`, 60000, `the source button to read ${label}`);
}

/** Clicks the source button; its chooser is the shell's own, standing over the window. */
async function openChooser() {
  if ((await app.findAll('.sheet')).length > 0) await app.click('.sheet button[title="Esc"]');
  await app.until(`return !document.querySelector('.sheet');`, 20000, 'the search sheet to close');
  await app.click('.topbar .source');
  await app.waitForDialog(CHOOSER);
}

describe('the source button through the native chooser', () => {
  it('opens the catalogue typed in the chooser, then searches a folder chosen by Choose Folders…', flow(async () => {
    const m = app.manifest;
    // A new user's first Choose Folders… starts in the home folder, so Open takes it at once.
    await openChooser();
    if (!(await app.xHelper('press', 'alt+f', '--box'))) throw new Error('could not press Choose Folders…');
    await app.waitForDialog(FOLDER_CHOOSER);
    await app.pressNative('Return');
    await app.waitForNoDialog();
    await waitForLabel(basename(app.home));
    assert.deepEqual(JSON.parse(await app.exec(`return localStorage.getItem('SearchFolders');`)), [app.home]);

    // The catalogue, typed in the chooser's location entry.
    await openChooser();
    await app.xHelper('screenshot', join(app.artefacts, 'chooser.png'));
    await app.chooseInDialog(CHOOSER, m.catalogue);
    await app.waitForNoDialog();
    const name = basename(m.catalogue).replace(/\.sqlite$/i, '');
    await waitForLabel(name);
    await app.until(`return !!document.querySelector('.topbar .pill.records');`, 30000, 'the record count');
    const opened = await topBar();
    assert.equal(opened.url, `sqlite://${m.catalogue}`);
    assert.equal(Number(opened.records.replace(/\D/g, '')), m.record_count, `the record pill: ${opened.records}`);
    assert.match(opened.records, /^[\d,.\s]+ records$/);
    await app.shot('catalogue-opened');

    // A folder of the demo library, through the second chooser Choose Folders… opens.
    const folder = join(m.root, 'Sound Effects', 'Harbor Lane Foley');
    assert.ok(existsSync(folder), `${folder} is in the demo library`);
    // The user goes to the folder above it, presses Choose Folders… (Alt+F), whose chooser
    // starts there, and types the folder's path.
    await openChooser();
    await app.typeInChooser(CHOOSER, `${dirname(folder)}/`);
    await app.pressNative('Return');
    await app.waitForDialog(CHOOSER);
    if (!(await app.xHelper('press', 'alt+f', '--box'))) throw new Error('could not press Choose Folders…');
    await app.chooseInDialog(FOLDER_CHOOSER, folder);
    await app.waitForNoDialog();
    await waitForLabel('Harbor Lane Foley');
    assert.deepEqual(JSON.parse(await app.exec(`return localStorage.getItem('SearchFolders');`)), [folder]);
    assert.equal((await topBar()).records, null, 'a folder search shows no record count');
    await app.shot('folder-chosen');
  }));
});
