// Page side of the answer hand-over benchmark (bench_ui_handover): once the
// main page has started, calls the large command through the page's channel
// and reports how long until the value was there and the longest gap of the
// page's own main thread meanwhile (a 10 ms timer). In the mode
// `stored-main` the stored answer is unpacked and parsed on the page's main
// thread instead of by the bridge's JSON worker.
(function () {
  const bridge = window.__ORVANE__;
  if (!bridge || bridge.label !== 'main') return;
  const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
  async function run() {
    const end = Date.now() + 60000;
    while (!document.querySelector('.main-window[data-started="true"]') && Date.now() < end) await sleep(100);
    await sleep(1000);
    const results = {};
    if (window.__HANDOVER_MODE__ === 'stored-main') {
      bridge.resolveStored = async (urls, size, arrays) => {
        const parts = await Promise.all(
          urls.map(async (url) => {
            const body = (await fetch(url)).body.pipeThrough(new DecompressionStream('gzip'));
            return new Response(body).arrayBuffer();
          }),
        );
        if (!arrays) return JSON.parse(await new Blob(parts).text());
        // Pieces that are arrays of the answer's elements, joined.
        const out = [];
        for (const part of parts) for (const v of JSON.parse(new TextDecoder().decode(part))) out.push(v);
        return out;
      };
    }
    let longest = 0;
    let last = performance.now();
    let ticking = true;
    const tick = () => {
      const now = performance.now();
      longest = Math.max(longest, now - last);
      last = now;
      if (ticking) setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
    await bridge.invoke('handover_start', {});
    const t0 = performance.now();
    try {
      const value = await bridge.invoke('handover_answer', {});
      results.valueMs = performance.now() - t0;
      results.records = value.reduce((n, g) => n + g.length, 0);
    } catch (e) {
      results.error = String(e);
    }
    ticking = false;
    results.pageLongestStallMs = longest;
    await bridge.invoke('handover_report', { results });
  }
  run();
})();
