// A folder search below a folder named in Latin-1 (Linux names are bytes): a
// user's import folder holds "Caf\xe9 Sons", made on an old machine, beside a
// plain folder with copies of the same files. The Duplicates search by file
// name groups each Latin-1 copy with its plain twin and shows its path
// readably; the Latin-1 row draws its waveform and plays; processing sends
// exactly those files to the Trash, byte for byte, and leaves the plain
// copies alone.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { copyFile, mkdir, readFile, readdir } from 'node:fs/promises';
import { join } from 'node:path';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('latin1-folder')));
after(() => app?.close({ failed: flow.failed }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const bytes = (...parts) => Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p) : Buffer.from(p))));
const E_ACUTE = [0xe9]; // "é" in Latin-1: a stray byte in UTF-8

/** What the page shows of a path's bytes: U+FFFD for the stray byte. */
const readable = (b) => new TextDecoder('utf-8').decode(b);
/** The form a path that is not UTF-8 travels in between the page and the program: readable text, NUL, the bytes in hex. */
const byteForm = (b) => `${readable(b)}\u0000${b.toString('hex')}`;

/**
 * Chooses folders as the search source through the source button. The native
 * chooser is outside the page, so its answer is given in its place: the chosen
 * folders as it hands them over. Waits for the button to read `label`.
 */
async function chooseFolders(folders, label) {
  await app.exec(`const chosen = arguments[0];
    const channel = window.__ORVANE__;
    const invoke = channel.invoke;
    channel.invoke = (cmd, args) => {
      if (cmd !== 'pick_search_source') return invoke.call(channel, cmd, args);
      channel.invoke = invoke;
      return Promise.resolve(chosen);
    };`, folders);
  await app.click('.topbar .source');
  await app.until(`return document.querySelector('.source-label')?.textContent.trim() === ${JSON.stringify(label)};`, 20000, `the source ${label}`);
  assert.deepEqual(JSON.parse(await app.exec(`return localStorage.getItem('SearchFolders');`)), folders);
}

