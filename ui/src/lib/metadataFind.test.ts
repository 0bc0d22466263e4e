import { describe, it, expect, vi, beforeEach, afterEach } from 'vitest';
import { highlightMatches, replacePreview, replaceLiteral, metadataStore, runFind, scheduleFind, type FindHooks } from './metadataFind';

const s = (find: string, case_sensitive = false, replace = '') => ({ find, case_sensitive, replace });
const hits = (value: string, find: string, cs = false) =>
  highlightMatches({ value }, s(find, cs)).map((p) => (p.hit ? `[${p.text}]` : p.text)).join('');

describe('highlightMatches', () => {
  it.each([
    ['Wind soft WIND', 'wind', false, '[Wind] soft [WIND]'],
    ['Wind soft WIND', 'WIND', true, 'Wind soft [WIND]'],
    ['aaaa', 'aa', false, '[aa][aa]'],
    ['a.b*c axb', '.b*', false, 'a[.b*]c axb'],
    ['$& (x)', '(x)', false, '$& [(x)]'],
    ['100% wet_mix 100x wetXmix', '0%', false, '10[0%] wet_mix 100x wetXmix'],
    ['100% wet_mix wetXmix', 't_m', false, '100% we[t_m]ix wetXmix'],
    ['say "hi" it\'s', '"hi" it\'s', false, 'say ["hi" it\'s]'],
    ['Door-Slam door-slam', 'door-slam', false, '[Door-Slam] [door-slam]'],
    ['[a]{2}^b$|c\\d', '[a]{2}^b$|c\\d', true, '[[a]{2}^b$|c\\d]'],
    ['', 'x', false, ''],
    ['no find', '', false, 'no find'],
  ])('%j find %j', (value, find, cs, want) => {
    expect(hits(value, find, cs)).toBe(want);
  });

  it('folds only the letters A to Z, as the catalogue does', () => {
    expect(hits('Café CAFÉ café', 'café')).toBe('[Café] CAFÉ [café]');
    expect(hits('Éclair éclair', 'é')).toBe('Éclair [é]clair');
    expect(hits('Straße STRASSE', 'strasse')).toBe('Straße [STRASSE]');
    expect(hits('\u212Aelvin Kelvin', 'k')).toBe('\u212Aelvin [K]elvin');
    expect(hits('İstanbul ISTANBUL', 'istanbul')).toBe('İstanbul [ISTANBUL]');
    expect(hits('😀 Ab 😀', 'ab')).toBe('😀 [Ab] 😀');
  });
});

describe('replacePreview', () => {
  it('replaces every hit and keeps the rest', () => {
    const p = replacePreview({ value: 'Wind soft WIND' }, s('wind', false, 'Air'));
    expect(p).toEqual({
      text: 'Air soft Air',
      parts: [{ text: 'Air', hit: true }, { text: ' soft ', hit: false }, { text: 'Air', hit: true }],
      unchanged: false,
    });
  });

  it('with letter case: only the word written the same is replaced', () => {
    expect(replacePreview({ value: 'Wind soft WIND' }, s('WIND', true, 'Air')).text).toBe('Wind soft Air');
  });

  it('an empty replacement removes the hits, spaces included', () => {
    const p = replacePreview({ value: 'DOOR Slam door ' }, s('door ', false, ''));
    expect(p.text).toBe('Slam ');
    expect(p.parts.every((x) => x.text !== '')).toBe(true);
  });

  it('is unchanged without a hit or find text', () => {
    expect(replacePreview({ value: 'abc' }, s('x', false, 'y'))).toEqual({ text: 'abc', parts: [{ text: 'abc', hit: false }], unchanged: true });
    expect(replacePreview({}, s('', false, 'y')).unchanged).toBe(true);
  });

  // The same cases as the back end's replace table: the preview shows what is written.
  it.each([
    ['Rain and RAIN on rain', 'rain', 'snow', false, 'snow and snow on snow'],
    ['Rain and RAIN on rain', 'rain', 'snow', true, 'Rain and RAIN on snow'],
    ['Café in É minor', 'é', 'e', false, 'Cafe in É minor'],
    ['100% wet_mix', '%', ' percent', false, '100 percent wet_mix'],
    ['axb a.b', 'a.b', 'ab', false, 'axb ab'],
    ['price', 'price', '$1\\0', false, '$1\\0'],
    ['a$b', '$', '$&$&', true, 'a$&$&b'],
    ['aaaa', 'aa', 'b', false, 'bb'],
    ['wind wind', 'wind', '', false, ' '],
  ])('%j: %j by %j', (value, find, replace, cs, want) => {
    expect(replacePreview({ value }, s(find, cs, replace)).text).toBe(want);
    expect(replaceLiteral(value, s(find, cs, replace))).toBe(want);
  });
});

