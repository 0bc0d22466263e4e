// The results table on the demo library's duplicates: the Show filter, marking
// by check box, selecting by click, Shift-click and Ctrl+A, marking the
// selection with the keyboard; the counts above and below the table follow
// every step. Sorting by a column header moves the planted groups as wholes,
// both ways, and Show All keeps the sort.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked, Key } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('results-table')));
after(() => app?.close({ failed: flow.failed }));

const markedCount = async () => Number((await app.text('.status.marked')).replace(/[^0-9]/g, '')) || 0;
const selectedIndexes = () =>
  app.exec('return [...document.querySelectorAll(".row.selected")].map((r) => Number(r.dataset.index)).sort((a, b) => a - b)');
/** Waits a moment for the page to show `expected` as the selection, then compares. */
async function selectionBecomes(expected, ms = 5000) {
  const end = Date.now() + ms;
  let shown = await selectedIndexes();
  while (JSON.stringify(shown) !== JSON.stringify(expected) && Date.now() < end) {
    await new Promise((done) => setTimeout(done, 50));
    shown = await selectedIndexes();
  }
  assert.deepEqual(shown, expected);
}
const cell = (index, css = '.td.filename') => app.find(`.row[data-index="${index}"] ${css}`);
const filterCount = async () => Number((await app.text('.results-footer .filter-button .count')).replace(/[^0-9]/g, ''));

