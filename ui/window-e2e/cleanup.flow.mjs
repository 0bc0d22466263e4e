// Cleanup at Basic depth on the demo library: records whose files are gone are
// marked as missing; records on the two unconnected drives are kept until the
// native question marks them, answered once each way (Return keeps them, see
// safe-defaults).
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('cleanup')));
after(() => app?.close({ failed: flow.failed }));

/** Runs Cleanup with only Missing files on, from the search sheet. */
async function runMissingFiles() {
  await app.chooseSearch('Cleanup', { 'Missing files': true });
  await app.shot('cleanup-sheet');
  await app.click('.sheet .ctl-button.primary');
}

describe('cleanup on the demo library', () => {
  it('marks missing files, and the offline question decides the records on unconnected drives', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    const missing = await app.records(m.cases.missing_files.ids);
    const offline = await app.records(m.cases.offline.ids);

    // First run: "Mark for Removal" (not the default: Return keeps them).
    await runMissingFiles();
    await app.answerMessageBoxWith(1, 60000);
    await app.waitFor('.virtual-table-viewport .row', 60000);
    await app.shot('marked-for-removal');
    let rows = await app.resultRows();
    for (const [id, r] of Object.entries(missing)) {
      const row = app.rowOf(rows, r);
      assert.ok(row, `missing file ${id} (${r.filename}) is listed`);
      assert.equal(row.why, 'File not found', r.filename);
      assert.equal(row.marked, true, r.filename);
    }
    for (const [id, r] of Object.entries(offline)) {
      const row = app.rowOf(rows, r);
      assert.ok(row, `offline record ${id} (${r.path}) is listed`);
      // Marked: it no longer reads as kept, by its reason or its icon.
      assert.equal(row.why, "On a drive that isn't connected", r.filename);
      assert.equal(row.marked, true, `${r.filename} was marked by the answer`);
      assert.equal(row.keep, false, `${r.filename} shows as kept`);
    }
    // Nothing else: every listed record is one of the planted ones.
    assert.equal(rows.length, Object.keys(missing).length + Object.keys(offline).length);
    assert.equal(await app.text('.status.marked'), `${rows.length} marked for processing`);

    // Second run: "Keep Them" (Escape): the offline records stay unmarked.
    await runMissingFiles();
    await app.answerMessageBox('Escape', 60000);
    await app.until('return !document.querySelector(".status-view") && document.querySelector(".virtual-table-viewport .row")', 60000);
    await app.shot('kept');
    rows = await app.resultRows();
    for (const r of Object.values(offline)) assert.equal(app.rowOf(rows, r)?.marked, false, `${r.filename} kept`);
    for (const r of Object.values(missing)) assert.equal(app.rowOf(rows, r)?.marked, true, `${r.filename} still marked`);
    assert.equal(await app.text('.status.marked'), `${Object.keys(missing).length} marked for processing`);
  }));
});
