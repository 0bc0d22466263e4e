// metadata_find and metadata_prepare_replace: the metadata search run from
// the assistant, and the replacement text with its preview on samples.
import { get } from 'svelte/store';
import { invoke } from '../../bridge';
import { databaseStore, ensureDatabaseOpen } from '../../database';
import { replacePreview, runFind, metadataStore } from '../../metadataFind';
import { currentPreferences, updatePreference } from '../../preferences';
import { loadResults } from '../../results/loading';
import { metadataLiveStore } from '../../results/stores';
import { isRemove, showStatus } from '../../windowState';
import { allRows, rowPath, type Payload } from '../rows';
console.log('Loading module: metadata.ts');

export async function metadataFindRequest(p: Payload): Promise<Record<string, unknown>> {
  if (get(showStatus)) throw new Error('A search is running');
  if (!get(databaseStore)?.url) throw new Error('No database is open');
  metadataStore.update((s) => ({
    ...s,
    find: typeof p.find === 'string' ? p.find : '',
    case_sensitive: p.case_sensitive === true,
    column: typeof p.column === 'string' && p.column ? p.column : s.column,
  }));
  await updatePreference('search_type', 'metadata');
  let failure: string | null = null;
  const ok = await runFind({
    invoke: (cmd, args) => invoke(cmd, args),
    preferences: currentPreferences,
    ensureDatabaseOpen,
    loadResults: (answer, openSheet) => loadResults(answer, openSheet, undefined, { label: 'Metadata', at: new Date().toISOString() }),
    setRemoveMode: (v) => isRemove.set(v),
    showError: async (message) => {
      failure = message;
    },
    setLive: (live) => metadataLiveStore.set(live),
  });
  if (!ok && failure) throw new Error(failure);
  const rows = allRows();
  return {
    found: rows.length,
    samples: rows.slice(0, 10).map((r) => ({ recid: r.id, path: rowPath(r), value: r.value ?? '' })),
  };
}

export function metadataPrepareReplaceRequest(p: Payload): Record<string, unknown> {
  metadataStore.update((s) => ({ ...s, replace: typeof p.replace === 'string' ? p.replace : '' }));
  const s = get(metadataStore);
  const rows = allRows();
  if (!rows.length || !s.find) throw new Error('Run metadata_find first');
  return {
    records: rows.length,
    preview: rows.slice(0, 10).map((r) => ({ recid: r.id, before: r.value ?? '', after: replacePreview(r, s).text })),
    note: 'Nothing written yet. To apply, call open_process_window: the user reviews and confirms in Replace Metadata.',
  };
}
