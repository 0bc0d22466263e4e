// Cancelling a running search through the window: the first Similarity search
// of a new user reads every file of the demo library, which takes a while;
// Cancel in the status view stops it without a message, the window shows the
// results it showed before, and the next search goes on from the audio saved
// before the cancel.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked } from './harness.mjs';
import { chooseOption, groupOf } from './results.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('cancel')));
after(() => app?.close({ failed: flow.failed }));

async function setUpDeepSearch() {
  await app.chooseSearch('Duplicates');
  await chooseOption(app, 'Search depth', 'Similarity');
  await chooseOption(app, 'Similarity mode', 'Exact');
}

describe('cancelling a search', () => {
  it('Cancel stops a running search silently and the next search continues from what was saved', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    // A finished search first: its results are on screen when the next one starts.
    await app.chooseSearch('Duplicates');
    await chooseOption(app, 'Search depth', 'Duplicates');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    const previous = (await app.resultRows()).map((r) => [r.cells.Filename, r.cells.Path, r.marked]);
    // The demo library has a copy on an unconnected drive: its question is answered (Keep Them).
    await app.answerMessageBox('Escape');
    await app.driver.wait(async () => !(await app.messageBoxShown()), 10000, 'the question to close');

    await setUpDeepSearch();
    await app.startSearch();
    // Running: the status view reads files, Search has become Cancel. Cancel
    // waits for the first files to be read, so that there is something saved
    // to continue from however slowly the machine starts reading.
    await app.until('return /Reading audio: [1-9]\\d* of/.test(document.querySelector(".status-view")?.textContent ?? "")', 60000, 'the first files to be read');
    assert.equal(await app.text('.search-button'), 'Cancel');
    await app.shot('reading');
    await app.click('.status-view button.cancel');
    await app.until('return !document.querySelector(".status-view")', 30000, 'the search to stop');
    await app.shot('cancelled');

    assert.match(app.log(), /Search cancelled by user/);
    const saved = /Similarity Search cancelled; (\d+) new fingerprints saved/.exec(app.log());
    assert.ok(saved, 'the cancelled scan says what it saved');
    assert.equal(await app.messageBoxShown(), false, 'a cancelled search ends without a message');
    assert.doesNotMatch(app.log(), /Search Stopped/);
    assert.equal(await app.text('.search-button'), 'Search');
    // The window is left as it was before the search: the results of the search before it.
    await app.waitFor('.virtual-table-viewport .row');
    assert.deepEqual((await app.resultRows()).map((r) => [r.cells.Filename, r.cells.Path, r.marked]), previous, 'the results from before are back');

    // Searching again continues from where the cancelled one left off.
    await setUpDeepSearch();
    await app.runSearch(300000);
    await app.waitFor('.virtual-table-viewport .row');
    await app.shot('searched-again');
    const reused = /Fingerprints: (\d+) reused from orvan\.sqlite, (\d+) computed/g;
    const last = [...app.log().matchAll(reused)].pop();
    assert.ok(last, 'the second search reports its fingerprints');
    assert.ok(Number(saved[1]) > 0 && Number(last[1]) >= Number(saved[1]), `what the cancelled search saved is reused (${last[0]})`);
    const rows = await app.resultRows();
    for (const ids of m.cases.identical_audio.groups) await groupOf(app, rows, ids);
  }));
});
