import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { installFakeBridge } from '../test-support/fakeBridge';
import { loadResults, resultsStore, clearSelection } from '../metadata';
import { toggleMark } from '../selection';
import { defaultPreferences, preferencesStore } from '../preferences';
import { setPlatformForTesting } from '../platform';
import type { ResultGroup, ResultRecord } from '../types';
import { requestHandlers } from './handlers';
import { unwatchResultsVersion, watchResultsVersion } from './resultsVersion';

let n = 0;
const rec = (algorithm: string[], extra: Partial<ResultRecord> = {}): ResultRecord => ({
  id: ++n, path: `/Volumes/SFX/Lib ${n % 3}`, filename: `f${n}.wav`, algorithm, channels: 2, bitdepth: 24,
  samplerate: 48000, duration: '0:01.000', description: '', ...extra,
});

// The rows a columns answer stands for, read back by the rule it is written by.
function rowsOf(answer: Record<string, any>): Record<string, unknown>[] {
  const { columns, folders, texts } = answer;
  return columns.recid.map((recid: number, i: number) => {
    const row: Record<string, unknown> = {
      recid,
      path: folders[columns.folder[i]] + columns.name[i],
      marked: columns.marked[i] === '1',
      why: texts[columns.why[i]],
    };
    if (columns.value && columns.value[i] !== null) row.value = columns.value[i];
    return row;
  });
}

beforeEach(() => {
  const bridge = installFakeBridge();
  bridge.on('mcp_results_changed', () => null);
  n = 0;
  setPlatformForTesting(true);
  preferencesStore.set(defaultPreferences());
  resultsStore.set([]);
  clearSelection();
});
afterEach(() => unwatchResultsVersion());

describe('a stretch of rows as columns', () => {
  it('stands for exactly the rows of the pages it spans', async () => {
    const groups: ResultGroup[] = Array.from({ length: 120 }, (_, g) => [
      rec(['Basic', 'Keep']),
      rec(['Basic'], { value: g % 2 ? 'v' : '' }),
      // Paths the split must give back whole: no folder, a trailing slash, backslashes, an odd name.
      rec(['Basic'], g % 4 === 0 ? { path: '', filename: 'bare.wav' } : g % 4 === 1 ? { path: 'C:\\SFX\\x.wav', filename: 'x.wav' } : { path: '/a/b/', filename: 'ü "q".wav' }),
    ]);
    loadResults(groups, false, null);
    watchResultsVersion();
    let first!: ResultRecord;
    resultsStore.subscribe((g) => (first = g[0][1]))();
    toggleMark(first);
    for (const filter of [{}, { marked: true }, { reason: 'duplicates', marked: false }]) {
      const stretch = (await requestHandlers.get_results_window({ ...filter, offset: 30, count: 1000, form: 'columns' })) as Record<string, any>;
      const records = (await requestHandlers.get_results_window({ ...filter, offset: 30, count: 1000 })) as Record<string, any>;
      expect(stretch.version).toBe(records.version);
      expect(stretch.records).toBeUndefined();
      const pages: unknown[] = [];
      let total = -1;
      for (let offset = 30; ; offset += 100) {
        const page = (await requestHandlers.get_results({ ...filter, limit: 100, offset })) as Record<string, any>;
        total = page.total;
        pages.push(...page.records);
        if (!page.more) break;
      }
      expect(stretch.total).toBe(total);
      expect(rowsOf(stretch)).toEqual(pages);
    }
    // Each folder and text is written once.
    const all = (await requestHandlers.get_results_window({ offset: 0, count: 10 ** 9, form: 'columns' })) as Record<string, any>;
    expect(all.columns.recid).toHaveLength(360);
    expect(new Set(all.folders).size).toBe(all.folders.length);
    expect(new Set(all.texts).size).toBe(all.texts.length);
    const none = (await requestHandlers.get_results_window({ offset: 5000, count: 10, form: 'columns' })) as Record<string, any>;
    expect(none.columns).toEqual({ recid: [], folder: [], name: [], marked: '', why: [] });
  });
});