describe('a folder search below a folder named in Latin-1', () => {
  it('lists, draws, plays and trashes the Latin-1 copies by their own bytes', flow(async () => {
    // The import folder: "Caf\xe9 Sons" and "Sorted", each with the same two files;
    // one of them is itself named in Latin-1 ("Verre bris\xe9.wav").
    const glass = join(app.library, 'Sound Effects', 'Harbor Lane Foley', 'GLASS');
    const imports = join(app.library, 'Sound Effects', 'Imports');
    const latinFolder = bytes(imports, '/Caf', E_ACUTE, ' Sons');
    const plainFolder = join(imports, 'Sorted');
    const files = [
      { name: bytes('Glass Window Shatter.wav'), from: join(glass, 'Glass Window Shatter.wav') },
      { name: bytes('Verre bris', E_ACUTE, '.wav'), from: join(glass, 'Glass Bottle Smash.wav') },
    ];
    await mkdir(latinFolder, { recursive: true });
    await mkdir(plainFolder, { recursive: true });
    for (const f of files) {
      f.latin = bytes(latinFolder, '/', f.name);
      f.plain = bytes(plainFolder, '/', f.name);
      f.content = await readFile(f.from);
      await copyFile(f.from, f.latin);
      await copyFile(f.from, f.plain);
    }
    const latinShown = readable(latinFolder);
    assert.ok(latinShown.endsWith('/Caf\uFFFD Sons'));

    // The import folder chosen as the search source.
    await chooseFolders([imports], 'Imports');

    await app.chooseSearch('Duplicates');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    const rows = await app.resultRows();
    await app.shot('results');

    // Each Latin-1 copy: listed in one group with its plain twin, its path shown readably.
    const rowsOf = (f) => {
      const name = readable(f.name);
      const of = rows.filter((r) => Object.values(r.cells).includes(name));
      const shown = (r) => Object.values(r.cells).join('\n');
      return {
        latin: of.filter((r) => shown(r).includes(latinShown)),
        plain: of.filter((r) => shown(r).includes(plainFolder)),
      };
    };
    for (const f of files) {
      const { latin, plain } = rowsOf(f);
      assert.equal(latin.length, 1, `${readable(f.latin)} is listed once`);
      assert.equal(plain.length, 1, `${readable(f.plain)} is listed once`);
      assert.equal(latin[0].group, plain[0].group, `the two copies of ${readable(f.name)} are one group`);
      f.row = latin[0];
      f.plainRow = plain[0];
    }
    for (const r of rows) {
      for (const text of Object.values(r.cells)) {
        assert.ok(!text.includes('\u0000'), `no NUL shown in row ${r.index}: ${JSON.stringify(text)}`);
        assert.ok(!/436166e9/i.test(text), `no path bytes in hex shown in row ${r.index}: ${text}`);
      }
    }
    const pathCell = async (f) =>
      app.exec(`const td = document.querySelector('.row[data-index="${f.row.index}"] .td.path'); return td ? [td.textContent.trim(), td.getAttribute('title')] : null;`);
    const [cellText, cellTitle] = (await pathCell(files[0])) ?? [];
    assert.ok(cellTitle?.startsWith(latinShown), `the Path cell's full text starts with the folder: ${cellTitle}`);
    assert.ok(cellText?.includes('Caf\uFFFD Sons'), `the Path cell shows the folder: ${cellText}`);

    // The Latin-1 copy clicked: its waveform is drawn under its readable name.
    const shatter = files[0];
    const rowCss = `.row[data-index="${shatter.row.index}"]`;
    await (await app.find(`${rowCss} .td.filename`)).click();
    await app.waitFor('.waveform-view .detail', 20000);
    assert.equal(await app.text('.waveform-view .name'), 'Glass Window Shatter.wav');
    assert.equal(await app.exec(`return document.querySelector('.waveform-view .name').getAttribute('title');`), readable(shatter.latin));
    assert.equal((await app.findAll('.waveform-view .note')).length, 0, 'no note (error, offline) over the waveform');
    await app.driver.wait(
      async () =>
        app.exec(`const c = document.querySelector('.waveform-view canvas');
          if (!c || !c.width || !c.height) return false;
          const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
          for (let i = 3; i < px.length; i += 4) if (px[i] > 0) return true;
          return false;`),
      10000,
      'the waveform to be drawn',
    );
    await app.shot('waveform');

    // Played from the strip, then from the row's own play button (View › Show Play Column):
    // the program plays that very file and reports its path in the same form.
    const playing = () =>
      app.until(
        `return window.__ORVANE__.invoke('playback_position', {}).then((p) => (p && p.playing ? p : null));`,
        10000,
        'the Latin-1 copy to play',
      );
    const stopped = () =>
      app.until(`return window.__ORVANE__.invoke('playback_position', {}).then((p) => !p || !p.playing);`, 10000, 'playing to stop');
    const stripLabel = (label) =>
      app.until(`return document.querySelector('.waveform-view button.play')?.getAttribute('aria-label') === '${label}';`, 10000, `the strip's ${label} button`);
    await app.click('.waveform-view button.play');
    assert.equal((await playing()).path, byteForm(shatter.latin));
    await stripLabel('Stop');
    await app.shot('playing');
    await app.click('.waveform-view button.play');
    await stripLabel('Play');
    await stopped();

    await app.menu('show-play-column');
    await app.click(`${rowCss} .play-button`);
    assert.equal((await playing()).path, byteForm(shatter.latin));
    await stripLabel('Stop');
    await app.click(`${rowCss} .play-button`);
    await stopped();

    // Only the Latin-1 copies marked, as the user leaves it by the check boxes.
    for (const f of files) {
      for (const [r, want] of [[f.row, true], [f.plainRow, false]]) {
        const now = (await app.resultRows()).find((x) => x.index === r.index);
        if (now.marked !== want) await app.click(`.row[data-index="${r.index}"] .box`);
      }
    }
    const marked = (await app.resultRows()).filter((r) => r.marked).map((r) => r.index).sort();
    assert.deepEqual(marked, files.map((f) => f.row.index).sort(), 'only the Latin-1 copies are marked');

    // Processed with the files going to the Trash.
    await app.click('.ctl-button[title="Review and process these records"]');
    await app.waitFor('[data-testid="process-window"]');
    assert.equal(await app.text('[data-testid="process-summary"]'), '2 files to remove');
    await (await app.byText('[data-testid="process-window"] button[role="radio"]', 'Trash')).click();
    await app.until(`return document.querySelector('[data-testid="process-go"]')?.textContent.trim() === 'Trash 2 files';`, 10000, 'the Trash choice');
    await app.exec('return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));');
    await app.shot('process-window');
    await app.clickOpeningBox('[data-testid="process-go"]');
    await app.answerMessageBoxWith(1, 60000); // the confirmation's OK (Return would cancel)
    const end = Date.now() + 60000;
    while (files.some((f) => existsSync(f.latin))) {
      if (Date.now() > end) throw new Error('the Latin-1 copies did not leave their folder');
      await sleep(200);
    }
    // The trashed rows leave the table; the plain copies stay listed.
    await app.until(`return document.querySelector('[data-testid="process-window"]') === null && document.querySelectorAll('.virtual-table-viewport .row').length === 2;`, 20000, 'the table to drop the trashed rows');
    const left = await app.resultRows();
    assert.deepEqual(left.map((r) => r.cells.Path).sort(), [plainFolder, plainFolder]);
    await app.shot('processed');

    // In the Trash under their own names, byte for byte; the plain copies untouched.
    const trash = join(app.env.XDG_DATA_HOME, 'Trash', 'files');
    const trashed = await readdir(trash, { encoding: 'buffer' });
    for (const f of files) {
      assert.ok(trashed.some((n) => n.equals(f.name)), `${readable(f.name)} is in the Trash (${trashed.map(readable).join(', ')})`);
      assert.ok((await readFile(bytes(trash, '/', f.name))).equals(f.content), `${readable(f.name)} kept its bytes`);
      assert.ok((await readFile(f.plain)).equals(f.content), `the plain copy ${readable(f.plain)} is untouched`);
    }
    assert.deepEqual(await readdir(latinFolder), [], 'the Latin-1 folder is left empty');
  }));

  it('searches the Latin-1 folder itself, chosen in the chooser', flow(async () => {
    // A second copy one level down, so the folder alone holds a duplicate.
    const glass = join(app.library, 'Sound Effects', 'Harbor Lane Foley', 'GLASS');
    const latinFolder = bytes(app.library, '/Sound Effects/Imports/Caf', E_ACUTE, ' Sons');
    const name = bytes('Verre bris', E_ACUTE, '.wav');
    const copies = [bytes(latinFolder, '/', name), bytes(latinFolder, '/Encore/', name)];
    await mkdir(bytes(latinFolder, '/Encore'), { recursive: true });
    for (const c of copies) await copyFile(join(glass, 'Glass Bottle Smash.wav'), c);

    // The chooser hands a folder that is not UTF-8 over in the byte-keeping form; the button reads its readable name.
    await chooseFolders([byteForm(latinFolder)], 'Caf\uFFFD Sons');
    await app.chooseSearch('Duplicates');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    const rows = await app.resultRows();
    await app.shot('latin1-folder-chosen');
    const paths = rows.map((r) => r.cells.Path ?? '').sort();
    assert.deepEqual(paths, copies.map((c) => readable(c).replace(/\/[^/]*$/, '')).sort(), 'both copies are listed under their readable folders');
    assert.equal(new Set(rows.map((r) => r.group)).size, 1, 'in one group');
    for (const r of rows) assert.equal(r.cells.Filename, 'Verre bris\uFFFD.wav');
  }));
});
