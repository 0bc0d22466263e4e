import { describe, expect, it, beforeEach } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test-support/fakeBridge';
import { answerRequest, startAnsweringAssistant, stopAnsweringAssistant } from './requests';
import { summarize, driveOfPath, NO_RESULTS_NOTE } from './handlers/resultsSummary';
import type { ResultGroup } from '../types';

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
    ['error', undefined, null, 'Error: A search is already running'],
    ['later', undefined, {}, null],
    ['later', { x: 2 }, { x: 2 }, null],
    ['toString', undefined, null, 'Unknown request: toString'],
    ['get_theme', undefined, null, 'Unknown request: get_theme'],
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
    expect(replies).toEqual([{ cmd: 'mcp_reply', args: { id: 3, result: null, error: 'Unknown request: nope' } }]);
    stopAnsweringAssistant();
  });
});

describe('the results summary', () => {
  const row = (id: number, path: string, algorithm: string[]) => ({ id, path, filename: `${id}.wav`, algorithm }) as never;

  it('reports no results', () => {
    expect(summarize([], 0, 'duplicates', false)).toEqual({ results: false, note: NO_RESULTS_NOTE });
  });

  it('counts rows, groups, marks, reasons and drives', () => {
    const groups: ResultGroup[] = [
      [row(1, '/Volumes/A/x', ['Keep']), row(2, '/Volumes/B/x', ['Basic']), row(3, '/Volumes/B/y', ['Basic'])],
      [row(4, '/media/me/C/z', ['Keep']), row(5, '/Volumes/A/z', ['SimilarFilename'])],
      [row(6, '/home/me/solo', ['Keep'])],
    ];
    const s = summarize(groups, 2, 'duplicates', true) as Record<string, unknown>;
    expect(s).toMatchObject({
      results: true,
      search_type: 'duplicates',
      records: 6,
      groups: 2,
      marked_for_processing: 3,
      selected: 2,
      keep_order_changed_since_search: true,
      marked_by_drive: [
        { drive: 'B', count: 2 },
        { drive: 'A', count: 1 },
      ],
    });
    const reasons = s.by_reason as { reason: string; count: number }[];
    expect(reasons.map((r) => r.count).sort()).toEqual([1, 2]);
  });

  it.each([
    ['/Volumes/SFX/a.wav', 'SFX'],
    ['/media/me/Drive 2/a.wav', 'Drive 2'],
    ['/run/media/me/Ext/a.wav', 'Ext'],
    ['/mnt/lib/a.wav', 'lib'],
    ['D:\\Sounds\\a.wav', 'D:'],
    ['/home/me/a.wav', 'another drive'],
  ])('drive of %s', (path, drive) => {
    expect(driveOfPath(path)).toBe(drive);
  });
});
