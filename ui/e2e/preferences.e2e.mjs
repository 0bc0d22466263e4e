// The Preferences page on its own: Keep Order rules reordered by dragging, the
// column and operator choices in a folder search, AudioSuite tags from the
// field, the shortcut editor refusing a combination already in use, and Esc
// closing the window.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, settledStorage, calls } from './harness.mjs';

let suite;
before(async () => (suite = await startSuite('preferences')));
after(() => suite?.close());

const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem(k)), key);
const ruleTexts = (page) => page.$$eval('.rules .rule', (rows) => rows.map((r) => r.textContent.trim()));

describe('the Preferences page', () => {
  it('reorders the Keep Order by dragging and stores the new order', async () => {
    const page = await suite.open({ path: '/preferences?page=preservationOrder', storage: settledStorage() });
    await page.waitForSelector('.rules .rule');
    const first = await ruleTexts(page);
    assert.equal(first[0], '1. Description is NOT empty');
    assert.equal(first.length, 16);

    await page.dragAndDrop('.rules .rule >> nth=0', '.rules .end-area');
    let now = await ruleTexts(page);
    assert.equal(now[15], '16. Description is NOT empty');
    assert.equal(now[0], '1. Pathname does NOT contain `Audio Files`');

    await page.dragAndDrop('.rules .rule >> nth=15', '.rules .rule >> nth=0');
    now = await ruleTexts(page);
    assert.deepEqual(now, first);

    await page.dragAndDrop('.rules .rule >> nth=1', '.rules .rule >> nth=3');
    now = await ruleTexts(page);
    assert.equal(now[2], '3. Pathname does NOT contain `Audio Files`');
    const order = (await stored(page, 'preferencesInfo')).preservation_order;
    assert.deepEqual(order[2], { column: 'Pathname', operator: 'DoesNotContain', variable: 'Audio Files' });
    await suite.shot(page, 'keep-order-dragged');
    await page.context().close();
  });

  it('in a folder search offers the folder columns and draws rules on other columns as skipped', async () => {
    const page = await suite.open({
      path: '/preferences?page=preservationOrder',
      storage: settledStorage({ database: { name: 'File System Search', url: 'Folder Search', size: 0 } }),
    });
    await page.waitForSelector('.rules .rule');
    const columns = await page.$$eval('select.rule-column option', (o) => o.map((x) => x.value));
    assert.deepEqual(columns, ['Pathname', 'Filename', 'FilePath', 'Duration', 'Channels', 'SampleRate', 'BitDepth', 'Description', 'BWDate']);
    const skipped = await page.$$eval('.rules .rule.skipped', (rows) => rows.map((r) => r.textContent.trim()));
    assert.ok(skipped.includes('16. ScannedDate is smallest'));
    assert.ok(!skipped.some((t) => t.includes('BWDate')));

    await page.selectOption('select.rule-column', 'Channels');
    await page.selectOption('select.rule-operator', 'SplitMono');
    assert.equal(await page.isVisible('input.rule-value'), false);
    await page.selectOption('select.rule-column', 'Duration');
    assert.equal(await page.inputValue('select.rule-operator'), 'Is');
    await page.fill('input.rule-value', '12.5');
    await page.click('.pf-bar >> text=Add');
    assert.equal((await ruleTexts(page)).at(-1), '17. Duration is `12.5`');
    assert.equal(await page.inputValue('input.rule-value'), '');
    await page.context().close();
  });

  it('adds each new AudioSuite tag of the field once', async () => {
    const page = await suite.open({ path: '/preferences?page=audiosuiteTags', storage: settledStorage() });
    await page.waitForSelector('.tags .tag');
    const before = (await stored(page, 'preferencesInfo'))?.tags?.length ?? Number((await page.textContent('.tag-count')).split(' ')[0]);
    await page.fill('.tag-field', '-Zq1, -Zq2 ,, -Zq1');
    await page.press('.tag-field', 'Enter');
    const tags = (await stored(page, 'preferencesInfo')).tags;
    assert.equal(tags.length, before + 2);
    assert.equal(tags.filter((t) => t === '-Zq1').length, 1);
    assert.equal(await page.inputValue('.tag-field'), '');
    await page.click('.tags .tag >> text=-Zq1');
    await page.click('.tags .tag >> text=-Zq2', { modifiers: ['Shift'] });
    assert.match(await page.textContent('.tag-count'), / · \d+ selected$/);
    await page.context().close();
  });

  it('refuses a shortcut another command uses and stores a free one', async () => {
    const page = await suite.open({ path: '/preferences?page=hotkeys', storage: settledStorage() });
    const row = page.locator('.shortcut[data-name="clearResults"]');
    await row.locator('button.edit').click();
    await page.keyboard.press('Control+s');
    assert.equal(await row.locator('input.capture').inputValue(), 'CmdOrCtrl+S');
    await row.locator('button.accept').click();
    assert.match(await page.textContent('.clash'), /^Ctrl\+S is already used by Open Search\./);
    const list = (await stored(page, 'hotkeys')) ?? [];
    assert.ok(!list.some((e) => e.clearResults === 'CmdOrCtrl+S'));

    // While the editor is open, Escape is recorded rather than closing the window.
    await page.keyboard.press('Escape');
    assert.equal(await row.locator('input.capture').inputValue(), 'Esc');
    await page.keyboard.press('Control+Shift+j');
    await row.locator('button.accept').click();
    assert.equal((await stored(page, 'hotkeys')).find((e) => 'clearResults' in e).clearResults, 'CmdOrCtrl+Shift+J');
    assert.deepEqual(
      await row.locator('.pf-key').allTextContents(),
      ['Ctrl', 'Shift', 'J'],
    );
    assert.equal((await calls(page, 'plugin:window|hide')).length, 0);
    await suite.shot(page, 'shortcuts');

    await page.keyboard.press('Escape');
    await page.waitForFunction(() => window.__ORVANE_DEV__.calls.some((c) => c.cmd === 'plugin:window|hide'));
    assert.deepEqual((await calls(page, 'plugin:window|hide'))[0].args, { label: 'preferences' });
    await page.context().close();
  });
});
