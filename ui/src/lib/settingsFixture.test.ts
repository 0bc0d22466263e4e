// The shared settings fixtures are read by the back end's settings reader too:
// the switch map the front end builds for the stored preferences must be the
// fixture's `Enabled`, key for key, and every value the front end sends must
// be of the kind the back end's reader takes for that field (its full
// fixtures' `expected` forms list every field with its kind).
import { describe, it, expect } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { defaultPreferences, loadPreferencesFrom } from './preferences';
import { builtInPresets } from './presets';
import type { Preferences } from './types';
import { searchArgumentsFor } from './status';

const dir = resolve(__dirname, '../../../tests/fixtures/settings');
const read = (name: string) => JSON.parse(readFileSync(resolve(dir, name), 'utf8'));

describe('shared settings fixture', () => {
  it('builds the fixture Enabled from the fixture preferences', () => {
    const pref = loadPreferencesFrom(JSON.stringify(read('preferences.json')));
    const { enabled, pref: sent } = searchArgumentsFor(pref);
    const want = read('enabled.json');
    expect(Object.keys(want)).toHaveLength(22);
    expect(Object.fromEntries(Object.keys(want).map((k) => [k, enabled[k]]))).toEqual(want);
    expect(Object.keys(enabled).sort()).toEqual(Object.keys(want).sort());
    for (const k of ['columns', 'match_criteria', 'ignore_filetype', 'tags', 'autoselects', 'preservation_order',
      'waveform_search_type', 'fetch_waveforms', 'similarity_threshold', 'batch_size', 'safe_folders', 'safe_playlists']) {
      expect(sent).toHaveProperty(k);
    }
    expect(Number.isInteger(sent.batch_size) && Number.isInteger(sent.save_seconds)).toBe(true);
  });

  const kindOf = (v: unknown): string => {
    if (typeof v === 'boolean') return 'boolean';
    if (typeof v === 'string') return 'text';
    if (typeof v === 'number') return 'number';
    if (Array.isArray(v)) return 'list';
    return v === null ? 'null' : typeof v;
  };
  const OPERATORS = ['Largest', 'Smallest', 'Contains', 'DoesNotContain', 'Is', 'IsNot', 'IsEmpty', 'IsNotEmpty', 'Interleaved', 'SplitMono'];

  /** Problems the back end's reader would have with what the front end sends. */
  function refusals(sent: Record<string, unknown>, expected: Record<string, unknown>, unsigned: string[]): string[] {
    const out: string[] = [];
    for (const [key, want] of Object.entries(expected)) {
      const v = sent[key];
      if (kindOf(v) !== kindOf(want)) out.push(`${key}: ${JSON.stringify(v)}`);
      else if (typeof v === 'number' && !Number.isFinite(v)) out.push(`${key}: not finite`);
      else if (unsigned.includes(key) && !(Number.isSafeInteger(v) && (v as number) >= 0)) out.push(`${key}: not unsigned`);
      else if (Array.isArray(v) && key !== 'preservation_order' && v.some((x) => typeof x !== 'string')) out.push(`${key}: not texts`);
    }
    for (const rule of (sent.preservation_order as Record<string, unknown>[] | undefined) ?? []) {
      if (typeof rule.column !== 'string' || typeof rule.variable !== 'string' || !OPERATORS.includes(String(rule.operator))) {
        out.push(`rule ${JSON.stringify(rule)}`);
      }
    }
    if ('waveform_search_type' in expected && !['Exact', 'Similar', 'Subset'].includes(String(sent.waveform_search_type))) {
      out.push('waveform_search_type');
    }
    return out;
  }

  const sources: [string, () => Preferences][] = [
    ['the fixture preferences', () => loadPreferencesFrom(JSON.stringify(read('preferences.json')))],
    ['the defaults', () => defaultPreferences()],
    ...builtInPresets().map((p): [string, () => Preferences] => [`the preset ${p.name}`, () => loadPreferencesFrom(JSON.stringify(p.pref))]),
  ];

  it.each(sources)('sends only what the back end reads, from %s', (_name, prefs) => {
    const { enabled, pref } = searchArgumentsFor(prefs());
    expect(refusals(enabled, read('enabled_full.json').expected, [])).toEqual([]);
    expect(Object.keys(enabled).sort()).toEqual(Object.keys(read('enabled_full.json').expected).sort());
    expect(refusals(pref, read('preferences_full.json').expected, ['batch_size', 'save_seconds'])).toEqual([]);
  });
});
