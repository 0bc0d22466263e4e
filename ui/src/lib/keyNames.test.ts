import { describe, expect, it } from 'vitest';
import { altKeyName, shortcutLabel } from './keyNames';

describe('key names', () => {
  it.each([
    ['CmdOrCtrl+S', '⌘S', 'Ctrl+S'],
    ['CmdOrCtrl+Shift+O', '⇧⌘O', 'Ctrl+Shift+O'],
    ['Shift+CmdOrCtrl+R', '⇧⌘R', 'Ctrl+Shift+R'],
    ['CmdOrCtrl+,', '⌘,', 'Ctrl+,'],
    ['CmdOrCtrl+Backspace', '⌘Backspace', 'Ctrl+Backspace'],
    ['Alt+Shift+Click', '⌥⇧Click', 'Alt+Shift+Click'],
    ['CmdOrCtrl++', '⌘+', 'Ctrl++'],
    ['F5', 'F5', 'F5'],
  ])('%s reads %s on macOS and %s elsewhere', (shortcut, mac, other) => {
    expect(shortcutLabel(shortcut, true)).toBe(mac);
    expect(shortcutLabel(shortcut, false)).toBe(other);
  });

  it('calls the Alt key Option only on macOS', () => {
    expect([altKeyName(true), altKeyName(false)]).toEqual(['Option', 'Alt']);
  });
});
