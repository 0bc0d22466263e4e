// recent_databases: the recently opened catalogues as {name, path}; those
// whose file was missing when last looked for are left out.
import { get } from 'svelte/store';
import { recentDatabases } from '../../database';
console.log('Loading module: recentDatabases.ts');

export function recentDatabasesRequest(): { name: string; path: string }[] {
  return (get(recentDatabases) ?? []).filter((e) => !e.missing).map((e) => ({
    name: e.name,
    path: e.url.startsWith('sqlite://') ? e.url.slice('sqlite://'.length) : e.url,
  }));
}
