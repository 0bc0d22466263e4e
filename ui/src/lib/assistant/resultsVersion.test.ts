import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { installFakeBridge, type FakeBridge } from '../test-support/fakeBridge';
import { loadResults, resultsStore, clearSelection, selectedItemsStore } from '../metadata';
import { toggleMark } from '../selection';
import { currentFilterStore, sortColumnStore, sortDirectionStore } from '../results/stores';
import { defaultPreferences, preferencesStore } from '../preferences';
import { setPlatformForTesting } from '../platform';
import type { ResultGroup, ResultRecord } from '../types';
import { requestHandlers } from './handlers';
import { answerRequest, startAnsweringAssistant, stopAnsweringAssistant } from './requests';
import { resultsVersion, unwatchResultsVersion, watchResultsVersion } from './resultsVersion';

let n = 0;
const rec = (algorithm: string[], extra: Partial<ResultRecord> = {}): ResultRecord => ({
  id: ++n, path: '/Volumes/SFX/Lib', filename: `f${n}.wav`, algorithm, channels: 2, bitdepth: 24, samplerate: 48000,
  duration: '0:01.000', description: '', ...extra,
});
const pairs = (count: number): ResultGroup[] =>
  Array.from({ length: count }, () => [rec(['Basic', 'Keep']), rec(['Basic'], { value: n % 2 ? 'v' : '' })]);
const announced = (bridge: FakeBridge) =>
  bridge.calls.filter((c) => c.cmd === 'mcp_results_changed').map((c) => c.args?.version);

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  bridge.on('mcp_results_changed', () => null);
  bridge.on('mcp_window_ready', () => null);
  bridge.on('mcp_reply', () => null);
  n = 0;
  setPlatformForTesting(true);
  preferencesStore.set(defaultPreferences());
  resultsStore.set([]);
  clearSelection();
});
afterEach(() => {
  unwatchResultsVersion();
  stopAnsweringAssistant();
});

describe('the version of the results', () => {
  it('moves on and is announced at every change of what the answers read', () => {
    loadResults(pairs(3), false, null);
    watchResultsVersion();
    const changes: [string, () => void][] = [
      ['new rows', () => loadResults(pairs(2), false, null)],
      ['a mark', () => toggleMark(resultsStore_first())],
      ['the selection', () => selectedItemsStore.set(new Set([1]))],
      ['the Show filter', () => currentFilterStore.set('All')],
      ['the sort column', () => sortColumnStore.set('filename')],
      ['the sort direction', () => sortDirectionStore.set('desc')],
      ['cleared results', () => resultsStore.set([])],
    ];
    for (const [what, change] of changes) {
      const before = resultsVersion();
      change();
      expect(resultsVersion(), what).not.toBe(before);
      expect(announced(bridge).at(-1), what).toBe(resultsVersion());
    }
    expect(new Set(announced(bridge)).size).toBe(announced(bridge).length);
  });

  it('moves on when the page goes, and no more once the watch has stopped', () => {
    watchResultsVersion();
    const before = resultsVersion();
    window.dispatchEvent(new Event('pagehide'));
    expect(resultsVersion()).not.toBe(before);
    expect(announced(bridge).at(-1)).toBe(resultsVersion());
    unwatchResultsVersion();
    const count = announced(bridge).length;
    window.dispatchEvent(new Event('pagehide'));
    expect(announced(bridge).length).toBe(count);
  });

  it('is announced when the page starts answering, before it says it is ready', async () => {
    await startAnsweringAssistant();
    const cmds = bridge.calls.map((c) => c.cmd);
    expect(cmds.indexOf('mcp_results_changed')).toBeGreaterThanOrEqual(0);
    expect(cmds.indexOf('mcp_results_changed')).toBeLessThan(cmds.indexOf('mcp_window_ready'));
    expect(announced(bridge).at(-1)).toBe(resultsVersion());
  });

  it('reaches the back end before the answer of a request that changed the results', async () => {
    loadResults(pairs(3), false, null);
    watchResultsVersion();
    bridge.calls.length = 0;
    const reply = await answerRequest({ id: 9, kind: 'set_checked', payload: { checked: false, recids: [2] } });
    expect(reply.error).toBeNull();
    // The handler's change was told as it happened, before the reply goes out.
    expect(announced(bridge)).toHaveLength(1);
    expect(announced(bridge)[0]).toBe(resultsVersion());
  });
});

function resultsStore_first(): ResultRecord {
  let first!: ResultRecord;
  resultsStore.subscribe((g) => (first = g[0][1]))();
  return first;
}

describe('a stretch of rows', () => {
  it('gives exactly the rows of the pages it spans, with the version they were read at', async () => {
    loadResults(pairs(130), false, null);
    watchResultsVersion();
    toggleMark(resultsStore_first());
    for (const filter of [{}, { marked: true }, { reason: 'duplicates', marked: false }]) {
      const stretch = (await requestHandlers.get_results_window({ ...filter, offset: 30, count: 1000 })) as Record<string, any>;
      expect(stretch.version).toBe(resultsVersion());
      const pages: unknown[] = [];
      let total = -1;
      for (let offset = 30; ; offset += 100) {
        const page = (await requestHandlers.get_results({ ...filter, limit: 100, offset })) as Record<string, any>;
        total = page.total;
        pages.push(...page.records);
        if (!page.more) break;
      }
      expect(stretch.total).toBe(total);
      expect(stretch.records).toEqual(pages);
    }
    const capped = (await requestHandlers.get_results_window({ offset: 0, count: 10 ** 9 })) as Record<string, any>;
    expect(capped.records).toHaveLength(260);
    const none = (await requestHandlers.get_results_window({ offset: 5 })) as Record<string, any>;
    expect(none.records).toHaveLength(0);
  });
});
