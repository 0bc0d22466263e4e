// always_safe: lists, adds to or removes from the Always Safe list; adding
// unchecks the rows on screen that it covers.
import { addSafePaths, currentPreferences, isCoveredBy, removeSafePaths } from '../../preferences';
import { isMarked, setMarkedWhere } from '../../selection';
import type { Payload } from '../rows';
console.log('Loading module: alwaysSafe.ts');

const isFull = (p: string) => p.startsWith('/') || /^[A-Za-z]:[\\/]/.test(p) || p.startsWith('\\\\');
const list = () => [...(currentPreferences().safe_folders ?? [])];

/** A row's file path with the separator its path uses. */
function rowFile(r: { path: string; filename: string }): string {
  const path = String(r.path ?? '');
  const sep = path.includes('\\') && !path.includes('/') ? '\\' : '/';
  const base = path.endsWith('/') || path.endsWith('\\') ? path.slice(0, -1) : path;
  return `${base}${sep}${r.filename}`;
}

export function alwaysSafeRequest(p: Payload): Record<string, unknown> {
  const action = p.action;
  if (action === 'list') return { always_safe: list() };
  if (action !== 'add' && action !== 'remove') throw new Error('action is "list", "add" or "remove"');
  const paths = (Array.isArray(p.paths) ? p.paths : [])
    .filter((s): s is string => typeof s === 'string')
    .map((s) => s.trim())
    .filter((s) => s !== '');
  if (!paths.length) throw new Error('Give the full paths to add or remove');
  if (action === 'add') {
    const partial = paths.filter((s) => !isFull(s));
    if (partial.length) throw new Error(`Not full paths: ${partial.join(', ')}`);
    const added = addSafePaths(paths);
    const now = list();
    const unchecked = setMarkedWhere((r) => r.id !== 0 && isMarked(r) && isCoveredBy(rowFile(r), now), false);
    return { added, already_covered: paths.length - added, unchecked_on_screen: unchecked, always_safe: now };
  }
  const before = new Set(list());
  const notOnList = paths.filter((s) => !before.has(s));
  removeSafePaths(paths);
  return { removed: paths.length - notOnList.length, not_on_list: notOnList, always_safe: list() };
}
