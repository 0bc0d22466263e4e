import { describe, it, expect, beforeEach, vi } from 'vitest';
import { installFakeBridge } from './test-support/fakeBridge';
import {
  compareVersions,
  checkForUpdates,
  isValidDatabaseUrl,
  compareSourceLabel,
  persistentStore,
  installConsoleForwarding,
} from './utils';
import { changesSince, offerUpdate } from './updateCheck';
import { warningDialogContent } from './dialogs';
import { exportLogsFileName } from './logActions';
import { describeArg } from './logText';
import { shortName } from './paths';
import { configureService, serviceUrl, DEFAULT_SERVICE_TOKEN, serviceSettings } from './urls';
import { get } from 'svelte/store';

describe('compareVersions', () => {
  it.each([
    ['2.1.0', '2.1', 0],
    ['2.0.10', '2.0.9', 1],
    ['2.10.0', '2.9.9', 1],
    ['1.0', '1b', 1],
    ['1b.2', '0.2', 0],
    ['2.0', '2.0.1', -1],
  ])('%s vs %s', (a, b, sign) => {
    expect(Math.sign(compareVersions(a, b))).toBe(sign);
  });
});

describe('changelog', () => {
  it('keeps only newer versions, in order, with bullets', () => {
    const log = JSON.stringify([
      { version: '2.1.0', changes: ['same'] },
      { version: '2.2.0', changes: ['one', 'two'] },
      { version: '2.3', changes: 'not a list' },
      { version: '3.0', changes: ['three'] },
    ]);
    expect(changesSince(log, '2.1.0')).toBe('• one\n• two\n• three');
  });
  it.each(['{"a":1}', 'nope'])('unparsable %s', (t) => {
    expect(changesSince(t, '2.1.0')).toBe('Unable to parse changelog');
  });
});

describe('update check', () => {
  let fake: ReturnType<typeof installFakeBridge>;
  beforeEach(() => {
    fake = installFakeBridge();
    configureService({ base: 'https://svc.example', token: DEFAULT_SERVICE_TOKEN });
  });

  it('uses the token only in the query of the three version pages', () => {
    expect(serviceSettings().token).toBe('blue-fox-runs');
    expect(serviceUrl('latest')).toBe('https://svc.example/orvan/latest.php?token=blue-fox-runs');
    expect(serviceUrl('download')).toBe('https://svc.example/orvan/download.php');
    expect(serviceUrl('documentation')).toBe('https://svc.example/orvan/documentation.php');
  });

  it('reports a beta build against the beta version', async () => {
    fake.on('get_current_version', () => '2.1.1');
    const pages: Record<string, string> = {
      latest: '2.1.0',
      latest_beta: '2.1.3\n',
      changelog: JSON.stringify([{ version: '2.1.3', changes: ['fix'] }]),
    };
    const fetched: string[] = [];
    const info = await checkForUpdates(async (url) => {
      fetched.push(url);
      const page = /orvan\/(\w+)\.php/.exec(url)![1];
      return { ok: true, status: 200, text: async () => pages[page] };
    });
    expect(fetched.map((u) => /orvan\/(\w+)/.exec(u)![1])).toEqual(['latest', 'latest_beta', 'changelog']);
    expect(info).toEqual({ latest: '2.1.3', needsUpdate: true, versionChanges: '• fix', isBeta: true });
  });

  it('never lets the token out in errors or logs', async () => {
    const logged: string[] = [];
    vi.spyOn(console, 'error').mockImplementation((...a) => logged.push(a.map(String).join(' ')));
    const err = await checkForUpdates(async (url) => {
      throw new TypeError(`NetworkError when attempting to fetch resource ${url}`);
    }).then(() => new Error("resolved"), (e) => e as Error);
    expect(err.message).toContain('svc.example');
    expect(err.message).not.toContain('blue-fox-runs');
    expect(logged.join('\n')).not.toContain('blue-fox-runs');

    const http = await checkForUpdates(async () => ({ ok: false, status: 503, text: async () => '' })).then(
      () => new Error('resolved'),
      (e) => e as Error,
    );
    expect(http.message).toBe('HTTP error: 503');
  });

  it('keeps the token out of what a page echoes and of the forwarded console', async () => {
    fake.on('get_current_version', () => '2.1.0');
    const echoed = await checkForUpdates(async (url) => ({ ok: true, status: 200, text: async () => `2.2.0 from ${url}` }));
    expect(echoed.latest).toBe('2.2.0 from https://svc.example/orvan/latest.php?token=[hidden]');
    installConsoleForwarding();
    console.log('Fetching', serviceUrl('changelog'), { token: 'blue-fox-runs' });
    const logged = fake.calls.filter((c) => c.cmd === 'plugin:log|log').map((c) => String(c.args?.message));
    expect(logged.some((m) => m.includes('Fetching'))).toBe(true);
    expect(logged.join('\n')).not.toContain('blue-fox-runs');
  });
});

