// Browser tests of the built pages: one headless Chromium per test file, the
// pages served over plain HTTP from the build made with `--mode devbridge`,
// which installs the development substitute of the bridge. A page's answers
// come from `setup(dev, arg)`, run in the page as soon as the substitute
// exists and before the page starts.
import { createServer } from 'node:http';
import { readFile, mkdir } from 'node:fs/promises';
import { extname, join, normalize } from 'node:path';
import { chromium } from 'playwright-core';

const dist = process.env.ORV_E2E_DIST;
const artefacts = process.env.ORV_E2E_ARTEFACTS ?? join(process.cwd(), 'test-results');
const browserPath = process.env.ORV_CHROMIUM ?? '/usr/bin/chromium';

const TYPES = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.png': 'image/png', '.svg': 'image/svg+xml', '.json': 'application/json' };

function serve(root) {
  const server = createServer(async (req, res) => {
    const url = new URL(req.url, 'http://x');
    let path = decodeURIComponent(url.pathname);
    if (path === '/') path = '/index.html';
    if (path === '/preferences') path = '/preferences.html';
    const file = normalize(join(root, path));
    if (!file.startsWith(normalize(root))) {
      res.writeHead(403).end();
      return;
    }
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'content-type': TYPES[extname(file)] ?? 'application/octet-stream' });
      res.end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

/** Answers every page of a test file shares: an opened database and the start-up's checks. */
export function baseSetup(dev, arg) {
  const s = dev.scenarios;
  const db = arg.db ?? {};
  s.set('open_db', (a) => {
    if (String(a.url).startsWith('Folder Search')) return 'File System Search';
    const name = String(a.url).split('/').pop().replace(/\.sqlite$/i, '');
    return name;
  });
  s.set('get_db_size', () => db.size ?? 125000);
  s.set('get_columns', () => db.columns ?? ['Filename', 'Pathname', 'Description', 'Category', 'Duration']);
  s.set('check_legacy_data', () => db.legacy ?? []);
  s.set('find_legacy_databases', () => db.legacyDatabases ?? []);
  s.set('close_db', () => 'Select Database');
  s.set('cancel_search', () => null);
  s.set('validate_recent_db_paths', (a) => (a.paths ?? []).filter((p) => !(db.goneRecent ?? []).includes(p)));
  // A search answer: `records` records in groups of two or three with a keeper
  // each, or single records found by a cleanup check.
  window.__makeAnswer = (records, opts = {}) => {
    const words = ['Door', 'Wind', 'Impact', 'Whoosh', 'Rain', 'Crowd', 'Engine', 'Glass', 'Metal', 'Footstep'];
    const groups = [];
    let id = 1;
    let g = 0;
    while (id <= records) {
      const size = opts.singles ? 1 : g % 7 === 0 ? 3 : 2;
      const w = words[g % words.length];
      const group = [];
      for (let i = 0; i < size && id <= records; i++) {
        group.push({
          id: id++,
          path: `/Volumes/Library ${g % 9}/${w}/Take ${i}`,
          filename: `${w} ${String(g).padStart(6, '0')}.wav`,
          algorithm: opts.singles ? [opts.tag ?? 'InvalidPath'] : i === 0 ? ['Keep'] : [g % 5 === 0 ? 'SimilarFilename' : 'Basic'],
          channels: 2,
          bitdepth: 24,
          samplerate: 48000,
          duration: `0:${String(g % 60).padStart(2, '0')}.500`,
          description: `${w} recorded at dusk, take ${i}`,
        });
      }
      groups.push(group);
      g++;
    }
    return groups;
  };
  // A search that waits for the test: `window.__search.resolve(answer)` or `.reject(text)`.
  s.set('search', (a) => new Promise((resolve, reject) => (window.__search = { args: a, resolve, reject })));
  s.set('get_database_folder', () => '/Users/sam/Library/Application Support/SoundminerV6/Databases');
  // Message boxes: recorded, answered by `arg.answers` (text start → button), else the first button.
  const answers = arg.answers ?? {};
  window.__messages = [];
  s.set('plugin:dialog|message', (a) => {
    window.__messages.push({ message: a.message, title: a.title ?? null, kind: a.kind, buttons: a.buttons ?? null });
    for (const [start, button] of Object.entries(answers)) if (String(a.message).startsWith(start)) return button;
    return a.buttons?.[0] ?? 'OK';
  });
}

export async function startSuite(name) {
  if (!dist) throw new Error('ORV_E2E_DIST is not set');
  const server = await serve(dist);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const shots = join(artefacts, name);
  await mkdir(shots, { recursive: true });

  return {
    origin,
    browser,
    /**
     * A fresh page (own storage) with the base answers, then `setup` with
     * `arg`. `storage` seeds local storage before the page's scripts run.
     */
    async open({ setup = null, arg = {}, storage = {}, path = '/', viewport = { width: 1440, height: 900 }, update = null } = {}) {
      const context = await browser.newContext({ viewport, deviceScaleFactor: 1 });
      const page = await context.newPage();
      page.on('pageerror', (e) => console.error(`[page error] ${e.message}`));
      if (process.env.ORV_E2E_CONSOLE) page.on('console', (m) => console.log(`[page] ${m.text()}`));
      // No request leaves the machine; the update service answers from `update`.
      await context.route(/^https?:\/\/(?!127\.0\.0\.1)/, (route) => {
        const url = route.request().url();
        if (update && url.includes('/orvan/')) {
          const body = url.includes('latest_beta') ? update.beta ?? update.latest : url.includes('latest') ? update.latest : url.includes('changelog') ? JSON.stringify(update.changelog ?? []) : null;
          if (body !== null) return route.fulfill({ status: 200, body });
        }
        return route.fulfill({ status: 404, body: '' });
      });
      const script = `
        if (!sessionStorage.getItem('__seeded')) {
          sessionStorage.setItem('__seeded', '1');
          const seed = ${JSON.stringify(storage)};
          for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
        }
        window.__ORVANE_DEV_SETUP__ = (dev) => {
          const arg = ${JSON.stringify(arg)};
          (${baseSetup.toString()})(dev, arg);
          ${setup ? `(${setup.toString()})(dev, arg);` : ''}
        };`;
      await page.addInitScript({ content: script });
      await page.goto(origin + path);
      return page;
    },
    async shot(page, file) {
      await page.screenshot({ path: join(shots, `${file}.png`) });
    },
    async close() {
      await browser.close();
      server.close();
    },
  };
}

/** Storage that skips the first-run message and other one-time offers. */
export function settledStorage(extra = {}) {
  return {
    preferencesInfo: { firstOpen: false },
    offered_split_files_rule: '1',
    v2DefaultColorsApplied2: '1',
    'orvan-filename-criterion': '1',
    ...extra,
  };
}

/** Waits until the page has finished its start-up. */
export async function started(page) {
  await page.waitForSelector('.main-window[data-started="true"]');
}

export const calls = (page, cmd) => page.evaluate((c) => window.__ORVANE_DEV__.calls.filter((x) => x.cmd === c), cmd);
export const messages = (page) => page.evaluate(() => window.__messages);
export const deliver = (page, event, payload) => page.evaluate(([e, p]) => window.__ORVANE_DEV__.deliver(e, p), [event, payload]);
