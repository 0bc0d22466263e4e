// A tool that needs the application: the bridge launches it in the
// background, waits for its server, and forwards the call; the window's
// settings and (empty) results come back through the main page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, stat } from 'node:fs/promises';
import { cleanUp, connectClient, freshHome, processesOfHome, toolValue } from './support.mjs';

let home;
let session;

before(async () => {
  home = await freshHome();
  session = await connectClient(home.env);
});
after(async () => {
  await session?.client.close().catch(() => {});
  await cleanUp(home.home);
});

describe('the bridge launches the application', () => {
  it('get_settings starts it and answers from the window', { timeout: 150000 }, async () => {
    const result = await session.client.callTool({ name: 'get_settings', arguments: {} }, undefined, { timeout: 140000 });
    const settings = toolValue(result);
    assert.equal(settings.error, undefined, settings.error);
    assert.equal(settings.database, null);
    assert.deepEqual(settings.database_columns, []);
    assert.equal(settings.last_search, null);
    assert.ok(Array.isArray(settings.keep_order) && settings.keep_order.length > 0, 'the default Keep Order');
    assert.ok(Array.isArray(settings.match_criteria) && settings.match_criteria.includes('Filename'));
    assert.equal(typeof settings.ignore_filetype, 'boolean');
    assert.equal(Object.keys(settings.operators).length, 10);

    const launched = await processesOfHome(home.home, [session.transport.pid]);
    assert.equal(launched.length, 1, 'one application runs');
    const endpoint = JSON.parse(await readFile(home.endpoint, 'utf8'));
    assert.match(endpoint.token, /^[0-9a-f]{64}$/);
    assert.equal((await stat(home.endpoint)).mode & 0o777, 0o600);
  });

  it('results_summary with nothing searched yet', async () => {
    const summary = toolValue(await session.client.callTool({ name: 'results_summary', arguments: {} }));
    assert.deepEqual(summary, { note: 'No results on screen: run a search in Orvane first.', results: false });
  });

  it('an app tool answers from the window', async () => {
    const theme = toolValue(await session.client.callTool({ name: 'get_theme', arguments: {} }));
    assert.equal(theme.error, undefined, theme.error);
    assert.equal(theme.meaning.accentColor, 'Accent Color');
    assert.ok(theme.schemes.includes('Default'));
  });

  it('a closed application fails the call in flight and is launched again by the next one', { timeout: 150000 }, async () => {
    const [pid] = await processesOfHome(home.home, [session.transport.pid]);
    process.kill(pid, 'SIGKILL');
    const call = async () =>
      toolValue(await session.client.callTool({ name: 'results_summary', arguments: {} }, undefined, { timeout: 140000 }));
    // Either the old connection's end was seen first (the call launches a
    // new application) or the call was in flight when it ended; then the
    // next call launches it.
    let again = await call();
    if (again.error) {
      assert.equal(again.error, 'Orvane was closed before it answered. Any tool opens it again.');
      again = await call();
    }
    assert.equal(again.results, false);
    const now = await processesOfHome(home.home, [session.transport.pid]);
    assert.equal(now.length, 1);
    assert.notEqual(now[0], pid);
  });
});
