// The real program driven through WebDriver: each flow file starts the
// application (the test build) under WebKitWebDriver with a fresh home and its
// own copy of the demo library, drives the main page through its controls and
// keeps viewport screenshots as artefacts.
//
//   const app = await launch('duplicates');   // started, first-run message answered
//   await app.openCatalogue(app.manifest.catalogue);
//   await app.click('.search-button'); ...
//   await app.shot('results');
//   await app.close();                          // quit; the process group is killed if needed
//
// Set by CTest: ORV_BINARY (the program), ORV_DEMO_LIBRARY (the demo library
// built once per test run), ORV_SCRIPTS_DIR, ORV_X_HELPER (keys and message
// boxes outside the page), ORV_E2E_ARTEFACTS. Runs inside xvfb-run.
import { spawn, execFile } from 'node:child_process';
import { mkdtemp, mkdir, cp, readFile, writeFile, rm, stat } from 'node:fs/promises';
import { existsSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';
import { Builder, By, Key, until } from 'selenium-webdriver';

export { By, Key, until };

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const repo = join(here, '..', '..');
const env = (name, fallback) => process.env[name] || fallback;
const BINARY = env('ORV_BINARY', join(repo, 'build', 'debug', 'orvane'));
const DEMO = env('ORV_DEMO_LIBRARY', join(repo, 'build', 'debug', 'demo-library'));
const SCRIPTS = env('ORV_SCRIPTS_DIR', join(repo, 'scripts'));
const X_HELPER = env('ORV_X_HELPER', join(repo, 'build', 'debug', 'tests', 'main_window', 'x_helper'));
const ARTEFACTS = env('ORV_E2E_ARTEFACTS', join(repo, 'build', 'debug', 'artifacts', 'window_e2e'));
const DRIVER = env('ORV_WEBDRIVER', '/usr/bin/WebKitWebDriver');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

/** Rejects after `ms` with `what` unless the promise settles first. */
function within(ms, what, promise) {
  let timer;
  return Promise.race([
    promise,
    new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms / 1000} s`)), ms);
    }),
  ]).finally(() => clearTimeout(timer));
}

/** The environment of a fresh home, as a new user's machine would have it. */
function homeEnvironment(home) {
  const out = { ...process.env };
  for (const k of Object.keys(out)) if (k.startsWith('XDG_') && k !== 'XDG_SESSION_TYPE') delete out[k];
  Object.assign(out, {
    HOME: home,
    XDG_DATA_HOME: join(home, '.local', 'share'),
    XDG_STATE_HOME: join(home, '.local', 'state'),
    XDG_CACHE_HOME: join(home, '.cache'),
    XDG_CONFIG_HOME: join(home, '.config'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    // The test build carries the sanitizers; GTK and WebKit keep caches for the life of the process.
    ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0',
    UBSAN_OPTIONS: `print_stacktrace=1:suppressions=${join(repo, 'tests', 'shell_window', 'ubsan.supp')}`,
    LIBGL_ALWAYS_SOFTWARE: '1',
    NO_AT_BRIDGE: '1',
    GDK_BACKEND: 'x11',
    // The web process sandbox needs user namespaces, which CI containers may lack.
    WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS: '1',
  });
  // Screenshots never return with compositing or the DMA-BUF renderer turned off.
  delete out.WEBKIT_DISABLE_COMPOSITING_MODE;
  delete out.WEBKIT_DISABLE_DMABUF_RENDERER;
  return out;
}

/** A private copy of the demo library, made current for its new folder by the library script. */
async function copyDemoLibrary(target) {
  if (!existsSync(join(DEMO, 'manifest.json'))) throw new Error(`no demo library at ${DEMO} (run scripts/demo_library.py --root ${DEMO})`);
  await cp(DEMO, target, { recursive: true, preserveTimestamps: true });
  await run('python3', [join(SCRIPTS, 'demo_library.py'), '--quiet', '--root', target], { maxBuffer: 1 << 24 });
  return JSON.parse(await readFile(join(target, 'manifest.json'), 'utf8'));
}

class App {
  constructor(name) {
    this.name = name;
    this.artefacts = join(ARTEFACTS, name);
    this.shots = 0;
  }

  get logPath() {
    return join(this.env.XDG_STATE_HOME, 'Orvane', 'Orvane.log');
  }

  /** The application's log so far. */
  log() {
    try {
      return readFileSync(this.logPath, 'utf8');
    } catch {
      return '';
    }
  }

  /** Waits until the log holds `text` (a string or a RegExp). */
  async waitForLog(text, ms = 30000) {
    const found = () => (typeof text === 'string' ? this.log().includes(text) : text.test(this.log()));
    const end = Date.now() + ms;
    while (!found()) {
      if (Date.now() > end) throw new Error(`the log never showed ${text}`);
      if (this.exited) throw new Error(`the application ended before the log showed ${text}`);
      await sleep(100);
    }
  }

  /** Runs the X helper: keys outside the page (message boxes, native accelerators). */
  async xHelper(...args) {
    try {
      await run(X_HELPER, args, { env: this.env });
      return true;
    } catch {
      return false;
    }
  }

  /** Whether a native message box stands over the main window. */
  async messageBoxShown() {
    const { stdout } = await run(X_HELPER, ['toplevels'], { env: this.env });
    return Number(stdout.trim()) >= 2;
  }

  /** How many native popups (menus) are shown now. */
  async popups() {
    const { stdout } = await run(X_HELPER, ['popups'], { env: this.env });
    return Number(stdout.trim());
  }

  /** Answers the native message box that appears next: Return takes the default button, Escape cancels. */
  async answerMessageBox(key = 'Return', ms = 20000) {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      if (await this.xHelper('press', key, '--box')) return;
      await sleep(150);
    }
    throw new Error('no message box appeared');
  }

  /**
   * Chooses a button of the next message box other than the one Return
   * takes: a box that changes something has its safe answer leftmost and
   * focused, so Tab moves `tabs` buttons to the right and space presses it.
   */
  async answerMessageBoxWith(tabs = 1, ms = 20000) {
    const end = Date.now() + ms;
    while (!(await this.xHelper('press', 'Tab', '--box'))) {
      if (Date.now() > end) throw new Error('no message box appeared');
      await sleep(150);
    }
    for (let i = 1; i < tabs; i++) await this.xHelper('press', 'Tab', '--box');
    if (!(await this.xHelper('press', 'space', '--box'))) throw new Error('the message box closed before its answer');
  }

  /** Presses keys in the main window through the X server, as a user does (native menus' accelerators). */
  async pressNative(keys) {
    if (!(await this.xHelper('press', keys))) throw new Error(`could not press ${keys}`);
  }

  /** The title of the topmost native window (a dialog standing over the main window), or null when there is none. */
  async dialogTitle() {
    try {
      const [{ stdout: count }, { stdout: title }] = [await run(X_HELPER, ['toplevels'], { env: this.env }), await run(X_HELPER, ['title'], { env: this.env })];
      return Number(count.trim()) >= 2 ? title.replace(/\n$/, '') : null;
    } catch {
      return null;
    }
  }

  /** Waits until a native dialog titled `title` stands over the main window (it takes a moment to appear). */
  async waitForDialog(title, ms = 60000) {
    const end = Date.now() + ms;
    let seen = null;
    while ((seen = await this.dialogTitle()) !== title) {
      if (Date.now() > end) throw new Error(`no dialog "${title}" appeared (topmost: ${seen})`);
      if (this.exited) throw new Error(`the application ended before the dialog "${title}" appeared`);
      await sleep(150);
    }
  }

  /** Waits until no native dialog stands over the main window. */
  async waitForNoDialog(ms = 60000) {
    const end = Date.now() + ms;
    while (await this.messageBoxShown()) {
      if (Date.now() > end) throw new Error('a native dialog stayed open');
      await sleep(150);
    }
  }

  /** Presses Open (Alt+O) in the dialog titled `title` until it closes: a press while the entry still completes the path is lost. */
  async acceptDialog(title, ms = 30000) {
    const end = Date.now() + ms;
    while ((await this.dialogTitle()) === title) {
      if (Date.now() > end) throw new Error(`the dialog "${title}" did not take the path`);
      await this.xHelper('press', 'alt+o', '--box');
      await sleep(1000);
    }
  }

  /**
   * Opens the location entry of the native file chooser titled `title`
   * (Ctrl+L) and types `path` in it, as a user does with the keyboard.
   */
  async typeInChooser(title, path, ms = 60000) {
    if (!/^\/[\x20-\x7e]*$/.test(path)) throw new Error(`only absolute ASCII paths can be typed: ${path}`);
    await this.waitForDialog(title, ms);
    // The dialog lays out its file list and location entry after it appears, and
    // nothing outside it tells when: keys sent before are lost, so it is given a moment.
    await sleep(1000);
    if (!(await this.xHelper('press', 'ctrl+l', '--box'))) throw new Error(`could not open the location entry of "${title}"`);
    await sleep(500);
    if (!(await this.xHelper('type', path, '--box'))) throw new Error(`could not type in "${title}"`);
    await sleep(500);
  }

  /** Chooses the file `path` in the native file chooser titled `title`. */
  async chooseInDialog(title, path, ms = 60000) {
    await this.typeInChooser(title, path, ms);
    await this.acceptDialog(title);
  }

  async start() {
    this.home = await mkdtemp(join(tmpdir(), `orv-e2e-${this.name}-`));
    this.env = homeEnvironment(this.home);
    await mkdir(this.env.XDG_RUNTIME_DIR, { recursive: true, mode: 0o700 });
    await rm(this.artefacts, { recursive: true, force: true });
    await mkdir(this.artefacts, { recursive: true });
    this.library = join(this.home, 'Demo Library');
    this.manifest = await copyDemoLibrary(this.library);

    const port = await freePort();
    this.driverProcess = spawn(DRIVER, [`--port=${port}`], { env: this.env, detached: true, stdio: ['ignore', 'pipe', 'pipe'] });
    this.driverOutput = '';
    const keep = (d) => (this.driverOutput = (this.driverOutput + d).slice(-20000));
    this.driverProcess.stdout.on('data', keep);
    this.driverProcess.stderr.on('data', keep);
    this.driverProcess.on('exit', () => (this.exited = true));
    const url = `http://127.0.0.1:${port}`;
    for (let i = 0; ; i++) {
      try {
        const r = await fetch(`${url}/status`);
        if (r.ok) break;
      } catch {
        /* not listening yet */
      }
      if (i > 100 || this.exited) throw new Error(`WebKitWebDriver did not start: ${this.driverOutput}`);
      await sleep(100);
    }

    // The first start shows the first-run message box, a native one: it is answered here.
    const answering = this.answerFirstRun();
    answering.catch(() => {}); // awaited below, once the session exists
    const builder = new Builder()
      .usingServer(url)
      .withCapabilities({ browserName: 'Orvane', 'webkitgtk:browserOptions': { binary: BINARY, args: ['--automation'] } });
    this.driver = await within(60000, 'starting the automation session', builder.build());
    // Scripts that walk the whole table wait for frames, which a loaded machine makes slow.
    await this.driver.manage().setTimeouts({ script: 120000 });
    await answering;
    return this;
  }

  async answerFirstRun() {
    const end = Date.now() + 90000;
    while (!this.log().includes('Main window start-up finished')) {
      if (Date.now() > end) throw new Error('the main window did not finish its start-up');
      if (this.exited) throw new Error('the driver ended during start-up');
      if (this.log().includes('App initialization complete')) await this.xHelper('press', 'Return', '--box');
      await sleep(200);
    }
  }

  // --- the page -------------------------------------------------------------

  find(css) {
    return this.driver.findElement(By.css(css));
  }

  findAll(css) {
    return this.driver.findElements(By.css(css));
  }

  /** Waits for an element and returns it. */
  async waitFor(css, ms = 20000) {
    return this.driver.wait(until.elementLocated(By.css(css)), ms, `waiting for ${css}`);
  }

  async click(css) {
    const el = await this.waitFor(css);
    await el.click();
    return el;
  }

  /**
   * Clicks an element (a selector or an element) whose click opens a native
   * message box. The click runs in the page just after this call returns:
   * a box that opened while the driver's own click was still under way
   * could hold that command until it timed out.
   */
  async clickOpeningBox(target) {
    const el = typeof target === 'string' ? await this.waitFor(target) : target;
    await this.exec('const el = arguments[0]; setTimeout(() => el.click(), 0);', el);
    return el;
  }

  /** The first element of `css` whose text contains `text`. */
  async byText(css, text, ms = 20000) {
    return this.driver.wait(
      async () => {
        for (const el of await this.findAll(css)) if ((await this.exec('return arguments[0].textContent;', el)).includes(text)) return el;
        return null;
      },
      ms,
      `waiting for ${css} with "${text}"`,
    );
  }

  /** The text of the first element of `css`, white space collapsed (WebKit's getText is empty for some styled elements). */
  async text(css) {
    const el = await this.waitFor(css);
    return this.exec('return arguments[0].textContent.replace(/\\s+/g, " ").trim();', el);
  }

  /** Runs a script in the page and returns its value. */
  exec(script, ...args) {
    return this.driver.executeScript(script, ...args);
  }

  /** Waits until the script returns a truthy value, and returns that value. */
  async until(script, ms = 30000, what = script) {
    return this.driver.wait(async () => (await this.exec(script)) || null, ms, `waiting for ${what}`);
  }

  /**
   * Stands in for a click on a native menu item (File, Edit, ...), which
   * WebDriver cannot reach: the shell sends the page the same "menu-click".
   */
  async menu(id) {
    await this.exec('window.__ORVANE__.__event("menu-click", arguments[0]);', id);
  }

  /**
   * Opens a catalogue as a returning user does: it is on the recent-sources
   * list a previous session left (the native file chooser is outside the page),
   * and File > Open Recent opens it.
   */
  async openCatalogue(path) {
    const url = `sqlite://${path}`;
    const name = path.split('/').pop().replace(/\.sqlite$/i, '');
    await this.exec(
      `const list = JSON.parse(localStorage.getItem('recentDatabases') || '[]').filter((e) => e.url !== arguments[0]);
       localStorage.setItem('recentDatabases', JSON.stringify([{ name: arguments[1], url: arguments[0] }, ...list]));`,
      url,
      name,
    );
    await this.reload();
    await this.menu(`recent:${url}`);
    await this.until(
      `const label = document.querySelector('.source-label');
       return !!label && label.textContent.trim() === arguments[0] && !!document.querySelector('.pill.records');`.replace('arguments[0]', JSON.stringify(name)),
      30000,
      `${path} to open`,
    );
  }

  /** Opens the search sheet unless it is open already (opening a source opens it too). */
  async openSheet() {
    if ((await this.findAll('.sheet')).length === 0) await this.click('.search-button');
    return this.waitFor('.sheet');
  }

  /** Chooses a search type card in the open sheet and sets its toggles: { 'Missing files': true, ... }. */
  async chooseSearch(card, toggles = {}) {
    await this.openSheet();
    const c = await this.byText('.sheet .type-card', card);
    if ((await c.getAttribute('aria-pressed')) !== 'true') await c.click();
    for (const [label, on] of Object.entries(toggles)) {
      const t = await this.byText('.sheet .ctl-toggle', label);
      if (((await t.getAttribute('aria-pressed')) === 'true') !== on) await t.click();
    }
  }

  /** How many searches the program has started so far (the page shows the status view before it asks for one). */
  searchesStarted() {
    return (this.log().match(/\[orvan_lib::commands\] Starting Search$/gm) || []).length;
  }

  /**
   * Starts the search set up in the sheet and waits until it runs: the
   * program logs a new search, or the page has shown its status view (a
   * metadata find shows it without a search of the program).
   */
  async startSearch(ms = 30000) {
    const before = this.searchesStarted();
    await this.exec(`window.__orvStatusSeen = false;
      window.__orvStatusWatch?.disconnect();
      const shows = (n) => n.nodeType === 1 && (n.matches('.status-view') || !!n.querySelector('.status-view'));
      window.__orvStatusWatch = new MutationObserver((records) => {
        if (records.some((r) => [...r.addedNodes].some(shows))) window.__orvStatusSeen = true;
      });
      window.__orvStatusWatch.observe(document.body, { childList: true, subtree: true });`);
    // A script may fail while the page is busy (a native dialog of the search stands over it): asked again.
    const seen = () => this.exec('return window.__orvStatusSeen === true;').catch(() => false);
    const started = async () => this.searchesStarted() > before || (await seen());
    await this.click('.sheet .ctl-button.primary');
    const end = Date.now() + ms;
    for (let tries = 1; !(await started()); ) {
      if (Date.now() > end) throw new Error('the search did not start');
      await sleep(100);
      // A click that lands while the sheet's options are still being laid out is lost: the sheet stays.
      if (tries < 3 && Date.now() > end - ms + 3000 * tries && (await this.findAll('.sheet')).length > 0) {
        tries += 1;
        await this.click('.sheet .ctl-button.primary');
      }
    }
    await this.exec('window.__orvStatusWatch?.disconnect();').catch(() => {});
  }

  /**
   * Runs the search set up in the sheet and waits for it to end (results, or
   * none, every row of them in). The page takes a moment between the click and showing the status
   * view, so the end is only looked for once the search runs.
   */
  async runSearch(ms = 60000) {
    await this.startSearch();
    // A large answer shows its first rows while the rest arrives: the search ends when all are in.
    await this.until(
      'return !document.querySelector(".sheet") && !document.querySelector(".status-view") && !document.querySelector(".arriving-strip")',
      ms,
      'the search to end',
    );
  }

  /**
   * Changes stored preferences as a previous session would have left them and
   * reloads the page: `change(preferences, arg)` runs in the page and returns
   * the new object. For settings whose control is a native panel.
   */
  async setPreferences(change, arg) {
    await this.exec(
      `const p = JSON.parse(localStorage.getItem('preferencesInfo') || '{}');
       const next = (${change.toString()})(p, arguments[0]);
       localStorage.setItem('preferencesInfo', JSON.stringify(next));`,
      arg,
    );
    await this.reload();
  }

  /** Reloads the page and waits for its start-up to finish again. */
  async reload() {
    const before = (this.log().match(/Main window start-up finished/g) || []).length;
    await this.driver.navigate().refresh();
    const end = Date.now() + 60000;
    while ((this.log().match(/Main window start-up finished/g) || []).length <= before) {
      if (Date.now() > end) throw new Error('the reloaded page did not finish its start-up');
      await sleep(100);
    }
  }

  /**
   * Every row of the results table (it shows only the rows in view, so the
   * table is scrolled through): { index, marked, selected, group, cells: { header: text } }.
   * `group` counts the group edges seen so far, so rows of one group share it.
   */
  async resultRows() {
    return this.exec(`
      const vp = document.querySelector('.virtual-table-viewport');
      if (!vp) return [];
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const headers = [...vp.querySelectorAll('.tr.header .th')].map((h) => h.querySelector('.th-text')?.textContent.trim() || h.getAttribute('title') || '');
      const rendered = () => [...vp.querySelectorAll('.row')].map((r) => {
        const top = Number(/translateY\\(([-0-9.]+)px\\)/.exec(r.style.transform)?.[1] ?? NaN);
        return { r, top, bottom: top + r.offsetHeight };
      });
      const rows = new Map();
      const keep = vp.scrollTop;
      return (async () => {
        for (let top = 0; ; ) {
          vp.scrollTop = top;
          // The table renders on the scroll event, which comes with a frame; frames may be
          // slow on a loaded machine, so wait for rows that reach the middle of the view.
          const middle = vp.scrollTop + vp.clientHeight / 2;
          let seen = [];
          for (let i = 0; i < 50; i++) {
            await frame();
            seen = rendered();
            if (seen.some((s) => s.bottom >= middle) || vp.scrollHeight <= vp.clientHeight) break;
          }
          for (const { r } of seen) {
            const index = Number(r.dataset.index);
            if (rows.has(index) || r.classList.contains('placeholder')) continue;
            const cells = {};
            [...r.querySelectorAll(':scope > .td')].forEach((td, i) => (cells[headers[i] || 'column ' + i] = (td.getAttribute('title') || td.textContent).trim()));
            const why = r.querySelector('.why');
            rows.set(index, { index, first: r.classList.contains('group-first'), marked: r.classList.contains('marked'),
              keep: !!why?.classList.contains('keep'), selected: r.classList.contains('selected'),
              why: why ? why.querySelector('.why-text')?.textContent.trim() ?? '' : null, cells });
          }
          if (vp.scrollTop + vp.clientHeight >= vp.scrollHeight) break;
          // Rows are drawn a screen ahead of the view: the next view starts near the last one drawn.
          const bottom = Math.max(...seen.map((s) => s.bottom).filter(Number.isFinite));
          top = Math.max(vp.scrollTop + 100, bottom - 64);
        }
        vp.scrollTop = keep;
        const out = [...rows.values()].sort((a, b) => a.index - b.index);
        let group = 0;
        for (const r of out) r.group = r.first ? ++group : group;
        return out;
      })();`);
  }

  /** The row of `resultRows()` showing the record { filename, path }, or undefined. */
  rowOf(rows, record) {
    const folder = record.path.replace(/\/+$/, '');
    return rows.find((r) => {
      const cells = Object.values(r.cells);
      return cells.includes(record.filename) && cells.some((c) => c.replace(/\/+$/, '') === folder || c === `${folder}/${record.filename}`);
    });
  }

  /** Records of the flow's catalogue by id: { id: { filename, path } }. */
  async records(ids, catalogue = this.manifest.catalogue) {
    const script = `import json, sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
ids = json.loads(sys.argv[2])
rows = db.execute('select recid, filename, Pathname from justinmetadata where recid in (%s)' % ','.join('?' * len(ids)), ids)
print(json.dumps({r[0]: {'filename': r[1], 'path': r[2]} for r in rows}))`;
    const { stdout } = await run('python3', ['-c', script, catalogue, JSON.stringify(ids)]);
    return JSON.parse(stdout);
  }

  /** Keeps a screenshot of the viewport as <artefacts>/<flow>/<nn>-<name>.png. */
  async shot(name) {
    const png = await this.driver.takeScreenshot();
    const file = join(this.artefacts, `${String(++this.shots).padStart(2, '0')}-${name}.png`);
    await writeFile(file, png, 'base64');
    return file;
  }

  /** Quits the session (the application closes its window and ends); kills what is left. */
  async close({ failed = false } = {}) {
    if (this.closed) return;
    this.closed = true;
    if (failed && this.driver) {
      await this.shot('failure').catch(() => {});
      // The whole screen too: native message boxes are outside the page.
      await this.xHelper('screenshot', join(this.artefacts, 'failure-screen.png'));
    }
    await writeFile(join(this.artefacts, 'Orvane.log'), this.log()).catch(() => {});
    await writeFile(join(this.artefacts, 'driver.log'), this.driverOutput ?? '').catch(() => {});
    if (this.driver) await within(15000, 'quitting', this.driver.quit()).catch(() => {});
    if (this.driverProcess && !this.exited) {
      // The driver and the application it started share the driver's process group.
      try {
        process.kill(-this.driverProcess.pid, 'SIGKILL');
      } catch {
        /* already gone */
      }
    }
    if (this.home) await rm(this.home, { recursive: true, force: true }).catch(() => {});
  }
}

/** Starts the application for one flow file; a failed start leaves nothing running. */
export async function launch(name) {
  const app = new App(name);
  try {
    return await app.start();
  } catch (e) {
    await app.close({ failed: true });
    throw new Error(`${e.message}\n--- driver ---\n${app.driverOutput ?? ''}\n--- log ---\n${app.log().slice(-4000)}`);
  }
}

/**
 * Wraps a flow's test bodies so that `after` knows whether one failed (it then
 * keeps a screenshot of the failure):
 *   const flow = tracked();  it('...', flow(async () => { ... }));  after(() => app?.close({ failed: flow.failed }));
 */
export function tracked() {
  const wrap = (fn) => async (...args) => {
    try {
      return await fn(...args);
    } catch (e) {
      wrap.failed = true;
      throw e;
    }
  };
  wrap.failed = false;
  return wrap;
}

/** Whether a file exists and is not empty. */
export async function nonEmpty(path) {
  try {
    return (await stat(path)).size > 0;
  } catch {
    return false;
  }
}
