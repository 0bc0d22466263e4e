// What the Preferences window's pages show and how their lists behave: the
// page table, the Keep Order operators and rule rows, reordering by dragging,
// the AudioSuite tag field and selection, always-safe entries, and the
// shortcut editor's capture, display and clash check. The pages only draw
// these and call the preferences and shortcut modules.
import type { PreservationLogic } from './types';
import { columnChoices } from './tableLayout';
import type { HotkeyEntry } from './shortcuts';

console.log('Loading module: preferencesPages.ts');

export interface PageInfo {
  id: string;
  label: string;
  heading: string;
  tooltip: string;
}

export const preferencePages: readonly PageInfo[] = [
  { id: 'matchCriteria', label: 'Matching', heading: 'Fields That Must Match for Files to Count as Duplicates', tooltip: 'Which fields must match for records to count as duplicates' },
  { id: 'preservationOrder', label: 'Keep Order', heading: 'Rules for Choosing Which File to Keep', tooltip: 'The rules used to choose which file in each group is kept, most important first' },
  { id: 'safeFolders', label: 'Always Safe', heading: 'Folders and Files That Are Never Touched', tooltip: 'Folders, files and playlists that are never touched' },
  { id: 'audiosuiteTags', label: 'AudioSuite Tags', heading: 'AudioSuite Tags', tooltip: "Text Pro Tools adds to rendered files' names; a tagged file is grouped with its original" },
  { id: 'processing', label: 'Processing', heading: 'Processing Defaults', tooltip: 'What Process Records does with records and audio files' },
  { id: 'audioData', label: 'Saved Audio Data', heading: 'Saved Audio Data', tooltip: 'Fingerprints and dual mono results saved between searches' },
  { id: 'colors', label: 'Appearance', heading: 'Appearance', tooltip: 'Colour schemes and text size' },
  { id: 'hotkeys', label: 'Shortcuts', heading: 'Shortcuts', tooltip: 'Keyboard and mouse shortcuts' },
];

/** The page a window opens at: the query's page when it names one, else the first. */
export function startPage(query: string | null | undefined): string {
  return pageById(query) ? (query as string) : preferencePages[0].id;
}

export function pageById(id: string | null | undefined): PageInfo | undefined {
  return preferencePages.find((p) => p.id === id);
}

// ---------------------------------------------------------------------------
// Matching

/** The criteria as listed: Filename first, the others in stored order. */
export function criteriaShown(criteria: readonly string[]): string[] {
  const list = criteria ?? [];
  return list.includes('Filename') ? ['Filename', ...list.filter((c) => c !== 'Filename')] : [...list];
}

/** The criteria "Remove" takes away: Filename only with Command or Control held. */
export function criteriaToRemove(selected: Iterable<string>, withModifier: boolean): string[] {
  return [...selected].filter((c) => withModifier || c !== 'Filename');
}

// ---------------------------------------------------------------------------
// Keep Order

export interface OperatorInfo {
  id: string;
  phrase: string;
  takesValue: boolean;
  channelsOnly: boolean;
}

export const keepOrderOperators: readonly OperatorInfo[] = [
  { id: 'Is', phrase: 'is', takesValue: true, channelsOnly: false },
  { id: 'IsNot', phrase: 'is NOT', takesValue: true, channelsOnly: false },
  { id: 'Largest', phrase: 'is largest', takesValue: false, channelsOnly: false },
  { id: 'Smallest', phrase: 'is smallest', takesValue: false, channelsOnly: false },
  { id: 'IsEmpty', phrase: 'is empty', takesValue: false, channelsOnly: false },
  { id: 'IsNotEmpty', phrase: 'is NOT empty', takesValue: false, channelsOnly: false },
  { id: 'Contains', phrase: 'contains', takesValue: true, channelsOnly: false },
  { id: 'DoesNotContain', phrase: 'does NOT contain', takesValue: true, channelsOnly: false },
  { id: 'Interleaved', phrase: 'are interleaved', takesValue: false, channelsOnly: true },
  { id: 'SplitMono', phrase: 'are split mono', takesValue: false, channelsOnly: true },
];

export const folderSearchRuleColumns = [
  'Pathname', 'Filename', 'FilePath', 'Duration', 'Channels', 'SampleRate', 'BitDepth', 'Description', 'BWDate',
] as const;

export const skippedRuleTooltip =
  'Not available in folder searches, which only read Pathname, Filename, FilePath, Duration, Channels, SampleRate, BitDepth, Description and BWDate. Skipped there; the next rule decides. It still applies to database searches.';

