import { describe, it, expect, beforeEach, afterEach } from 'vitest';
import { get } from 'svelte/store';
import { installFakeBridge } from '../test-support/fakeBridge';
import { isMarked, loadResults, rankedWithStore, resultsStore, selectedItemsStore, clearSelection } from '../metadata';
import { defaultPreferences, currentPreferences, preferencesStore } from '../preferences';
import { colorSchemesStore } from '../colorSchemes';
import { hotkeysStore } from '../shortcuts';
import { setPlatformForTesting } from '../platform';
import { databaseStore } from '../database';
import type { ResultGroup, ResultRecord } from '../types';
import { driveOf, rowPath, resultsSummary } from './rows';
import { requestHandlers } from './handlers';
import { proposalMessage } from './handlers/proposeKeepOrder';
import { searchPreferences } from './handlers/runSearch';

let n = 0;
const rec = (algorithm: string[], extra: Partial<ResultRecord> = {}): ResultRecord => ({
  id: ++n, path: '/Volumes/SFX/Lib', filename: `f${n}.wav`, algorithm, channels: 2, bitdepth: 24, samplerate: 48000,
  duration: '0:01.000', description: '', ...extra,
});
const call = async (kind: string, payload: Record<string, unknown> = {}) => requestHandlers[kind](payload);
const show = (groups: ResultGroup[]) => loadResults(groups, false, null);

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

describe('rows as the answers give them', () => {
  it.each([
    [{ path: '/Volumes/SFX/Lib/', filename: 'a.wav' }, '/Volumes/SFX/Lib/a.wav', 'SFX'],
    [{ path: '/Volumes/SFX/Lib/a.wav', filename: 'a.wav' }, '/Volumes/SFX/Lib/a.wav', 'SFX'],
    [{ path: 'C:\\Lib', filename: 'a.wav' }, 'C:\\Lib/a.wav', 'C:'],
    [{ path: '/media/ann/Drive/x', filename: 'a.wav' }, '/media/ann/Drive/x/a.wav', 'Drive'],
    [{ path: '/home/me', filename: '' }, '/home/me', 'another drive'],
  ])('%o', (row, path, drive) => {
    expect(rowPath(row)).toBe(path);
    expect(driveOf(path)).toBe(drive);
  });
});

describe('reading and marking rows', () => {
  it('pages through every row, at most 100 at a time', async () => {
    const groups: ResultGroup[] = [];
    for (let i = 0; i < 130; i++) groups.push([rec(['Basic', 'Keep']), rec(['Basic'])]);
    show(groups);
    const page = (await call('get_results', { limit: 500, offset: 10 })) as Record<string, unknown>;
    expect(page.total).toBe(260);
    expect((page.records as unknown[]).length).toBe(100);
    expect(page.more).toBe(true);
    const last = (await call('get_results', { limit: 20, offset: 250 })) as Record<string, unknown>;
    expect((last.records as unknown[]).length).toBe(10);
    expect(last.more).toBe(false);
    const marked = (await call('get_results', { marked: true, reason: 'duplicates', limit: 1 })) as Record<string, any>;
    expect(marked.total).toBe(130);
    expect(marked.records[0]).toMatchObject({ recid: 2, path: '/Volumes/SFX/Lib/f2.wav', marked: true });
  });

  it('checking keeps one copy of every group and leaves unique rows alone', async () => {
    const a = rec(['Basic', 'Keep']);
    const b = rec(['Basic', 'Keep']);
    const c = rec(['Basic']);
    const d = rec(['Basic', 'Keep']);
    const lone = rec(['Keep']);
    show([[a, b], [c, d], [lone]]);
    const out = (await call('set_checked', { checked: true, recids: [a.id, b.id, d.id, lone.id] })) as Record<string, any>;
    expect(out.changed).toBe(1);
    expect(isMarked(a)).toBe(false);
    expect(isMarked(b)).toBe(true);
    expect(isMarked(d)).toBe(false);
    expect(out.not_marked).toEqual({ not_duplicates: 1, last_copy_kept_in_groups: 2 });
    expect(out.note).toMatch(/^Only rows in a duplicate group/);
    const un = (await call('set_checked', { checked: false, drive: 'sfx' })) as Record<string, any>;
    expect(un.changed).toBe(2);
    expect(un.marked_for_processing).toBe(0);
    await expect(call('set_checked', { checked: true })).rejects.toThrow('Say which rows');
    resultsStore.set([]);
    await expect(call('set_checked', { checked: true, recids: [1] })).rejects.toThrow('No results on screen');
  });

  it('summarises the results and the selection', () => {
    expect(resultsSummary()).toEqual({ results: false, note: 'No results on screen: run a search in Orvane first.' });
    const a = rec(['Basic', 'Keep']);
    const b = rec(['Basic'], { path: '/Volumes/Backup/x' });
    show([[a, b]]);
    selectedItemsStore.set(new Set([a.id]));
    const s = resultsSummary();
    expect(s).toMatchObject({ results: true, records: 2, groups: 1, marked_for_processing: 1, selected: 1 });
    expect(s.by_reason).toEqual([{ reason: 'Duplicates', count: 2 }]);
    expect(s.marked_by_drive).toEqual([{ drive: 'Backup', count: 1 }]);
  });
});

