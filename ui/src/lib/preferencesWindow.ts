// The Preferences window: opened, shown, focused or hidden from the main
// window, at a given page. The window calls go through replaceable
// operations, so tests can install their own.
import { emit, listen, windows as shellWindows } from './bridge';
import { menuState } from './menuState';
console.log('Loading module: preferencesWindow.ts');

export interface WindowOps {
  exists(label: string): Promise<boolean>;
  isVisible(label: string): Promise<boolean>;
  isFocused(label: string): Promise<boolean>;
  show(label: string): Promise<void>;
  hide(label: string): Promise<void>;
  focus(label: string): Promise<void>;
  create(label: string, url: string, options: Record<string, unknown>): Promise<void>;
}

export const preferencesWindowOptions = {
  title: 'Preferences',
  width: 1050,
  height: 800,
  visible: true,
  focus: true,
  decorations: true,
  transparent: false,
  dragDropEnabled: false,
  devtools: true,
};

let windows: WindowOps = {
  exists: async (label) => (await shellWindows.all()).includes(label),
  isVisible: (label) => shellWindows.isVisible(label),
  isFocused: (label) => shellWindows.isFocused(label),
  show: (label) => shellWindows.show(label),
  hide: (label) => shellWindows.hide(label),
  focus: (label) => shellWindows.setFocus(label),
  create: (label, url, options) => shellWindows.create({ label, url, ...options }),
};

export function installWindowOps(ops: Partial<WindowOps>): void {
  windows = { ...windows, ...ops };
}

function origin(): string {
  return typeof location !== 'undefined' ? location.origin : '';
}

export async function togglePreferencesWindow(): Promise<void> {
  try {
    if (await windows.exists('preferences')) {
      const visible = await windows.isVisible('preferences');
      if (visible && (await windows.isFocused('preferences'))) await windows.hide('preferences');
      else if (visible) await windows.focus('preferences');
      else {
        await windows.show('preferences');
        await windows.focus('preferences');
      }
      return;
    }
    await windows.create('preferences', `${origin()}/preferences`, preferencesWindowOptions);
    await listen<unknown>('preferences-log', (p) => console.log('Preferences Window:', p));
  } catch (e) {
    console.error('Error toggling preferences window:', e);
    menuState.update((m) => ({ ...m, error: String(e) }));
  }
}

export async function openPreferencesAt(page: string): Promise<void> {
  try {
    if (await windows.exists('preferences')) {
      await windows.show('preferences');
      await windows.focus('preferences');
      await emit('preferences-page', { page });
      return;
    }
    await windows.create('preferences', `${origin()}/preferences?page=${encodeURIComponent(page)}`, preferencesWindowOptions);
  } catch (e) {
    console.error('Error toggling preferences window:', e);
    menuState.update((m) => ({ ...m, error: String(e) }));
  }
}
