// Compare on the demo library against its second catalogue: "Found in" marks
// the records that catalogue also lists (matched on Filename, Channels and
// Duration), each on its own; "Not in" marks every other record. The target is
// chosen with the native file chooser, outside the page: the flow stores it as
// that chooser leaves it, then drives everything else through the sheet.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked } from './harness.mjs';
import { checkListed, chooseOption } from './results.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('compare')));
after(() => app?.close({ failed: flow.failed }));

const markedCount = async () => Number((await app.text('.status.marked')).replace(/[^0-9]/g, '')) || 0;

describe('compare on the demo library', () => {
  it('Found in marks the records the other catalogue also lists', flow(async () => {
    const m = app.manifest;
    const c = m.cases.compare;
    assert.equal(c.compare_catalogue, m.compare_catalogue);
    await app.setPreferences(
      (p, db) => ({ ...p, algorithms: (p.algorithms ?? []).map((x) => (x.id === 'dbcompare' ? { ...x, enabled: true, db, folders: [] } : x)) }),
      `sqlite://${c.compare_catalogue}`,
    );
    await app.openCatalogue(m.catalogue);
    await app.chooseSearch('Compare');
    await chooseOption(app, 'Mark records', 'Found in');
    assert.equal(await app.text('.sheet .ctl-pill.target'), 'Orvane Demo Compare');
    await app.shot('sheet');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await app.shot('found-in');
    const rows = await app.resultRows();
    await checkListed(app, rows, c.ids, { why: () => 'Found in Orvane Demo Compare' });
    assert.equal(rows.length, c.ids.length, 'nothing else is listed');
    assert.equal(new Set(rows.map((r) => r.group)).size, rows.length, 'each record is a group of its own');
    assert.equal(await markedCount(), c.ids.length);
  }));

  it('Not in marks every record the other catalogue lacks', flow(async () => {
    const m = app.manifest;
    const c = m.cases.compare;
    await app.chooseSearch('Compare');
    await chooseOption(app, 'Mark records', 'Not in');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await app.shot('not-in');
    // Some 300 rows: reading them all scrolls the table through, which takes a while on a busy machine.
    await app.driver.manage().setTimeouts({ script: 180000 });
    const rows = await app.resultRows();
    // Records in a playlist are protected (the default) and never searched.
    const searched = m.record_count - m.cases.playlist.ids.length;
    assert.equal(rows.length, searched - c.ids.length);
    await checkListed(app, rows, [], { notIds: c.ids });
    assert.ok(rows.every((r) => r.marked && r.why === 'Not in Orvane Demo Compare'), 'every row is marked as not in the other catalogue');
    assert.equal(await markedCount(), rows.length);
  }));
});
