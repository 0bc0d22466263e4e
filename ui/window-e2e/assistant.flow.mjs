// An assistant reads the results of a search run in the window: the MCP SDK
// client starts the bridge in the application's own home, the bridge finds
// the running application through its endpoint file, and results_summary and
// get_settings come back from the main page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked } from './harness.mjs';
import { connectClient, toolValue } from '../mcp-e2e/support.mjs';

let app;
let session;
const flow = tracked();
before(async () => (app = await launch('assistant')));
after(async () => {
  await session?.client.close().catch(() => {});
  await app?.close({ failed: flow.failed });
});

describe('the assistant reads what the window shows', () => {
  it('results_summary and get_settings after a Duplicates search', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    await app.chooseSearch('Duplicates', { 'Common Duplicate Suffixes': false, 'AudioSuite Tags': false });
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    const rows = await app.resultRows();
    // The counts the footer's "Show" menu lists.
    await app.click('.filter-button');
    await app.waitFor('.filter .menu .menu-item');
    const shown = new Map();
    for (const item of await app.findAll('.filter .menu .menu-item')) {
      const name = (await (await item.findElement({ css: '.name' })).getText()).trim();
      const count = Number((await (await item.findElement({ css: '.count' })).getText()).replace(/[^0-9]/g, ''));
      shown.set(name, count);
    }
    await app.click('.filter-button');

    session = await connectClient(app.env);
    const summary = toolValue(await session.client.callTool({ name: 'results_summary', arguments: {} }));
    assert.equal(summary.error, undefined, summary.error);
    assert.equal(summary.results, true);
    assert.equal(summary.search_type, 'duplicates');
    assert.equal(summary.records, shown.get('All'));
    const sizes = new Map();
    for (const r of rows) sizes.set(r.group, (sizes.get(r.group) ?? 0) + 1);
    assert.equal(summary.groups, [...sizes.values()].filter((n) => n > 1).length);
    assert.equal(summary.marked_for_processing, rows.filter((r) => r.marked).length);
    assert.equal(summary.selected, 0);
    assert.equal(summary.keep_order_changed_since_search, false);
    assert.ok(summary.by_reason.length > 0);
    for (const r of summary.by_reason) assert.equal(r.count, shown.get(r.reason), r.reason);
    assert.equal(
      summary.marked_by_drive.reduce((n, d) => n + d.count, 0),
      summary.marked_for_processing,
    );

    const settings = toolValue(await session.client.callTool({ name: 'get_settings', arguments: {} }));
    assert.equal(settings.database, m.catalogue.split('/').pop().replace(/\.sqlite$/i, ''));
    assert.ok(settings.database_columns.includes('Library') && settings.database_columns.includes('ScannedDate'));
    assert.equal(settings.last_search.type, 'Duplicates');
    assert.equal(settings.last_search.folder_search, false);
    assert.ok(settings.last_search.duplicate_groups > 0);
  }));

  it('a page that does not answer in time gives a clear tool error, and its late answer is dropped', flow(async () => {
    // Keep the page's script busy for longer than results_summary waits (20 s).
    // (It starts a moment later, so that the driver's own call returns first.)
    await app.exec('setTimeout(() => { const end = Date.now() + 24000; while (Date.now() < end) {} }, 1500);');
    await new Promise((r) => setTimeout(r, 2500));
    const started = Date.now();
    const late = await session.client.callTool({ name: 'results_summary', arguments: {} }, undefined, { timeout: 60000 });
    assert.equal(late.isError, true, JSON.stringify(late) + ` after ${Date.now() - started} ms`);
    assert.equal(late.content[0].text, "Orvane's window didn't answer in time");
    assert.ok(Date.now() - started >= 19000);
    // Once the page is free again, the next call is answered as usual.
    await app.until('return true', 15000, 'the page to be free again');
    const again = toolValue(await session.client.callTool({ name: 'results_summary', arguments: {} }));
    assert.equal(again.results, true);
  }));
});
