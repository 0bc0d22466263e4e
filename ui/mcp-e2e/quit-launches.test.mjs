// quit_app quits even while a native message box stands over the main
// window: a fresh start always shows the first-run box, and the quit comes
// in while that box runs its own loop.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { existsSync } from 'node:fs';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { cleanUp, connectClient, freshHome, processesOfHome, repo, sleep, toolValue } from './support.mjs';

const run = promisify(execFile);
const X_HELPER = process.env.ORV_X_HELPER || join(repo, 'build', 'debug', 'tests', 'main_window', 'x_helper');

let home;
let session;

before(async () => {
  home = await freshHome();
  // The test build's leak check at exit takes seconds of its own; what is
  // measured here is the quit.
  home.env.ASAN_OPTIONS = 'detect_leaks=0';
  session = await connectClient(home.env);
});
after(async () => {
  await session?.client.close().catch(() => {});
  await cleanUp(home.home);
});

async function topLevelWindows() {
  const { stdout } = await run(X_HELPER, ['toplevels'], { env: home.env });
  return Number(stdout.trim());
}

describe('quit_app', () => {
  it('ends the application while its first-run box is open', { timeout: 200000 }, async () => {
    const summary = toolValue(
      await session.client.callTool({ name: 'results_summary', arguments: {} }, undefined, { timeout: 140000 }),
    );
    assert.equal(summary.results, false, JSON.stringify(summary));
    const [pid] = await processesOfHome(home.home, [session.transport.pid]);
    assert.ok(pid, 'the application runs');

    if (existsSync(X_HELPER)) {
      // The main window and the first-run box over it.
      let shown = 0;
      for (let i = 0; i < 300 && shown < 2; i++) {
        shown = await topLevelWindows();
        if (shown < 2) await sleep(200);
      }
      assert.ok(shown >= 2, 'the first-run box is open');
    }

    const answer = toolValue(await session.client.callTool({ name: 'quit_app', arguments: {} }, undefined, { timeout: 40000 }));
    assert.deepEqual(answer, { note: 'Orvane is quitting. Any tool opens it again.', quit: true });
    const asked = Date.now();
    let alive = true;
    while (alive && Date.now() - asked < 10000) {
      await sleep(100);
      alive = (await processesOfHome(home.home, [session.transport.pid])).includes(pid);
    }
    if (alive) {
      const log = await readFile(join(home.env.XDG_STATE_HOME, 'Orvane', 'Orvane.log'), 'utf8').catch(() => '');
      assert.fail(`the application still runs 10 s after quit_app; its log ends:\n${log.split('\n').slice(-25).join('\n')}`);
    }
  });
});
