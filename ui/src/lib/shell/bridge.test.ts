import { afterEach, describe, expect, it } from 'vitest';
import { installDevBridge, type DevBridge } from './devBridge';
import * as bridge from './bridge';

// The page's window can hold one channel for its whole life, so every test
// shares one substitute and resets its records.
let dev: DevBridge;
function devBridge(): DevBridge {
  dev ??= installDevBridge(window);
  return dev;
}

afterEach(() => {
  if (dev) dev.calls.length = 0;
});

describe('bridge over the development substitute', () => {
  it('answers commands from the scenario table and records the calls', async () => {
    const d = devBridge();
    expect(await bridge.invoke('get_current_version')).toBe('2.1.0');
    d.scenarios.set('open_db', (a) => `opened ${String(a.url)}`);
    expect(await bridge.invoke('open_db', { url: 'sqlite:///x.sqlite', isCompare: false })).toBe('opened sqlite:///x.sqlite');
    expect(d.calls.map((c) => c.cmd)).toEqual(['get_current_version', 'open_db']);
    expect(d.calls[1].args).toEqual({ url: 'sqlite:///x.sqlite', isCompare: false });
  });

  it('rejects with the error text for failures and unknown commands', async () => {
    const d = devBridge();
    d.scenarios.set('close_db', () => {
      throw 'No database is open';
    });
    await expect(bridge.invoke('close_db')).rejects.toBe('No database is open');
    await expect(bridge.invoke('Search')).rejects.toBe('Command Search not found');
  });

  it('delivers emitted events to listeners until they unlisten', async () => {
    devBridge();
    const seen: unknown[] = [];
    const un = await bridge.listen<{ timestamp: number }>('preference-change', (e) => seen.push(e.payload.timestamp));
    await bridge.emit('preference-change', { timestamp: 1 });
    un();
    await bridge.emit('preference-change', { timestamp: 2 });
    expect(seen).toEqual([1]);
  });

  it('refuses page emits of back-end event names', async () => {
    devBridge();
    const seen: unknown[] = [];
    const un = await bridge.listen('menu-click', (e) => seen.push(e.payload));
    await expect(bridge.emit('menu-click', 'open')).rejects.toContain('reserved');
    un();
    expect(seen).toEqual([]);
  });

  it('settles a once listener after the first event only', async () => {
    const d = devBridge();
    const seen: unknown[] = [];
    await bridge.once('search-status', (e) => seen.push(e.payload));
    d.deliver('search-status', { stage: 'a' });
    d.deliver('search-status', { stage: 'b' });
    expect(seen).toEqual([{ stage: 'a' }]);
  });

  it('wraps the settings store and the confirmation dialog', async () => {
    const d = devBridge();
    const store = await bridge.loadStore('/dev/orvane/orvn-save-store');
    expect(await store.get('results')).toBeUndefined();
    await store.set('results', [[{ id: 1 }]]);
    expect(await store.get('results')).toEqual([[{ id: 1 }]]);
    d.scenarios.set('plugin:dialog|message', () => null);
    expect(await bridge.confirm('Sure?', { okLabel: 'Remove' })).toBe(false);
    d.scenarios.set('plugin:dialog|message', (a) => (a.buttons as string[])[0]);
    expect(await bridge.confirm('Sure?', { okLabel: 'Remove' })).toBe(true);
    const msg = d.calls.filter((c) => c.cmd === 'plugin:dialog|message').at(-1)!;
    expect(msg.args).toMatchObject({ message: 'Sure?', buttons: ['Remove'], cancelLabel: 'Cancel', kind: 'info' });
  });

  it('sends menu descriptions without the page-side actions', async () => {
    const d = devBridge();
    const menu = { items: [{ kind: 'submenu', text: 'File', items: [{ kind: 'item', id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O', action: () => 1 }] }] };
    await bridge.setAppMenu(menu as unknown as bridge.MenuDescription);
    const sent = d.calls.at(-1)!.args.menu as { items: { items: Record<string, unknown>[] }[] };
    expect(sent.items[0].items[0]).toEqual({ kind: 'item', id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O' });
  });
});

describe('channel', () => {
  it('rejects a call whose arguments cannot be sent and ignores unknown replies', async () => {
    const target: Record<string, unknown> = {};
    const posted: string[] = [];
    const installer = new Function(`${(await import('./channel.js?raw')).default}\nreturn installOrvaneChannel;`)();
    const ch = installer(target, { native: true, label: 'preferences', post: (t: string) => posted.push(t) });
    expect(ch.label).toBe('preferences');
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    await expect(ch.invoke('x', cyclic)).rejects.toBeTypeOf('string');
    const p = ch.invoke('get_current_version', {});
    expect(JSON.parse(posted.at(-1)!)).toEqual({ id: 2, cmd: 'get_current_version', args: {} });
    ch.__reply(99, true, 'stray');
    ch.__reply(2, true, '2.1.0');
    await expect(p).resolves.toBe('2.1.0');
    // installing twice keeps the first channel
    expect(installer(target, { native: false, label: 'x', post: () => {} })).toBe(ch);
  });
});
