// quit_app: consent to quit unless a search, processing or a rerank runs.
import { get } from 'svelte/store';
import { updatingResultsStore } from '../../selection';
import { showStatus } from '../../windowState';
console.log('Loading module: quitApp.ts');

export function quitAppRequest(): { ok: true } {
  if (get(showStatus) || get(updatingResultsStore))
    throw new Error('A search or processing is running: wait for it to finish (or cancel the search) before quitting');
  return { ok: true };
}
