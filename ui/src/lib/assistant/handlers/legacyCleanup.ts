// offer_1x_cleanup: Orvane's own cleanup dialog for the data version 1.x left,
// for the open catalogue or every catalogue of its folder.
import { get } from 'svelte/store';
import { databaseStore, offerLegacyRemoval, promptLegacyRemoval } from '../../database';
import { showStatus } from '../../windowState';
import type { Payload } from '../rows';
import { legacyColumns } from './openDatabase';
console.log('Loading module: legacyCleanup.ts');

export async function offerLegacyCleanupRequest(p: Payload): Promise<Record<string, unknown>> {
  if (get(showStatus)) throw new Error('A search is running: wait for it first');
  if (p.scope === 'all') {
    await offerLegacyRemoval();
    return { offered: true, scope: 'all', note: "Orvane showed its cleanup for every database in the folder; the user chose there." };
  }
  if (!get(databaseStore)?.url) throw new Error('No database is open');
  if (!(await legacyColumns()).length) return { offered: false, note: 'This database has no Orvane 1.x data.' };
  await promptLegacyRemoval();
  const remaining = await legacyColumns();
  return { offered: true, removed: remaining.length === 0, remaining_columns: remaining };
}
