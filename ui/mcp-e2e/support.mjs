// What the assistant tests share: the executable, a fresh home, an MCP client
// (the official SDK's stdio client) that starts `orvane --mcp`, and finding
// and ending an application the bridge launched in that home.
import assert from 'node:assert/strict';
import { mkdtemp, readdir, readFile, rm, mkdir } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';

const here = dirname(fileURLToPath(import.meta.url));
export const repo = join(here, '..', '..');
export const BINARY = process.env.ORV_BINARY || join(repo, 'build', 'debug', 'orvane');
export const GOLDEN = join(repo, 'tests', 'mcp', 'golden', 'tools_list.json');

/** A fresh home with the XDG folders inside it. */
export async function freshHome() {
  const home = await mkdtemp(join(tmpdir(), 'orv-mcp-'));
  const env = { ...process.env };
  for (const k of Object.keys(env)) if (k.startsWith('XDG_') && k !== 'XDG_SESSION_TYPE') delete env[k];
  Object.assign(env, {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    ORV_NO_DEMO: '1',
  });
  await mkdir(env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
  return { home, env, endpoint: join(env.XDG_DATA_HOME, 'Orvane', 'mcp-endpoint.json') };
}

/** An SDK client connected to `orvane --mcp` started with `env`. */
export async function connectClient(env) {
  const transport = new StdioClientTransport({ command: BINARY, args: ['--mcp'], env, stderr: 'pipe' });
  const client = new Client({ name: 'orvane-tests', version: '1.0.0' });
  await client.connect(transport);
  return { client, transport };
}

/** The text of a tool result, parsed as JSON when it is a value. */
export function toolValue(result) {
  const text = result.content?.[0]?.text ?? '';
  return result.isError ? { error: text } : JSON.parse(text);
}

/** Processes (other than `except`) whose environment has HOME=`home`; only the application's own with `appOnly`. */
/** Calls a tool (up to two minutes) and returns its value, failing on an error answer. */
export async function callTool(client, name, args = {}) {
  const value = toolValue(await client.callTool({ name, arguments: args }, undefined, { timeout: 120_000 }));
  assert.equal(value.error, undefined, `${name}: ${value.error}`);
  return value;
}

export async function processesOfHome(home, except = [], appOnly = true) {
  const out = [];
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name) || except.includes(Number(name))) continue;
    try {
      const environ = await readFile(`/proc/${name}/environ`, 'latin1');
      const exe = await readFile(`/proc/${name}/cmdline`, 'latin1');
      if (environ.split('\0').includes(`HOME=${home}`) && (!appOnly || exe.startsWith(BINARY))) out.push(Number(name));
    } catch {
      /* gone, or not ours to read */
    }
  }
  return out;
}

/** Ends what was started in `home` (the application and its web processes) and removes it. */
export async function cleanUp(home) {
  for (let round = 0; round < 50; round++) {
    const left = await processesOfHome(home, [process.pid], false);
    if (left.length === 0) break;
    for (const pid of left) {
      try {
        process.kill(pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
    await sleep(100);
  }
  await rm(home, { recursive: true, force: true, maxRetries: 5 });
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
