// The waveform strip under the results on the demo library: a clicked row's
// waveform is drawn with its length, channels and rate read from the file
// itself; the play button and the Space key play and stop, the playhead
// moving while it plays and going back to where it started when stopped.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('waveform')));
after(() => app?.close({ failed: flow.failed }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Length in seconds, channels and sample rate of a RIFF WAVE file, from its fmt and data chunks. */
async function wavFacts(file) {
  const b = await readFile(file);
  assert.equal(b.toString('latin1', 0, 4), 'RIFF', `${file} is a RIFF file`);
  let fmt;
  let dataBytes;
  for (let at = 12; at + 8 <= b.length; ) {
    const id = b.toString('latin1', at, at + 4);
    const size = b.readUInt32LE(at + 4);
    if (id === 'fmt ') fmt = { channels: b.readUInt16LE(at + 10), rate: b.readUInt32LE(at + 12), blockAlign: b.readUInt16LE(at + 20) };
    if (id === 'data') dataBytes = Math.min(size, b.length - at - 8);
    at += 8 + size + (size & 1);
  }
  assert.ok(fmt && dataBytes !== undefined, `${file} has fmt and data chunks`);
  return { seconds: dataBytes / fmt.blockAlign / fmt.rate, channels: fmt.channels, rate: fmt.rate };
}

/** The info line the strip should show for those facts: "m:ss.sss · Stereo · 48 kHz". */
function expectedInfo({ seconds, channels, rate }) {
  const m = Math.floor(seconds / 60);
  const length = `${m}:${(seconds - m * 60).toFixed(3).padStart(6, '0')}`;
  const layout = { 1: 'Mono', 2: 'Stereo' }[channels] ?? `${channels} ch`;
  return `${length} · ${layout} · ${rate / 1000} kHz`;
}

/** The play button's label: "Play" or "Stop". */
const buttonLabel = () => app.exec('return document.querySelector(".waveform-view button.play")?.getAttribute("aria-label")');

/** The playhead's place as a fraction of the strip's width. */
const playheadAt = () =>
  app.exec(`const p = document.querySelector('.waveform-view .playhead');
    const box = document.querySelector('.waveform-view .canvas-box');
    if (!p || !box) return null;
    return (p.getBoundingClientRect().left - box.getBoundingClientRect().left) / box.getBoundingClientRect().width;`);

/** Whether the program itself reports the sound as playing. */
const programPlays = async () => !!(await app.exec('return window.__ORVANE__.invoke("playback_position", {})'))?.playing;

/** Waits for the play button to read `label`. */
const labelBecomes = (label, ms = 10000) =>
  app.until(`return document.querySelector(".waveform-view button.play")?.getAttribute("aria-label") === ${JSON.stringify(label)}`, ms, `the play button to read ${label}`);

/** Waits until the playhead has moved right of `from`, and returns where it is. */
async function playheadPasses(from, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const at = await playheadAt();
    if (at !== null && at > from + 0.01) return at;
    if (Date.now() > end) throw new Error(`the playhead stayed at ${at} (started at ${from})`);
    await sleep(100);
  }
}

/**
 * What the canvas holds: the share of pixel columns in the wave area (above
 * the ruler) with more than a hairline of ink, and whether any ink is there.
 */
const canvasInk = () =>
  app.exec(`const c = document.querySelector('.waveform-view canvas');
    if (!c || !c.width || !c.height) return { columns: 0, ink: 0 };
    const ruler = Math.round(16 * (window.devicePixelRatio || 1));
    const h = c.height - ruler;
    const px = c.getContext('2d').getImageData(0, 0, c.width, h).data;
    let ink = 0, columns = 0;
    for (let x = 0; x < c.width; x++) {
      let n = 0;
      for (let y = 0; y < h; y++) if (px[(y * c.width + x) * 4 + 3] > 0) n++;
      ink += n;
      if (n > 4) columns++;
    }
    return { columns: columns / c.width, ink };`);

describe('waveform and playback on the demo library', () => {
  it('draws the clicked record, plays and stops by the button and by Space', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    await app.chooseSearch('Duplicates');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    // Before a row is clicked the strip asks for one, and nothing plays.
    assert.equal(await app.text('.waveform-view .note'), 'Click a row to see its waveform.');
    assert.equal(await app.exec('return document.querySelector(".waveform-view button.play").disabled'), true);

    // The longest WAV among the planted duplicates this search lists, so playing lasts long enough to watch.
    const c = m.cases;
    const records = await app.records([...c.exact_copies.ids, ...c.split_set.ids, c.offline.offline_copy.online]);
    const wavs = [];
    for (const [id, r] of Object.entries(records)) {
      if (!/\.wav$/i.test(r.filename)) continue;
      wavs.push({ id, ...r, facts: await wavFacts(join(r.path, r.filename)) });
    }
    assert.ok(wavs.length > 0, 'the duplicates include a WAV file');
    const pick = wavs.sort((a, b) => b.facts.seconds - a.facts.seconds)[0];
    assert.ok(pick.facts.seconds >= 1, `${pick.filename} lasts ${pick.facts.seconds} s`);
    const row = app.rowOf(await app.resultRows(), pick);
    assert.ok(row, `${pick.filename} is listed`);
    await (await app.find(`.row[data-index="${row.index}"] .td.filename`)).click();

    // Its waveform: name, length, layout and rate as the file has them, and ink across the strip.
    await app.until(`return document.querySelector('.waveform-view .name')?.textContent.trim() === ${JSON.stringify(pick.filename)}`, 10000, 'the name');
    await app.waitFor('.waveform-view .detail', 20000);
    assert.equal(await app.text('.waveform-view .detail'), expectedInfo(pick.facts));
    assert.equal((await app.findAll('.waveform-view .note')).length, 0, 'no note over the waveform');
    await app.driver.wait(async () => (await canvasInk()).columns > 0.2, 10000, 'the waveform to be drawn');
    const ink = await canvasInk();
    assert.ok(ink.columns > 0.2, `the wave covers ${Math.round(ink.columns * 100)}% of the columns`);
    assert.equal(await buttonLabel(), 'Play');
    assert.equal(await playheadAt(), 0);
    await app.shot('waveform');

    // The play button: the playhead moves, the button turns into Stop; Stop puts the playhead back.
    await app.click('.waveform-view button.play');
    await labelBecomes('Stop');
    await playheadPasses(0);
    assert.equal(await programPlays(), true, 'the program plays the file');
    // Stopped well before the end (the demo sounds last a second or two), so the click is a stop.
    assert.equal(await buttonLabel(), 'Stop');
    await app.click('.waveform-view button.play');
    await labelBecomes('Play');
    assert.equal(await playheadAt(), 0, 'stopping puts the playhead back where playing started');
    // It stays stopped: the position the program reports no longer moves it.
    await sleep(700);
    assert.equal(await buttonLabel(), 'Play');
    assert.equal(await playheadAt(), 0);
    assert.equal(await programPlays(), false, 'the program stopped playing');

    // Space plays and stops the same, even with the play button focused from the click.
    await app.driver.actions().sendKeys(' ').perform();
    await labelBecomes('Stop');
    await playheadPasses(0);
    assert.equal(await buttonLabel(), 'Stop');
    await app.driver.actions().sendKeys(' ').perform();
    await labelBecomes('Play');
    assert.equal(await playheadAt(), 0);
    await app.shot('stopped');
    await sleep(700);
    assert.equal(await buttonLabel(), 'Play');
    assert.equal(await programPlays(), false, 'the program stopped playing');
    assert.equal((await app.findAll('.row.selected')).length, 1, 'Space left the selection as it was');
  }));
});
