// Mark, process: the default Duplicates search on the demo library marks the
// second of each exact-copy pair; the Process window, with the removed files
// sent to the Trash and a safety copy, removes them. Afterwards the copy is
// the open database and lacks the records, the demo catalogue still has
// them, the keepers' files are in place and the removed ones are in the Trash.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('process')));
after(() => app?.close({ failed: flow.failed }));

describe('processing on the demo library', () => {
  it('removes the marked exact copies on a safety copy and trashes their files', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    await app.chooseSearch('Duplicates', { 'Common Duplicate Suffixes': false, 'AudioSuite Tags': false });
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    const rows = await app.resultRows();
    const ids = m.cases.exact_copies.groups.flat();
    const records = await app.records(ids);
    const marked = ids.filter((id) => app.rowOf(rows, records[id])?.marked);
    const kept = ids.filter((id) => !marked.includes(id));
    assert.equal(marked.length, m.cases.exact_copies.groups.length, 'one of each pair is marked');
    const everyMarked = rows.filter((r) => r.marked).length;

    await app.click('.ctl-button[title="Review and process these records"]');
    await app.waitFor('[data-testid="process-window"]');
    assert.equal(await app.text('[data-testid="process-window"] h2'), 'Process Records');
    assert.equal(await app.text('[data-testid="process-summary"]'), `${everyMarked} records to remove`);
    assert.equal(await app.text('[data-testid="copy-name"]'), 'Orvane Demo_thinned.sqlite');
    (await app.byText('[data-testid="process-window"] button[role="radio"]', 'Trash')).click();
    await app.until(`return document.querySelector('[data-testid="process-go"]')?.textContent === 'Remove ${everyMarked} records';`);
    await app.shot('process-window');
    await app.clickOpeningBox('[data-testid="process-go"]');
    await app.answerMessageBoxWith(1, 60000); // "Process" in the confirmation (Return would cancel)
    const copy = m.catalogue.replace(/\.sqlite$/, '_thinned.sqlite');
    await app.until(`return document.querySelector('.source-label')?.textContent.includes('Orvane Demo_thinned');`, 60000, 'the copy to open');
    await app.shot('processed');

    const inCopy = await app.records(ids, copy);
    const inSource = await app.records(ids);
    for (const id of marked) {
      assert.equal(inCopy[id], undefined, `record ${id} is gone from the copy`);
      assert.ok(inSource[id], `record ${id} is still in the demo catalogue`);
      assert.equal(existsSync(join(records[id].path, records[id].filename)), false, `${records[id].filename} left its folder`);
    }
    for (const id of kept) {
      assert.ok(inCopy[id], `keeper ${id} stays`);
      assert.ok(existsSync(join(records[id].path, records[id].filename)), `keeper ${records[id].filename} stays`);
    }
    const trash = join(app.env.XDG_DATA_HOME, 'Trash', 'files');
    for (const id of marked) assert.ok(existsSync(join(trash, records[id].filename)), `${records[id].filename} is in the Trash`);
  }));
});
