// Duplicates at Deep depth on the demo library, which reads the audio: Exact
// finds the planted identical audio under other names and formats (and not
// the re-encoded copies), Similar also finds the MP3 and 44.1 kHz copies of
// one sound, Subset finds the clips cut from a longer recording and keeps the
// long one. The first search reads every file; the others reuse what it saved.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked } from './harness.mjs';
import { chooseOption, groupOf, oneKeeper, together } from './results.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('similarity')));
after(() => app?.close({ failed: flow.failed }));

/** Runs Duplicates at Deep depth in the Similarity mode `mode` and returns the rows. */
async function deepSearch(mode) {
  await app.chooseSearch('Duplicates');
  await chooseOption(app, 'Search depth', 'Similarity');
  await chooseOption(app, 'Similarity mode', mode);
  await app.shot(`sheet-${mode.toLowerCase()}`);
  await app.runSearch(300000);
  await app.waitFor('.virtual-table-viewport .row');
  await app.shot(`results-${mode.toLowerCase()}`);
  return app.resultRows();
}

describe('similarity searches on the demo library', () => {
  it('Exact groups identical audio under other names and formats, not re-encoded copies', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    const rows = await deepSearch('Exact');
    for (const ids of m.cases.identical_audio.groups) oneKeeper(await groupOf(app, rows, ids));
    const [wav, mp3, resampled] = m.cases.reencoded.ids;
    const r = await app.records([wav, mp3, resampled]);
    assert.equal(together(app, rows, r[wav], r[mp3]), false, 'the MP3 copy is not identical audio');
    assert.equal(together(app, rows, r[wav], r[resampled]), false, 'the 44.1 kHz copy is not identical audio');
    // Every file was read once, and what was read was saved.
    assert.match(app.log(), /Fingerprints: 0 reused from orvan\.sqlite, \d+ computed/);
  }));

  it('Similar also groups the MP3 and 44.1 kHz copies, reusing the saved fingerprints', flow(async () => {
    const m = app.manifest;
    const rows = await deepSearch('Similar');
    const g = await groupOf(app, rows, m.cases.reencoded.ids);
    oneKeeper(g);
    for (const ids of m.cases.identical_audio.groups) await groupOf(app, rows, ids);
    // The likeness column shows each copy's percentage to its keeper, at least the threshold.
    for (const row of Object.values(g).filter((r) => !r.keep)) {
      const pct = Number(/([\d.]+)%/.exec(row.cells['%'] ?? '')?.[1]);
      assert.ok(pct >= m.cases.reencoded.similarity_threshold, `${row.cells.Filename}: ${row.cells['%']}`);
    }
    assert.match(app.log(), /Fingerprints: \d+ reused from orvan\.sqlite, 0 computed/);
  }));

  it('Subset finds the clips of a longer recording and keeps the full-length file', flow(async () => {
    const c = app.manifest.cases.excerpt;
    const rows = await deepSearch('Subset');
    const g = await groupOf(app, rows, c.ids);
    const records = await app.records(c.ids);
    assert.equal(oneKeeper(g), c.container);
    assert.equal(g[c.container].why, 'Full-length file');
    for (const id of c.clips) assert.equal(g[id].why, `Clip of ${records[c.container].filename}`);
  }));
});
