// The search sheet: cards, the options bar of each type and what its controls store.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { startSuite, settledStorage, started } from './harness.mjs';

let suite;
before(async () => (suite = await startSuite('sheet')));
after(() => suite?.close());

const DB = 'sqlite:///Volumes/Library/Databases/Effects Master.sqlite';
const storage = () =>
  settledStorage({ database: { url: DB, name: 'Effects Master', size: 125000, columns: ['Filename', 'Description', 'Category'], isLoading: false, error: null } });
const pref = (page) => page.evaluate(() => JSON.parse(localStorage.getItem('preferencesInfo')));
const check = async (page, id) => (await pref(page)).algorithms.find((c) => c.id === id);
const card = (page, label) => page.locator('.type-card', { hasText: label });

describe('search sheet', () => {
  it('the Duplicates card remembers Similarity; Escape closes the sheet', async () => {
    const page = await suite.open({ storage: storage() });
    await started(page);
    await page.click('.sheet-footer button[role="radio"]:has-text("Similarity")');
    assert.equal((await pref(page)).search_type, 'audio');
    await page.click('.options-bar button[role="radio"]:has-text("Similar")');
    await suite.shot(page, 'similarity');
    await card(page, 'Cleanup').click();
    assert.equal((await pref(page)).search_type, 'cleanup');
    await card(page, 'Duplicates').click();
    assert.equal((await pref(page)).search_type, 'audio');
    await page.keyboard.press('Escape');
    assert.equal(await page.isVisible('.sheet'), false);
    await page.context().close();
  });

  it('cleanup options store what they show', async () => {
    const page = await suite.open({ storage: storage() });
    await started(page);
    await card(page, 'Cleanup').click();
    await page.click('.options-bar .ctl-toggle:has-text("Longer than")');
    await page.fill('input[aria-label="Longer than, minutes"]', '1.5');
    await page.press('input[aria-label="Longer than, minutes"]', 'Tab');
    assert.deepEqual([(await check(page, 'longduration')).enabled, (await check(page, 'longduration')).max_dur], [true, 90]);
    await page.fill('input[aria-label="Longer than, minutes"]', '-1');
    await page.press('input[aria-label="Longer than, minutes"]', 'Tab');
    assert.equal((await check(page, 'longduration')).max_dur, 90);
    await page.fill('input[aria-label="Name contains"]', ' a , b,, a ');
    await page.press('input[aria-label="Name contains"]', 'Tab');
    assert.deepEqual((await pref(page)).autoselects, ['a', 'b']);
    await suite.shot(page, 'cleanup-basic');

    await page.click('.sheet-footer button[role="radio"]:has-text("Deep Clean")');
    await page.click('.options-bar button[role="radio"]:has-text("Dead Air")');
    const slider = page.locator('input[aria-label="Silence level"]');
    await slider.fill('-121');
    assert.equal((await check(page, 'silent')).silent_db, -150);
    assert.equal(await page.textContent('.slider .ctl-value'), '−∞ (silent)');
    await slider.fill('-50');
    assert.equal((await check(page, 'silent')).silent_db, -50);
    // A level above −60 dB is flagged in the hint.
    assert.ok(await page.isVisible('.hint.warning'));
    await slider.click({ modifiers: ['Alt'] });
    assert.equal((await check(page, 'silent')).silent_db, -60);
    await page.click('.options-bar button[role="radio"]:has-text("Trim")');
    await page.click('.options-bar button[role="radio"]:has-text("Gaps")');
    assert.equal((await check(page, 'trim')).trim_gaps, true);
    await suite.shot(page, 'deep-trim');
    await page.context().close();
  });

  it('compare target and metadata fields', async () => {
    const setup = (dev) => dev.scenarios.set('pick_search_source', () => ['/Volumes/SFX/Incoming', '/Volumes/SFX/Old']);
    const page = await suite.open({ storage: storage(), setup });
    await started(page);
    await card(page, 'Compare').click();
    await page.click('.options-bar .target');
    await page.waitForSelector('.options-bar .target:has-text("Incoming and Old")');
    const cmp = await check(page, 'dbcompare');
    assert.deepEqual([cmp.enabled, cmp.db, cmp.folders], [true, null, ['/Volumes/SFX/Incoming', '/Volumes/SFX/Old']]);
    assert.equal(await page.getAttribute('.options-bar .target', 'title'), '/Volumes/SFX/Incoming\n/Volumes/SFX/Old');
    await suite.shot(page, 'compare');
    await card(page, 'Metadata').click();
    await page.fill('.options-bar input[aria-label="Find"]', 'Rain');
    await page.selectOption('.options-bar select', 'Category');
    await page.fill('.options-bar input[aria-label="Replace with"]', 'Weather');
    const meta = await page.evaluate(() => JSON.parse(sessionStorage.getItem('metadata')));
    assert.deepEqual([meta.find, meta.column, meta.replace], ['Rain', 'Category', 'Weather']);
    assert.equal(await page.getAttribute('.options-bar input[aria-label="Find"]', 'spellcheck'), 'false');
    await suite.shot(page, 'metadata');
    await page.context().close();
  });
});