describe('the Keep Order proposal', () => {
  const r = (column: string, operator: string, variable = '') => ({ column, operator, variable }) as never;

  it('names the rules it removes and the numbers of the last search', () => {
    const text = proposalMessage([r('Library', 'IsNotEmpty'), r('Description', 'Contains', 'master')], [r('Library', 'IsNotEmpty')], 'Why not.', {
      groups: 1200, keeper_changes_vs_current: 3, ties: 0,
    }, 'en-US');
    expect(text).toBe(
      'Your AI assistant suggests a new Keep Order.\n\n⚠️ Removes this rule of yours:\n  • Description contains “master”\n\nWhy not.\n\n' +
        'Now:\n  1. Library isn\'t empty\n  2. Description contains “master”\n\nSuggested:\n  1. Library isn\'t empty\n\n' +
        'On your last search (1,200 groups): 3 would keep a different file, 0 are ties no rule decides.',
    );
    expect(proposalMessage([], [r('Duration', 'Largest')], '', null)).toContain('Now:\n  (none)');
  });

  it('saves only when the user says so', async () => {
    const rules = [{ column: 'Library', operator: 'IsNotEmpty', variable: '' }];
    fake.answerDialogs(() => null);
    expect(await call('propose_keep_order', { rules, reason: 'x' })).toBe('declined');
    expect(currentPreferences().preservation_order).toEqual(defaultPreferences().preservation_order);
    fake.answerDialogs((_m, b) => {
      expect(b).toEqual(['Save', 'Cancel']);
      return 'Save';
    });
    expect(await call('propose_keep_order', { rules, reason: 'x' })).toBe('saved');
    expect(currentPreferences().preservation_order).toEqual(rules);
  });
});

describe('a Keep Order proposal and the catalogue it was made for', () => {
  const rules = [{ column: 'Library', operator: 'IsNotEmpty', variable: '' }];
  const open = (url: string) => databaseStore.set({ url, name: url.split('/').pop()!, size: 3, columns: ['Library'], isLoading: false, error: null });
  afterEach(() => databaseStore.set(null));

  it('closes, and applies nothing, once another catalogue is open', async () => {
    open('sqlite:///lib/First.sqlite');
    show([[rec(['Keep']), rec(['Basic'])]]);
    rankedWithStore.set({ order: '[]', search: 'database' });
    fake.answerDialogs(() => {
      // While the box is up the assistant (or the user) opens another one;
      // the user's click comes in all the same.
      open('sqlite:///lib/Second.sqlite');
      return 'Save & Update Results';
    });
    await expect(call('propose_keep_order', { rules, reason: 'x' })).rejects.toThrow(/Another catalogue was opened/);
    const dismissed = fake.calls.filter((c) => c.cmd === 'plugin:dialog|dismiss');
    expect(dismissed).toEqual([{ cmd: 'plugin:dialog|dismiss', args: { tag: 'keep-order-proposal' } }]);
    expect(fake.dialogs[0].tag).toBe('keep-order-proposal');
    expect(currentPreferences().preservation_order).toEqual(defaultPreferences().preservation_order);
    expect(fake.calls.some((c) => c.cmd === 'rerank_results')).toBe(false);
  });

  it('is applied while its catalogue stays open', async () => {
    open('sqlite:///lib/First.sqlite');
    fake.answerDialogs(() => 'Save');
    expect(await call('propose_keep_order', { rules, reason: 'x' })).toBe('saved');
    expect(currentPreferences().preservation_order).toEqual(rules);
    expect(fake.calls.some((c) => c.cmd === 'plugin:dialog|dismiss')).toBe(false);
  });
});

