import { describe, it, expect, beforeEach } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge, type FakeBridge } from './test-support/fakeBridge';
import {
  formatElapsed,
  formatImportDuration,
  formatSize,
  progressText,
  remainingEstimate,
  savedDataPage,
  tildePath,
  typedNumber,
  type OrvanInfo,
} from './savedAudioData';

const info = (over: Partial<OrvanInfo> = {}): OrvanInfo => ({
  path: '/home/ann/.local/share/Orvane/orvan.sqlite',
  folder: '/home/ann/.local/share/Orvane',
  default_folder: '/home/ann/.local/share/Orvane',
  is_default: true,
  problem: null,
  network: false,
  bytes: 25_000_000,
  ...over,
});

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  fake.on('orvan_info', () => info());
  fake.on('orvan_counts', () => ({ fingerprints: 1200, dual_mono: 40, unused_bytes: 0 }));
});

const flush = () => new Promise((r) => setTimeout(r, 0));
const commands = () => fake.calls.map((c) => c.cmd).filter((c) => !c.startsWith('plugin:'));
const messages = () => fake.dialogs.map((d) => [d.title, d.message]);

async function openPage(now = () => 1000) {
  const page = savedDataPage({ home: () => '/home/ann', now });
  await page.refresh();
  return page;
}

describe('formats', () => {
  it('writes sizes, times and estimates as the page shows them', () => {
    expect([0, 999, 1500, 9_940, 25_000, 25_000_000, 3_200_000_000_000].map(formatSize)).toEqual([
      '0 bytes', '999 bytes', '1.5 KB', '9.9 KB', '25 KB', '25 MB', '3.2 TB',
    ]);
    expect([formatImportDuration(41.4), formatImportDuration(61.4), formatImportDuration(119.6)]).toEqual(['41 s', '1 min 1 s', '1 min 60 s']);
    expect([formatElapsed(42.9), formatElapsed(185)]).toEqual(['42 s', '3 min 5 s']);
    expect(tildePath('/home/ann/x/orvan.sqlite', '/home/ann')).toBe('~/x/orvan.sqlite');
    expect(tildePath('/Users/ann/x/orvan.sqlite', null)).toBe('~/x/orvan.sqlite');
    expect(tildePath('/home/annie/orvan.sqlite', '/home/ann')).toBe('/home/annie/orvan.sqlite');
  });

  it('estimates the time left from the first progress event', () => {
    const p = { done: 25, total: 100, started: 0 };
    expect(remainingEstimate(p, 10_000)).toBe('about 30 s left');
    expect(remainingEstimate(p, 30_000)).toBe('about 2 min left');
    expect(remainingEstimate({ ...p, done: 0 }, 10_000)).toBe('');
    expect(remainingEstimate({ ...p, done: 100 }, 10_000)).toBe('');
    expect(progressText('Exporting…', { done: 1500, total: 3_000_000, started: 0 }, 0)).toBe('1.5 KB of 3 MB');
    expect(progressText('Importing…', { done: 333, total: 1000, started: 0 }, 3000)).toBe('33% · about 7 s left');
    expect(progressText('Importing…', null, 0)).toBe('0%');
  });

  it('stores typed numbers at their minimum and empty ones as the default', () => {
    expect([typedNumber('3', 10, 1000), typedNumber('50000', 10, 1000), typedNumber('', 10, 1000), typedNumber('abc', 5, 30), typedNumber('12.7', 5, 30), typedNumber('1e9', 10, 1000)]).toEqual([
      10, 50000, 1000, 30, 12, 1000,
    ]);
  });
});

