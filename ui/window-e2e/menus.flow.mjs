// The native menus' shortcuts on the real window (pressed through the X server,
// so GTK's accelerators fire): Ctrl+S opens the search sheet; the page names
// the shortcut as Linux writes it.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { launch, tracked } from './harness.mjs';

let app;
const flow = tracked();
before(async () => (app = await launch('menus')));
after(() => app?.close({ failed: flow.failed }));

describe('menus and shortcuts', () => {
  it('shows the search shortcut as Linux writes it', flow(async () => {
    assert.match(await app.text('.empty p'), /^Press Search or Ctrl\+S to set up a search\.$/);
  }));

  it('Ctrl+S opens the search sheet and Escape closes it', flow(async () => {
    await app.openCatalogue(app.manifest.catalogue);
    await app.pressNative('ctrl+s');
    await app.waitFor('.sheet[aria-label="Search"]');
    await app.shot('sheet-by-shortcut');
    await app.driver.actions().sendKeys('\uE00C').perform(); // Escape
    await app.driver.wait(async () => (await app.findAll('.sheet')).length === 0, 10000, 'the sheet closes');
  }));
});
