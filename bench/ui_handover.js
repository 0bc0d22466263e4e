// Page side of the answer hand-over benchmark (bench_ui_handover): once the
// main page has started, calls the large command through the page's channel
// and reports how long until the value was there and the longest gap of the
// page's own main thread meanwhile (a 10 ms timer).
(function () {
  const bridge = window.__ORVANE__;
  if (!bridge || bridge.label !== 'main') return;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function run() {
    const end = Date.now() + 60000;
    while (!document.querySelector('.main-window[data-started="true"]') && Date.now() < end) await sleep(100);
    await sleep(1000);
    const results = {};
    // Where the time goes: when the shell settled the call with stored
    // pieces, when the last piece was fetched (or taken), and the page's
    // JSON parsing.
    const t = { storedAt: 0, lastFetch: 0, fetches: 0, parseMs: 0, parseMaxMs: 0 };
    const settleStored = bridge.__replyStored;
    bridge.__replyStored = function (...args) {
      t.storedAt = performance.now();
      return settleStored.apply(this, args);
    };
    const pageFetch = window.fetch;
    window.fetch = async (...args) => {
      const r = await pageFetch(...args);
      const body = await r.arrayBuffer();
      t.fetches++;
      t.fetchBytes = (t.fetchBytes ?? 0) + body.byteLength;
      t.lastFetch = performance.now();
      return new Response(body, { status: r.status });
    };
    // Pieces taken from the window through the page process, where it offers that.
    const pageTake = window.__orvaneTakePiece;
    if (pageTake)
      window.__orvaneTakePiece = (address, done) =>
        pageTake(address, (bytes, reason) => {
          if (bytes) {
            t.taken = true;
            t.fetches++;
            t.fetchBytes = (t.fetchBytes ?? 0) + bytes.byteLength;
            t.lastFetch = performance.now();
          }
          done(bytes, reason);
        });
    const parse = JSON.parse;
    JSON.parse = (...args) => {
      const s = performance.now();
      try {
        return parse(...args);
      } finally {
        const ms = performance.now() - s;
        t.parseMs += ms;
        t.parseMaxMs = Math.max(t.parseMaxMs, ms);
      }
    };
    const built = { parts: 0, ms: 0, longestMs: 0, firstPartAt: 0, lastPartAt: 0 };
    window.__ORVANE_HANDOVER_TIMES__ = built;
    let longest = 0;
    let longestAt = 0;
    let last = performance.now();
    let ticking = true;
    const tick = () => {
      const now = performance.now();
      if (now - last > longest) {
        longest = now - last;
        longestAt = last;
      }
      last = now;
      if (ticking) setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
    // The same from a chain of posted messages, which take their turns among
    // the hand-over's own messages: a gap here is a turn that ran long.
    let longestTurn = 0;
    let lastTurn = performance.now();
    const turns = new MessageChannel();
    turns.port1.onmessage = () => {
      const now = performance.now();
      longestTurn = Math.max(longestTurn, now - lastTurn);
      lastTurn = now;
      if (ticking) turns.port2.postMessage(0);
    };
    turns.port2.postMessage(0);
    await bridge.invoke('handover_start', {});
    const t0 = performance.now();
    try {
      const value = await bridge.invoke('handover_answer', {});
      results.valueMs = performance.now() - t0;
      results.storedAtMs = t.storedAt - t0;
      results.lastFetchMs = t.lastFetch - t0;
      results.fetches = t.fetches;
      results.fetchBytes = t.fetchBytes;
      // JSON.parse on the page (whole pieces, or parts a worker left as
      // text) and the page's building of the values of parts the workers
      // parsed.
      results.parseMs = t.parseMs + built.ms;
      results.parseMaxMs = Math.max(t.parseMaxMs, built.longestMs);
      results.builtParts = built.parts;
      results.firstPartMs = built.firstPartAt && built.firstPartAt - t0;
      results.lastPartMs = built.lastPartAt && built.lastPartAt - t0;
      results.records = value.reduce((n, g) => n + g.length, 0);
    } catch (e) {
      results.error = String(e);
    }
    ticking = false;
    JSON.parse = parse;
    window.fetch = pageFetch;
    if (pageTake) window.__orvaneTakePiece = pageTake;
    results.taken = !t.fetches ? 'nothing' : t.taken ? 'page process' : 'fetch';
    results.pageLongestStallMs = longest;
    results.pageLongestTurnMs = longestTurn;
    // Where it began, from the call.
    results.pageLongestStallAtMs = longestAt - t0;
    await bridge.invoke('handover_report', { results });
  }
  run();
})();
