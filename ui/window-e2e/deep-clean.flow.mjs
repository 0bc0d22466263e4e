// Cleanup at Deep depth on the demo library, one mode at a time: dual mono
// (identical channels or one silent side; a polarity-inverted side is not),
// dead air at −60 dB and at digital silence only, silence to trim at the ends
// and in gaps, and high-rate files with nothing up high (never WavPack, never
// ultrasonic content). A new user's window runs every mode without switching
// anything else on first.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked, Key } from './harness.mjs';
import { checkListed, chooseOption } from './results.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('deep-clean')));
after(() => app?.close({ failed: flow.failed }));

/** Runs a Deep Clean in `mode`, after `setup` has set the mode's own options, and returns the rows. */
async function deepClean(mode, setup = async () => {}) {
  await app.chooseSearch('Cleanup');
  await chooseOption(app, 'Cleanup depth', 'Deep Clean');
  await chooseOption(app, 'Deep Clean mode', mode);
  await setup();
  const name = mode.toLowerCase().replace(/\s+/g, '-');
  await app.shot(`sheet-${name}`);
  await app.runSearch(300000);
  await app.waitFor('.virtual-table-viewport .row');
  await app.shot(`results-${name}`);
  return app.resultRows();
}

const seconds = (n) => `${n.toFixed(1)} s`;

describe('deep clean on the demo library', () => {
  it('Dual Mono marks stereo files with identical or one silent channel, not an inverted one', flow(async () => {
    const m = app.manifest;
    await app.openCatalogue(m.catalogue);
    const rows = await deepClean('Dual Mono');
    await checkListed(app, rows, m.cases.dual_mono.ids, {
      notIds: m.cases.inverted_channels.not_ids,
      why: () => 'Dual mono: one channel adds nothing · convert to mono',
    });
  }));

  it('Dead Air marks files below −60 dB, and only digital silence with the slider fully left', flow(async () => {
    const m = app.manifest;
    assert.equal(m.cases.silent.silent_db, -60);
    let rows = await deepClean('Dead Air');
    const [zero, quiet] = m.cases.silent.ids;
    await checkListed(app, rows, m.cases.silent.ids, {
      why: (id) => (id === zero ? 'Silent (no signal)' : 'Quieter than -60 dB (peak -75.0 dB)'),
    });
    assert.equal(app.rowOf(rows, (await app.records([quiet]))[quiet]).cells.Peak, '-75.0 dB');

    rows = await deepClean('Dead Air', async () => {
      const slider = await app.waitFor('.sheet input[aria-label="Silence level"]');
      await slider.sendKeys(Key.HOME);
      assert.equal(await app.text('.sheet .slider .ctl-value'), '−∞ (silent)');
    });
    await checkListed(app, rows, m.cases.silent_digital.ids, { notIds: m.cases.silent_digital.not_ids });
  }));

  it('Trim finds silence at the ends, and with Gaps also inside a file', flow(async () => {
    const c = app.manifest.cases.trim_ends;
    const pad = c.trim_pad;
    let rows = await deepClean('Trim', async () => {
      // Alt-click puts the level back to −60 dB after the digital-silence search above.
      const slider = await app.waitFor('.sheet input[aria-label="Silence level"]');
      await app.driver.actions().keyDown(Key.ALT).click(slider).keyUp(Key.ALT).perform();
      assert.equal(await app.text('.sheet .slider .ctl-value'), '-60 dB');
      await chooseOption(app, 'Trim where', 'Ends');
    });
    await checkListed(app, rows, c.ids, {
      why: (id) => {
        const i = c.ids.indexOf(id);
        return `Trim ${seconds(c.head[i] - pad)} from the head · ${seconds(c.tail[i] - pad)} from the tail`;
      },
    });
    const gaps = app.manifest.cases.trim_gaps;
    assert.equal(gaps.trim_pad, pad);
    rows = await deepClean('Trim', () => chooseOption(app, 'Trim where', 'Gaps'));
    // 2.5 s of silence between two sounds, less the padding on each side.
    await checkListed(app, rows, [...gaps.ids, ...c.ids]);
    const gap = (await app.records(gaps.ids))[gaps.ids[0]];
    assert.equal(app.rowOf(rows, gap).why, `Trim ${seconds(2.5 - 2 * pad)} of gaps`);
  }));

  it('Downsample marks high-rate files with nothing up high, never WavPack or ultrasonic content', flow(async () => {
    const c = app.manifest.cases.downsample;
    const rows = await deepClean('Downsample');
    const records = await checkListed(app, rows, c.ids, { notIds: c.not_ids });
    for (const id of c.ids) {
      const why = app.rowOf(rows, records[id]).why;
      assert.match(why, new RegExp(`→ ${c.target_rate / 1000}k$`), `${records[id].filename}: ${why}`);
    }
  }));
});
