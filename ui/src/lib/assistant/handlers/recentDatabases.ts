// recent_databases: the recently opened catalogues as {name, path}.
import { get } from 'svelte/store';
import { recentDatabases } from '../../database';
console.log('Loading module: recentDatabases.ts');

export function recentDatabasesRequest(): { name: string; path: string }[] {
  return (get(recentDatabases) ?? []).map((e) => ({
    name: e.name,
    path: e.url.startsWith('sqlite://') ? e.url.slice('sqlite://'.length) : e.url,
  }));
}