describe('source helpers', () => {
  it.each([
    ['', false],
    ['sqlite://', false],
    ['sqlite://null', false],
    ['sqlite://undefined', false],
    ['sqlite:///Users/a/lib.sqlite', true],
  ])('isValidDatabaseUrl(%j)', (u, ok) => expect(isValidDatabaseUrl(u)).toBe(ok));

  it.each([
    [{ folders: ['/a/One/'] }, 'One'],
    [{ folders: ['/a/One/', 'C:\\x\\Two'] }, 'One and Two'],
    [{ folders: ['/a/One/', '/b/Two', '/c/Three'] }, 'One and 2 more folders'],
    [{ folders: [], db: 'sqlite:///x/Library.SQLITE' }, 'Library'],
    [{ db: 'sqlite://null' }, ''],
  ])('compareSourceLabel %j', (c, label) => {
    expect(compareSourceLabel([{ id: 'basic' }, { id: 'dbcompare', ...c }])).toBe(label);
  });

  // "/m/Caf\xe9 Sons/Verre bris\xe9.wav" in the byte-keeping form: the name shown is the readable one.
  const latin1 = '/m/Caf\uFFFD Sons/Verre bris\uFFFD.wav\u0000' + '2f6d2f436166e920536f6e732f56657272652062726973e92e776176';
  it.each([
    ['/m/Sons/Door.wav', 'Door.wav'],
    ['/m/Sons/', 'Sons'],
    [latin1, 'Verre bris\uFFFD.wav'],
    ['/m/Caf\uFFFD Sons\u0000' + '2f6d2f436166e920536f6e73', 'Caf\uFFFD Sons'],
  ])('shortName(%j) shows the last name', (p, name) => expect(shortName(p)).toBe(name));

  it('leads with the permanent warnings', () => {
    const c = warningDialogContent({
      permanent: [['Delete', 'Files go for good.']],
      details: ['3 records'],
      title: 'Process',
      permanentTitle: 'Really?',
      okLabel: 'Go',
    });
    expect(c).toEqual({ message: '⚠️ DELETE\nFiles go for good.\n\n3 records', kind: 'warning', title: 'Really?', okLabel: 'Go' });
    expect(warningDialogContent({ details: ['a', 'b'], title: 'T' }).kind).toBe('info');
  });

  it('names the log export after the UTC date', () => {
    expect(exportLogsFileName(new Date('2026-01-02T23:30:00-05:00'))).toBe('Orvane Logs 2026-01-03.zip');
  });

  it('describes errors and values for the log', () => {
    const e = new Error('boom');
    e.stack = undefined;
    expect(describeArg(e)).toBe('Error: boom');
    expect(describeArg({ a: 1 })).toBe('{"a":1}');
    const cyc: Record<string, unknown> = {};
    cyc.self = cyc;
    expect(describeArg(cyc)).toBe('[object Object]');
  });
});

describe('persistentStore', () => {
  it('falls back on bad JSON and writes the default back', () => {
    localStorage.setItem('k1', '{bad');
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const s = persistentStore('k1', { a: 1 });
    expect(get(s)).toEqual({ a: 1 });
    expect(localStorage.getItem('k1')).toBe('{"a":1}');
  });
  it('follows changes made in another window', () => {
    const s = persistentStore('k2', 0);
    window.dispatchEvent(new StorageEvent('storage', { key: 'k2', newValue: '5' }));
    expect(get(s)).toBe(5);
  });
});

describe('update offer', () => {
  it('opens the beta download page after OK', async () => {
    const fake = installFakeBridge();
    configureService({ base: 'https://svc.example' });
    fake.answerDialogs(() => 'OK');
    await offerUpdate(async () => ({ latest: '2.2.0', needsUpdate: true, versionChanges: '• a', isBeta: true }));
    expect(fake.dialogs[0]).toMatchObject({ title: 'Version 2.2.0 is available', message: '• a\n\nDownload now?' });
    expect(fake.calls.at(-1)).toEqual({ cmd: 'plugin:opener|open_url', args: { url: 'https://svc.example/orvan/beta.php' } });
  });
  it('stays silent when the check fails', async () => {
    const fake = installFakeBridge();
    await offerUpdate(async () => {
      throw new Error('HTTP error: 500');
    });
    expect(fake.dialogs).toHaveLength(0);
  });
});
