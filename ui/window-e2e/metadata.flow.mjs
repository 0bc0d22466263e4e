// Metadata find and replace: the Metadata search finds the demo library's
// misspelt "woosh" descriptions, the results show the found text highlighted
// and the replacement previewed, and Replace Metadata writes "whoosh" to a
// safety copy, which becomes the open database; the results are refreshed
// and hold nothing with "woosh" any more, while the demo catalogue itself
// keeps its descriptions.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('metadata')));
after(() => app?.close({ failed: flow.failed }));

/** The description of each record of the catalogue: { id: text }. */
function descriptions(catalogue, ids) {
  const script = `import json, sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
ids = json.loads(sys.argv[2])
rows = db.execute('select recid, description from justinmetadata where recid in (%s)' % ','.join('?' * len(ids)), ids)
print(json.dumps({r[0]: r[1] for r in rows}))`;
  return JSON.parse(execFileSync('python3', ['-c', script, catalogue, JSON.stringify(ids)], { encoding: 'utf8' }));
}

describe('metadata find and replace on the demo library', () => {
  it('finds, previews and replaces on a safety copy', flow(async () => {
    const m = app.manifest;
    const c = m.cases.metadata_typo;
    const before = descriptions(m.catalogue, c.ids);
    await app.openCatalogue(m.catalogue);
    await app.chooseSearch('Metadata');
    const find = await app.waitFor('.sheet input[aria-label="Find"]');
    await find.clear();
    await find.sendKeys(c.find);
    await app.waitFor('.sheet select[aria-label="Column"]');
    // The catalogue's own spelling of the column (the names are matched without regard to case).
    const column = await app.exec(
      `const s = document.querySelector('.sheet select[aria-label="Column"]');
       const o = [...s.options].find((x) => x.value.toLowerCase() === arguments[0].toLowerCase());
       if (!o) return null;
       s.value = o.value;
       s.dispatchEvent(new Event('change', { bubbles: true }));
       return o.value;`,
      c.column,
    );
    assert.ok(column, `the column list offers ${c.column}`);
    const replace = await app.waitFor('.sheet input[aria-label="Replace with"]');
    await replace.clear();
    await replace.sendKeys(c.replace);
    await app.shot('find-settings');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');

    // One row per misspelt record, the found text marked in the value and
    // the replacement in the preview.
    const rows = await app.resultRows();
    assert.equal(rows.length, c.ids.length, 'one row per record holding the text');
    const shown = await app.exec(`return [...document.querySelectorAll('.virtual-table-viewport .row')].map((r) => ({
      hits: [...r.querySelectorAll('mark:not(.replaced)')].map((x) => x.textContent),
      replaced: [...r.querySelectorAll('mark.replaced')].map((x) => x.textContent),
    }));`);
    for (const r of shown) {
      assert.ok(r.hits.length > 0 && r.hits.every((h) => h.toLowerCase() === c.find), `hits ${JSON.stringify(r.hits)}`);
      assert.ok(r.replaced.length === r.hits.length && r.replaced.every((h) => h === c.replace), `preview ${JSON.stringify(r.replaced)}`);
    }
    await app.shot('found');

    await app.click('.ctl-button[title="Review the replacement, then apply it"]');
    await app.waitFor('[data-testid="process-window"]');
    assert.equal(await app.text('[data-testid="process-window"] h2'), 'Replace Metadata');
    const note = await app.text('[data-testid="process-window"] .note');
    assert.match(note, /safety copy, Orvane Demo_thinned\.sqlite/);
    const go = await app.byText('[data-testid="process-window"] footer button', `Replace in ${c.ids.length} records`);
    await app.shot('replace-window');
    await app.clickOpeningBox(go);
    await app.answerMessageBoxWith(1, 30000); // "Replace Permanently" in the confirmation (Return would cancel)
    await app.until(`return document.querySelector('.source-label')?.textContent.includes('Orvane Demo_thinned');`, 60000, 'the copy to open');
    await app.until(
      `return [...document.querySelectorAll('.empty p')].some((p) => p.textContent.includes(${JSON.stringify(`No records contain “${c.find}”`)}));`,
      30000,
      'the refreshed results',
    );
    await app.shot('replaced');

    const copy = m.catalogue.replace(/\.sqlite$/, '_thinned.sqlite');
    const after = descriptions(copy, c.ids);
    for (const id of c.ids) {
      const expected = before[id].replace(/woosh/gi, c.replace);
      assert.equal(after[id], expected, `record ${id} in the copy`);
      assert.match(before[id], /woosh/i, `record ${id} in the demo catalogue is unchanged`);
    }
    assert.deepEqual(descriptions(m.catalogue, c.ids), before, 'the demo catalogue keeps its descriptions');
  }));
});
