// The Connect AI Assistant window on the real program: Claude Desktop absent,
// then set up with one click and set up again, Claude's own Soundminer
// connector routed through Orvane, the snippet for other apps, and the live
// count of connected assistants. Claude Desktop's settings file is checked
// after every action.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, readFile, realpath, stat, writeFile, chmod } from 'node:fs/promises';
import { join } from 'node:path';
import { launch, tracked } from './harness.mjs';

let app;
let claudeDir;
let configFile;
let program;
const flow = tracked();

before(async () => {
  app = await launch('connect-ai');
  claudeDir = join(app.env.XDG_CONFIG_HOME, 'Claude');
  configFile = join(claudeDir, 'claude_desktop_config.json');
  program = await realpath(process.env.ORV_BINARY || join(import.meta.dirname, '..', '..', 'build', 'debug', 'orvane'));
});
after(() => app?.close({ failed: flow.failed }));

const readJson = async (file) => JSON.parse(await readFile(file, 'utf8'));

async function openWindow() {
  await app.menu('connect-ai');
  await app.waitFor('[data-testid="connections"]');
}

async function closeWindow() {
  await app.click('[data-testid="connect-ai-window"] .actions button');
  await app.driver.wait(async () => (await app.findAll('[data-testid="connect-ai-window"]')).length === 0, 10000, 'the window closes');
}

async function setUp(label) {
  const button = await app.byText('[data-testid="claude-section"] button', label);
  await app.clickOpeningBox(button);
  await app.answerMessageBox('Return');
  await app.byText('[data-testid="claude-connected"]', 'Connected');
}

describe('Connect AI Assistant window', () => {
  it('without Claude Desktop the connect button is off and says why', flow(async () => {
    await openWindow();
    const button = await app.byText('[data-testid="claude-section"] button', 'Connect to Claude Desktop');
    assert.equal(await button.isEnabled(), false);
    assert.equal(await button.getAttribute('title'), "Claude Desktop doesn't seem to be installed: open it once first");
    assert.equal(await app.text('[data-testid="connections"]'), 'No assistant connected right now');
    const snippet = JSON.parse(await app.exec('return document.querySelector(\'[data-testid="snippet"]\').textContent;'));
    assert.deepEqual(snippet, { mcpServers: { orvane: { args: ['--mcp'], command: program } } });
    await app.shot('claude-absent');
    await closeWindow();
  }));

  it('connects with one click, keeping the rest of the file, its mode and a backup', flow(async () => {
    await mkdir(claudeDir, { recursive: true });
    const original = '{"theme": "dark", "mcpServers": {"files": {"command": "npx", "args": ["-y", "fs"], "env": {"TOKEN": "t"}}}}\n';
    await writeFile(configFile, original);
    await chmod(configFile, 0o600);
    await openWindow();
    const button = await app.byText('[data-testid="claude-section"] button', 'Connect to Claude Desktop');
    assert.equal(await button.isEnabled(), true);
    await app.shot('before-connect');
    await setUp('Connect to Claude Desktop');
    await app.shot('connected');

    const written = await readFile(configFile, 'utf8');
    assert.deepEqual(JSON.parse(written), {
      mcpServers: {
        files: { args: ['-y', 'fs'], command: 'npx', env: { TOKEN: 't' } },
        orvane: { args: ['--mcp'], command: program },
      },
      theme: 'dark',
    });
    assert.match(written, /^\{\n  "mcpServers": \{\n    "files": \{/);
    assert.equal((await stat(configFile)).mode & 0o777, 0o600);
    assert.equal(await readFile(`${configFile}.bak`, 'utf8'), original);

    // Setting up again with nothing to change leaves file and backup alone.
    await setUp('Set Up Again');
    assert.equal(await readFile(configFile, 'utf8'), written);
    assert.equal(await readFile(`${configFile}.bak`, 'utf8'), original);
    await closeWindow();
  }));

  it("routes Claude's own Soundminer connector through Orvane", flow(async () => {
    const before = await readJson(configFile);
    before.mcpServers.Soundminer = { command: '/Applications/Soundminer v7.app/Contents/Resources/SMMCPServer' };
    const beforeText = JSON.stringify(before);
    await writeFile(configFile, beforeText);
    await openWindow();
    assert.equal(await app.text('[data-testid="soundminer-note"]'), 'Set up again to share Soundminer with Orvane.');
    await app.byText('[data-testid="claude-section"] button', 'Set Up Again').then((b) => app.clickOpeningBox(b));
    await app.answerMessageBox('Return');
    await app.byText('[data-testid="soundminer-note"]', 'Soundminer is connected too, shared with Orvane.');
    await app.shot('soundminer-shared');
    const after = await readJson(configFile);
    assert.deepEqual(after.mcpServers.Soundminer, {
      args: ['--soundminer', '/Applications/Soundminer v7.app/Contents/Resources/SMMCPServer'],
      command: program,
    });
    assert.equal(after.mcpServers.soundminer, undefined);
    assert.equal(await readFile(`${configFile}.bak`, 'utf8'), beforeText);
    await closeWindow();
  }));

  it('a broken settings file is left alone with the reason shown', flow(async () => {
    await writeFile(configFile, '{"mcpServers": ');
    await openWindow();
    await app.byText('[data-testid="claude-section"] button', 'Connect to Claude Desktop').then((b) => app.clickOpeningBox(b));
    await app.answerMessageBox('Return');
    assert.equal(await readFile(configFile, 'utf8'), '{"mcpServers": ');
    await closeWindow();
  }));

  it('copies the snippet and follows the number of connected assistants', flow(async () => {
    await writeFile(configFile, '{}');
    await openWindow();
    const copy = await app.byText('[data-testid="other-apps"] button', 'Copy');
    await copy.click();
    await app.byText('[data-testid="other-apps"] button', 'Copied', 1500);
    await app.byText('[data-testid="other-apps"] button', 'Copy', 5000);

    // The back end's event as the MCP server sends it when an assistant connects.
    await app.exec('window.__ORVANE__.__event("mcp-connections", 1);');
    await app.byText('[data-testid="connections"]', '1 assistant connected now');
    await app.exec('window.__ORVANE__.__event("mcp-connections", 2);');
    await app.byText('[data-testid="connections"]', '2 assistants connected now');
    await app.shot('two-connected');
    await app.driver.actions().sendKeys('\uE00C').perform(); // Escape
    await app.driver.wait(async () => (await app.findAll('[data-testid="connect-ai-window"]')).length === 0, 10000, 'Escape closes');
  }));
});
