// Keys as the page names them to the user: macOS writes shortcuts with its
// symbols (⌘S, ⇧⌘O) and calls the Alt key Option; Linux and Windows write
// Ctrl+S, Ctrl+Shift+O and Alt. The menus themselves are labelled by the shell.
import { readable } from 'svelte/store';
import { isMac, isMacNow } from './platform';
console.log('Loading module: keyNames.ts');

const MAC_SYMBOLS: Record<string, string> = { CmdOrCtrl: '⌘', Cmd: '⌘', Ctrl: '⌃', Alt: '⌥', Option: '⌥', Shift: '⇧' };
// macOS writes the modifiers in this order whatever order they are given in.
const MAC_ORDER = ['Ctrl', 'Alt', 'Option', 'Shift', 'Cmd', 'CmdOrCtrl'];
const OTHER_NAMES: Record<string, string> = { CmdOrCtrl: 'Ctrl', Cmd: 'Ctrl', Option: 'Alt' };
const OTHER_ORDER = ['Ctrl', 'CmdOrCtrl', 'Cmd', 'Alt', 'Option', 'Shift'];

/** A shortcut such as "CmdOrCtrl+Shift+O" as the platform writes it: "⇧⌘O" or "Ctrl+Shift+O". */
export function shortcutLabel(shortcut: string, mac: boolean): string {
  const parts = shortcut.split('+');
  // "CmdOrCtrl++" names the plus key itself.
  const key = shortcut.endsWith('++') ? '+' : parts[parts.length - 1];
  const mods = (shortcut.endsWith('++') ? parts.slice(0, -2) : parts.slice(0, -1)).filter((m) => m);
  const order = mac ? MAC_ORDER : OTHER_ORDER;
  mods.sort((a, b) => order.indexOf(a) - order.indexOf(b));
  if (mac) return mods.map((m) => MAC_SYMBOLS[m] ?? m).join('') + key;
  return [...mods.map((m) => OTHER_NAMES[m] ?? m), key].join('+');
}

/** The name of the Alt key in hints such as "Option-click": "Option" on macOS, "Alt" elsewhere. */
export function altKeyName(mac: boolean): string {
  return mac ? 'Option' : 'Alt';
}

/** The Command-or-Control key in hints such as "⌘-click": "⌘" on macOS, "Ctrl" elsewhere. */
export function commandKeyName(mac: boolean): string {
  return mac ? '⌘' : 'Ctrl';
}

/** Whether this is macOS, for the page's key names; true until the shell has answered, then its answer. */
export const macKeys = readable<boolean>(isMacNow(), (set) => {
  void isMac().then(set);
});