export const operatorInfo = (id: string) => keepOrderOperators.find((o) => o.id === id);
export const takesValue = (id: string) => !!operatorInfo(id)?.takesValue;

/** The operators offered for a column: all ten for Channels, the first eight otherwise. */
export function operatorsFor(column: string): OperatorInfo[] {
  return keepOrderOperators.filter((o) => !o.channelsOnly || column === 'Channels');
}

/** The columns the editor offers: the preferences' columns, or the folder columns in a folder search. */
export function ruleColumns(columns: readonly string[], folderSearch: boolean): string[] {
  return folderSearch ? [...folderSearchRuleColumns] : columnChoices(columns ?? []);
}

/** The editor's choice after the column changed: a column a folder search cannot read becomes Pathname,
 *  and a Channels-only operator on another column becomes `Is`. */
export function chooseRuleColumn(column: string, operator: string, folderSearch: boolean): { column: string; operator: string } {
  const col = folderSearch && !(folderSearchRuleColumns as readonly string[]).includes(column) ? 'Pathname' : column;
  const op = col !== 'Channels' && operatorInfo(operator)?.channelsOnly ? 'Is' : operator;
  return { column: col, operator: op };
}

/** A rule as its row reads: "3. Pathname contains `LIBRARIES`". */
export function ruleText(rule: PreservationLogic, index: number): string {
  const op = operatorInfo(String(rule.operator));
  const phrase = op?.phrase ?? String(rule.operator);
  const value = op?.takesValue ? ` \`${rule.variable ?? ''}\`` : '';
  return `${index + 1}. ${rule.column} ${phrase}${value}`;
}

export function ruleSkippedInFolderSearch(rule: PreservationLogic, folderSearch: boolean): boolean {
  return folderSearch && !(folderSearchRuleColumns as readonly string[]).includes(rule.column);
}

/** The order after dropping the rule at `from` on target `to` (a row index, or the length for the end). */
export function moveRule<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from < 0 || from >= out.length || to < 0 || to > out.length) return out;
  const [moved] = out.splice(from, 1);
  out.splice(to > from ? to - 1 : to, 0, moved);
  return out;
}

// ---------------------------------------------------------------------------
// Always Safe

const AUDIO_EXTENSIONS = ['wav', 'bwf', 'aif', 'aiff', 'aifc', 'flac', 'mp3', 'm4a', 'ogg', 'wv', 'caf'];

/** Whether an always-safe entry names an audio file (by its extension) rather than a folder. */
export function isSafeFile(entry: string): boolean {
  const last = String(entry ?? '').replace(/[/\\]+$/, '').split(/[/\\]/).pop() ?? '';
  const dot = last.lastIndexOf('.');
  return dot > 0 && AUDIO_EXTENSIONS.includes(last.slice(dot + 1).toLowerCase());
}

// ---------------------------------------------------------------------------
// AudioSuite Tags

/** The tags the field adds: split at commas, trimmed, empty parts dropped, each once, none already present. */
export function tagsToAdd(field: string, existing: readonly string[]): string[] {
  const out: string[] = [];
  for (const part of String(field ?? '').split(',')) {
    const t = part.trim();
    if (t && !existing.includes(t) && !out.includes(t)) out.push(t);
  }
  return out;
}

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** The tags as shown: sorted without regard to letter case or accents. */
export function sortedTags(tags: readonly string[]): string[] {
  return [...(tags ?? [])].sort((a, b) => collator.compare(a, b));
}

/** A click on a tag: Option clears or selects all, Shift adds the range from the anchor, else a toggle. */
export function clickTag(
  shown: readonly string[],
  selected: ReadonlySet<string>,
  anchor: string | null,
  tag: string,
  ev: { altKey?: boolean; shiftKey?: boolean },
): { selected: Set<string>; anchor: string | null } {
  if (ev.altKey) return { selected: selected.size > 0 ? new Set() : new Set(shown), anchor };
  const next = new Set(selected);
  if (ev.shiftKey && anchor !== null && shown.includes(anchor)) {
    const a = shown.indexOf(anchor);
    const b = shown.indexOf(tag);
    for (let i = Math.min(a, b); i <= Math.max(a, b); i++) next.add(shown[i]);
    return { selected: next, anchor };
  }
  if (next.has(tag)) {
    next.delete(tag);
    return { selected: next, anchor };
  }
  next.add(tag);
  return { selected: next, anchor: tag };
}

