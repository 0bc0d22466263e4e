// Return in a box whose other answer marks or removes takes the answer that
// changes nothing: the question about records on unconnected drives keeps
// them, and the last confirmation of a removal without a safety copy cancels.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('safe-defaults')));
after(() => app?.close({ failed: flow.failed }));

describe('Return in a box that would mark or remove', () => {
  it('keeps the offline records and removes nothing', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    const missing = await app.records(m.cases.missing_files.ids);
    const offline = await app.records(m.cases.offline.ids);

    await app.chooseSearch('Cleanup', { 'Missing files': true });
    await app.clickOpeningBox('.sheet .ctl-button.primary');
    await app.answerMessageBox('Return', 60000); // "Files on Unconnected Drives"
    await app.until('return !document.querySelector(".status-view") && document.querySelector(".virtual-table-viewport .row")', 60000);
    await app.shot('offline-kept');
    assert.match(app.log(), /Message box answered: Keep Them/);
    let rows = await app.resultRows();
    for (const r of Object.values(offline)) {
      const row = app.rowOf(rows, r);
      assert.equal(row?.marked, false, `${r.filename} was marked`);
      assert.equal(row.keep, true, `${r.filename} shows as kept`);
    }
    for (const r of Object.values(missing)) assert.equal(app.rowOf(rows, r)?.marked, true, `${r.filename} is marked`);
    const count = Object.keys(missing).length;

    // The marked records, removed from the catalogue itself: the confirmation
    // warns that this is permanent, and Return cancels it.
    await app.click('.ctl-button[title="Review and process these records"]');
    await app.waitFor('[data-testid="process-window"]');
    await (await app.byText('[data-testid="process-window"] button[role="radio"]', 'Change this database')).click();
    await app.until(`return document.querySelector('[data-testid="process-go"]')?.textContent.trim() === 'Remove ${count} records';`, 10000, 'the go button');
    await app.clickOpeningBox('[data-testid="process-go"]');
    await app.answerMessageBox('Return', 60000);
    const end = Date.now() + 10000;
    while (!/Message box answered: Cancel/.test(app.log())) {
      if (Date.now() > end) throw new Error('the confirmation was not answered with Cancel');
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.match(app.log(), /Message box "Permanently Remove Records\?": ⚠️ \d+ RECORDS? WILL BE PERMANENTLY REMOVED/);
    await app.shot('removal-cancelled');

    const still = await app.records(m.cases.missing_files.ids);
    assert.deepEqual(Object.keys(still).sort(), Object.keys(missing).sort(), 'every marked record is still in the catalogue');
    rows = await app.resultRows();
    for (const r of Object.values(missing)) assert.equal(app.rowOf(rows, r)?.marked, true, `${r.filename} still listed and marked`);
    assert.match(await app.text('.source-label'), /Orvane Demo/);
    assert.doesNotMatch(await app.text('.source-label'), /thinned/);
  }));
});
