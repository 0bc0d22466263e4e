// The bridge with no application running: the handshake, the catalogue, the
// prompt, the manual and quitting are answered by the bridge itself, through
// the official SDK client, and nothing is launched.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { cleanUp, connectClient, freshHome, GOLDEN, processesOfHome, toolValue } from './support.mjs';

let home;
let session;

before(async () => {
  home = await freshHome();
  session = await connectClient(home.env);
});
after(async () => {
  await session?.client.close();
  await cleanUp(home.home);
});

describe('the bridge alone', () => {
  it('shakes hands', () => {
    const { client } = session;
    assert.deepEqual(client.getServerVersion(), { name: 'orvane', title: 'Orvane', version: '2.1.0' });
    assert.deepEqual(client.getServerCapabilities(), { tools: {}, prompts: {} });
    const instructions = client.getInstructions();
    assert.match(instructions, /^Orvane finds and removes duplicate records in Soundminer sound-effects databases\./);
    assert.equal(instructions.split('\n').length, 14);
  });

  it('answers ping', async () => {
    assert.deepEqual(await session.client.ping(), {});
  });

  it('lists the 29 tools exactly as the catalogue gives them', async () => {
    const golden = JSON.parse(await readFile(GOLDEN, 'utf8'));
    const listed = await session.client.listTools({ cursor: 'ignored' });
    assert.equal(listed.tools.length, 29);
    assert.equal(listed.nextCursor, undefined);
    assert.deepEqual(listed.tools, golden.tools);
  });

  it('offers the Keep Order prompt', async () => {
    const { prompts } = await session.client.listPrompts();
    assert.deepEqual(prompts, [
      {
        name: 'build_keep_order',
        title: 'Build my Keep Order',
        description: "A guided session to build a Keep Order that keeps the files you'd keep yourself",
      },
    ]);
    const prompt = await session.client.getPrompt({ name: 'build_keep_order' });
    assert.equal(prompt.description, 'Build my Keep Order');
    assert.equal(prompt.messages[0].role, 'user');
    const lines = prompt.messages[0].content.text.split('\n');
    assert.equal(lines.length, 8);
    assert.equal(lines[0], 'Help me build my Keep Order in Orvane.');
    await assert.rejects(session.client.getPrompt({ name: 'Build_Keep_Order' }), /No prompt named Build_Keep_Order/);
  });

  it('reads the manual', async () => {
    const sections = toolValue(await session.client.callTool({ name: 'help', arguments: {} }));
    assert.equal(sections.note, 'Ask for a topic to read a section.');
    assert.equal(sections.sections.length, 20);
    assert.equal(sections.sections[14], 'Always Safe');
    const found = toolValue(await session.client.callTool({ name: 'help', arguments: { topic: 'ALWAYS SAFE' } }));
    assert.equal(found.found, true);
    assert.match(found.text, /^## Always Safe\n/);
    const none = toolValue(await session.client.callTool({ name: 'help', arguments: { topic: 'zzqqxx' } }));
    assert.deepEqual(none, { found: false, sections: sections.sections });
  });

  it('quits without starting anything', async () => {
    const result = await session.client.callTool({ name: 'quit_app', arguments: {} });
    assert.equal(result.isError, false);
    assert.deepEqual(toolValue(result), { note: "Orvane wasn't running.", quit: true });
    assert.deepEqual(await processesOfHome(home.home, [session.transport.pid]), []);
  });
});
