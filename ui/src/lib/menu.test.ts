import { describe, it, expect, beforeEach } from 'vitest';
import { installFakeBridge } from './test-support/fakeBridge';
import { buildMenuBar, buildRowMenu, listenMenuClicks, registerActions, type MenuItem, type MenuState } from './menu';
import { defaultHotkeys, hotkeysStore } from './shortcuts';

let fake: ReturnType<typeof installFakeBridge>;
beforeEach(() => {
  fake = installFakeBridge();
  hotkeysStore.set(defaultHotkeys.map((e) => ({ ...e })));
});

const state = (s: Partial<MenuState> = {}): MenuState => ({
  searching: false, hasResults: false, sourceOpen: false, mac: true, isRemove: true, pref: {}, recent: [],
  filters: [], currentFilter: 'Relevant', showWaveform: true, showPlayColumn: false, clickSelectsOne: true, ...s,
});

function find(items: MenuItem[], id: string): MenuItem | undefined {
  for (const it of items) {
    if ('id' in it && it.id === id) return it;
    if (it.kind === 'submenu') {
      const f = find(it.items, id);
      if (f) return f;
    }
  }
  return undefined;
}
const sub = (items: MenuItem[], text: string): Extract<MenuItem, { kind: 'submenu' }> | undefined => {
  for (const it of items) {
    if (it.kind === 'submenu' && it.text === text) return it;
    if (it.kind === 'submenu') {
      const f: Extract<MenuItem, { kind: 'submenu' }> | undefined = sub(it.items, text);
      if (f) return f;
    }
  }
  return undefined;
};
const enabled = (it?: MenuItem) => !!it && (it as { enabled?: boolean }).enabled !== false;

describe('menu bar', () => {
  it('follows results and searching', () => {
    let m = buildMenuBar(state(), {});
    expect([enabled(find(m, 'removeRecords')), enabled(find(m, 'clearResults')), enabled(sub(m, 'Results Filter'))]).toEqual([false, false, false]);
    expect(find(m, 'saveResults')).toMatchObject({ accelerator: undefined });
    m = buildMenuBar(state({ searching: true, hasResults: true, isRemove: false }), {});
    expect([enabled(find(m, 'openSearch')), enabled(find(m, 'cancelSearch'))]).toEqual([false, true]);
    expect(find(m, 'removeRecords')).toMatchObject({ text: 'Replace Metadata…' });
  });

  it('lists recent databases without server addresses', () => {
    const m = buildMenuBar(state({ recent: [{ name: 'A', url: 'sqlite:///a' }, { name: 'S', url: 'mysql://x' }, { name: 'Select Database', url: 'x' }, { name: 'B', url: 'sqlite:///b' }] }), {});
    const items = sub(m, 'Open Recent')!.items as { id: string; accelerator?: string }[];
    expect(items.map((i) => i.id)).toEqual(['recent:sqlite:///a', 'recent:sqlite:///b']);
    expect(items.map((i) => i.accelerator)).toEqual(['CmdOrCtrl+Shift+O', undefined]);
  });

  it('checks the current search entry and modes', () => {
    const m = buildMenuBar(state({ pref: { search_type: 'cleanup', cleanup_mode: 'deep', deep_mode: 'trim', similarity_threshold: 90 } }), {});
    expect(find(m, 'search-type:deepclean')).toMatchObject({ checked: true, accelerator: 'CmdOrCtrl+4' });
    expect(find(m, 'deep-mode:trim')).toMatchObject({ checked: true });
    expect(find(m, 'audio-mode:similar')).toMatchObject({ text: 'Similar (at least 90%)' });
  });

  it('turns the filter spacer into a separator', () => {
    const m = buildMenuBar(state({ hasResults: true, filters: [{ id: 'Relevant', name: 'Relevant' }, { id: 'spacer', name: '─' }, { id: 'Basic', name: 'Duplicates' }] }), {});
    expect(sub(m, 'Results Filter')!.items.map((i) => i.kind)).toEqual(['check', 'separator', 'check']);
  });

  it('row menu off macOS has four items and one separator', () => {
    const items = buildRowMenu({ selected: false, safe: true, mac: false }, {});
    expect(items.map((i) => ('text' in i ? i.text : '—'))).toEqual(['Show in File Manager', 'Show Selected in File Manager', '—', 'Remove from Always Safe', 'Mark Selected as Always Safe']);
  });

  it('runs actions by the clicked id', async () => {
    let ran = 0;
    const m = registerActions(buildMenuBar(state(), { settings: () => ran++ }));
    expect(find(m, 'settings')).not.toHaveProperty('action');
    await listenMenuClicks();
    fake.fire('menu-click', 'settings');
    fake.fire('menu-click', 'unknown');
    await Promise.resolve();
    expect(ran).toBe(1);
  });
});

describe('the live menu bar', () => {
  it('rebuilds when the window state changes and runs clicked items', async () => {
    const { initMenu, installMenuRenderer, menuState } = await import('./menu');
    const { showStatus } = await import('./windowState');
    const { showWaveformStore } = await import('./metadata');
    const { get } = await import('svelte/store');
    const built: MenuItem[][] = [];
    installMenuRenderer(async (items) => {
      built.push(items);
    });
    expect(await initMenu()).toBe(true);
    expect(enabled(find(built.at(-1)!, 'cancelSearch'))).toBe(false);
    showStatus.set(true);
    await new Promise((r) => setTimeout(r, 0));
    await new Promise((r) => setTimeout(r, 0));
    expect(enabled(find(built.at(-1)!, 'cancelSearch'))).toBe(true);
    const before = get(showWaveformStore);
    fake.fire('menu-click', 'show-waveform');
    await new Promise((r) => setTimeout(r, 0));
    expect(get(showWaveformStore)).toBe(!before);
    get(menuState).unsubscribe?.();
    showStatus.set(false);
  }, 30_000);

  it('sends the bar again only when what it shows has changed', async () => {
    const { initMenu, installMenuRenderer, menuState } = await import('./menu');
    const { showStatus, searchWindowOpen } = await import('./windowState');
    const { get } = await import('svelte/store');
    const built: MenuItem[][] = [];
    installMenuRenderer(async (items) => {
      built.push(items);
    });
    const settle = async () => {
      await new Promise((r) => setTimeout(r, 0));
      await new Promise((r) => setTimeout(r, 0));
    };
    expect(await initMenu()).toBe(true);
    expect(built.length).toBe(1);
    // The search window's store is watched, but no item shows it.
    searchWindowOpen.set(!get(searchWindowOpen));
    await settle();
    expect(built.length).toBe(1);
    showStatus.set(true);
    await settle();
    expect(built.length).toBe(2);
    expect(enabled(find(built[1], 'cancelSearch'))).toBe(true);
    get(menuState).unsubscribe?.();
    showStatus.set(false);
    searchWindowOpen.set(false);
  }, 30_000);
});
