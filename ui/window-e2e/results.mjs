// Checks on the results table shared by the flows that search the demo
// library: the planted records found in one group, the keeper of a group,
// the records listed with a search's own tag. Expected values come from the
// demo library's manifest and catalogue, never from the page.
import assert from 'node:assert/strict';

/** The result group holding every record of `ids`, as { id: row }; fails when they are split or missing. */
export async function groupOf(app, rows, ids) {
  const records = await app.records(ids);
  const found = ids.map((id) => [id, app.rowOf(rows, records[id])]);
  for (const [id, row] of found) assert.ok(row, `record ${id} (${records[id].path}/${records[id].filename}) is listed`);
  const groups = new Set(found.map(([, row]) => row.group));
  assert.equal(groups.size, 1, `records ${ids.join(', ')} are in one group`);
  return Object.fromEntries(found);
}

/** The rows of a group: exactly one kept and unmarked, every other one marked. Returns the keeper's id. */
export function oneKeeper(group) {
  const kept = Object.entries(group).filter(([, r]) => r.keep);
  assert.equal(kept.length, 1, `one keeper among ${Object.values(group).map((r) => r.cells.Filename).join(', ')}`);
  for (const [id, r] of Object.entries(group)) assert.equal(r.marked, !r.keep, `${id} ${r.cells.Filename} is marked unless kept`);
  return Number(kept[0][0]);
}

/** Whether two listed records share a group. */
export function together(app, rows, a, b) {
  const ra = app.rowOf(rows, a);
  const rb = app.rowOf(rows, b);
  return !!ra && !!rb && ra.group === rb.group;
}

/**
 * The rows of `ids` (each listed and marked, with its reason from `why(id)`
 * when given) and the listed rows of `notIds` (none).
 */
export async function checkListed(app, rows, ids, { notIds = [], why } = {}) {
  const records = await app.records([...ids, ...notIds]);
  for (const id of ids) {
    const r = records[id];
    const row = app.rowOf(rows, r);
    assert.ok(row, `${r.filename} (${id}) is listed`);
    assert.equal(row.marked, true, `${r.filename} is marked`);
    if (why) assert.equal(row.why, why(id, r), `${r.filename}: reason`);
  }
  for (const id of notIds) assert.equal(app.rowOf(rows, records[id]), undefined, `${records[id].filename} (${id}) is not listed`);
  return records;
}

/** Clicks the option `text` of the sheet's segmented control `label` ("Search depth", "Similarity mode", ...). */
export async function chooseOption(app, label, text) {
  const button = await app.byText(`.sheet [aria-label="${label}"] button`, text);
  if ((await button.getAttribute('aria-checked')) !== 'true') await button.click();
  await app.until(
    `return [...document.querySelectorAll('.sheet [aria-label="${label}"] button')].some((b) => b.textContent.trim() === ${JSON.stringify(text)} && b.getAttribute('aria-checked') === 'true')`,
    10000,
    `${label} to read ${text}`,
  );
}
