import { describe, expect, it, beforeEach } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test-support/fakeBridge';
import { answerRequest, startAnsweringAssistant, stopAnsweringAssistant } from './requests';

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('answering one request', () => {
  const handlers = {
    value: () => ({ a: 1 }),
    nothing: () => undefined,
    text: () => {
      throw 'plain refusal';
    },
    error: () => {
      throw new Error('A search is already running');
    },
    later: async (p: Record<string, unknown>) => p,
  };

  it.each([
    ['value', undefined, { a: 1 }, null],
    ['nothing', undefined, null, null],
    ['text', undefined, null, 'plain refusal'],
    ['error', undefined, null, 'A search is already running'],
    ['later', undefined, {}, null],
    ['later', { x: 2 }, { x: 2 }, null],
    ['toString', undefined, null, 'Error: Unknown request: toString'],
    ['get_theme', undefined, null, 'Error: Unknown request: get_theme'],
  ])('%s with %j', async (kind, payload, result, error) => {
    expect(await answerRequest({ id: 7, kind, payload }, handlers)).toEqual({ id: 7, result, error });
  });
});

describe('the listener', () => {
  let bridge: FakeBridge;
  beforeEach(() => {
    bridge = installFakeBridge();
    bridge.on('mcp_window_ready', () => null);
    bridge.on('mcp_reply', () => null);
  });

  it('says it is ready only once it listens, answers by id, and a restart answers once', async () => {
    await startAnsweringAssistant();
    await startAnsweringAssistant();
    expect(bridge.calls.filter((c) => c.cmd === 'mcp_window_ready')).toHaveLength(2);
    bridge.fire('mcp-request', { id: 3, kind: 'nope' });
    await flush();
    const replies = bridge.calls.filter((c) => c.cmd === 'mcp_reply');
    expect(replies).toEqual([{ cmd: 'mcp_reply', args: { id: 3, result: null, error: 'Error: Unknown request: nope' } }]);
    stopAnsweringAssistant();
  });
});