describe('the page', () => {
  it('reads the info, then counts, and shows only the newest count', async () => {
    let n = 0;
    const answers: ((v: unknown) => void)[] = [];
    fake.on('orvan_counts', () => new Promise((r) => answers.push(r)).then(() => ({ fingerprints: ++n, dual_mono: 0, unused_bytes: 0 })));
    const page = savedDataPage();
    const first = page.refresh();
    await flush();
    const second = page.count();
    await flush();
    answers[1](null);
    await second;
    answers[0](null);
    await first;
    expect(commands().slice(0, 3)).toEqual(['orvan_info', 'orvan_counts', 'orvan_counts']);
    expect(get(page.state).counts?.fingerprints).toBe(1);
    expect(get(page.state).info?.bytes).toBe(25_000_000);
  });

  it('refuses a file not named orvan.sqlite before any command', async () => {
    const page = await openPage();
    fake.on('plugin:dialog|open', () => '/media/ann/Lib/backup.sqlite');
    await page.chooseStore();
    expect(commands()).toEqual(['orvan_info', 'orvan_counts']);
    expect(messages()).toEqual([["That isn't saved audio data", expect.stringContaining('this file is named backup.sqlite')]]);
  });

  it('switches to another store after its checks, with the one-time update asked first', async () => {
    const page = await openPage();
    fake.on('plugin:dialog|open', () => '/media/ann/Lib/orvan.sqlite');
    fake.on('orvan_check_folder', () => ({ same: false, has_file: true, network: false, current_unavailable: false }));
    fake.on('orvan_check_file', () => null);
    fake.on('orvan_pending_updates', () => 2);
    fake.on('orvan_move', (a) => info({ folder: String(a?.folder), path: `${a?.folder}/orvan.sqlite`, is_default: false }));
    await page.chooseStore();
    expect(commands().slice(2)).toEqual(['orvan_check_folder', 'orvan_check_file', 'orvan_pending_updates', 'orvan_move', 'orvan_counts']);
    expect(fake.calls.find((c) => c.cmd === 'orvan_move')!.args).toEqual({ folder: '/media/ann/Lib', useExisting: true });
    expect(fake.dialogs[0].title).toBe('This saved audio data is from an older version');
    expect(get(page.state).info?.folder).toBe('/media/ann/Lib');
    expect(get(page.state).busy).toBe('');
  });

  it('does nothing when the chosen file is the one in use, and shows why a file is refused', async () => {
    const page = await openPage();
    fake.on('plugin:dialog|open', () => '/home/ann/.local/share/Orvane/orvan.sqlite');
    fake.on('orvan_check_folder', () => ({ same: true }));
    await page.chooseStore();
    expect(fake.dialogs).toEqual([]);
    fake.on('orvan_check_folder', () => ({ same: false }));
    fake.on('orvan_check_file', () => Promise.reject("This file isn't Orvane saved audio data."));
    await page.chooseStore();
    expect(messages()).toEqual([["That isn't saved audio data", "This file isn't Orvane saved audio data."]]);
    expect(commands()).not.toContain('orvan_move');
  });

  it('exports with progress and reports the size; a cancelled export says nothing', async () => {
    let t = 0;
    const page = await openPage(() => t);
    fake.on('plugin:dialog|save', () => '/home/ann/Backups/orvan.sqlite');
    fake.on('orvan_export', async () => {
      expect(get(page.state).busy).toBe('Exporting…');
      t = 1000;
      fake.fire('orvan-transfer-progress', { done: 100, total: 400 });
      t = 4000;
      fake.fire('orvan-transfer-progress', { done: 200, total: 400 });
      expect(get(page.state).progress).toEqual({ done: 200, total: 400, started: 1000 });
      return 1_500_000;
    });
    await page.exportStore();
    expect(messages()).toEqual([['Saved Audio Data', 'Saved audio data exported to ~/Backups/orvan.sqlite (1.5 MB).']]);
    expect(get(page.state).progress).toBeNull();
    fake.dialogs.length = 0;
    fake.on('orvan_export', () => Promise.reject('Cancelled'));
    await page.exportStore();
    await flush();
    expect(fake.dialogs).toEqual([]);
    expect(commands().filter((c) => c === 'orvan_counts').length).toBe(3);
  });

  it('imports and reports files and time; a failure is shown with its text', async () => {
    const page = await openPage();
    fake.on('plugin:dialog|open', () => '/tmp/other/orvan.sqlite');
    fake.on('orvan_import', () => ({ files: 1, seconds: 61.4, skipped: 0 }));
    await page.importStore();
    expect(messages()).toEqual([['Saved Audio Data', 'Imported saved audio data for 1 file in 1 min 1 s.']]);
    fake.dialogs.length = 0;
    fake.on('orvan_import', () => Promise.reject('Saved audio data is being imported or exported'));
    await page.importStore();
    expect(fake.dialogs.map((d) => [d.title, d.message, d.kind])).toEqual([['Saved Audio Data', 'Saved audio data is being imported or exported', 'error']]);
  });

  it('forgets missing files, asking about unconnected drives', async () => {
    const page = await openPage();
    fake.on('orvan_forget_missing', () => ({ removed: 3, offline: [{ root: '/media/ann/Field', name: 'Field', count: 1 }] }));
    fake.on('orvan_finish_forget', (a) => [(a?.roots as string[]).length ? 1 : 0, info({ bytes: 1500 })]);
    fake.answerDialogs((m, b) => (m.includes("aren't connected") ? 'Remove' : b![0]));
    await page.forgetMissing();
    expect(fake.dialogs[0].message).toBe(
      "1 file is on drives that aren't connected:\n\n  • Field: 1\n\nIf a drive is gone for good, forget its files too. Otherwise their saved data is kept for when it's back.",
    );
    expect(fake.calls.find((c) => c.cmd === 'orvan_finish_forget')!.args).toEqual({ roots: ['/media/ann/Field'] });
    expect(fake.dialogs[1].message).toBe('Forgot saved audio data for 4 files. Saved audio data now takes 1.5 KB.');
    fake.dialogs.length = 0;
    fake.on('orvan_forget_missing', () => ({ removed: 0, offline: [] }));
    await page.forgetMissing();
    expect(messages()).toEqual([['Saved Audio Data', 'Every file with saved audio data is still there. Saved audio data takes 1.5 KB.']]);
  });

  it('trashes and resets only after the question is answered', async () => {
    const page = await openPage();
    fake.on('clear_fingerprints', () => info({ bytes: 4096 }));
    fake.answerDialogs(() => 'Cancel');
    await page.trashAndReset();
    expect(commands()).not.toContain('clear_fingerprints');
    fake.answerDialogs((_m, b) => b![0]);
    await page.trashAndReset();
    expect(commands()).toContain('clear_fingerprints');
    expect(fake.dialogs.at(-1)!.message).toBe('Saved audio data cleared. The old file is in the Trash.');
    expect(get(page.state).info?.bytes).toBe(4096);
  });

  it('runs nothing while the store has a problem', async () => {
    fake.on('orvan_info', () => info({ problem: 'Saved audio data folder not found: /media/x' }));
    const page = await openPage();
    fake.on('plugin:dialog|save', () => '/tmp/o.sqlite');
    await page.exportStore();
    await page.forgetMissing();
    await page.trashAndReset();
    expect(commands()).toEqual(['orvan_info', 'orvan_counts']);
    expect(fake.dialogs).toEqual([]);
  });
});
