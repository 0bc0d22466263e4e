// Running searches from the main window: progress, results, cancelling, the
// saved-data question, folder searches and the data left by version 1.x.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, settledStorage, started, messages, calls, deliver } from './harness.mjs';

let suite;
before(async () => (suite = await startSuite('search')));
after(() => suite?.close());

const DB = 'sqlite:///Volumes/Library/Databases/Effects Master.sqlite';
const opened = (extra = {}) => settledStorage({ database: { url: DB, name: 'Effects Master', size: 125000, columns: [], isLoading: false, error: null }, ...extra });

/** Presses Search twice: the first press opens the sheet when it is closed, the sheet's own button runs. */
async function runFromSheet(page) {
  await page.click('.sheet .ctl-button.primary');
}

describe('search run', () => {
  it('shows live progress from the status events, then the results table and the counts', async () => {
    const page = await suite.open({ storage: opened() });
    await started(page);
    await suite.shot(page, 'sheet-duplicates');
    await runFromSheet(page);
    await page.waitForFunction(() => window.__search);
    await page.waitForSelector('.status-view');
    for (let i = 1; i <= 200; i++) {
      await deliver(page, 'search-status', { stage: 'Grouping', progress: i / 4, message: `Grouping duplicates (${i}/200)` });
      if (i % 10 === 0) await deliver(page, 'search-sub-status', { stage: 'Grouping', progress: i / 2, message: `Door ${i}.wav` });
    }
    await page.waitForFunction(() => document.querySelector('.percent')?.textContent === '50%');
    assert.equal(await page.textContent('.main-line'), 'Grouping duplicates (200/200)');
    assert.equal(await page.textContent('.detail-line'), 'Door 200.wav');
    assert.equal(await page.textContent('.stage'), 'Grouping');
    // The ring is the whole run, the lines the step at hand: the ring says so.
    assert.equal(await page.textContent('.ring .scope'), 'overall');
    assert.equal(await page.getAttribute('.ring', 'aria-label'), 'Overall progress');
    assert.equal(await page.textContent('.search-button'), 'Cancel');
    await suite.shot(page, 'status-view');
    const args = await page.evaluate(() => window.__search.args);
    assert.equal(args.enabled.basic, true);
    assert.equal(args.folders, undefined);
    await page.evaluate(() => window.__search.resolve(window.__makeAnswer(60)));
    await page.waitForSelector('.virtual-table-viewport .row');
    // 60 records in 28 groups, one keeper each: 32 marked for removal.
    assert.equal(await page.textContent('.status.marked'), '32 marked for processing');
    assert.equal(await page.getAttribute('.status.marked', 'title'), '32 to remove');
    assert.equal(await page.textContent('.filter-name'), 'Relevant');
    await suite.shot(page, 'results');
    await page.context().close();
  });

  it('a cancelled search ends quietly and returns to the empty panel', async () => {
    const page = await suite.open({ storage: opened() });
    await started(page);
    await runFromSheet(page);
    await page.waitForFunction(() => window.__search);
    await page.click('.search-button.cancel');
    await page.waitForFunction(() => document.querySelector('.status-view .cancel')?.textContent.trim() === 'Cancelling…');
    assert.equal(await page.textContent('.status-view .stage'), 'Cancelling…');
    assert.equal(await page.textContent('.status-view .main-line'), 'Stopping the search');
    assert.equal((await calls(page, 'cancel_search')).length, 1);
    await page.evaluate(() => window.__search.reject('Aborted'));
    await page.waitForSelector('.empty');
    assert.deepEqual((await messages(page)).map((m) => m.message), []);
    // Another failure is shown under "Search Stopped".
    await page.click('.empty .ctl-button');
    await runFromSheet(page);
    await page.waitForFunction(() => window.__ORVANE_DEV__.calls.filter((c) => c.cmd === 'search').length === 2);
    await page.evaluate(() => window.__search.reject('Could not read the database'));
    await page.waitForSelector('.empty');
    assert.deepEqual(await messages(page), [{ message: 'Could not read the database', title: 'Search Stopped', kind: 'warning', buttons: null }]);
    await page.context().close();
  });

  it('asks about unavailable saved audio data before a Similarity search', async () => {
    const setup = (dev) => dev.scenarios.set('orvan_problem', () => 'The saved audio data is on the drive Archive, which is not connected');
    const storage = opened({ preferencesInfo: { firstOpen: false, search_type: 'audio' } });
    const page = await suite.open({ storage, setup, arg: { answers: { 'The saved audio data': 'Cancel Search' } } });
    await started(page);
    await runFromSheet(page);
    await page.waitForFunction(() => window.__messages.length === 1);
    const [m] = await messages(page);
    assert.equal(m.title, 'Saved Audio Data');
    assert.equal(m.kind, 'warning');
    assert.deepEqual(m.buttons, ['Search Without Saving', 'Create New Saved Data', 'Cancel Search']);
    assert.ok(m.message.startsWith('The saved audio data is on the drive Archive, which is not connected.\n\nTo use it, cancel the search'));
    assert.equal((await calls(page, 'search')).length, 0);
    assert.equal(await page.isVisible('.status-view'), false);
    await suite.shot(page, 'saved-data-cancelled');

    const page2 = await suite.open({ storage, setup, arg: { answers: { 'The saved audio data': 'Search Without Saving' } } });
    await started(page2);
    await runFromSheet(page2);
    await page2.waitForFunction(() => window.__search);
    assert.equal((await page2.evaluate(() => window.__search.args)).enabled.waveform, true);
    await page.context().close();
    await page2.context().close();
  });

  it('limits a folder search to the types that read files', async () => {
    const storage = settledStorage({
      SearchFolders: ['/Volumes/SFX/Rain', '/Volumes/SFX/Wind'],
      database: { url: 'Folder Search', name: 'File System Search', size: 0, columns: [], isLoading: false, error: null },
    });
    const page = await suite.open({ storage });
    await started(page);
    assert.equal(await page.textContent('.source-label'), '2 folders');
    assert.equal(await page.isVisible('.pill.records'), false);
    const card = page.locator('.type-card', { hasText: 'Metadata' });
    assert.equal(await card.isDisabled(), true);
    assert.equal(await card.getAttribute('title'), 'Needs a Soundminer database');
    await page.click('.sheet .ctl-button:has-text("Cancel")');
    await page.click('.type-picker');
    const entries = await page.locator('.type-menu .menu-item').allTextContents();
    assert.deepEqual(entries.map((t) => t.trim()), ['Duplicates', 'Similarity', 'Cleanup', 'Deep Clean']);
    await suite.shot(page, 'folder-type-menu');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('.type-menu'), false);
    // Metadata chosen elsewhere (the Search menu) is refused for folders.
    await page.evaluate(() => {
      const p = JSON.parse(localStorage.getItem('preferencesInfo'));
      localStorage.setItem('preferencesInfo', JSON.stringify({ ...p, search_type: 'metadata' }));
      return window.__ORVANE_DEV__.deliver('preference-change', {});
    });
    await page.click('.search-button');
    await page.click('.sheet .ctl-button.primary');
    await page.waitForFunction(() => window.__messages.length === 1);
    assert.equal((await messages(page))[0].message, 'Metadata searches need a Soundminer database. Choose one at the top of the Search window.');
    assert.equal((await calls(page, 'search')).length, 0);
    assert.ok(await page.isVisible('[role="dialog"][aria-label="Search"]'));
    await page.context().close();
  });

  it('offers to remove 1.x data when a database with it opens', async () => {
    const setup = (dev) => {
      dev.scenarios.set('pick_search_source', () => ['/Volumes/Library/Databases/Old.sqlite']);
      dev.scenarios.set('remove_legacy_data', (a) => `Removed 1.x data from ${a.all ? 3 : 1} databases.`);
    };
    const page = await suite.open({
      storage: settledStorage(),
      setup,
      arg: { db: { legacy: ['DupeCheck', 'Fingerprint'], legacyDatabases: [{ name: 'Old' }, { name: 'Music' }, { name: 'Foley' }] } },
    });
    await started(page);
    await page.click('button.source');
    await page.waitForFunction(() => window.__messages.length === 3);
    const [offer, proceed, done] = await messages(page);
    assert.equal(offer.title, 'Stale Data Found');
    assert.deepEqual(offer.buttons, ['Remove from All Databases (Recommended)', 'Remove from This Database', 'Not Now']);
    assert.ok(offer.message.endsWith('\n\n2 other databases in the same folder also contain this data.'));
    assert.equal(proceed.message, 'Please ensure Soundminer is fully closed before continuing.');
    assert.deepEqual(done, { message: 'Removed 1.x data from 3 databases.', title: 'Stale Data Removed', kind: 'info', buttons: null });
    assert.deepEqual((await calls(page, 'remove_legacy_data')).map((c) => c.args), [{ all: true }]);
    await page.context().close();
  });
});
