// The shared settings fixture is read by the back end's settings reader too:
// the switch map the front end builds for the stored preferences must be the
// fixture's `Enabled`, key for key and in the back end's field order.
import { describe, it, expect } from 'vitest';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { loadPreferencesFrom } from './preferences';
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
});