// ---------------------------------------------------------------------------
// Shortcuts

export const mouseActions: Record<string, string> = {
  toggleRowSelect: 'Select/Deselect Single Row',
  toggleSelectAll: 'Toggle Select All Rows',
  selectRange: 'Select Range of Rows',
  unselectRange: 'Unselect Range of Rows',
  lassoSelect: 'Drag to Select Multiple Rows',
  lassoUnselect: 'Drag to Unselect Multiple Rows',
};

export const isMouseAction = (name: string) => name in mouseActions;
export const gestureOf = (name: string) => (name.startsWith('lasso') ? 'Drag' : 'Click');

/** "openDatabase" as "Open Database", "foo_bar" as "Foo bar". */
export function shortcutDisplayName(name: string): string {
  const spaced = String(name).replace(/([A-Z])/g, ' $1').replace(/_/g, ' ').trim();
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

/** One box per "+"-separated part, with the platform's key names. */
export function shortcutBoxes(shortcut: string, mac: boolean): string[] {
  if (!shortcut) return [];
  const hasCmdOrCtrl = shortcut.includes('CmdOrCtrl');
  const parts = shortcut.endsWith('++') ? [...shortcut.slice(0, -2).split('+').filter(Boolean), '+'] : shortcut.split('+');
  return parts.map((p) => {
    if (p === 'CmdOrCtrl') return mac ? 'Cmd' : 'Ctrl';
    if (p === 'Alt' && mac && !hasCmdOrCtrl) return 'Opt';
    return p;
  });
}

export interface KeyLike {
  key: string;
  metaKey?: boolean;
  ctrlKey?: boolean;
  shiftKey?: boolean;
  altKey?: boolean;
}

const MODIFIER_KEYS = ['Meta', 'Control', 'Shift', 'Alt', 'OS', 'AltGraph'];

function heldModifiers(ev: KeyLike): string[] {
  const out: string[] = [];
  if (ev.metaKey || ev.ctrlKey) out.push('CmdOrCtrl');
  if (ev.shiftKey) out.push('Shift');
  if (ev.altKey) out.push('Alt');
  return out;
}

/** A key press as the keyboard shortcut editor records it, e.g. "CmdOrCtrl+Shift+K". */
export function captureShortcut(ev: KeyLike): string {
  const parts = heldModifiers(ev);
  if (!MODIFIER_KEYS.includes(ev.key)) {
    const names: Record<string, string> = { ' ': 'Space', Escape: 'Esc', ArrowUp: 'Up', ArrowDown: 'Down', ArrowLeft: 'Left', ArrowRight: 'Right' };
    parts.push(names[ev.key] ?? (ev.key.length === 1 ? ev.key.toUpperCase() : ev.key));
  }
  return parts.join('+');
}

/** A key press as the mouse action editor records it: the held modifiers and the gesture. */
export function captureMouseShortcut(ev: KeyLike, gesture: string): string {
  return [...heldModifiers(ev), gesture].join('+');
}

const entryName = (e: HotkeyEntry) => Object.keys(e)[0];

/** Another entry already using this combination, or null. Empty combinations never clash. */
export function shortcutClash(list: readonly HotkeyEntry[], name: string, combination: string): string | null {
  if (!combination) return null;
  const norm = (s: string) => s.toLowerCase();
  for (const e of list ?? []) {
    const n = entryName(e);
    if (n !== name && e[n] && norm(e[n]) === norm(combination)) return n;
  }
  return null;
}

export interface ShortcutRow {
  name: string;
  value: string;
  label: string;
  mouse: boolean;
}

/** The two sections of the list, filtered by the search text. */
export function shortcutSections(list: readonly HotkeyEntry[], search: string): { mouse: ShortcutRow[]; keyboard: ShortcutRow[] } {
  const q = String(search ?? '').toLowerCase();
  const rows = (list ?? []).map((e) => {
    const name = entryName(e);
    const mouse = isMouseAction(name);
    return { name, value: e[name] ?? '', label: mouse ? mouseActions[name] : shortcutDisplayName(name), mouse };
  });
  const keep = (r: ShortcutRow) => !q || r.name.toLowerCase().includes(q) || r.label.toLowerCase().includes(q);
  return { mouse: rows.filter((r) => r.mouse && keep(r)), keyboard: rows.filter((r) => !r.mouse && keep(r)) };
}
