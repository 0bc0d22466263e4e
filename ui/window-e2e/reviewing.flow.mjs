// Reviewing results as a sound designer does, on the demo library: the column
// pickers (the metadata find starts on Description, reads in a dark and a
// light scheme, lists the catalogue's columns without regard to letter case
// and without a nameless entry; Matching and Keep Order offer the same list),
// two copies of one file told apart by the folder their paths differ in, the
// Why column in view at the smallest window, "Name contains" with an empty
// field, and the Preferences window's words on Linux. Expected values come
// from the demo library's manifest and catalogue.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { inflateSync } from 'node:zlib';
import { launch, tracked } from './harness.mjs';

const run = promisify(execFile);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let app;
let mainHandle;
const flow = tracked();
before(async () => {
  app = await launch('reviewing');
  mainHandle = await app.driver.getWindowHandle();
});
after(() => app?.close({ failed: flow.failed }));

/** The columns of the catalogue's record table that a user can pick (those not beginning with "_"). */
async function catalogueColumns() {
  const script = `import json, sqlite3, sys
db = sqlite3.connect('file:' + sys.argv[1] + '?mode=ro', uri=True)
print(json.dumps([r[1] for r in db.execute('pragma table_info(justinmetadata)') if not r[1].startswith('_')]))`;
  const { stdout } = await run('python3', ['-c', script, app.manifest.catalogue]);
  return JSON.parse(stdout);
}

/** The entries of a <select>: [{ value, text }], and the chosen value. */
async function selectState(css) {
  const el = await app.waitFor(css);
  return app.exec('return { options: [...arguments[0].options].map((o) => ({ value: o.value, text: o.textContent.trim() })), value: arguments[0].value };', el);
}

/** Asserts a list of column names is in alphabetical order whatever the letter case of each (numbers by value). */
function assertCaseBlindOrder(names, what) {
  const key = (n) => n.toLowerCase().replace(/\d+/g, (d) => d.padStart(12, '0'));
  for (let i = 1; i < names.length; i++) {
    assert.ok(key(names[i - 1]) <= key(names[i]), `${what}: ${names[i - 1]} comes before ${names[i]}`);
  }
}

// --- pixels ------------------------------------------------------------------

/** The pixels of a PNG (8-bit RGB or RGBA, not interlaced), as WebDriver's screenshots are. */
function decodePng(buf) {
  let pos = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const data = [];
  while (pos < buf.length) {
    const len = buf.readUInt32BE(pos);
    const type = buf.toString('latin1', pos + 4, pos + 8);
    const body = buf.subarray(pos + 8, pos + 8 + len);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.equal(body[8], 8, 'an 8-bit screenshot');
      channels = { 2: 3, 6: 4 }[body[9]];
      assert.ok(channels && body[12] === 0, 'an RGB or RGBA screenshot, not interlaced');
    } else if (type === 'IDAT') data.push(body);
    else if (type === 'IEND') break;
    pos += 12 + len;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * channels;
  const out = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    for (let x = 0; x < stride; x++) {
      const v = raw[y * (stride + 1) + 1 + x];
      const a = x >= channels ? out[y * stride + x - channels] : 0;
      const b = y > 0 ? out[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? out[(y - 1) * stride + x - channels] : 0;
      const p = a + b - c;
      const pa = Math.abs(p - a);
      const pb = Math.abs(p - b);
      const pc = Math.abs(p - c);
      const paeth = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      out[y * stride + x] = (v + [0, a, b, (a + b) >> 1, paeth][filter]) & 0xff;
    }
  }
  return { width, height, channels, pixel: (x, y) => [...out.subarray(y * stride + x * channels, y * stride + x * channels + 3)] };
}

const luminance = ([r, g, b]) => {
  const lin = (c) => ((c /= 255) <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4);
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b);
};
const contrast = (p, q) => {
  const [l1, l2] = [luminance(p), luminance(q)].sort((x, y) => y - x);
  return (l1 + 0.05) / (l2 + 0.05);
};

/** Waits until nothing on the page moves (a sheet fades in) and two frames are drawn. */
async function standStill() {
  await app.until('return document.getAnimations().every((a) => a.playState !== "running");', 10000, 'the page to stand still');
  await app.exec('return new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(() => f(true))));');
}

