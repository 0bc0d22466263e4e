// open_database: opens a catalogue as the user would (replacing the open one
// and the results on screen), without the 1.x prompt; tells of 1.x columns.
import { get } from 'svelte/store';
import { invoke } from '../../bridge';
import { databaseStore, openSource } from '../../database';
import { showStatus } from '../../windowState';
import type { Payload } from '../rows';
console.log('Loading module: openDatabase.ts');

export const LEGACY_NOTE =
  'This database still has columns Orvane 1.x added, which can cause problems in Soundminer. Tell the user, and offer to clean it up with offer_1x_cleanup.';

export async function legacyColumns(): Promise<string[]> {
  try {
    const cols = await invoke<string[]>('check_legacy_data');
    return Array.isArray(cols) ? cols : [];
  } catch {
    return [];
  }
}

export async function openDatabaseRequest(p: Payload): Promise<Record<string, unknown>> {
  if (get(showStatus)) throw new Error('A search is running: wait for it, or cancel it first');
  const url = typeof p.url === 'string' ? p.url : '';
  await openSource(url, false, false);
  const d = get(databaseStore);
  if (!d || d.error || !d.url) throw new Error(`Couldn't open it: ${d?.error || 'unknown error'}`);
  const answer: Record<string, unknown> = { opened: d.name, records: d.size };
  const cols = await legacyColumns();
  if (cols.length) answer.orvan_1x_data = { columns: cols, note: LEGACY_NOTE };
  return answer;
}