describe('finding', () => {
  const hooks = (invoke: FindHooks['invoke']) => {
    const h = {
      invoke,
      preferences: () => ({ safe_folders: [] }),
      ensureDatabaseOpen: vi.fn(async () => null),
      loadResults: vi.fn(),
      setRemoveMode: vi.fn(),
      showError: vi.fn(async () => {}),
      setLive: vi.fn(),
    };
    return h;
  };
  beforeEach(() => metadataStore.set({ find: 'rain', replace: '', column: 'Description', case_sensitive: true, mark_dirty: true }));

  it('sends the settings and loads the answer', async () => {
    const calls: unknown[] = [];
    const h = hooks(async (cmd, args) => {
      calls.push([cmd, args]);
      return [[{ id: 1 }]] as never;
    });
    expect(await runFind(h)).toBe(true);
    expect(calls).toEqual([['find_metadata', { find: 'rain', column: 'Description', caseSensitive: true, pref: { safe_folders: [] } }]]);
    expect(h.setRemoveMode).toHaveBeenCalledWith(false);
    expect(h.loadResults).toHaveBeenCalledWith([[{ id: 1 }]], true);
    expect(h.setLive).toHaveBeenCalledWith(false);
  });

  it('drops the answer of an older find that comes last', async () => {
    let release: (v: unknown) => void = () => {};
    const slow = new Promise((r) => (release = r));
    const h = hooks(async () => (await slow) as never);
    const first = runFind(h, true);
    const fast = hooks(async () => [[{ id: 2 }]] as never);
    await runFind(fast, true);
    release([[{ id: 1 }]]);
    expect(await first).toBe(false);
    expect(h.loadResults).not.toHaveBeenCalled();
    expect(fast.loadResults).toHaveBeenCalledWith([[{ id: 2 }]], false);
  });

  it('tells a failed find, but not a cancelled one', async () => {
    const failed = hooks(async () => {
      throw 'Database query failed: no such column';
    });
    expect(await runFind(failed)).toBe(false);
    expect(failed.showError).toHaveBeenCalledTimes(1);
    expect(String(failed.showError.mock.calls[0])).toContain('Database query failed: no such column');
    const cancelled = hooks(async () => {
      throw 'Aborted';
    });
    expect(await runFind(cancelled)).toBe(false);
    expect(cancelled.showError).not.toHaveBeenCalled();
  });

  it('a live find reopens the database once and fails silently', async () => {
    let n = 0;
    const h = hooks(async () => {
      n++;
      throw 'Database is not a SQLite pool';
    });
    expect(await runFind(h, true)).toBe(false);
    expect(n).toBe(2);
    expect(h.ensureDatabaseOpen).toHaveBeenCalledTimes(1);
    expect(h.showError).not.toHaveBeenCalled();
  });

  describe('as you type', () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it('sends one find 350 ms after the last key', async () => {
      const sent: string[] = [];
      const h = hooks(async (_cmd, args) => {
        sent.push(String(args.find));
        return [] as never;
      });
      for (const text of ['w', 'wi', 'win', 'wind']) {
        metadataStore.update((m) => ({ ...m, find: text }));
        scheduleFind(h);
        await vi.advanceTimersByTimeAsync(100);
      }
      expect(sent).toEqual([]);
      await vi.advanceTimersByTimeAsync(250);
      expect(sent).toEqual(['wind']);
      metadataStore.update((m) => ({ ...m, find: '' }));
      scheduleFind(h);
      await vi.advanceTimersByTimeAsync(1000);
      expect(sent).toEqual(['wind']);
    });
  });
});