/**
 * How well the text drawn in an element stands out from the element's own
 * background, as painted on screen: the contrast of its most distinct pixel
 * with its commonest one (the background), over the element less its edges
 * and the right `skipRight` pixels (a select's arrow).
 */
async function paintedContrast(css, skipRight = 0) {
  const el = await app.waitFor(css);
  // A sheet fades in: measured once it stands still.
  await standStill();
  const r = await app.exec('const b = arguments[0].getBoundingClientRect(); return { x: b.left, y: b.top, w: b.width, h: b.height, s: devicePixelRatio };', el);
  const png = decodePng(Buffer.from(await app.driver.takeScreenshot(), 'base64'));
  const x0 = Math.ceil((r.x + 4) * r.s);
  const x1 = Math.floor((r.x + r.w - 4 - skipRight) * r.s);
  const y0 = Math.ceil((r.y + 4) * r.s);
  const y1 = Math.floor((r.y + r.h - 4) * r.s);
  assert.ok(x1 > x0 && y1 > y0 && x1 <= png.width && y1 <= png.height, `${css} is on screen`);
  const counts = new Map();
  const pixels = [];
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const p = png.pixel(x, y);
      pixels.push(p);
      const k = p.join(',');
      counts.set(k, (counts.get(k) ?? 0) + 1);
    }
  }
  const background = [...counts.entries()].sort((a, b) => b[1] - a[1])[0][0].split(',').map(Number);
  return Math.max(...pixels.map((p) => contrast(p, background)));
}

// --- the Preferences window ----------------------------------------------------

async function toPreferences() {
  await app.driver.wait(
    async () => {
      for (const h of await app.driver.getAllWindowHandles()) {
        if (h === mainHandle) continue;
        await app.driver.switchTo().window(h);
        if ((await app.exec('return location.pathname;')) === '/preferences') return true;
      }
      await app.driver.switchTo().window(mainHandle);
      return false;
    },
    20000,
    'the Preferences window to open',
  );
  await app.waitFor('.preferences-window');
}

async function showPage(id) {
  await app.click(`.side-item[data-page="${id}"]`);
  await app.waitFor(`.page[data-page="${id}"]`);
}

/** Chooses an entry of a <select> as a user's pick does (the change event the page follows). */
async function choose(css, value) {
  const el = await app.waitFor(css);
  await app.exec('arguments[0].value = arguments[1]; arguments[0].dispatchEvent(new Event("change", { bubbles: true }));', el, value);
}

// --- the flow ----------------------------------------------------------------

