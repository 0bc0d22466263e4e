// Runs inside every page of the window test, with the page's own rights.
// The main window drives the checks and reports them with probe_report; the
// Preferences window answers with an event and a local-storage change.
(function () {
  const bridge = window.__ORVANE__;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  const settle = (p) => p.then((v) => ({ ok: true, value: v }), (e) => ({ ok: false, error: String(e) }));
  const waitFor = async (test, ms) => {
    const end = Date.now() + ms;
    while (Date.now() < end) {
      const v = test();
      if (v) return v;
      await sleep(50);
    }
    return null;
  };
  const nextEvent = (name, ms) =>
    new Promise((resolve) => {
      const id = bridge.listen(name, (e) => {
        bridge.unlisten(id);
        resolve(e.payload);
      });
      setTimeout(() => resolve(null), ms);
    });

  async function preferences() {
    const shown = await waitFor(() => document.querySelector('section.page[data-page]'), 10000);
    localStorage.setItem('from-preferences', 'hello from preferences');
    await bridge.invoke('plugin:event|emit', {
      event: 'probe-preferences-ready',
      payload: { page: shown ? shown.dataset.page : null, label: bridge.label, path: location.pathname },
    });
  }

  const hex = (buffer) => Array.from(new Uint8Array(buffer), (b) => b.toString(16).padStart(2, '0')).join('');

  // A large answer reaches the page as gzip pieces under one-time addresses
  // (taken from the window through the page process's module, or fetched
  // where a page lacks it, by the bridge's resolver; unpacked and parsed by
  // its JSON worker), arrives intact, and cannot be taken or fetched again.
  async function largeAnswer({ fetched }) {
    const records = 70000;
    const expected = await bridge.invoke('probe_large_digest', { records });
    const resolver = bridge.resolveStored;
    const urls = [];
    const workers = [];
    const PageWorker = window.Worker;
    window.Worker = class extends PageWorker {
      constructor(url, options) {
        super(url, options);
        workers.push(String(url));
      }
    };
    bridge.resolveStored = (pieces, size, arrays) => {
      urls.push({ pieces, size, arrays });
      return resolver.call(bridge, pieces, size, arrays);
    };
    const take = window.__orvaneTakePiece;
    const taken = [];
    const pageFetch = window.fetch;
    const fetches = [];
    window.fetch = (url, ...rest) => {
      fetches.push(String(url));
      return pageFetch(url, ...rest);
    };
    let foreignTake;
    if (fetched) delete window.__orvaneTakePiece;
    else if (take) window.__orvaneTakePiece = (address, done) => {
      taken.push(address);
      if (foreignTake !== undefined) return take(address, done);
      // First the piece's id under an address outside the app: refused, and
      // the piece still waits for its own address.
      foreignTake = null;
      take(`http://127.0.0.1:45/__reply/${address.slice(-32)}`, (bytes, reason) => {
        foreignTake = bytes ? `${bytes.byteLength} bytes` : `refused: ${reason}`;
        take(address, done);
      });
    };
    let answer;
    try {
      answer = await settle(bridge.invoke('probe_large', { records }));
    } finally {
      bridge.resolveStored = resolver;
      window.Worker = PageWorker;
      window.fetch = pageFetch;
      if (take) window.__orvaneTakePiece = take;
    }
    const out = { ok: answer.ok, error: answer.ok ? undefined : answer.error, bytes: expected.bytes, fetches: urls.length };
    out.takerOffered = typeof take === 'function';
    out.piecesTaken = taken.length;
    out.piecesFetched = fetches.filter((u) => u.includes('/__reply/')).length;
    if (answer.ok) {
      const text = JSON.stringify(answer.value);
      out.groups = answer.value.length;
      out.records = answer.value.reduce((n, g) => n + g.length, 0);
      out.digestMatches = hex(await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text))) === expected.sha256;
    }
    if (urls.length) {
      out.sizeAnnounced = urls[0].size;
      out.arrayPieces = urls[0].arrays === true;
      out.pieces = urls[0].pieces.length;
      out.addresses = Array.from(new Set(urls[0].pieces.map((u) => u.replace(/[0-9a-f]{32}$/, '<id>'))));
      out.distinctIds = new Set(urls[0].pieces).size;
      out.secondFetch = await fetch(urls[0].pieces[1]).then((res) => res.status, (e) => `failed: ${e}`);
      if (take) {
        const tryTake = (address) => new Promise((resolve) => {
          try {
            take(address, (bytes, reason) => resolve(bytes ? `${bytes.byteLength} bytes` : `refused: ${reason}`));
          } catch (e) {
            resolve(`threw: ${e}`);
          }
        });
        out.secondTake = await tryTake(urls[0].pieces[0]);
        out.madeUpTake = await tryTake(`${location.origin}/__reply/${'0'.repeat(32)}`);
        out.foreignTake = foreignTake;
        out.badTake = await tryTake(42);
      }
    }
    out.madeUpFetch = await fetch(`${location.origin}/__reply/${'0'.repeat(32)}`).then((res) => res.status, (e) => `failed: ${e}`);
    out.workerStarted = workers.length === 1 && workers[0].startsWith(`${location.origin}/assets/jsonParser.worker`);
    return out;
  }

  async function mainFirst() {
    const r = {};
    const pageReady = await waitFor(() => document.querySelector('.main-window[data-phase="ready"]'), 15000);
    r.pageLoaded = !!pageReady;
    r.origin = location.origin;
    r.label = bridge.label;
    r.title = document.title;
    r.sourceShown = (await waitFor(() => document.querySelector('.topbar .source-label'), 5000))?.textContent ?? null;
    r.startupFinished = !!(await waitFor(() => document.querySelector('.main-window[data-started="true"]'), 15000));

    r.styleSheets = Array.from(document.styleSheets).map((s) => s.href);
    r.cssRules = Array.from(document.styleSheets).map((s) => { try { return s.cssRules.length; } catch (e) { return String(e); } });
    r.topbarHeight = getComputedStyle(document.querySelector('.topbar')).height;
    console.info('probe: forwarded console line');
    r.callMode = await settle(bridge.invoke('get_current_version', {}));
    const event = nextEvent('probe-event', 10000);
    r.taskMode = await settle(bridge.invoke('probe_task', { n: 21 }));
    r.event = await event;
    r.raw = await settle(bridge.invoke('probe_raw', { broken: false }));
    r.rawBroken = await settle(bridge.invoke('probe_raw', { broken: true }));
    r.notFound = await settle(bridge.invoke('Search', {}));
    r.large = await largeAnswer({ fetched: false });
    r.largeFetched = await largeAnswer({ fetched: true });
    r.missingKey = await settle(bridge.invoke('check_folder_exists', {}));
    r.refusedPlugin = await settle(bridge.invoke('plugin:store|delete', { key: 'x' }));
    r.refusedEmit = await settle(bridge.invoke('plugin:event|emit', { event: 'menu-click', payload: 'open' }));
    r.refusedUrl = await settle(bridge.invoke('plugin:opener|open_url', { url: 'file:///etc/passwd' }));

    const storePath = await bridge.invoke('get_save_store_path', {});
    r.storeLoaded = await settle(bridge.invoke('plugin:store|load', { path: storePath }));
    r.storeSet = await settle(bridge.invoke('plugin:store|set', { key: 'results', value: [[{ id: 7 }]] }));
    r.storeGet = await settle(bridge.invoke('plugin:store|get', { path: storePath, key: 'results' }));
    r.storeOutside = await settle(bridge.invoke('plugin:store|get', { path: '/etc/passwd', key: 'x' }));

    // No inline script runs: the content-security policy allows only the app's files.
    const s = document.createElement('script');
    s.textContent = 'window.__inlineRan = true;';
    document.head.appendChild(s);
    await sleep(100);
    r.inlineScriptRan = window.__inlineRan === true;

    // Navigation away from the app is refused.
    try {
      location.href = 'http://127.0.0.1:45/elsewhere';
    } catch (e) {
      r.navigationError = String(e);
    }
    await sleep(500);
    r.stillOnApp = location.origin === r.origin;

    // Local storage: kept across restarts, and changes reach the other window.
    localStorage.setItem('probe-key', 'kept across restarts');
    const storage = new Promise((resolve) => {
      window.addEventListener('storage', (e) => {
        if (e.key === 'from-preferences') resolve(e.newValue);
      });
      setTimeout(() => resolve(null), 60000);
    });
    const ready = nextEvent('probe-preferences-ready', 60000);
    r.createPreferences = await settle(
      bridge.invoke('plugin:webview|create_webview_window', {
        options: { label: 'preferences', url: `${location.origin}/preferences?page=colors`, title: 'Preferences', width: 1050, height: 800, dragDropEnabled: false },
      }),
    );
    r.preferencesReady = await ready;
    r.storageEvent = await storage;
    r.windows = await bridge.invoke('plugin:window|get_all_windows', {});
    r.duplicateWindow = await settle(
      bridge.invoke('plugin:webview|create_webview_window', { options: { label: 'preferences', url: '/preferences' } }),
    );
    r.preferencesVisible = await bridge.invoke('plugin:window|is_visible', { label: 'preferences' });
    await bridge.invoke('plugin:window|hide', { label: 'preferences' });
    r.preferencesHidden = !(await bridge.invoke('plugin:window|is_visible', { label: 'preferences' }));

    // A menu bar from a description, to be seen in the screenshot.
    r.menu = await settle(
      bridge.invoke('plugin:menu|set_as_app_menu', {
        menu: {
          items: [
            { kind: 'submenu', text: 'File', items: [{ kind: 'item', id: 'open', text: 'Open Database or Folders…', accelerator: 'CmdOrCtrl+O' }] },
            { kind: 'submenu', text: 'Edit', items: [{ kind: 'standard', item: 'Copy' }, { kind: 'item', id: 'checkSelected', text: 'Check Selected', accelerator: 'C' }] },
            { kind: 'submenu', text: 'Help', items: [{ kind: 'item', id: 'manual', text: 'User Manual', accelerator: 'F1' }] },
          ],
        },
      }),
    );
    await sleep(300);
    return r;
  }

  async function mainSecond() {
    await waitFor(() => document.querySelector('.main-window[data-started="true"]'), 15000);
    return {
      kept: localStorage.getItem('probe-key'),
      fromPreferences: localStorage.getItem('from-preferences'),
      storeGet: await settle(bridge.invoke('plugin:store|get', { key: 'results' })),
    };
  }

  async function run() {
    if (bridge.label === 'preferences') return preferences();
    if (bridge.label !== 'main') return;
    let results;
    try {
      results = window.__PROBE_PHASE__ === 'second' ? await mainSecond() : await mainFirst();
    } catch (e) {
      results = { failure: String(e && e.stack ? e.stack : e) };
    }
    await bridge.invoke('probe_report', { results });
  }
  run();
})();
