// Start, open the demo catalogue, run the default Duplicates search: the
// planted groups appear with their keepers and reasons; Common Duplicate
// Suffixes and AudioSuite Tags then find their planted copies.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked } from './harness.mjs';
import { groupOf } from './results.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('duplicates')));
after(() => app?.close({ failed: flow.failed }));

/** Checks the keeper (kept, not marked) and the others (marked) with their reason texts. */
function checkKeeper(group, keeper, keeperWhy, othersWhy) {
  for (const [id, row] of Object.entries(group)) {
    const label = `${id} ${row.cells.Filename}`;
    if (Number(id) === keeper) {
      assert.equal(row.keep, true, `${label} is the keeper`);
      assert.equal(row.marked, false, `${label} is not marked`);
      assert.equal(row.why, keeperWhy, label);
    } else {
      assert.equal(row.marked, true, `${label} is marked`);
      assert.equal(row.why, typeof othersWhy === 'function' ? othersWhy(row) : othersWhy, label);
    }
  }
}

const groupCount = (rows) => new Set(rows.map((r) => r.group)).size;

describe('duplicates on the demo library', () => {
  it('the default search finds the planted groups with their keepers and reasons', flow(async () => {
    const m = app.manifest;
    await app.shot('started');
    await app.openCatalogue(m.catalogue);
    assert.equal(await app.text('.source-label'), 'Orvane Demo');
    assert.equal(await app.text('.pill.records'), `${m.record_count} records`);
    await app.chooseSearch('Duplicates', { 'Common Duplicate Suffixes': false, 'AudioSuite Tags': false });
    await app.shot('sheet');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await app.shot('results');
    const rows = await app.resultRows();

    // Byte-identical copies: nothing tells them apart, the first is kept.
    for (const ids of m.cases.exact_copies.groups) {
      const g = await groupOf(app, rows, ids);
      const keeper = Number(Object.entries(g).find(([, r]) => r.keep)?.[0]);
      assert.ok(ids.includes(keeper));
      checkKeeper(g, keeper, 'First of equals (no rule told them apart)', 'Tied with the keeper (no rule told them apart)');
    }
    // A split L/R set and its interleaved file: the Keep Order's interleaved rule (the 9th) keeps the interleaved one.
    const split = m.cases.split_set;
    checkKeeper(await groupOf(app, rows, split.groups[0]), split.interleaved, 'Rule 9: Channels are interleaved', 'Rule 9: Channels are split mono');
    // A copy on an unconnected drive: both stay, the one on disk is the only copy checked.
    const off = m.cases.offline.offline_copy;
    const g = await groupOf(app, rows, [off.online, off.offline]);
    assert.equal(g[off.online].why, 'Only copy found on disk');
    assert.equal(g[off.offline].why, 'Drive not connected: connect it and search again');
    assert.deepEqual([g[off.online].marked, g[off.offline].marked], [false, false]);
    // Nothing else is a duplicate at this setting (the playlist's copy is protected).
    assert.equal(groupCount(rows), m.cases.exact_copies.groups.length + 2);
    const marked = rows.filter((r) => r.marked).length;
    assert.equal(await app.text('.status.marked'), `${marked} marked for processing`);
  }));

  it('Common Duplicate Suffixes finds the suffixed copies', flow(async () => {
    const m = app.manifest;
    const c = m.cases.copy_suffixes;
    await app.chooseSearch('Duplicates', { 'Common Duplicate Suffixes': true });
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await app.shot('suffixes');
    const rows = await app.resultRows();
    const g = await groupOf(app, rows, c.ids);
    const original = Number(Object.entries(g).find(([, r]) => r.cells.Filename === c.key)?.[0]);
    checkKeeper(g, original, 'Original filename', 'Numbered or renamed copy');
  }));

  it('AudioSuite Tags finds the renders of a file', flow(async () => {
    const m = app.manifest;
    const c = m.cases.audiosuite_renders;
    await app.chooseSearch('Duplicates', { 'Common Duplicate Suffixes': true, 'AudioSuite Tags': true });
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    await app.shot('audiosuite');
    const rows = await app.resultRows();
    const g = await groupOf(app, rows, c.ids);
    const original = Number(Object.entries(g).find(([, r]) => r.cells.Filename === c.key)?.[0]);
    // The file-name criterion decides before the AudioSuite one: the original's name wins,
    // and each render says it is one.
    checkKeeper(g, original, 'Original filename', 'AudioSuite copy');
    // The suffixed copies are still found beside them.
    await groupOf(app, rows, m.cases.copy_suffixes.ids);
  }));
});
