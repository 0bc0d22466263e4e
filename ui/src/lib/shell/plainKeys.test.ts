import { describe, expect, it } from 'vitest';
import type { MenuDescription } from '../bridge';
import { isTextEntry, matchPlainKey, plainKeyOf, plainKeyTable } from './plainKeys';

const menu: MenuDescription = {
  items: [
    {
      kind: 'submenu',
      text: 'Edit',
      items: [
        { kind: 'item', id: 'checkSelected', text: 'Check Selected', accelerator: 'C' },
        { kind: 'item', id: 'toggleSelected', text: 'Toggle Selected', accelerator: 'Shift+T' },
        { kind: 'item', id: 'clearSelected', text: 'Clear Selection', accelerator: 'Backspace' },
        { kind: 'item', id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O' },
        { kind: 'item', id: 'manual', text: 'User Manual', accelerator: 'F1' },
        { kind: 'item', id: 'off', text: 'Disabled', accelerator: 'U', enabled: false },
        { kind: 'standard', item: 'Copy' },
      ],
    },
    { kind: 'submenu', text: 'Search', items: [{ kind: 'item', id: 'cancelSearch', text: 'Cancel', accelerator: 'Esc' }] },
    { kind: 'submenu', text: 'Off', enabled: false, items: [{ kind: 'item', id: 'hidden', text: 'X', accelerator: 'X' }] },
  ],
};

function key(k: string, target: EventTarget | null, mods: Partial<KeyboardEvent> = {}): KeyboardEvent {
  const e = new KeyboardEvent('keydown', { key: k, ...mods });
  Object.defineProperty(e, 'target', { value: target });
  return e;
}

describe('plain-key shortcuts', () => {
  it('reads which accelerators the page handles', () => {
    expect(plainKeyOf('C')).toEqual({ key: 'c', shift: false });
    expect(plainKeyOf('Shift+T')).toEqual({ key: 't', shift: true });
    expect(plainKeyOf('Esc')).toEqual({ key: 'escape', shift: false });
    for (const bound of ['CmdOrCtrl+O', 'Alt+Click', 'F1', 'Click', 'Drag', '', undefined]) expect(plainKeyOf(bound)).toBeNull();
  });

  it('acts outside text fields only', () => {
    const table = plainKeyTable(menu);
    expect([...table.values()].sort()).toEqual(['cancelSearch', 'checkSelected', 'clearSelected', 'toggleSelected']);
    const body = document.body;
    const input = document.createElement('input');
    const checkbox = Object.assign(document.createElement('input'), { type: 'checkbox' });
    const area = document.createElement('textarea');
    expect(matchPlainKey(table, key('c', body))).toBe('checkSelected');
    expect(matchPlainKey(table, key('C', checkbox, { shiftKey: false }))).toBe('checkSelected');
    expect(matchPlainKey(table, key('T', body, { shiftKey: true }))).toBe('toggleSelected');
    expect(matchPlainKey(table, key('t', body))).toBeNull();
    expect(matchPlainKey(table, key('Escape', body))).toBe('cancelSearch');
    expect(matchPlainKey(table, key('Backspace', body))).toBe('clearSelected');
    expect(matchPlainKey(table, key('c', input))).toBeNull();
    expect(matchPlainKey(table, key('Backspace', area))).toBeNull();
    expect(matchPlainKey(table, key('c', body, { ctrlKey: true }))).toBeNull();
    expect(matchPlainKey(table, key('u', body))).toBeNull();
    const editable = document.createElement('div');
    editable.setAttribute('contenteditable', 'true');
    expect(isTextEntry(editable)).toBe(true);
  });
});
