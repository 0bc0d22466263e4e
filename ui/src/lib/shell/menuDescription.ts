// The menus the page hands to the shell: the menu bar and pop-up menus as
// plain descriptions.
/** A menu as the page describes it. Actions stay in the page: clicks come
 *  back as the event "menu-click" with the item's id. */
console.log('Loading module: menuDescription.ts');
export type StandardItem =
  | 'About' | 'Services' | 'Hide' | 'HideOthers' | 'ShowAll' | 'CloseWindow' | 'Quit'
  | 'Undo' | 'Redo' | 'Cut' | 'Copy' | 'Paste' | 'SelectAll'
  | 'Minimize' | 'Maximize' | 'Fullscreen' | 'Separator';

export type MenuItemDescription =
  | { kind: 'item'; id?: string; text: string; accelerator?: string; enabled?: boolean }
  | { kind: 'check'; id?: string; text: string; checked: boolean; accelerator?: string; enabled?: boolean }
  | { kind: 'separator' }
  | { kind: 'submenu'; id?: string; text: string; enabled?: boolean; items: MenuItemDescription[] }
  | { kind: 'standard'; item: StandardItem | string; text?: string };

export interface MenuDescription {
  items: MenuItemDescription[];
}
