import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installFakeBridge, type FakeBridge } from './test-support/fakeBridge';
import { connectTooltip, connectionsLine, copiedFlag, followConnections, setUpClaude, type ConnectStatus } from './connectAi';

const status = (over: Partial<ConnectStatus> = {}): ConnectStatus => ({
  claude_installed: true,
  claude_connected: false,
  soundminer: false,
  soundminer_shared: false,
  snippet: '{}',
  connections: 0,
  ...over,
});

describe('Connect AI Assistant', () => {
  let fake: FakeBridge;
  beforeEach(() => {
    fake = installFakeBridge();
  });
  afterEach(() => vi.useRealTimers());

  it('counts the connected assistants', () => {
    expect([0, 1, 2, 12].map(connectionsLine)).toEqual([
      'No assistant connected right now',
      '1 assistant connected now',
      '2 assistants connected now',
      '12 assistants connected now',
    ]);
  });

  it('explains why the connect button is off', () => {
    expect(connectTooltip(status({ claude_installed: false }))).toBe("Claude Desktop doesn't seem to be installed: open it once first");
    expect(connectTooltip(status())).toBe("Adds Orvane to Claude Desktop's settings (a backup of the old file is kept)");
  });

  it('tells what the set-up did, or why it could not', async () => {
    fake.on('mcp_connect_claude', () => status({ claude_connected: true, soundminer: true, soundminer_shared: true }));
    expect((await setUpClaude())?.soundminer_shared).toBe(true);
    fake.on('mcp_connect_claude', () => status({ claude_connected: true }));
    await setUpClaude();
    fake.on('mcp_connect_claude', () => {
      throw 'Quit Claude Desktop first (Claude › Quit), then click Connect again.';
    });
    expect(await setUpClaude()).toBeNull();
    expect(fake.dialogs.map((d) => [d.title, d.kind, d.message])).toEqual([
      [
        'Connect AI Assistant',
        'info',
        "Orvane and Soundminer are set up in Claude Desktop, sharing Soundminer's connection. Reopen Claude Desktop to start using them.",
      ],
      ['Connect AI Assistant', 'info', 'Orvane is set up in Claude Desktop. Reopen Claude Desktop to start using it.'],
      ['Connect AI Assistant', 'error', 'Quit Claude Desktop first (Claude › Quit), then click Connect again.'],
    ]);
  });

  it('follows the connection count until it stops listening', async () => {
    const seen: number[] = [];
    const stop = await followConnections((n) => seen.push(n));
    fake.fire('mcp-connections', 1);
    fake.fire('mcp-connections', 'junk');
    fake.fire('mcp-connections', 0);
    stop();
    fake.fire('mcp-connections', 5);
    expect(seen).toEqual([1, 0]);
  });

  it('a second copy within 2 seconds does not prolong "Copied"', () => {
    vi.useFakeTimers();
    const states: boolean[] = [];
    const flag = copiedFlag((c) => states.push(c));
    flag.mark();
    vi.advanceTimersByTime(1500);
    flag.mark();
    vi.advanceTimersByTime(499);
    expect(states).toEqual([true]);
    vi.advanceTimersByTime(1);
    expect(states).toEqual([true, false]);
    flag.mark();
    expect(states).toEqual([true, false, true]);
    flag.dispose();
  });
});
