// The folders of a folder search, kept in local storage and shared by the
// windows.
import { get } from 'svelte/store';
import { persistentStore } from './storage';

console.log('Loading module: searchFolders.ts');

export const searchFoldersStore = persistentStore<string[]>('SearchFolders', []);

export function searchFolders(): string[] {
  const v = get(searchFoldersStore);
  return Array.isArray(v) ? v.map(String) : [];
}
