import { beforeEach, describe, expect, it } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from './test-support/fakeBridge';
import { databaseStore } from './database';
import { defaultPreferences, preferencesStore } from './preferences';
import { loadResults } from './metadata'; // which also tells the result set the open source
import { runProcessing } from './processWindow';
import { filteredItemsStore } from './resultSet';
import { safetyCopiesMade, safetyCopyLine } from './safetyCopy';
import type { ResultRecord } from './types';

const ORIGINAL = 'sqlite:///home/me/Databases/Foley.sqlite';
const COPY = 'sqlite:///home/me/Databases/Foley_thinned.sqlite';

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  safetyCopiesMade.set({});
  preferencesStore.set({ ...defaultPreferences(), safety_db: true, safety_db_tag: 'thinned', erase_files: 'Keep' });
  fake.on('open_db', (a) => String(a?.url).split('/').pop()!.replace(/\.sqlite$/, ''));
  fake.on('get_db_size', () => 3);
  fake.on('get_columns', () => ['Filename']);
  fake.on('check_legacy_data', () => []);
});

const rec = (id: number, algorithm: string[]): ResultRecord =>
  ({ id, path: '/sfx', filename: `Slam ${id}.wav`, algorithm, channels: 2, bitdepth: 24, samplerate: 48000, duration: '0:01.000' }) as unknown as ResultRecord;

describe('the line that says the open catalogue is a safety copy', () => {
  it('after a "Save to a copy" run the copy is open, safety copies are off, and the line names when the copy was made', async () => {
    databaseStore.set({ url: ORIGINAL, name: 'Foley', size: 3, columns: [], isLoading: false, error: null });
    loadResults([[rec(1, ['Keep']), rec(2, ['Basic'])]], false, { kind: 'database', url: ORIGINAL });
    const before = Date.now();
    const told: string[] = [];
    const ok = await runProcessing(get(filteredItemsStore), false, false, {
      call: async (req) => {
        expect(req.clone).toBe(true);
        return { db: COPY, converted: [], failed: [], trimmed: [], untrimmed: 0, downsampled: [] };
      },
      confirm: async () => true,
      tell: async (t) => void told.push(t),
    });
    expect(told).toEqual([]);
    expect(ok).toBe(true);
    expect(get(databaseStore)?.url).toBe(COPY);
    expect(get(preferencesStore).safety_db).toBe(false); // the behaviour kept: a copy is changed directly
    const made = Date.parse(get(safetyCopiesMade)[COPY]);
    expect(made).toBeGreaterThanOrEqual(before - 1000);
    expect(made).toBeLessThanOrEqual(Date.now() + 1000);
    const line = safetyCopyLine(COPY, 'thinned', get(safetyCopiesMade))!;
    const shown = new Date(made).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
    expect(line).toBe(`The open catalogue is the safety copy made on ${shown}.`);
  });

  it('names a copy whose making was not seen here, and says nothing of other catalogues', () => {
    const cases: [string, string, Record<string, string>, string | null][] = [
      [COPY, 'thinned', {}, 'The open catalogue is a safety copy (its name ends in “_thinned”).'],
      [COPY, 'thinned', { [COPY]: 'not a time' }, 'The open catalogue is a safety copy (its name ends in “_thinned”).'],
      [ORIGINAL, 'thinned', { [ORIGINAL]: '2026-01-02T03:04:05.000Z' }, null],
      [COPY, 'pruned', {}, null],
    ];
    for (const [url, tag, made, want] of cases) expect(safetyCopyLine(url, tag, made)).toBe(want);
  });
});
