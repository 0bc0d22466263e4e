// Reviewing results in the window on the demo library, where a sound
// designer used to trip: Space after a click on a playing waveform, a
// catalogue that has gone away, the results header naming the search its
// rows came from, and the line that says the open catalogue is a safety copy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { rename } from 'node:fs/promises';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('review')));
after(() => app?.close({ failed: flow.failed }));

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The play button's label: "Play" or "Stop". */
const buttonLabel = () => app.exec('return document.querySelector(".waveform-view button.play")?.getAttribute("aria-label")');
/** Whether the program itself reports the sound as playing. */
const programPlays = async () => !!(await app.exec('return window.__ORVANE__.invoke("playback_position", {})'))?.playing;
const labelBecomes = (label, ms = 10000) =>
  app.until(`return document.querySelector(".waveform-view button.play")?.getAttribute("aria-label") === ${JSON.stringify(label)}`, ms, `the play button to read ${label}`);
/** The playhead's place as a fraction of the strip's width. */
const playheadAt = () =>
  app.exec(`const p = document.querySelector('.waveform-view .playhead');
    const box = document.querySelector('.waveform-view .canvas-box');
    if (!p || !box) return null;
    return (p.getBoundingClientRect().left - box.getBoundingClientRect().left) / box.getBoundingClientRect().width;`);

/**
 * Waits in the page until the playhead of the playing strip has passed
 * `late` of its width, then presses the strip at `at` of its width in the
 * same turn of the page, so the press lands while the strip plays. Answers
 * whether it did (false when the sound ended first).
 */
const pressWhilePlaying = (late, at) =>
  app.driver.executeAsyncScript(
    `const [late, at, done] = arguments;
     const box = document.querySelector('.waveform-view .canvas-box');
     const p = () => document.querySelector('.waveform-view .playhead');
     const label = () => document.querySelector('.waveform-view button.play')?.getAttribute('aria-label');
     const end = Date.now() + 8000;
     const step = () => {
       if (label() !== 'Stop' || Date.now() > end) return done(false);
       const r = box.getBoundingClientRect();
       if ((p().getBoundingClientRect().left - r.left) / r.width < late) return requestAnimationFrame(step);
       box.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, clientX: r.left + at * r.width, clientY: r.top + r.height / 2 }));
       done(true);
     };
     step();`,
    late,
    at,
  );

describe('reviewing results on the demo library', () => {
  it('Space stops every time after a click on the playing waveform, even late in a short file', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    await app.chooseSearch('Duplicates');
    await app.runSearch();
    await app.waitFor('.virtual-table-viewport .row');
    const c = m.cases;
    const records = await app.records([...c.exact_copies.ids]);
    const [id, rec] = Object.entries(records).find(([, r]) => /\.wav$/i.test(r.filename));
    const row = app.rowOf(await app.resultRows(), { id, ...rec });
    assert.ok(row, `${rec.filename} is listed`);
    await (await app.find(`.row[data-index="${row.index}"] .td.filename`)).click();
    await app.waitFor('.waveform-view .detail', 20000);
    await app.click('.waveform-view button.play');
    await labelBecomes('Stop');
    await app.click('.waveform-view button.play');
    await labelBecomes('Play');

    // Presses ever closer to the end of the sound: the sound may have ended
    // in the program just before the press reached it.
    let pressedWhilePlaying = 0;
    for (const late of [0.2, 0.5, 0.7, 0.8, 0.85, 0.9, 0.92, 0.94, 0.96, 0.97, 0.98, 0.99]) {
      await app.driver.actions().sendKeys(' ').perform();
      await labelBecomes('Stop');
      if (!(await pressWhilePlaying(late, 0.25))) {
        await labelBecomes('Play');
        continue;
      }
      pressedWhilePlaying++;
      await sleep(300);
      await app.driver.actions().sendKeys(' ').perform();
      await labelBecomes('Play', 3000);
      const at = await playheadAt();
      assert.ok(Math.abs(at - 0.25) < 0.01, `after a press at ${late} the stop puts the playhead at the press (${at})`);
      await sleep(600);
      assert.equal(await buttonLabel(), 'Play', `after a press at ${late} the strip stays stopped`);
      assert.equal(await programPlays(), false, `after a press at ${late} the program stopped playing`);
    }
    assert.ok(pressedWhilePlaying >= 6, `${pressedWhilePlaying} presses landed while playing`);
  }));
});