describe('results table on the demo library', () => {
  it('filters, sorts, marks and selects, with the counts following', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    // Duplicates with the suffix and AudioSuite checks: several kinds of reason to filter on.
    await app.chooseSearch('Duplicates', { 'Common Duplicate Suffixes': true, 'AudioSuite Tags': true });
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    const all = await app.resultRows();
    const marked = all.filter((r) => r.marked).length;
    assert.ok(marked > 0);
    assert.equal(await markedCount(), marked);
    assert.equal(await app.text('.results-footer .filter-name'), 'Relevant');
    assert.equal(await filterCount(), all.length);

    // Show: only the AudioSuite copies (the planted renders, not their keeper).
    await app.click('.results-footer .filter-button');
    await (await app.byText('.results-footer .menu-item', 'AudioSuite Tags')).click();
    assert.equal(await app.text('.results-footer .filter-name'), 'AudioSuite Tags');
    const renders = await app.resultRows();
    const planted = await app.records(m.cases.audiosuite_renders.ids);
    const tags = m.cases.audiosuite_renders.tags;
    assert.deepEqual(
      renders.map((r) => r.cells.Filename ?? Object.values(r.cells).find((c) => /\.wav$/.test(c))).sort(),
      Object.values(planted).map((r) => r.filename).filter((f) => tags.some((t) => f.includes(t))).sort(),
    );
    assert.equal(await filterCount(), renders.length);
    await app.shot('filter-audiosuite');
    await app.click('.results-footer .filter-button');
    await (await app.byText('.results-footer .menu-item', 'Relevant')).click();

    // The check box marks and unmarks its row only.
    const before = await markedCount();
    const first = (await app.resultRows())[0];
    await app.find(`.row[data-index="0"] .box`).then((b) => b.click());
    assert.equal(await markedCount(), first.marked ? before - 1 : before + 1);
    await app.find(`.row[data-index="0"] .box`).then((b) => b.click());
    assert.equal(await markedCount(), before);
    assert.deepEqual(await selectedIndexes(), []);

    // Click, Shift-click: a range; C checks it, U unchecks it.
    const shown = await app.resultRows();
    const inRange = shown.filter((r) => r.index >= 1 && r.index <= 4);
    await (await cell(1)).click();
    await selectionBecomes([1]);
    await app.driver.actions().keyDown(Key.SHIFT).click(await cell(4)).keyUp(Key.SHIFT).perform();
    await selectionBecomes([1, 2, 3, 4]);
    assert.equal((await app.text('.chip')).trim(), '4 selected');
    await app.driver.actions().sendKeys('c').perform();
    assert.equal((await app.resultRows()).filter((r) => r.selected && r.marked).length, 4);
    await app.shot('range-checked');
    await app.driver.actions().sendKeys('u').perform();
    assert.equal((await app.resultRows()).filter((r) => r.selected && r.marked).length, 0);
    assert.equal(await markedCount(), before - inRange.filter((r) => r.marked).length);
    // Ctrl+A selects every row; the footer's buttons act on the selection.
    await app.driver.actions().keyDown(Key.CONTROL).sendKeys('a').keyUp(Key.CONTROL).perform();
    assert.equal((await app.text('.chip')).trim(), `${all.length} selected`);
    await (await app.byText('.results-footer .ctl-button', 'Check Selected')).click();
    assert.equal(await markedCount(), all.length);
    await (await app.byText('.results-footer .ctl-button', 'Uncheck Selected')).click();
    assert.equal(await markedCount(), 0);
    await app.shot('all-unchecked');
  }));

  it('sorts the groups by a column header, both ways, keeping each group whole', flow(async () => {
    const m = app.manifest;
    const planted = [...m.cases.exact_copies.groups, m.cases.copy_suffixes.ids, m.cases.audiosuite_renders.ids,
      ...m.cases.split_set.groups, ...m.cases.offline.groups];
    /** The planted groups in the order the table shows them, each as its rows. */
    const records = await app.records(planted.flat());
    const shownGroups = async () => {
      const rows = await app.resultRows();
      assert.equal(new Set(rows.map((r) => r.group)).size, planted.length, 'only the planted groups are listed');
      const groups = planted.map((ids) => {
        const found = ids.map((id) => app.rowOf(rows, records[id]));
        assert.ok(found.every(Boolean), `records ${ids.join(', ')} are listed`);
        assert.equal(new Set(found.map((r) => r.group)).size, 1, `records ${ids.join(', ')} are in one group`);
        return rows.filter((r) => r.group === found[0].group);
      });
      return groups.sort((a, b) => a[0].index - b[0].index);
    };
    const before = await shownGroups();
    const members = (g) => g.map((r) => r.cells.Filename + r.cells.Path).sort().join('|');
    // Groups move as wholes and keep their own order: a group is compared by its first record.
    const byName = (a, b) => a[0].cells.Filename.localeCompare(b[0].cells.Filename);
    const header = await app.byText('.tr.header .th', 'Filename');
    for (const [direction, expected] of [['ascending', [...before].sort(byName)], ['descending', [...before].sort(byName).reverse()]]) {
      await header.click();
      assert.equal(await header.getAttribute('aria-sort'), direction);
      const after = await shownGroups();
      assert.deepEqual(after.map((g) => g[0].cells.Filename), expected.map((g) => g[0].cells.Filename), direction);
      assert.deepEqual(after.map(members), expected.map(members), `${direction}: each group keeps its records`);
      assert.deepEqual(after.map((g) => g.map((r) => r.cells.Filename)), expected.map((g) => g.map((r) => r.cells.Filename)), `${direction}: records keep their order within a group`);
      await app.shot(`sorted-${direction}`);
    }

    // Show All keeps the sort: every record, and the planted groups, whole,
    // in the order above among the others.
    await app.click('.results-footer .filter-button');
    await (await app.byText('.results-footer .menu-item', 'All')).click();
    assert.equal(await app.text('.results-footer .filter-name'), 'All');
    assert.equal(await header.getAttribute('aria-sort'), 'descending');
    const rows = await app.resultRows();
    assert.equal(rows.length, await filterCount());
    const expected = [...before].sort(byName).reverse();
    const among = await shownGroupsAmong(rows);
    assert.deepEqual(among.map((g) => g.map((r) => r.cells.Filename)), expected.map((g) => g.map((r) => r.cells.Filename)));
    await app.shot('sorted-all');
    await app.click('.results-footer .filter-button');
    await (await app.byText('.results-footer .menu-item', 'Relevant')).click();

    /** The planted groups among some rows, in their order. */
    async function shownGroupsAmong(all) {
      const groups = planted.map((ids) => {
        const found = ids.map((id) => app.rowOf(all, records[id]));
        assert.ok(found.every(Boolean), `records ${ids.join(', ')} are listed`);
        return all.filter((r) => r.group === found[0].group);
      });
      return groups.sort((a, b) => a[0].index - b[0].index);
    }
  }));
});
