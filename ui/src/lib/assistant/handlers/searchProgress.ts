// search_progress: whether a search or processing runs, whether a rerank
// runs, and the two progress lines.
import { get } from 'svelte/store';
import { searchProgressStore } from '../../searchProgress';
import { updatingResultsStore } from '../../selection';
import { showStatus } from '../../windowState';
console.log('Loading module: searchProgress.ts');

export function searchProgressRequest(): Record<string, unknown> {
  const s = get(searchProgressStore);
  return {
    running: get(showStatus),
    updating_results: get(updatingResultsStore),
    stage: s.searchStage,
    percent: s.searchProgress,
    message: s.searchMessage,
    detail: s.subsearchMessage,
    detail_percent: s.subsearchProgress,
  };
}
