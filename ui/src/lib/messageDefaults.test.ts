// Return and Escape in a message box whose other answer removes, marks,
// overwrites or writes: both take the answer that changes nothing. The fake
// shell answers as the native box does (Return: its default button).
import { describe, it, expect, beforeEach } from 'vitest';
import { installFakeBridge } from './test-support/fakeBridge';
import { clearSelection, isMarked, loadResults, promptOfflineRecords, rankedWithStore, rememberRanking, resultsStore, toggleMark, updateResults } from './metadata';
import { currentPreferences, defaultPreferences, preferencesStore } from './preferences';
import { confirmWithWarnings } from './dialogs';
import { setPlatformForTesting } from './platform';
import { clearSavedDataOfSelected, runLegacyRemoval } from './database';
import { requestHandlers } from './assistant/handlers';
import type { ResultRecord } from './types';
import { whyText } from './results/keeper';
import { reasonIconsOf } from '../components/icons';

let n = 0;
const rec = (algorithm: string[], extra: Partial<ResultRecord> = {}): ResultRecord => ({
  id: ++n, path: '/Volumes/Archive/Lib', filename: `f${n}.wav`, algorithm, channels: 2, bitdepth: 24, samplerate: 48000,
  duration: '0:01.000', description: '', ...extra,
});

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  localStorage.clear();
  n = 0;
  setPlatformForTesting(true);
  preferencesStore.set(defaultPreferences());
  resultsStore.set([]);
  rankedWithStore.set(null);
  clearSelection();
});

const called = (cmd: string) => fake.calls.some((c) => c.cmd === cmd);

describe.each(['Return', 'Escape'] as const)('%s in a box that would change something', (key) => {
  beforeEach(() => fake.pressInDialogs(key));

  it('leaves records on unconnected drives unmarked', async () => {
    const copy = rec(['OfflineCopy', 'Offline', 'Keep']);
    const file = rec(['OfflineFile', 'Offline', 'Keep']);
    loadResults([[rec(['Basic', 'Keep']), copy], [file]]);
    await promptOfflineRecords();
    expect(fake.dialogs.map((d) => d.title)).toEqual(['Offline Duplicates', 'Files on Unconnected Drives']);
    expect(isMarked(copy)).toBe(false);
    expect(isMarked(file)).toBe(false);
  });

  it('does not confirm processing', async () => {
    const permanent: [string, string][] = [['3 records will be permanently removed from this database.', 'No copy.']];
    expect(await confirmWithWarnings({ permanent, title: 'Process Records', permanentTitle: 'Permanently Remove Records?', okLabel: 'Process', permanentOkLabel: 'Remove Permanently' })).toBe(false);
    expect(await confirmWithWarnings({ details: ['Remove 3 records.'], title: 'Process Records', okLabel: 'Process' })).toBe(false);
    expect(fake.dialogs[0].buttons).toEqual(['Remove Permanently', 'Cancel']);
  });

  it('declines a proposed Keep Order', async () => {
    rememberRanking('database');
    const rules = [{ column: 'Library', operator: 'IsNotEmpty', variable: '' }];
    expect(await requestHandlers.propose_keep_order({ rules, reason: 'x' })).toBe('declined');
    expect(currentPreferences().preservation_order).toEqual(defaultPreferences().preservation_order);
  });

  it('keeps the rows checked by hand when the results are updated', async () => {
    const g = [rec(['Keep']), rec(['Basic'])];
    loadResults([g]);
    rememberRanking('database');
    toggleMark(g[0]); // the keeper, checked by hand
    fake.on('rerank_results', () => [[{ ...g[0], algorithm: ['Keep'] }, { ...g[1], algorithm: ['Basic'] }]]);
    expect(await updateResults()).toBe('done');
    expect(fake.dialogs.map((d) => d.title)).toEqual(['Update Results']);
    const keeper = Array.from(resultsStore_records()).find((r) => r.id === g[0].id)!;
    expect(isMarked(keeper)).toBe(true);
  });

  it('removes neither 1.x data nor saved fingerprints', async () => {
    await runLegacyRemoval(true);
    await clearSavedDataOfSelected([1, 2]);
    expect(called('remove_legacy_data')).toBe(false);
    expect(called('clear_selected_fingerprints')).toBe(false);
  });
});

function* resultsStore_records(): Generator<ResultRecord> {
  let groups: ResultRecord[][] = [];
  resultsStore.subscribe((v) => (groups = v))();
  for (const g of groups) yield* g;
}

describe('a row marked from the box', () => {
  it('shows neither the keep icon nor why it was kept', async () => {
    const copy = rec(['OfflineCopy', 'Offline', 'Keep']);
    const file = rec(['OfflineFile', 'Offline', 'Keep']);
    const conversion = rec(['DualMono', 'Keep']);
    loadResults([[rec(['Basic', 'Keep']), copy], [file], [conversion]]);
    fake.answerDialogs(() => 'Mark for Removal');
    await promptOfflineRecords();
    for (const r of [copy, file, conversion]) {
      expect(isMarked(r)).toBe(true);
      expect(reasonIconsOf(r.algorithm, isMarked(r)).map((i) => i.icon)).not.toContain('keep');
      expect(whyText(r)).not.toMatch(/search again|kept/i);
    }
    expect(whyText(file)).toBe("On a drive that isn't connected");
  });
});
