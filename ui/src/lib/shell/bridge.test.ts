import { afterEach, describe, expect, it } from 'vitest';
import { installDevBridge, type DevBridge } from './devBridge';
import * as bridge from '../bridge';
import channelSource from './channel.js?raw';

// A page's window holds one channel for its whole life, so the tests share
// one substitute and reset its records.
let dev: DevBridge;
function devBridge(): DevBridge {
  bridge.setBridge(bridge.channelTransport);
  dev ??= installDevBridge(window);
  return dev;
}

afterEach(() => {
  if (dev) dev.calls.length = 0;
});

describe('bridge over the page channel (development substitute)', () => {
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

  it('delivers emitted events to every listener until it unlistens', async () => {
    devBridge();
    const seen: unknown[] = [];
    const un = await bridge.listen<{ timestamp: number }>('preference-change', (p) => seen.push(p.timestamp));
    await bridge.emit('preference-change', { timestamp: 1 });
    un();
    un();
    await bridge.emit('preference-change', { timestamp: 2 });
    expect(seen).toEqual([1]);
  });

  it('refuses page emits of back-end event names', async () => {
    devBridge();
    const seen: unknown[] = [];
    const un = await bridge.listen('menu-click', (p) => seen.push(p));
    await expect(bridge.emit('menu-click', 'open')).rejects.toContain('back end');
    un();
    expect(seen).toEqual([]);
  });

  it('keeps settings in the store and has nothing left to save', async () => {
    const d = devBridge();
    expect(await bridge.settings.get('results')).toBeNull();
    await bridge.settings.set('results', [[{ id: 1 }]]);
    expect(await bridge.settings.get('results')).toEqual([[{ id: 1 }]]);
    await bridge.settings.save();
    expect(d.calls.map((c) => c.cmd)).toEqual(['plugin:store|get', 'plugin:store|set', 'plugin:store|get']);
  });

  it('sends menu descriptions without the page-side actions', async () => {
    const d = devBridge();
    const menu = { items: [{ kind: 'submenu', text: 'File', items: [{ kind: 'item', id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O', action: () => 1 }] }] };
    await bridge.setAppMenu(menu as unknown as bridge.MenuDescription);
    const sent = d.calls.at(-1)!.args.menu as { items: { items: Record<string, unknown>[] }[] };
    expect(sent.items[0].items[0]).toEqual({ kind: 'item', id: 'open', text: 'Open', accelerator: 'CmdOrCtrl+O' });
  });

  it('names the window and the calls of the typed helpers', async () => {
    const d = devBridge();
    expect(bridge.currentWindowLabel()).toBe('main');
    await bridge.windows.create({ label: 'preferences', url: '/preferences?page=colors', title: 'Preferences' });
    await bridge.open({ directory: true, multiple: true });
    expect(await bridge.platform()).toBe('linux');
    expect(d.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:webview|create_webview_window', { options: { label: 'preferences', url: '/preferences?page=colors', title: 'Preferences' } }],
      ['plugin:dialog|open', { options: { directory: true, multiple: true } }],
      ['plugin:os|platform', {}],
    ]);
  });
});

describe('channel', () => {
  it('rejects a call whose arguments cannot be sent and ignores unknown replies', async () => {
    const target: Record<string, unknown> = {};
    const posted: string[] = [];
    const installer = new Function(`${channelSource}\nreturn installOrvaneChannel;`)();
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
    const failed = ch.invoke('y', {});
    ch.__reply(3, false, 'no');
    await expect(failed).rejects.toBe('no');
    // a throwing listener does not keep the event from the others
    const seen: unknown[] = [];
    ch.listen('e', () => {
      throw new Error('listener failed');
    });
    ch.listen('e', (e: { payload: unknown }) => seen.push(e.payload));
    ch.__event('e', 5);
    expect(seen).toEqual([5]);
    // installing twice keeps the first channel
    expect(installer(target, { native: false, label: 'x', post: () => {} })).toBe(ch);
  });
});
