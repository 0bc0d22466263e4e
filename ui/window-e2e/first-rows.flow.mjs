// The first rows of a large answer on screen before the rest of it is in: a
// catalogue of 20,000 records (made here by scripts/soundminer_fixture.py)
// gives a Duplicates answer of several megabytes, which the page takes in
// piece by piece. Its first rows show at once, read-only, under a line that
// says the rest is arriving; the search is still running (Search reads
// Cancel, there is no footer); once every row is in, the table is the full
// result set, its first rows the ones shown early, in the same order.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { launch, tracked } from './harness.mjs';

const run = promisify(execFile);
const SCRIPTS = process.env.ORV_SCRIPTS_DIR || new URL('../../scripts', import.meta.url).pathname;

let app;
let dir;
const flow = tracked();
before(async () => {
  dir = await mkdtemp(join(tmpdir(), 'orv-first-rows-'));
  await run('python3', [join(SCRIPTS, 'soundminer_fixture.py'), join(dir, 'Big Library.sqlite'), '--rows', '20000', '--seed', '41']);
  app = await launch('first-rows');
});
after(async () => {
  await app?.close({ failed: flow.failed });
  if (dir) await rm(dir, { recursive: true, force: true });
});

describe('a large answer', () => {
  it('shows its first rows while the rest arrives, then the whole set in the same order', flow(async () => {
    await app.openCatalogue(join(dir, 'Big Library.sqlite'));
    await app.chooseSearch('Duplicates');
    // The page notes, as it changes, what it showed first and what it shows once the set is whole.
    await app.exec(`
      const rowsNow = () => [...document.querySelectorAll('.virtual-table-viewport .row:not(.placeholder)')]
        .sort((a, b) => Number(a.dataset.index) - Number(b.dataset.index)).slice(0, 12).map((r) => r.textContent.trim());
      const seen = (window.__firstRows = { early: null, whole: null });
      const look = () => {
        const strip = document.querySelector('.arriving-strip');
        const rows = rowsNow();
        if (!seen.early && strip && rows.length) {
          seen.early = {
            rows,
            strip: strip.textContent,
            footer: !!document.querySelector('.results-footer'),
            statusView: !!document.querySelector('.status-view'),
            button: document.querySelector('.search-button')?.textContent.trim(),
            readOnly: document.querySelector('.virtual-table-viewport')?.getAttribute('aria-readonly'),
            checkboxesOff: [...document.querySelectorAll('.virtual-table-viewport .row .box')].every((b) => b.disabled),
          };
        }
        if (!seen.whole && !strip && !document.querySelector('.status-view') && document.querySelector('.results-footer') && rows.length) {
          seen.whole = { rows, button: document.querySelector('.search-button')?.textContent.trim() };
          watch.disconnect();
        }
      };
      const watch = new MutationObserver(look);
      watch.observe(document.body, { childList: true, subtree: true, characterData: true, attributes: true });`);
    await app.startSearch(60000);
    const seen = await app.until('return window.__firstRows.whole ? window.__firstRows : null', 120000, 'the whole result set');
    await app.shot('whole');

    assert.ok(seen.early, 'rows were shown before the whole answer was in');
    assert.match(seen.early.strip, /Receiving the rest of the results…/);
    assert.equal(seen.early.footer, false, 'no footer (counts, marks, Show) while rows arrive');
    assert.equal(seen.early.statusView, false);
    assert.equal(seen.early.button, 'Cancel', 'the search is still running');
    assert.equal(seen.early.readOnly, 'true');
    assert.equal(seen.early.checkboxesOff, true, 'rows cannot be marked while they arrive');
    assert.equal(seen.whole.button, 'Search');
    // The first rows shown early are the table's first rows, in the same order, with the same texts.
    assert.ok(seen.early.rows.length >= 2);
    assert.deepEqual(seen.whole.rows.slice(0, seen.early.rows.length), seen.early.rows);

    // The whole set is the one the table works on: its rows are those the footer counts, and they can be marked.
    const relevant = await app.exec(`return Number(document.querySelector('.virtual-table-viewport').getAttribute('aria-rowcount'));`);
    assert.ok(relevant > seen.early.rows.length, `the table holds the whole set (${relevant} rows)`);
    const markedBefore = await app.text('.status.marked strong');
    await app.exec(`document.querySelector('.virtual-table-viewport .row .box:not(.on)').click();`);
    await app.until(`return document.querySelector('.status.marked strong')?.textContent !== ${JSON.stringify(markedBefore)};`, 20000, 'the mark to count');
  }));
});
