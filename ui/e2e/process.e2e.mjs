// The Process window over a search result: its summary and choices, the
// confirmation, the `remove_records` request it sends, and the answer applied
// (removed rows gone, the safety copy opened).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, settledStorage, started, messages, calls } from './harness.mjs';

let suite;
before(async () => (suite = await startSuite('process')));
after(() => suite?.close());

const DB = 'sqlite:///Volumes/Library/Databases/Effects Master.sqlite';
const COPY = 'sqlite:///Volumes/Library/Databases/Effects Master_thinned.sqlite';

async function withResults(pref) {
  const setup = (dev, arg) => {
    dev.scenarios.set('search', () => window.__makeAnswer(10));
    dev.scenarios.set('remove_records', () => ({ db: arg.copy, converted: [], failed: [], trimmed: [], untrimmed: 0, downsampled: [], disposal_failed: [] }));
  };
  const storage = settledStorage({
    database: { url: DB, name: 'Effects Master', size: 125000, columns: [], isLoading: false, error: null },
    preferencesInfo: { firstOpen: false, ...pref },
  });
  const page = await suite.open({ storage, setup, arg: { copy: COPY } });
  await started(page);
  await page.click('.sheet .ctl-button.primary');
  await page.waitForSelector('.virtual-table-viewport .row');
  return page;
}

describe('Process window', () => {
  it('sums up the marked records, sends the request on a safety copy and opens the copy', async () => {
    const page = await withResults({ erase_files: 'Trash', safety_db: true, safety_db_tag: 'thinned' });
    await page.click('button:has-text("Process Records")');
    await page.waitForSelector('[data-testid="process-window"]');
    assert.equal(await page.textContent('[data-testid="process-window"] h2'), 'Process Records');
    assert.equal((await page.textContent('[data-testid="process-summary"]')).trim(), '5 records to remove');
    assert.equal(await page.textContent('[data-testid="copy-name"]'), 'Effects Master_thinned.sqlite');
    assert.equal(await page.textContent('[data-testid="process-go"]'), 'Remove 5 records');
    await suite.shot(page, 'process-window');

    await page.click('[data-testid="process-go"]');
    await page.waitForFunction(() => window.__ORVANE_DEV__.calls.some((c) => c.cmd === 'open_db' && String(c.args.url).includes('_thinned')));
    const [call] = await calls(page, 'remove_records');
    assert.deepEqual(call.args.records, [2, 3, 5, 7, 9]);
    assert.equal(call.args.clone, true);
    assert.equal(call.args.cloneTag, 'thinned');
    assert.equal(call.args.delete, 'Trash');
    assert.equal(call.args.filesOnly, false);
    assert.equal(call.args.files[0], '/Volumes/Library 0/Door/Take 1/Door 000000.wav');
    assert.deepEqual(call.args.dualMono, []);
    const confirm = (await messages(page)).find((m) => m.title === 'Process Records');
    assert.ok(confirm.message.includes('Remove 5 record(s); their audio files are moved to the Trash.'), confirm.message);
    assert.ok(confirm.message.includes('The changes are saved to a copy of the database.'), confirm.message);
    await page.waitForFunction(() => !document.querySelector('[data-testid="process-window"]'));
  });

  it('blocks until an archive folder is chosen and warns before deleting for good', async () => {
    const page = await withResults({ erase_files: 'Archive', archive_folder: 'Archive Folder' });
    await page.click('button:has-text("Process Records")');
    await page.waitForSelector('[data-testid="process-window"]');
    assert.equal(await page.isDisabled('[data-testid="process-go"]'), true);
    await page.click('[data-testid="process-window"] button[role="radio"]:has-text("Change this database")');
    await page.click('[data-testid="process-window"] button[role="radio"]:has-text("Delete")');
    await page.waitForSelector('[data-testid="process-go"]:not([disabled])', { timeout: 5000 });
    await page.click('[data-testid="process-go"]');
    await page.waitForFunction(() => window.__ORVANE_DEV__.calls.some((c) => c.cmd === 'remove_records'));
    const [call] = await calls(page, 'remove_records');
    assert.equal(call.args.delete, 'Delete');
    assert.equal(call.args.clone, false);
    const confirm = (await messages(page)).find((m) => m.title === 'Permanently Delete Files?');
    assert.ok(confirm, JSON.stringify(await messages(page)));
    assert.ok(confirm.message.includes('5 FILES WILL BE PERMANENTLY DELETED.'), confirm.message);
    assert.ok(confirm.message.includes('5 RECORDS WILL BE PERMANENTLY REMOVED FROM THIS DATABASE.'), confirm.message);
  });
});
