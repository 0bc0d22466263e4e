// The assistant reads the results on screen page by page while they change
// under it: after a sort by a column header, a change of the Show filter, a
// mark set by the user's click, a selection, and a new search, every page it
// reads through the `--mcp` bridge equals the page's own answer to the same
// request, taken from the page at that moment, and so do the last, partial
// page and a read past the end.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked, Key } from './harness.mjs';
import { callTool, connectClient } from '../mcp-e2e/support.mjs';

let app;
let session;
const flow = tracked();
before(async () => (app = await launch('assistant-paging')));
after(async () => {
  await session?.client.close().catch(() => {});
  await app?.close({ failed: flow.failed });
});

const tool = (name, args = {}) => callTool(session.client, name, args);

// The page's own answer: the request handed to the page's listener as the
// back end hands it, its reply taken before it goes out.
function ownAnswer(payload) {
  return app.driver.executeAsyncScript(
    `const [payload, done] = arguments;
     const channel = window.__ORVANE__;
     const id = 9007199254740000 + Math.floor(Math.random() * 900);
     const invoke = channel.invoke;
     channel.invoke = function (cmd, args) {
       if (cmd === 'mcp_reply' && args && args.id === id) {
         channel.invoke = invoke;
         done(args.error === null ? args.result : { failed: args.error });
         return Promise.resolve(null);
       }
       return invoke.call(channel, cmd, args);
     };
     channel.__event('mcp-request', { id, kind: 'get_results', payload });`,
    payload,
  );
}

/** Reads the same pages through the assistant and from the page, and compares them. */
async function samePages(what, requests) {
  for (const args of requests) {
    const read = await tool('get_results', args);
    assert.deepEqual(read, await ownAnswer(args), `${what}: ${JSON.stringify(args)}`);
  }
}

const markedCount = async () => Number((await app.text('.status.marked')).replace(/[^0-9]/g, '')) || 0;

describe('the assistant pages through changing results', () => {
  it('reads what the page shows after every change', flow(async () => {
    const m = app.manifest;
    session = await connectClient(app.env);
    await tool('open_database', { path: m.catalogue });
    const searched = await tool('run_search', { type: 'duplicates', common_suffixes: true, audiosuite_tags: true });
    assert.equal(searched.found_results, true);
    await app.waitFor('.virtual-table-viewport .row');
    const total = searched.records;
    assert.ok(total > 20, `enough rows to page through (${total})`);

    // Every page in order, then the edges.
    const pages = [];
    for (let offset = 0; offset < total; offset += 7) pages.push({ limit: 7, offset });
    await samePages('first reading', pages);
    const last = total - (total % 7 || 7);
    await samePages('edges', [
      { limit: 7, offset: last },
      { limit: 100, offset: total - 3 },
      { limit: 5, offset: total },
      { limit: 5, offset: total + 40 },
      { limit: 0, offset: 2 },
      { limit: 500 },
      {},
      { marked: true, limit: 100 },
      { marked: false, limit: 3, offset: 2 },
    ]);
    const probe = [{ limit: 20 }, { limit: 20, offset: 20 }, { marked: true, limit: 20 }, { limit: 7, offset: last }];

    // A sort by a column header.
    const header = await app.byText('.tr.header .th', 'Filename');
    await header.click();
    assert.equal(await header.getAttribute('aria-sort'), 'ascending');
    await samePages('after a sort', probe);

    // The Show filter.
    await app.click('.results-footer .filter-button');
    await (await app.byText('.results-footer .menu-item', 'AudioSuite Tags')).click();
    assert.equal(await app.text('.results-footer .filter-name'), 'AudioSuite Tags');
    await samePages('after a filter change', probe);
    await app.click('.results-footer .filter-button');
    await (await app.byText('.results-footer .menu-item', 'Relevant')).click();

    // The user marks a row by its check box, then unmarks another by the assistant.
    const before = await markedCount();
    await app.find('.row[data-index="0"] .box').then((b) => b.click());
    assert.notEqual(await markedCount(), before);
    await samePages('after the user marked a row', probe);
    const [marked] = (await tool('get_results', { marked: true, limit: 1 })).records;
    await tool('set_checked', { checked: false, recids: [marked.recid] });
    await samePages('after the assistant unmarked a row', [...probe, { recids: [marked.recid] }]);

    // A selection made in the table.
    await app.find('.row[data-index="1"] .td.filename').then((c) => c.click());
    await app.driver.actions().keyDown(Key.SHIFT).click(await app.find('.row[data-index="3"] .td.filename')).keyUp(Key.SHIFT).perform();
    await samePages('after a selection', [{ selected: true, limit: 100 }, ...probe]);
    assert.equal((await tool('get_results', { selected: true })).total, 3);

    // A new search: other rows altogether.
    const missing = await tool('run_search', { type: 'cleanup', missing_files: true });
    assert.equal(missing.finished, true);
    await samePages('after a new search', [...probe, { limit: 100, offset: Math.max(0, missing.records - 4) }]);
    await app.shot('paged');
  }));
});
