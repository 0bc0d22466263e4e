// A fake window shell over a fresh page's settings that opens any catalogue,
// named by the last part of its address, with ten records and one column.
import { databaseStore, recentDatabases } from '../database';
import { defaultPreferences, preferencesStore } from '../preferences';
import { installFakeBridge, type FakeBridge } from './fakeBridge';

export function installCatalogueBridge(): FakeBridge {
  const fake = installFakeBridge();
  localStorage.clear();
  preferencesStore.set(defaultPreferences());
  recentDatabases.set([]);
  databaseStore.set(null);
  fake.on('open_db', (a) => String(a?.url).split('/').pop());
  fake.on('get_db_size', () => 10);
  fake.on('get_columns', () => ['Filename']);
  fake.on('check_legacy_data', () => []);
  return fake;
}
