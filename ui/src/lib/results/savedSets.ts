// Saving the result set to a file and loading it back.
import { get } from 'svelte/store';
import { showMessage } from '../dialogs';
import { invoke, settings } from '../bridge';
import { type ResultSource, rankedWithStore, resultOriginStore, resultSourceStore, resultsStore, selectedItemsStore } from './stores';
import { hooks } from './hooks';
import { clearKeeperIndex, indexKeepers } from './keeper';
import { isResultSource, toGroups } from './loading';
console.log('Loading module: savedSets.ts');

export async function saveResultSet(): Promise<boolean> {
  try {
    await settings.set('results', get(resultsStore));
    await settings.set('resultsSource', get(resultSourceStore));
    await showMessage('Current Results successfully saved!', 'Save Results').catch(() => {});
    return true;
  } catch (e) {
    await showMessage(`Failed to save current Results.\nError: ${String(e)}`).catch(() => {});
    return false;
  }
}

export async function loadResultSet(): Promise<boolean> {
  try {
    const stored = await settings.get<unknown>('results');
    const source = await settings.get<ResultSource>('resultsSource').catch(() => null);
    rankedWithStore.set(null);
    selectedItemsStore.set(new Set());
    // Rows read back from a saved set are not the rows of any search run here.
    resultOriginStore.set(null);
    const groups = toGroups(stored);
    if (groups.length) {
      indexKeepers(groups);
      // A set saved before sources were recorded has none: it is shown, but
      // never taken for the open source's.
      resultSourceStore.set(isResultSource(source) ? source : null);
      resultsStore.set(groups);
      hooks.onNewResultSet();
      return true;
    }
    clearKeeperIndex();
    resultSourceStore.set(null);
    resultsStore.set([]);
    return false;
  } catch (e) {
    console.error('Failed to load results:', e);
    return false;
  }
}
