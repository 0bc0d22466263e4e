// Menu shortcuts without Ctrl, Alt or Super ("C", "Backspace", "Esc") are not
// bound by the native menu, so that typing never fires a menu action. The page
// handles them here instead: outside text fields, such a key acts as a click
// on its menu item.
import type { MenuDescription, MenuItemDescription } from './menuDescription';
console.log('Loading module: plainKeys.ts');

export interface PlainKey {
  key: string; // KeyboardEvent.key, lower-cased for letters
  shift: boolean;
}

const named: Record<string, string> = {
  esc: 'escape',
  escape: 'escape',
  backspace: 'backspace',
  delete: 'delete',
  del: 'delete',
  enter: 'enter',
  return: 'enter',
  tab: 'tab',
  space: ' ',
  up: 'arrowup',
  down: 'arrowdown',
  left: 'arrowleft',
  right: 'arrowright',
  home: 'home',
  end: 'end',
  pageup: 'pageup',
  pagedown: 'pagedown',
};

/** The plain key of an accelerator text, or null when it has Ctrl, Alt or
 *  Super, is a function key, or is no key at all. */
export function plainKeyOf(accelerator: string | undefined): PlainKey | null {
  if (!accelerator) return null;
  const parts = accelerator.split('+');
  const last = parts.pop() ?? '';
  let shift = false;
  for (const m of parts.map((p) => p.toLowerCase())) {
    if (m === 'shift') shift = true;
    else return null; // CmdOrCtrl, Ctrl, Alt, Super...: bound by the native menu
  }
  const l = last.toLowerCase();
  if (/^f\d{1,2}$/.test(l)) return null;
  if (named[l]) return { key: named[l], shift };
  if (last.length === 1 && last > ' ') return { key: l, shift };
  return null;
}

/** Whether key presses in this element belong to the user's typing. */
export function isTextEntry(target: EventTarget | null): boolean {
  if (!target || typeof (target as HTMLElement).tagName !== 'string') return false;
  const el = target as HTMLElement;
  const editable = el.getAttribute?.('contenteditable');
  if (el.isContentEditable || editable === '' || editable === 'true' || editable === 'plaintext-only') return true;
  const tag = el.tagName.toLowerCase();
  if (tag === 'textarea' || tag === 'select') return true;
  if (tag !== 'input') return false;
  const type = ((el as HTMLInputElement).type || 'text').toLowerCase();
  return !['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image'].includes(type);
}

/** The enabled items with a plain-key accelerator, by key. */
export function plainKeyTable(menu: MenuDescription): Map<string, string> {
  const table = new Map<string, string>();
  const walk = (items: MenuItemDescription[]) => {
    for (const it of items) {
      if (it.kind === 'submenu') {
        if (it.enabled !== false) walk(it.items);
      } else if ((it.kind === 'item' || it.kind === 'check') && it.id && it.enabled !== false) {
        const k = plainKeyOf(it.accelerator);
        if (k) table.set(`${k.shift ? 'shift+' : ''}${k.key}`, it.id);
      }
    }
  };
  walk(menu.items);
  return table;
}

/** The item id a key press runs, or null. */
export function matchPlainKey(table: Map<string, string>, e: KeyboardEvent): string | null {
  if (e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented || e.isComposing) return null;
  if (isTextEntry(e.target)) return null;
  const key = e.key.length === 1 ? e.key.toLowerCase() : e.key.toLowerCase();
  return table.get(`${e.shiftKey ? 'shift+' : ''}${key}`) ?? null;
}

let current = new Map<string, string>();
let installed = false;

/** Follows the menu bar the page set; key presses then act as clicks through `click`. */
export function usePlainKeys(menu: MenuDescription, click: (id: string) => void, target: Window = window): void {
  current = plainKeyTable(menu);
  if (installed) return;
  installed = true;
  target.addEventListener('keydown', (e) => {
    const id = matchPlainKey(current, e);
    if (!id) return;
    e.preventDefault();
    click(id);
  });
}
