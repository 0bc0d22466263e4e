// The column layout of the results table.
import { derived, get, writable } from 'svelte/store';
console.log('Loading module: columns.ts');

export interface ColumnConfig {
  name: string;
  header: string;
  width: number;
  minWidth: number;
}

export const defaultColumnConfigs: readonly ColumnConfig[] = [
  { name: 'checkbox', header: '✔', width: 42, minWidth: 36 },
  { name: 'filename', header: 'Filename', width: 260, minWidth: 100 },
  { name: 'path', header: 'Path', width: 360, minWidth: 150 },
  { name: 'description', header: 'Description', width: 300, minWidth: 100 },
  { name: 'algorithm', header: 'Why', width: 300, minWidth: 120 },
  { name: 'channels', header: 'CH', width: 42, minWidth: 34 },
  { name: 'bitdepth', header: 'BD', width: 42, minWidth: 34 },
  { name: 'samplerate', header: 'SR', width: 66, minWidth: 50 },
  { name: 'duration', header: 'Duration', width: 96, minWidth: 70 },
  { name: 'audio', header: '', width: 40, minWidth: 34 },
];

const FLEXIBLE = new Set(['filename', 'path', 'description', 'algorithm']);
const COLUMN_KEY = 'orvn-column-configs-v2';

export function columnConfigsFrom(text: string | null): ColumnConfig[] {
  const defaults = defaultColumnConfigs.map((c) => ({ ...c }));
  if (!text) return defaults;
  try {
    const stored = JSON.parse(text);
    if (!Array.isArray(stored)) return defaults;
    return stored.map((c: ColumnConfig) => {
      const d = defaultColumnConfigs.find((x) => x.name === c?.name);
      if (!d) return c;
      const width = typeof c.width === 'number' && c.width >= d.minWidth ? c.width : d.width;
      return { ...c, header: d.header, minWidth: d.minWidth, width };
    });
  } catch (e) {
    console.error('Failed to load column configs from localStorage:', e);
    return defaults;
  }
}

function readColumnText(): string | null {
  try {
    return globalThis.localStorage?.getItem(COLUMN_KEY) ?? null;
  } catch {
    return null;
  }
}

export const columnConfigStore = writable<ColumnConfig[]>(columnConfigsFrom(readColumnText()));

function saveColumns(list: ColumnConfig[]): void {
  columnConfigStore.set(list);
  try {
    globalThis.localStorage?.setItem(COLUMN_KEY, JSON.stringify(list));
  } catch (e) {
    console.error('Failed to save column configs to localStorage:', e);
  }
}

export const setColumns = (list: ColumnConfig[]) => saveColumns(list);
export const resetColumns = () => saveColumns(defaultColumnConfigs.map((c) => ({ ...c })));
export function updateColumnWidth(index: number, width: number): void {
  const list = [...get(columnConfigStore)];
  const c = list[index];
  if (!c) return;
  list[index] = { ...c, width: Math.max(width, c.minWidth ?? 0) };
  saveColumns(list);
}

export const totalWidthStore = derived(columnConfigStore, (cs) => `${cs.reduce((s, c) => s + c.width, 0) + 12}px`);
export const gridTemplateColumnsStore = derived(columnConfigStore, (cs) =>
  cs.map((c) => (FLEXIBLE.has(c.name) ? `minmax(${c.width}px, ${c.width}fr)` : `${c.width}px`)).join(' '),
);