describe('reviewing results on the demo library', () => {
  it('the metadata find starts on Description and lists the columns as a user reads them', flow(async () => {
    const m = app.manifest;
    const c = m.cases.metadata_typo;
    await app.openCatalogue(m.catalogue);
    const columns = await catalogueColumns();
    const spelling = (name) => columns.find((x) => x.toLowerCase() === name.toLowerCase());

    await app.chooseSearch('Metadata');
    const sheet = await selectState('.sheet select[aria-label="Column"]');
    assert.equal(sheet.value, spelling('Description'), 'the find starts on Description, as the catalogue spells it');
    assert.deepEqual(sheet.options.map((o) => o.value).sort(), [...columns].sort(), 'every column once, and nothing else');
    assert.ok(sheet.options.every((o) => o.value.trim() !== '' && o.text !== ''), 'no nameless entry');
    assertCaseBlindOrder(sheet.options.map((o) => o.text), 'the sheet');
    const dark = await paintedContrast('.sheet select[aria-label="Column"]', 24);
    assert.ok(dark >= 4.5, `the chosen column reads in the dark scheme (contrast ${dark.toFixed(2)})`);
    await app.shot('column-picker-dark');

    // Found on the column it starts on, without choosing one.
    const find = await app.waitFor('.sheet input[aria-label="Find"]');
    await find.clear();
    await find.sendKeys(c.find);
    assert.equal(spelling(c.column), sheet.value, 'the planted case searches Description');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    assert.equal((await app.resultRows()).length, c.ids.length, 'one row per record holding the text');
    const footer = await selectState('.results-footer select[aria-label="Column"]');
    assert.equal(footer.value, spelling('Description'));
    assertCaseBlindOrder(footer.options.map((o) => o.text), 'the footer');
    const footerDark = await paintedContrast('.results-footer select[aria-label="Column"]', 24);
    assert.ok(footerDark >= 4.5, `the footer's column reads in the dark scheme (contrast ${footerDark.toFixed(2)})`);

    // Another column chosen is where the next window's find starts.
    await choose('.results-footer select[aria-label="Column"]', spelling('Category'));
    await app.exec('sessionStorage.clear();');
    await app.reload();
    await app.chooseSearch('Metadata');
    assert.equal((await selectState('.sheet select[aria-label="Column"]')).value, spelling('Category'));
    await app.click('.sheet-footer .ctl-button:not(.primary)');
  }));

  it('Matching and Keep Order offer the same list, the hints name Ctrl, a typed value is shown as typed', flow(async () => {
    const columns = await catalogueColumns();
    await app.menu('settings');
    await toPreferences();
    await showPage('matchCriteria');
    const remove = await app.byText('.pf-bar .pf-button', 'Remove');
    const removeTip = await remove.getAttribute('title');
    assert.match(removeTip, /Ctrl-click/);
    assert.doesNotMatch(removeTip, /⌘/);
    const filename = await app.byText('.criteria .pf-row', 'Filename');
    assert.equal(await filename.getAttribute('title'), 'Always included in Filename searches. Ctrl-click Remove to remove it anyway.');
    const adding = await selectState('select[aria-label="Column to add"]');
    const addable = adding.options.slice(1).map((o) => o.text);
    assert.equal(adding.options[0].value, '', 'the first entry is the prompt');
    assert.ok(addable.length > 0 && addable.every((t) => t.trim() !== ''));
    assertCaseBlindOrder(addable, 'Matching');
    const criteria = await app.exec('return [...document.querySelectorAll(".criteria .pf-row")].map((r) => r.textContent.trim().toLowerCase());');
    assert.deepEqual(addable.filter((a) => criteria.includes(a.toLowerCase())), [], 'a criterion is not offered again');
    await app.shot('matching-linux');

    await showPage('preservationOrder');
    const rule = await selectState('select.rule-column');
    assert.deepEqual(rule.options.map((o) => o.value).sort(), [...columns].sort());
    assertCaseBlindOrder(rule.options.map((o) => o.text), 'Keep Order');
    assert.equal(rule.value.toLowerCase(), 'filepath', 'a new rule starts on FilePath, as the catalogue spells it');
    const before = (await app.findAll('.rules .rule')).length;
    await choose('select.rule-operator', 'Contains');
    await (await app.waitFor('input.rule-value')).sendKeys('Backup LIBRARIES');
    await (await app.byText('.pf-bar .pf-button', 'Add')).click();
    const added = await app.byText('.rules .rule', `${before + 1}.`);
    assert.equal(await app.exec('return arguments[0].textContent.trim();', added), `${before + 1}. ${rule.value} contains \`Backup LIBRARIES\``);
    await app.shot('keep-order-typed-value');
    await (await app.byText('.rules .rule', `${before + 1}.`)).click();
    await (await app.byText('.pf-bar .pf-button', 'Remove')).click();
    await app.driver.wait(async () => (await app.findAll('.rules .rule')).length === before, 10000, 'the rule to go');

    // A light scheme for the rest of the flow.
    await showPage('colors');
    await choose('select.scheme-select', 'Light Mode');
    await app.driver.switchTo().window(mainHandle);
    await app.until(`return getComputedStyle(document.documentElement).getPropertyValue('--primary-bg').trim().toLowerCase() === '#ffffff';`, 10000, 'the light scheme');
    await app.chooseSearch('Metadata');
    await standStill();
    await app.shot('column-picker-light');
    const light = await paintedContrast('.sheet select[aria-label="Column"]', 24);
    const style = await app.exec('const s = getComputedStyle(document.querySelector(".sheet select[aria-label=Column]")); return [s.color, s.backgroundColor, s.appearance || s.webkitAppearance].join(" / ");');
    assert.ok(light >= 4.5, `the chosen column reads in the light scheme (contrast ${light.toFixed(2)}; ${style})`);
    await app.click('.sheet-footer .ctl-button:not(.primary)');
  }));

  it('copies whose paths look the same show the folder they differ in; Why stays in view at the smallest size', flow(async () => {
    await app.driver.switchTo().window(mainHandle);
    const m = app.manifest;
    const [a, b] = m.cases.exact_copies.groups[0];
    const records = await app.records([a, b]);
    // The folders one path has where the other has none, found from the catalogue's two paths.
    const parts = (p) => p.split('/').filter(Boolean);
    const [pa, pb] = [parts(records[a].path), parts(records[b].path)];
    let pre = 0;
    while (pa[pre] === pb[pre]) pre++;
    let suf = 0;
    while (suf < Math.min(pa.length, pb.length) - pre && pa.at(-1 - suf) === pb.at(-1 - suf)) suf++;
    const [longer, shorter] = pa.length > pb.length ? [a, b] : [b, a];
    const own = (pa.length > pb.length ? pa : pb).slice(pre, Math.max(pa.length, pb.length) - suf).join('/');
    assert.equal(records[a].filename, records[b].filename, 'the two copies have one name');
    assert.ok(own, 'the two paths differ by a folder');

    await app.chooseSearch('Duplicates');
    await app.runSearch();
    // A copy on the unconnected drive is asked about: it stays unmarked.
    await app.answerMessageBox('Escape', 60000);
    await app.waitFor('.virtual-table-viewport .row');

    /** The path cell of a record's row: what it keeps whole, and whether that is fully shown. */
    const pathCell = (r) =>
      app.exec(
        `const vp = document.querySelector('.virtual-table-viewport');
         const rows = [...vp.querySelectorAll('.row')].filter((row) => row.querySelector('.td.filename')?.textContent.trim() === arguments[0]
           && row.querySelector('.td.path')?.getAttribute('title').replace(/\\/+$/, '') === arguments[1].replace(/\\/+$/, ''));
         if (rows.length !== 1) return { rows: rows.length };
         const cell = rows[0].querySelector('.td.path');
         const key = cell.querySelector('.path-key');
         const tail = cell.querySelector('.path-tail');
         const c = cell.getBoundingClientRect();
         const whole = (e) => { if (!e) return false; const k = e.getBoundingClientRect(); return k.left >= c.left - 0.5 && k.right <= c.right + 0.5 && e.scrollWidth <= e.clientWidth + 1; };
         return { rows: 1, key: key ? key.textContent : null, keyWhole: whole(key), tail: tail.textContent, tailWhole: whole(tail) };`,
        r.filename,
        r.path,
      );
    const scrollTo = (r) =>
      app.exec(
        `const vp = document.querySelector('.virtual-table-viewport');
         return (async () => {
           for (let top = 0; top <= vp.scrollHeight; top += Math.max(100, vp.clientHeight - 64)) {
             vp.scrollTop = top;
             await new Promise((f) => requestAnimationFrame(() => requestAnimationFrame(f)));
             const hit = [...vp.querySelectorAll('.row .td.path')].find((p) => p.getAttribute('title').replace(/\\/+$/, '') === arguments[0].replace(/\\/+$/, ''));
             if (hit) { hit.scrollIntoView({ block: 'center' }); await new Promise((f) => requestAnimationFrame(f)); return true; }
           }
           return false;
         })();`,
        r.path,
      );

    const check = async (size) => {
      assert.ok(await scrollTo(records[longer]), `${size}: the copy is listed`);
      const withOwn = await pathCell(records[longer]);
      assert.equal(withOwn.rows, 1, `${size}: one row for ${records[longer].path}`);
      assert.equal(withOwn.key.replace(/^\//, ''), own, `${size}: the path keeps ${own} whole`);
      assert.ok(withOwn.keyWhole, `${size}: ${own} is shown in full`);
      assert.equal(withOwn.tail.replace(/^\/|\/$/g, ''), pa.at(-1), `${size}: and its innermost folder`);
      assert.ok(withOwn.tailWhole, `${size}: its innermost folder is shown in full too`);
      const other = await pathCell(records[shorter]);
      assert.equal(other.rows, 1);
      assert.equal(other.key, null, `${size}: the other copy has no folder of its own`);
      assert.equal(other.tail.replace(/^\/|\/$/g, ''), pa.at(-1), `${size}: its innermost folder`);
      assert.ok(other.tailWhole, `${size}: its innermost folder is shown in full`);
    };
    await check('the first size');
    await app.shot('copies-told-apart');

    const win = app.driver.manage().window();
    const was = await win.getRect();
    await win.setRect({ width: 980, height: 620 });
    await sleep(800);
    const size = await win.getRect();
    assert.ok(size.width <= 1000 && size.height <= 640, `the window came down to ${size.width}x${size.height}`);
    await check('980×620');
    const why = await app.exec(`
      const vp = document.querySelector('.virtual-table-viewport');
      const v = vp.getBoundingClientRect();
      const header = [...vp.querySelectorAll('.th')].find((h) => h.textContent.trim().toLowerCase() === 'why').getBoundingClientRect();
      const cells = [...vp.querySelectorAll('.row')].filter((r) => { const b = r.getBoundingClientRect(); return b.top >= v.top && b.bottom <= v.bottom; })
        .map((r) => { const w = r.querySelector('.why'); const b = w.getBoundingClientRect(); return { l: b.left, r: b.right, text: w.querySelector('.why-text').textContent.trim(), keep: w.classList.contains('keep') }; });
      return { vl: v.left, vr: v.right, header: { l: header.left, r: header.right }, cells };`);
    assert.ok(why.cells.length > 3, 'rows in view');
    for (const cell of [why.header, ...why.cells]) {
      assert.ok(cell.l >= why.vl - 0.5 && cell.r <= why.vr + 0.5 && cell.r - cell.l >= 120, `the Why column is in view: ${JSON.stringify(cell)} in ${why.vl}..${why.vr}`);
    }
    assert.ok(why.cells.every((c) => c.text !== ''), 'every row in view gives its reason');
    await app.shot('smallest-window-why');
    await win.setRect({ width: was.width, height: was.height });
  }));

  it('an empty “Name contains” is said, is no check, and reads as a hint', flow(async () => {
    await app.driver.switchTo().window(mainHandle);
    const m = app.manifest;
    await app.chooseSearch('Cleanup', { 'Missing files': false, 'Shorter than': false, 'Longer than': false, 'Name contains': true });
    const field = await app.waitFor('.sheet input[aria-label="Name contains"]');
    await app.exec('arguments[0].value = ""; arguments[0].dispatchEvent(new Event("change", { bubbles: true }));', field);
    await app.until('return document.querySelector(".sheet .hint")?.textContent.includes("field is empty")', 10000, 'the sheet to say the field is empty');
    assert.equal(await app.exec('return document.querySelector(".sheet .hint").classList.contains("warning");'), true, 'said as a warning');
    assert.equal(await field.getAttribute('aria-invalid'), 'true');
    assert.match(await field.getAttribute('placeholder'), /^e\.g\. /, 'the example reads as a hint');
    await standStill();
    await app.shot('name-contains-empty');

    // Alone it is nothing to search for: Search leaves the sheet up and starts nothing.
    const before = app.searchesStarted();
    await app.click('.sheet .ctl-button.primary');
    await sleep(1500);
    assert.equal(app.searchesStarted(), before, 'no search started');
    await app.openSheet();
    assert.match(await app.text('.sheet .hint'), /field is empty/);

    // With another check, the search runs without it.
    await app.chooseSearch('Cleanup', { 'Shorter than': true });
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    const rows = await app.resultRows();
    const short = await app.records(m.cases.too_short.ids);
    for (const r of Object.values(short)) assert.ok(app.rowOf(rows, r)?.marked, `${r.filename} is listed as too short`);
    const tagged = await app.records(m.cases.name_tags.ids);
    for (const r of Object.values(tagged)) assert.equal(app.rowOf(rows, r), undefined, `${r.filename} is not listed`);
    assert.equal(rows.length, Object.keys(short).length, 'only the short files');
  }));
});
