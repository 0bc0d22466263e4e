import { describe, it, expect } from 'vitest';
import {
  Lasso,
  baseRowHeight,
  filterMenuEntries,
  gridTemplate,
  matchesMouseShortcut,
  metadataColumns,
  metadataWidthsFrom,
  modifierCursor,
  peakCellText,
  removalColumns,
  stickyColumns,
  pathParts,
  nextCursorRow,
  columnChoices,
  totalWidth,
  trimCellText,
} from './tableLayout';
import { GroupedRows } from './groupedRows';
import { defaultColumnConfigs } from './resultSet';
import type { ResultGroup, ResultRecord } from './types';

const groupsOf = (...sizes: number[]): ResultGroup[] => sizes.map((n) => Array.from({ length: n }, () => ({}) as ResultRecord));
const noExtra = { showPlay: true, hasSimilarity: false, hasTrim: false, hasPeak: false };

describe('row geometry', () => {
  it('a plain row is twice the 16 px font; group edges add 2 px each, a one-row group 4 px', () => {
    const base = baseRowHeight(16, 16);
    expect(base).toBe(32);
    const rows = new GroupedRows(groupsOf(3, 1, 2), 6, base);
    const heights = Array.from({ length: 6 }, (_, i) => rows.height(i));
    expect(heights).toEqual([34, 32, 34, 36, 34, 34]);
    expect(heights[3] - heights[1]).toBe(4);
  });

  it('finds the rows in view plus the overscan on each side', () => {
    const rows = new GroupedRows(groupsOf(...Array(1000).fill(1)), 1000, 32);
    expect(rows.rowAt(0)).toBe(0);
    expect(rows.rowAt(36 * 10 + 5)).toBe(10);
    expect(rows.rowAt(1e9)).toBe(999);
    expect(rows.visibleRange(36 * 500, 360, 20)).toEqual([480, 530]);
    expect(rows.visibleRange(0, 360, 20)).toEqual([0, 30]);
    expect(new GroupedRows([], 0, 32).visibleRange(0, 360, 20)).toEqual([0, 0]);
  });
});

describe('columns', () => {
  it('the extra column follows the first; hiding the play column shrinks the table by its width', () => {
    const cols = removalColumns(defaultColumnConfigs, { ...noExtra, hasTrim: true, hasPeak: true });
    expect(cols.map((c) => c.name).slice(0, 3)).toEqual(['checkbox', 'trim', 'filename']);
    expect(cols.filter((c) => c.resizable).map((c) => c.name)).toEqual(['filename', 'path', 'description', 'algorithm', 'channels', 'bitdepth', 'samplerate']);
    const withPlay = removalColumns(defaultColumnConfigs, noExtra);
    const without = removalColumns(defaultColumnConfigs, { ...noExtra, showPlay: false });
    expect(totalWidth(withPlay) - totalWidth(without)).toBe(40);
    expect(without.some((c) => c.name === 'audio')).toBe(false);
    expect(gridTemplate(withPlay).split(' ').slice(0, 3)).toEqual(['42px', 'minmax(260px,', '260fr)']);
  });

  it('the first columns up to Filename stay in place when the table scrolls sideways', () => {
    const withTrim = removalColumns(defaultColumnConfigs, { ...noExtra, hasTrim: true });
    expect([...stickyColumns(withTrim)]).toEqual([['checkbox', 0], ['trim', 42], ['filename', 126]]);
    expect([...stickyColumns(removalColumns(defaultColumnConfigs, noExtra))]).toEqual([['checkbox', 0], ['filename', 42]]);
    // Without a Filename column only the first column stays.
    expect([...stickyColumns(removalColumns(defaultColumnConfigs.filter((c) => c.name !== 'filename'), noExtra))]).toEqual([['checkbox', 0]]);
  });

  it('a path elides in the middle: its innermost folder stays whole', () => {
    expect(pathParts('/Volumes/SFX/Doors/Wood')).toEqual({ head: '/Volumes/SFX/Doors', tail: '/Wood' });
    expect(pathParts('/Volumes/SFX/Doors/Wood/')).toEqual({ head: '/Volumes/SFX/Doors', tail: '/Wood/' });
    expect(pathParts('C:\\SFX\\Metal')).toEqual({ head: 'C:\\SFX', tail: '\\Metal' });
    expect(pathParts('Loose')).toEqual({ head: '', tail: 'Loose' });
    expect(pathParts('/Top')).toEqual({ head: '', tail: '/Top' });
  });

  it('the column picker lists columns alphabetically whatever their letter case', () => {
    expect(columnChoices(['Pathname', 'BWDate', 'bext_Originator', 'Category', 'FXName', 'category', 'Track10', 'Track9'])).toEqual([
      'bext_Originator',
      'BWDate',
      'Category',
      'category',
      'FXName',
      'Pathname',
      'Track9',
      'Track10',
    ]);
  });

  it('Up and Down move the row cursor within the rows', () => {
    expect([nextCursorRow(5, -1, 1), nextCursorRow(5, -1, -1)]).toEqual([0, 4]);
    expect([nextCursorRow(5, 2, 1), nextCursorRow(5, 2, -1)]).toEqual([3, 1]);
    expect([nextCursorRow(5, 4, 1), nextCursorRow(5, 0, -1)]).toEqual([4, 0]);
    expect(nextCursorRow(0, -1, 1)).toBe(-1);
  });

  it('metadata widths: unreadable entries fall back, small ones are raised to the minimum', () => {
    expect(metadataWidthsFrom('{"before": 50, "filename": "wide", "algorithm": 500}')).toEqual({ before: 120, algorithm: 500 });
    expect(metadataWidthsFrom('not json')).toEqual({});
    const cols = metadataColumns({ before: 120 }, 'Description');
    expect(cols.map((c) => [c.header, c.width, c.resizable])).toEqual([
      ['✔', 42, true],
      ['Filename', 240, true],
      ['Before', 120, true],
      ['After', 360, false],
    ]);
    expect(cols[2].tooltip).toBe('Description');
  });
});

