// The assistant works the application through the official MCP SDK client and
// the `--mcp` bridge, on the demo library: it lists the catalogues, opens the
// demo catalogue, profiles it, runs a Duplicates search, reads the results
// page by page, asks what differs inside the groups, previews a Keep Order and
// proposes it (the user approves the dialog in the real window), unmarks and
// marks a row, and opens the Process window. Each answer is checked against
// the demo manifest and the demo catalogue.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { copyFile, mkdir } from 'node:fs/promises';
import { join } from 'node:path';
import { launch, tracked } from './harness.mjs';
import { callTool, connectClient } from '../mcp-e2e/support.mjs';

let app;
let session;
const flow = tracked();
before(async () => (app = await launch('assistant-tools')));
after(async () => {
  await session?.client.close().catch(() => {});
  await app?.close({ failed: flow.failed });
});

const tool = (name, args = {}) => callTool(session.client, name, args);

describe('the assistant works the demo library', () => {
  it('lists, opens, profiles, searches, reads, previews, proposes, marks and opens the Process window', flow(async () => {
    const m = app.manifest;
    // A catalogue in Soundminer's databases folder.
    const smFolder = join(app.env.XDG_DATA_HOME, 'SoundminerV6', 'Databases');
    await mkdir(smFolder, { recursive: true });
    await copyFile(m.compare_catalogue, join(smFolder, 'Second.sqlite'));
    session = await connectClient(app.env);

    const listed = await tool('list_databases');
    assert.equal(listed.on_drives, undefined);
    const second = listed.soundminer_folder.find((d) => d.name === 'Second.sqlite');
    assert.ok(second, 'the catalogue in the databases folder is listed');
    assert.equal(second.is_soundminer_database, true);
    assert.ok(second.records > 0);

    const opened = await tool('open_database', { path: m.catalogue });
    assert.equal(opened.records, m.record_count);
    await app.until(`return document.querySelector('.source-label')?.textContent.includes(${JSON.stringify(opened.opened)});`);
    const recent = await tool('list_databases');
    assert.ok(recent.recent.some((r) => r.path === m.catalogue), 'the opened catalogue is among the recent ones');

    const compared = await tool('compare_databases', { paths: [m.catalogue, join(smFolder, 'Second.sqlite')] });
    assert.equal(compared.databases[0].records, m.record_count);
    assert.ok(compared.pairs[0].same_sounds > 0);

    const profile = await tool('library_profile', { columns: ['Library', 'Nope'] });
    assert.equal(profile.records, m.record_count);
    assert.deepEqual(profile.not_in_this_database, ['Nope']);
    assert.equal(profile.drives.reduce((n, d) => n + d.count, 0), m.record_count);

    const searched = await tool('run_search', { type: 'duplicates', common_suffixes: false, audiosuite_tags: false });
    assert.equal(searched.finished, true);
    assert.equal(searched.found_results, true);
    assert.equal(searched.search_type, 'duplicates');
    await app.waitFor('.virtual-table-viewport .row');

    // Every row, page by page.
    const rows = [];
    for (let offset = 0; ; offset += 25) {
      const page = await tool('get_results', { limit: 25, offset });
      assert.equal(page.total, searched.records);
      rows.push(...page.records);
      if (!page.more) break;
    }
    assert.equal(rows.length, searched.records);
    assert.equal(new Set(rows.map((r) => r.recid)).size, rows.length);
    assert.equal(rows.filter((r) => r.marked).length, searched.marked_for_processing);
    const byId = new Map(rows.map((r) => [r.recid, r]));
    const records = await app.records(m.cases.exact_copies.groups.flat());
    for (const group of m.cases.exact_copies.groups) {
      const marks = group.map((id) => byId.get(id)?.marked);
      assert.equal(marks.filter(Boolean).length, group.length - 1, `one copy of ${group} stays`);
      for (const id of group) assert.equal(byId.get(id).path, join(records[id].path, records[id].filename));
    }

    const differences = await tool('duplicate_differences');
    assert.equal(differences.groups, searched.groups);
    assert.ok(differences.differences.some((d) => d.column === 'Folder' && d.groups_differing > 0));

    const settings = await tool('get_settings');
    const current = await tool('preview_keep_order', { rules: settings.keep_order });
    assert.equal(current.keeper_changes_vs_current, 0);
    assert.equal(current.groups, searched.groups);
    const rules = [{ column: 'Pathname', operator: 'Contains', variable: 'Copies' }, ...settings.keep_order];
    const preview = await tool('preview_keep_order', { rules });
    assert.equal(preview.saved, false);
    const groups = await tool('get_groups', { rules, limit: 50 });
    assert.ok(groups.groups.length > 0);
    for (const g of groups.groups) {
      assert.ok(g.copies.length >= 2, 'a group holds copies');
      assert.ok(g.copies.some((c) => c.kept), 'a copy of every group stays');
      assert.equal(typeof g.decided_by, 'string');
    }

    // The proposal waits for the user, who saves it in the real window.
    const proposal = tool('propose_keep_order', { rules, reason: 'Prefer the copies folder.' });
    await app.answerMessageBoxWith(2, 40000); // "Save & Update Results" (Return would cancel)
    // The update asks, as the footer's Update Results does, about the copies on
    // the demo library's unconnected drives: the user keeps them.
    await app.answerMessageBox('Escape', 15000).catch(() => {});
    const chosen = await proposal;
    assert.equal(chosen.saved, true);
    assert.deepEqual((await tool('get_settings')).keep_order, rules);

    const before = await tool('results_summary');
    const [marked] = (await tool('get_results', { marked: true, limit: 1 })).records;
    assert.deepEqual(await tool('set_checked', { checked: false, recids: [marked.recid] }), {
      changed: 1,
      marked_for_processing: before.marked_for_processing - 1,
    });
    const again = await tool('set_checked', { checked: true, recids: [marked.recid] });
    assert.equal(again.changed, 1);

    const process = await tool('open_process_window');
    assert.equal(process.opened, true);
    await app.waitFor('[data-testid="process-window"]');
    await app.shot('process-window');
  }));
});