describe('setting the search up', () => {
  it('maps the audio checks to Deep Clean and sets only what is given', () => {
    const base = defaultPreferences();
    const p = searchPreferences({ type: 'audio', audio_mode: 'silent', silent_below_db: 'digital' }, base);
    expect(p.search_type).toBe('cleanup');
    expect(p.cleanup_mode).toBe('deep');
    expect(p.deep_mode).toBe('dead_air');
    expect(p.algorithms.find((c) => c.id === 'silent')).toMatchObject({ enabled: true, silent_db: -150 });
    const trim = searchPreferences({ type: 'cleanup', deep_mode: 'trim_gaps', downsample_level: -200, shorter_than: 2 }, base);
    expect(trim.deep_mode).toBe('trim');
    expect(trim.algorithms.find((c) => c.id === 'trim')?.trim_gaps).toBe(true);
    expect(trim.algorithms.find((c) => c.id === 'downsample')?.downsample_level).toBe(-120);
    expect(trim.algorithms.find((c) => c.id === 'duration')).toMatchObject({ enabled: true, min_dur: 2 });
    expect(searchPreferences({ type: 'duplicates' }, base).algorithms).toEqual(base.algorithms);
    expect(() => searchPreferences({ type: 'compare' }, base)).toThrow('compare needs other_database or other_folders');
    const cmp = searchPreferences({ type: 'compare', other_database: '/x/B.sqlite' }, base);
    expect(cmp.algorithms.find((c) => c.id === 'dbcompare')).toMatchObject({ enabled: true, db: 'sqlite:///x/B.sqlite' });
  });

  it('refuses without an open database and while a search runs', async () => {
    await expect(call('run_search', { type: 'duplicates' })).rejects.toThrow('No database is open: use open_database first');
  });
});

describe('theme, shortcuts and the Always Safe list', () => {
  it('a bad colour changes nothing', async () => {
    const before = get(colorSchemesStore).length;
    await expect(call('set_theme', { colors: { accentColor: '#123456', textColor: 'red' } })).rejects.toThrow(
      'textColor: use #RRGGBB, not red',
    );
    await expect(call('set_theme', { colors: { nope: '#123456' } })).rejects.toThrow('Unknown colour nope: get_theme lists them');
    expect(get(colorSchemesStore).length).toBe(before);
    const out = (await call('set_theme', { colors: { accentColor: '#123456' }, name: 'Mine' })) as Record<string, unknown>;
    expect(out.saved_as).toBe('Mine');
    expect(currentPreferences().colors?.accentColor).toBe('#123456');
    const theme = (await call('get_theme')) as Record<string, any>;
    expect(theme.schemes).toEqual(expect.arrayContaining(['Before AI Theme', 'Mine']));
    expect(theme.meaning.accentColor).toBe('Accent Color');
  });

  it('clashing shortcuts are refused both ways', async () => {
    const out = (await call('set_shortcuts', { shortcuts: { checkSelected: 'Shift+X', uncheckSelected: 'x+shift', nope: 'Y' } })) as Record<string, any>;
    expect(out.changed).toEqual([]);
    expect(out.refused.map((r: { why: string }) => r.why)).toEqual([
      'Unknown action: list_shortcuts names them',
      'Clashes with uncheckSelected',
      'Clashes with checkSelected',
    ]);
    const ok = (await call('set_shortcuts', { shortcuts: { checkSelected: 'Shift+X' } })) as Record<string, any>;
    expect(ok.changed).toEqual([{ action: 'checkSelected', from: 'C', to: 'Shift+X' }]);
    expect(get(hotkeysStore).find((e) => 'checkSelected' in e)).toEqual({ checkSelected: 'Shift+X' });
  });

  it('adding a folder unchecks the rows it covers', async () => {
    const a = rec(['Basic', 'Keep'], { path: '/Volumes/SFX/Keep' });
    const b = rec(['Basic'], { path: '/Volumes/SFX/Masters' });
    show([[a, b]]);
    await expect(call('always_safe', { action: 'add', paths: ['rel/x'] })).rejects.toThrow('Not full paths: rel/x');
    const out = (await call('always_safe', { action: 'add', paths: [' /Volumes/SFX/Masters ', '/Volumes/SFX/Masters'] })) as Record<string, any>;
    expect(out).toMatchObject({ added: 1, already_covered: 1, unchecked_on_screen: 1, always_safe: ['/Volumes/SFX/Masters'] });
    expect(isMarked(b)).toBe(false);
    const removed = (await call('always_safe', { action: 'remove', paths: ['/Volumes/SFX/Masters', '/x'] })) as Record<string, any>;
    expect(removed).toEqual({ removed: 1, not_on_list: ['/x'], always_safe: [] });
    await expect(call('always_safe', { action: 'sort' })).rejects.toThrow('action is "list", "add" or "remove"');
  });
});

