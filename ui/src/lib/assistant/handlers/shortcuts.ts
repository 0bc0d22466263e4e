// list_shortcuts and set_shortcuts: every shortcut with its keys, and changes
// checked for clashes before any is stored.
import { get } from 'svelte/store';
import { hotkeysStore, setHotkey } from '../../shortcuts';
import type { Payload } from '../rows';
console.log('Loading module: shortcuts.ts');

const entries = () => (get(hotkeysStore) ?? []).filter((e) => e && typeof e === 'object').map((e) => [Object.keys(e)[0], String(Object.values(e)[0] ?? '')] as const);

export function listShortcutsRequest(): { action: string; keys: string }[] {
  return entries().map(([action, keys]) => ({ action, keys }));
}

const normalised = (keys: string) =>
  keys
    .split('+')
    .map((k) => k.trim().toLowerCase())
    .sort()
    .join('+');

export async function setShortcutsRequest(p: Payload): Promise<Record<string, unknown>> {
  const given = p.shortcuts && typeof p.shortcuts === 'object' && !Array.isArray(p.shortcuts) ? (p.shortcuts as Record<string, unknown>) : {};
  const current = new Map(entries());
  const refused: { action: string; keys: unknown; why: string }[] = [];
  const wanted: [string, string][] = [];
  for (const [action, keys] of Object.entries(given)) {
    if (!current.has(action)) refused.push({ action, keys, why: 'Unknown action: list_shortcuts names them' });
    else wanted.push([action, String(keys ?? '')]);
  }
  const working = new Map(current);
  for (const [a, k] of wanted) working.set(a, k);
  const changed: { action: string; from: string; to: string }[] = [];
  for (const [action, keys] of wanted) {
    const mine = normalised(keys);
    const other = mine ? [...working.entries()].find(([a, k]) => a !== action && k.trim() !== '' && normalised(k) === mine) : undefined;
    if (other) {
      refused.push({ action, keys, why: `Clashes with ${other[0]}` });
      continue;
    }
    await setHotkey(action, keys);
    changed.push({ action, from: current.get(action) ?? '', to: keys });
  }
  return { changed, refused, undo: 'Reset All in Preferences › Hotkeys restores the defaults.' };
}
