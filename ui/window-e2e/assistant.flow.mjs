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

    session = await connectClient(app.env);
    const summary = toolValue(await session.client.callTool({ name: 'results_summary', arguments: {} }));
    assert.equal(summary.error, undefined, summary.error);
    assert.equal(summary.results, true);
    assert.equal(summary.search_type, 'duplicates');
    assert.equal(summary.records, rows.length);
    const sizes = new Map();
    for (const r of rows) sizes.set(r.group, (sizes.get(r.group) ?? 0) + 1);
    assert.equal(summary.groups, [...sizes.values()].filter((n) => n > 1).length);
    assert.equal(summary.marked_for_processing, rows.filter((r) => r.marked).length);
    assert.equal(summary.selected, 0);
    assert.equal(summary.keep_order_changed_since_search, false);
    assert.ok(summary.by_reason.every((r) => r.count > 0));
    assert.equal(
      summary.marked_by_drive.reduce((n, d) => n + d.count, 0),
      summary.marked_for_processing,
    );

    const settings = toolValue(await session.client.callTool({ name: 'get_settings', arguments: {} }));
    assert.equal(settings.database, m.catalogue.split('/').pop().replace(/\.sqlite$/i, ''));
    assert.ok(settings.database_columns.includes('Filename'));
    assert.equal(settings.last_search.type, 'Duplicates');
    assert.equal(settings.last_search.folder_search, false);
    assert.ok(settings.last_search.duplicate_groups > 0);
  }));
});