describe('refusals of the other requests', () => {
  it.each([
    ['metadata_prepare_replace', { replace: 'x' }, 'Run metadata_find first'],
    ['open_process_window', {}, 'No results to process'],
    ['metadata_find', { find: 'a', column: 'Description' }, 'No database is open'],
    ['offer_1x_cleanup', {}, 'No database is open'],
    ['set_match_criteria', { columns: [] }, 'Give at least one column'],
    ['always_safe', { action: 'add' }, 'Give the full paths to add or remove'],
  ])('%s', async (kind, payload, text) => {
    await expect(call(kind, payload)).rejects.toThrow(text);
  });

  it('refuses to quit or start work while a search runs', async () => {
    const { showStatus } = await import('../windowState');
    showStatus.set(true);
    try {
      await expect(call('quit_app')).rejects.toThrow('A search or processing is running');
      await expect(call('run_search', { type: 'duplicates' })).rejects.toThrow('A search is already running');
      await expect(call('open_database', { url: 'sqlite:///x.sqlite' })).rejects.toThrow('A search is running: wait for it, or cancel it first');
    } finally {
      showStatus.set(false);
    }
    expect(await call('quit_app')).toEqual({ ok: true });
  });

  it('changes the match criteria and tells what they were', async () => {
    const out = (await call('set_match_criteria', { columns: ['Filename'], ignore_filetype: true })) as Record<string, any>;
    expect(out.before.columns).toEqual(defaultPreferences().match_criteria);
    expect(out.after).toEqual({ columns: ['Filename'], ignore_filetype: true });
    expect(currentPreferences().match_criteria).toEqual(['Filename']);
  });

  it('lists the recent catalogues by path', async () => {
    const { recentDatabases } = await import('../database');
    recentDatabases.set([{ name: 'What?#1', url: 'sqlite:///x/What?#1.sqlite' }]);
    expect(await call('recent_databases')).toEqual([{ name: 'What?#1', path: '/x/What?#1.sqlite' }]);
  });
});

describe('results of another source', () => {
  it('are neither marked nor reranked', async () => {
    const { databaseStore } = await import('../database');
    const a = rec(['Basic', 'Keep']);
    const b = rec(['Basic']);
    loadResults([[a, b]], false, { kind: 'database', url: 'sqlite:///x/Old.sqlite' });
    databaseStore.set({ url: 'sqlite:///x/New.sqlite', name: 'New', size: 2, columns: [], isLoading: false, error: null });
    await expect(call('set_checked', { checked: false, recids: [b.id] })).rejects.toThrow(/These results came from Old/);
    await expect(call('update_results')).rejects.toThrow(/These results came from Old/);
    expect(isMarked(b)).toBe(true);
    databaseStore.set(null);
  });
});
