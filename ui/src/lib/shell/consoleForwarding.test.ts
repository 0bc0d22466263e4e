import { describe, expect, it } from 'vitest';
import { callerLocation, formatArg, installConsoleForwarding, resetConsoleForwardingForTests } from './consoleForwarding';

function fakeConsole() {
  const own: [string, unknown[]][] = [];
  const c = {} as Record<string, (...a: unknown[]) => void>;
  for (const m of ['log', 'debug', 'info', 'warn', 'error']) c[m] = (...a: unknown[]) => own.push([m, a]);
  return { console: c as unknown as Console, own };
}

describe('console forwarding', () => {
  it('forwards each method at its level with the page path, after the console itself', () => {
    resetConsoleForwardingForTests();
    const { console: c, own } = fakeConsole();
    const sent: [number, string][] = [];
    installConsoleForwarding((level, message) => sent.push([level, message]), c, undefined);
    c.log('a', 1);
    c.debug('b');
    c.info({ x: 1 });
    c.warn('w');
    c.error(new TypeError('bad'));
    expect(own.map(([m]) => m)).toEqual(['log', 'debug', 'info', 'warn', 'error']);
    expect(sent.map(([l]) => l)).toEqual([2, 2, 3, 4, 5]);
    expect(sent[0][1]).toBe('[/] a 1');
    expect(sent[2][1]).toBe('[/] {"x":1}');
    expect(sent[4][1]).toContain('TypeError: bad');
  });

  it('never recurses when the send itself logs, and survives a failing send', () => {
    resetConsoleForwardingForTests();
    const { console: c, own } = fakeConsole();
    let sends = 0;
    installConsoleForwarding(() => {
      sends += 1;
      c.error('inside send');
      throw new Error('send failed');
    }, c, undefined);
    c.warn('outer');
    expect(sends).toBe(1);
    expect(own.map(([m, a]) => `${m}:${String(a[0])}`)).toEqual(['warn:outer', 'error:inside send']);
  });

  it('installs only once per page', () => {
    resetConsoleForwardingForTests();
    const { console: c } = fakeConsole();
    const sent: string[] = [];
    installConsoleForwarding((_, m) => sent.push(m), c, undefined);
    installConsoleForwarding((_, m) => sent.push(`again ${m}`), c, undefined);
    c.info('x');
    expect(sent).toEqual(['[/] x']);
  });

  it('forwards uncaught errors and unhandled rejections', () => {
    resetConsoleForwardingForTests();
    const { console: c } = fakeConsole();
    const sent: [number, string][] = [];
    const target = new EventTarget() as unknown as Window;
    installConsoleForwarding((l, m) => sent.push([l, m]), c, target);
    target.dispatchEvent(Object.assign(new Event('error'), { message: 'boom', filename: 'app.js', lineno: 7 }));
    target.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: { code: 1 } }));
    expect(sent).toEqual([
      [5, '[/] Uncaught: boom at app.js:7'],
      [5, '[/] Unhandled rejection: {"code":1}'],
    ]);
  });

  it('formats values it cannot write as JSON with String()', () => {
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(formatArg(cyclic)).toBe('[object Object]');
    expect(formatArg(undefined)).toBe('undefined');
    const e = new Error('m');
    e.stack = '';
    expect(formatArg(e)).toBe('Error: m');
  });

  it('reads the caller location from both stack forms', () => {
    const v8 = ['Error', '    at wrapper (a.js:1:1)', '    at console.x (a.js:2:2)', '    at loadThing (http://x/src/app.ts:10:5)'].join('\n');
    expect(callerLocation(v8)).toBe('loadThing@http://x/src/app.ts:10:5');
    const v8anon = ['Error', 'at a (a:1:1)', 'at b (b:1:1)', '    at http://x/m.js:3:4'].join('\n');
    expect(callerLocation(v8anon)).toBe('<anonymous>@http://x/m.js:3:4');
    const webkit = ['wrapper@orvane://app/a.js:1:1', 'forEach@[native code]', 'log@orvane://app/a.js:2:2', 'start@orvane://app/main.js:9:3'].join('\n');
    expect(callerLocation(webkit)).toBe('start@orvane://app/main.js:9:3');
  });
});
