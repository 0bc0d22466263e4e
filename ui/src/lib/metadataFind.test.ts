import { describe, it, expect } from 'vitest';
import { highlightMatches, replacePreview, findPattern } from './metadataFind';

const s = (find: string, case_sensitive = false, replace = '') => ({ find, case_sensitive, replace });
const hits = (value: string, find: string, cs = false) =>
  highlightMatches({ value }, s(find, cs)).map((p) => (p.hit ? `[${p.text}]` : p.text)).join('');

/** What the back end's replace writes: literal find, simple case folding, non-overlapping. */
const backendReplace = (value: string, find: string, replace: string, cs: boolean) =>
  value.replace(findPattern(find, cs), () => replace);

describe('highlightMatches', () => {
  it.each([
    ['Wind soft WIND', 'wind', false, '[Wind] soft [WIND]'],
    ['Wind soft WIND', 'WIND', true, 'Wind soft [WIND]'],
    ['aaaa', 'aa', false, '[aa][aa]'],
    ['a.b*c', '.b*', false, 'a[.b*]c'],
    ['$& (x)', '(x)', false, '$& [(x)]'],
    ['Door-Slam door-slam', 'door-slam', false, '[Door-Slam] [door-slam]'],
    ['/Volumes/SFX/a_b, c=d! #1 @2 ~3 %4 "5" \'6\' `7` <8> :9;', '/a_b, c=d! #1 @2 ~3 %4 "5" \'6\' `7` <8> :9;', true, '/Volumes/SFX[/a_b, c=d! #1 @2 ~3 %4 "5" \'6\' `7` <8> :9;]'],
    ['[a]{2}^b$|c\\d', '[a]{2}^b$|c\\d', true, '[[a]{2}^b$|c\\d]'],
    ['', 'x', false, ''],
    ['no find', '', false, 'no find'],
  ])('%j find %j', (value, find, cs, want) => {
    expect(hits(value, find, cs)).toBe(want);
  });

  it('keeps positions where lower-casing changes the length', () => {
    // "İ" lower-cases to two code units; hits must still sit on the value's own text.
    expect(hits('İstanbul stan', 'stan')).toBe('İ[stan]bul [stan]');
    expect(hits('İİx', 'x')).toBe('İİ[x]');
    expect(hits('ﬁle ﬁle', 'le')).toBe('ﬁ[le] ﬁ[le]');
  });

  it('folds letter case the way the back end does', () => {
    expect(hits('Straße STRASSE', 'strasse')).toBe('Straße [STRASSE]');
    expect(hits('ΣΊΣΥΦΟΣ σίσυφος', 'σίσυφοσ')).toBe('[ΣΊΣΥΦΟΣ] [σίσυφος]');
    expect(hits('\u212Aelvin', 'k')).toBe('[\u212A]elvin');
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

  it('an empty replacement removes the hits, spaces included', () => {
    const p = replacePreview({ value: 'DOOR Slam door ' }, s('door ', false, ''));
    expect(p.text).toBe('Slam ');
    expect(p.parts.every((x) => x.text !== '')).toBe(true);
  });

  it('is unchanged without a hit or find text', () => {
    expect(replacePreview({ value: 'abc' }, s('x', false, 'y'))).toEqual({ text: 'abc', parts: [{ text: 'abc', hit: false }], unchanged: true });
    expect(replacePreview({}, s('', false, 'y')).unchanged).toBe(true);
  });

  it.each([
    ['İstanbul İSTANBUL', 'istanbul', 'X', false],
    ['Ünïcödé ÜNÏCÖDÉ', 'ünïcödé', '$1', false],
    ['a$b', '$', '$&$&', true],
  ])('matches the written value for %j', (value, find, replace, cs) => {
    const p = replacePreview({ value }, s(find, cs, replace));
    expect(p.text).toBe(backendReplace(value, find, replace, cs));
  });
});
