// The program in its Soundminer proxy role (`orvane --soundminer <server>`)
// started by the official MCP SDK client, as Claude Desktop starts it: the
// assistant's session goes through to Soundminer's server (the stand-in of
// tests/fake_soundminer), a second local client shares that one connection
// through the proxy's socket, and closing the session ends the proxy and
// removes its socket.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, rm, stat } from 'node:fs/promises';
import { createConnection } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const repo = join(import.meta.dirname, '..', '..');
const BINARY = process.env.ORV_BINARY || join(repo, 'build', 'debug', 'orvane');
const FAKE = process.env.ORV_FAKE_SOUNDMINER || join(repo, 'build', 'debug', 'tests', 'fake_soundminer', 'fake_soundminer');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let home;
let transport;
let client;
let socketPath;

const exists = async (p) => {
  try {
    await stat(p);
    return true;
  } catch {
    return false;
  }
};

/** A local client of the proxy's socket: one request, its one reply line. */
function askSocket(path, message) {
  return new Promise((resolve, reject) => {
    const sock = createConnection(path);
    let buf = '';
    const timer = setTimeout(() => reject(new Error('no reply on the socket')), 10000);
    sock.on('data', (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        clearTimeout(timer);
        sock.end();
        resolve(JSON.parse(buf.slice(0, nl)));
      }
    });
    sock.on('error', reject);
    sock.write(JSON.stringify(message) + '\n');
  });
}

const textOf = (result) => JSON.parse(result.content[0].text);

before(async () => {
  home = await mkdtemp(join(tmpdir(), 'orv-sdk-proxy-'));
  await mkdir(join(home, 'run'), { mode: 0o700 });
  await mkdir(join(home, 'fake'));
  transport = new StdioClientTransport({
    command: BINARY,
    args: ['--soundminer', FAKE],
    env: { ...process.env, XDG_RUNTIME_DIR: join(home, 'run'), FAKE_SM_DIR: join(home, 'fake') },
    stderr: 'inherit',
  });
  client = new Client({ name: 'sdk-test', version: '1.0.0' });
  await client.connect(transport);
});

after(async () => {
  await client?.close().catch(() => {});
  if (home) await rm(home, { recursive: true, force: true });
});

describe('Soundminer proxy with the MCP SDK client', () => {
  it("relays the assistant's session to Soundminer's server", async () => {
    assert.equal(client.getServerVersion()?.name, 'SMMCPServer');
    const { tools } = await client.listTools();
    assert.ok(tools.some((t) => t.name === 'add_to_ram_database'));
    const current = await client.callTool({ name: 'get_current_database', arguments: {} });
    assert.equal(textOf(current).type, 'local');
  });

  it('shares the connection with a local client, each getting its own replies', async () => {
    socketPath = join(home, 'run', 'orvan-soundminer', `${transport.pid}.sock`);
    assert.ok(await exists(socketPath), `the proxy's socket ${socketPath}`);
    const [local, mine] = await Promise.all([
      askSocket(socketPath, {
        jsonrpc: '2.0',
        id: 'local-1',
        method: 'tools/call',
        params: { name: 'add_to_ram_database', arguments: { file_paths: ['/lib/door.wav'], clear_first: true } },
      }),
      client.callTool({ name: 'list_databases', arguments: {} }),
    ]);
    assert.equal(local.id, 'local-1');
    assert.deepEqual(textOf(local.result), { added: 1, failed: 0, ok: true, ram_count: 1 });
    assert.ok(Array.isArray(textOf(mine).databases));
    // The assistant's session goes on after the local client left.
    const again = await client.callTool({ name: 'search_audio', arguments: { query: '', n_results: 1 } });
    assert.ok(!again.isError);
    // One server served both.
    assert.equal((await readFile(join(home, 'fake', 'starts'), 'utf8')).trim(), '1');
  });

  it('ends with the session and removes its socket', async () => {
    const pid = transport.pid;
    await client.close();
    client = null;
    for (let i = 0; i < 100 && (await exists(socketPath)); i++) await sleep(50);
    assert.equal(await exists(socketPath), false);
    let alive = true;
    for (let i = 0; i < 100 && alive; i++) {
      try {
        process.kill(pid, 0);
        await sleep(50);
      } catch {
        alive = false;
      }
    }
    assert.equal(alive, false, 'the proxy ended');
  });
});
