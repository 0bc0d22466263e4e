// Start-up of the main window: first-run warning, update offer, recent list.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, settledStorage, started, messages, calls } from './harness.mjs';

let suite;
before(async () => (suite = await startSuite('startup')));
after(() => suite?.close());

describe('main window start-up', () => {
  it('shows the back-up warning first, then offers the update, and never warns again', async () => {
    const update = { latest: '2.3.0', changelog: [{ version: '2.3.0', changes: ['Faster folder search'] }, { version: '2.0.0', changes: ['Old'] }] };
    const page = await suite.open({ update, arg: { answers: { '• Faster': 'Cancel' } } });
    await started(page);
    const shown = await messages(page);
    assert.equal(shown.length, 2);
    assert.equal(shown[0].message, 'Please be sure to back up your Databases and Audio Files before using this application.');
    assert.equal(shown[1].title, 'Version 2.3.0 is available');
    assert.equal(shown[1].message, '• Faster folder search\n\nDownload now?');
    assert.equal(await page.evaluate(() => JSON.parse(localStorage.getItem('preferencesInfo')).firstOpen), false);
    await suite.shot(page, 'empty-window');
    await page.reload();
    await started(page);
    const again = await messages(page);
    assert.deepEqual(again.map((m) => m.title), ['Version 2.3.0 is available']);
    await page.context().close();
  });

  it('opens a database: record count in the top bar, entry in the recent list, search sheet open', async () => {
    const page = await suite.open({
      storage: settledStorage(),
      setup: (dev) => dev.scenarios.set('pick_search_source', () => ['/Volumes/Library/Databases/Effects Master.sqlite']),
    });
    await started(page);
    await page.click('button.source');
    await page.waitForSelector('.pill.records');
    assert.equal(await page.textContent('.source-label'), 'Effects Master');
    assert.equal(await page.textContent('.pill.records'), `${(125000).toLocaleString()} records`);
    const recent = await page.evaluate(() => JSON.parse(localStorage.getItem('recentDatabases')));
    assert.deepEqual(recent, [{ name: 'Effects Master', url: 'sqlite:///Volumes/Library/Databases/Effects Master.sqlite' }]);
    assert.ok(await page.isVisible('[role="dialog"][aria-label="Search"]'));
    const menus = await calls(page, 'plugin:menu|set_as_app_menu');
    const file = menus.at(-1).args.menu.items.find((m) => m.text === 'File');
    const openRecent = file.items.find((i) => i.text === 'Open Recent');
    assert.deepEqual(openRecent.items.map((i) => i.text), ['Effects Master']);
    await suite.shot(page, 'search-sheet');
    await page.context().close();
  });
});
