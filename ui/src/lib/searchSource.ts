// The sources a search reads: whether a database address names a catalogue,
// and the short label of the source a compare search checks against.
import { shortName } from './paths';

console.log('Loading module: searchSource.ts');

export function isValidDatabaseUrl(url: string | null | undefined): boolean {
  if (!url) return false;
  return !/^sqlite:\/\/(null|undefined)?$/.test(url);
}

export interface CheckLike {
  id: string;
  db?: string | null;
  folders?: string[];
}

export function compareSourceLabel(checks: CheckLike[] | undefined | null): string {
  const c = (checks ?? []).find((x) => x && x.id === 'dbcompare');
  if (!c) return '';
  const folders = Array.isArray(c.folders) ? c.folders : [];
  if (folders.length === 1) return shortName(folders[0]);
  if (folders.length === 2) return `${shortName(folders[0])} and ${shortName(folders[1])}`;
  if (folders.length > 2) return `${shortName(folders[0])} and ${folders.length - 1} more folders`;
  if (isValidDatabaseUrl(c.db ?? null)) return shortName(String(c.db)).replace(/\.sqlite$/i, '');
  return '';
}