describe('cells', () => {
  it('trim and peak texts', () => {
    expect(trimCellText({ trim: [1.25, 0.5, 0] })).toBe('1.8 s');
    expect(trimCellText({ trim: [50, 15.256, 0] })).toBe('1:05.26');
    expect(trimCellText({})).toBe('');
    expect(peakCellText({ algorithm: ['Silent'], peak_db: null })).toBe('−∞');
    expect(peakCellText({ algorithm: ['Silent'], peak_db: -72.04 })).toBe('-72.0 dB');
    expect(peakCellText({ algorithm: ['Basic'], peak_db: -3 })).toBe('');
  });

  it('the Show menu: no spacer, no Keep and Remove for metadata, a divider before the reasons', () => {
    const filters = [
      { id: 'Relevant', name: 'Relevant', kind: 'view' as const },
      { id: 'All', name: 'All', kind: 'view' as const },
      { id: 'Keep', name: 'Keep', kind: 'view' as const },
      { id: 'Remove', name: 'Remove', kind: 'view' as const },
      { id: 'spacer', name: '────' },
      { id: 'Basic', name: 'Duplicates', kind: 'reason' as const },
      { id: 'Tags', name: 'AudioSuite Tags', kind: 'reason' as const },
    ];
    expect(filterMenuEntries(filters, true).map((f) => (f.divider ? `|${f.id}` : f.id))).toEqual(['Relevant', 'All', 'Keep', 'Remove', '|Basic', 'Tags']);
    expect(filterMenuEntries(filters, false).map((f) => f.id)).toEqual(['Relevant', 'All', 'Basic', 'Tags']);
  });
});

describe('mouse gestures', () => {
  const ids = Array.from({ length: 12 }, (_, i) => 100 + i);

  it('down five rows and back up two leaves the start row and the three after it, the others as before', () => {
    const before = new Set([106, 111]);
    const lasso = new Lasso(ids, 2, before, false);
    let sel = lasso.begin(before);
    for (const to of [3, 4, 5, 6, 7]) sel = lasso.moveTo(to, sel);
    expect([...sel].sort()).toEqual([102, 103, 104, 105, 106, 107, 111]);
    for (const to of [6, 5]) sel = lasso.moveTo(to, sel);
    expect([...sel].sort()).toEqual([102, 103, 104, 105, 106, 111]);
    // across the start row the other way
    sel = lasso.moveTo(0, sel);
    expect([...sel].sort()).toEqual([100, 101, 102, 106, 111]);
  });

  it('deselect mode removes the rows dragged over', () => {
    const before = new Set(ids);
    const lasso = new Lasso(ids, 4, before, true);
    let sel = lasso.begin(before);
    sel = lasso.moveTo(6, sel);
    expect(ids.filter((id) => !sel.has(id))).toEqual([104, 105, 106]);
  });

  it('matches modifiers exactly and "Drag" only while dragging; cursors follow the held keys', () => {
    expect(matchesMouseShortcut('CmdOrCtrl+Drag', { ctrlKey: true }, true)).toBe(true);
    expect(matchesMouseShortcut('CmdOrCtrl+Drag', { metaKey: true, shiftKey: true }, true)).toBe(false);
    expect(matchesMouseShortcut('Drag', {}, false)).toBe(false);
    expect(matchesMouseShortcut('Shift+Click', { shiftKey: true }, false)).toBe(true);
    const hk = (n: string) => ({ unselectRange: 'CmdOrCtrl+Shift+Click', toggleSelectAll: 'Alt+Click', selectRange: 'Shift+Click', lassoSelect: 'Drag', lassoUnselect: 'CmdOrCtrl+Drag' })[n] ?? '';
    expect(modifierCursor({}, hk)).toBeNull();
    expect(modifierCursor({ ctrlKey: true, shiftKey: true }, hk)).toBe('n-resize');
    expect(modifierCursor({ shiftKey: true }, hk)).toBe('s-resize');
    expect(modifierCursor({ altKey: true, shiftKey: true }, hk)).toBe('not-allowed');
  });
});
