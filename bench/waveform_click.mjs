// The waveform-click benchmark's driver (bench/cases/waveform-click.sh starts
// it under xvfb-run): opens the demo library in the real program with the
// long files of WAVEFORM_CLICK_FILES added to it, runs a Duplicates search,
// clicks WAVEFORM_CLICK_ROWS different rows (the long files' rows first
// among them), then the same rows again, and prints the times from the
// pointer going down to the drawing of that row's waveform.
import { execFileSync } from 'node:child_process';
import { copyFileSync, linkSync, mkdirSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { basename, join } from 'node:path';
import { launch } from '../ui/window-e2e/harness.mjs';

const files = (process.env.WAVEFORM_CLICK_FILES || '').split(':').filter(Boolean);
const wanted = Number(process.env.WAVEFORM_CLICK_ROWS || 20);

/** Puts each file in two folders of the library and records both copies in its catalogue. */
function addLongFiles(app) {
  const placed = [];
  for (const folder of ['Long Takes A', 'Long Takes B']) {
    const dir = join(app.library, folder);
    mkdirSync(dir, { recursive: true });
    for (const f of files) {
      const to = join(dir, basename(f));
      try {
        linkSync(f, to);
      } catch {
        copyFileSync(f, to);
      }
      placed.push(to);
    }
  }
  const script = `import hashlib, json, os, sqlite3, subprocess, sys
db = sqlite3.connect(sys.argv[1])
cols = [r[1] for r in db.execute('pragma table_info(justinmetadata)')]
template = db.execute("select * from justinmetadata where lower(filename) like '%.wav' limit 1").fetchone()
recid = db.execute('select max(recid) from justinmetadata').fetchone()[0]
for path in json.loads(sys.argv[2]):
    frames = int(subprocess.check_output(['soxi', '-s', path]).decode().strip())
    ms = frames * 1000 // 48000
    recid += 1
    folder, name = os.path.split(path)
    row = dict(zip(cols, template))
    row.update(recid=recid, filepath=path, filename=name, Pathname=folder + '/', samplerate=48000, channels=2,
               bitdepth=24, filesize=os.path.getsize(path), description='A long take',
               duration=f"{ms // 60000:02d}:{(ms // 1000) % 60:02d}.{ms % 1000:03d}")
    if '_FilePathHash' in row:
        row['_FilePathHash'] = hashlib.sha1(path.encode()).hexdigest()
    names = list(row)
    db.execute('insert into justinmetadata (%s) values (%s)' % (','.join('"%s"' % n for n in names), ','.join('?' * len(names))),
               [row[n] for n in names])
    try:
        db.execute('insert or ignore into justinrdb_Pathname (Pathname) values (?)', (folder + '/',))
    except sqlite3.Error:
        pass
db.commit()`;
  execFileSync('python3', ['-c', script, app.manifest.catalogue, JSON.stringify(placed)]);
  return placed;
}

/** Counts draws of the waveform strip's canvas and the time of the last one, in the page. */
const instrument = `
  if (!window.__wfClick) {
    window.__wfClick = { down: 0, draws: 0, drawnAt: 0, name: '' };
    const clear = CanvasRenderingContext2D.prototype.clearRect;
    CanvasRenderingContext2D.prototype.clearRect = function (...a) {
      if (this.canvas.closest && this.canvas.closest('.waveform-view')) {
        window.__wfClick.draws++;
        window.__wfClick.drawnAt = performance.now();
        window.__wfClick.name = document.querySelector('.waveform-view .name')?.textContent.trim() ?? '';
      }
      return clear.apply(this, a);
    };
    document.addEventListener('pointerdown', () => (window.__wfClick.down = performance.now()), { capture: true });
  }`;

/** Scrolls the results so that row `index` is in view; answers whether it is. */
const bringIntoView = `
  const vp = document.querySelector('.virtual-table-viewport');
  const any = vp.querySelector('.row');
  const h = any ? any.getBoundingClientRect().height : 24;
  vp.scrollTop = Math.max(0, (arguments[0] - 2) * h);
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() =>
    resolve(!!vp.querySelector('.row[data-index="' + arguments[0] + '"] .td.filename')))));`;

/** Waits until the strip has drawn `name`'s waveform after the click: ms from the pointer going down to that drawing. */
const waitForWaveform = `
  const done = arguments[arguments.length - 1];
  const [name, drawsBefore] = [arguments[0], arguments[1]];
  const s = window.__wfClick;
  const start = performance.now();
  const look = () => {
    const reading = !!document.querySelector('.waveform-view .reading');
    if (s.draws > drawsBefore && s.name === name && s.drawnAt >= s.down && !reading) {
      done({ ms: s.drawnAt - s.down });
    } else if (performance.now() - start > 60000) {
      done({ error: 'no waveform of ' + name + ' within 60 s' });
    } else {
      setTimeout(look, 2);
    }
  };
  look();`;

function quantile(values, q) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.min(v.length - 1, Math.floor(q * (v.length - 1) + 0.5))];
}

/** Peak resident memory of the program, from /proc (the window program running in this home). */
function peakMb(home) {
  let peak = 0;
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const env = readFileSync(`/proc/${pid}/environ`, 'latin1');
      if (!env.includes(`HOME=${home}\0`)) continue;
      const status = readFileSync(`/proc/${pid}/status`, 'utf8');
      if (!/^Name:\s+orvane/m.test(status)) continue;
      const kb = Number(/^VmHWM:\s+(\d+)/m.exec(status)?.[1] ?? 0);
      peak = Math.max(peak, kb / 1024);
    } catch {
      /* gone, or not ours */
    }
  }
  return peak;
}

const app = await launch('waveform-click');
let failed = false;
try {
  const placed = addLongFiles(app);
  await app.openCatalogue(app.manifest.catalogue);
  await app.chooseSearch('Duplicates');
  await app.runSearch();
  await app.waitFor('.virtual-table-viewport .row');
  const rows = await app.resultRows();
  const cellsOf = (r) => Object.values(r.cells);
  const isLong = (r) => placed.some((p) => cellsOf(r).includes(basename(p)) && cellsOf(r).some((c) => p.startsWith(c.replace(/\/+$/, '') + '/') || c === p));
  const nameOf = (r) => (isLong(r) ? basename(placed.find((p) => cellsOf(r).includes(basename(p)))) : null);
  // The long files' rows, then other rows, every one a different file.
  const longRows = rows.filter(isLong);
  const chosen = [...longRows];
  const seen = new Set();
  for (const r of rows) {
    if (chosen.length >= wanted) break;
    if (isLong(r)) continue;
    const key = cellsOf(r).join('|');
    if (seen.has(key)) continue;
    seen.add(key);
    chosen.push(r);
  }
  // Interleave the long rows among the others, as a user's clicks would come.
  const order = chosen.slice(longRows.length);
  longRows.forEach((r, i) => order.splice(Math.min(order.length, 2 + i * 4), 0, r));
  if (longRows.length !== placed.length) throw new Error(`the search lists ${longRows.length} of the ${placed.length} long files' rows`);

  await app.exec(instrument);
  const rounds = { first: [], again: [] };
  const longFirst = {};
  for (const round of ['first', 'again']) {
    for (const r of order) {
      if (!(await app.exec(bringIntoView, r.index))) throw new Error(`row ${r.index} does not come into view`);
      const cell = await app.find(`.row[data-index="${r.index}"] .td.filename`);
      const name = ((await cell.getAttribute('title')) || (await cell.getText())).trim().split('/').pop();
      const draws = await app.exec('return window.__wfClick.draws');
      await cell.click();
      const answer = await app.driver.executeAsyncScript(waitForWaveform, name, draws);
      if (answer.error) throw new Error(answer.error);
      rounds[round].push(answer.ms);
      const long = nameOf(r);
      if (round === 'first' && long) (longFirst[long] ??= []).push(answer.ms);
      // A user looks at the waveform before the next click.
      await new Promise((resolve) => setTimeout(resolve, 150));
    }
  }
  const fmt = (v) => v.toFixed(1);
  for (const [round, times] of Object.entries(rounds))
    console.log(`${round} clicks (${times.length}): p50=${fmt(quantile(times, 0.5))} ms p90=${fmt(quantile(times, 0.9))} ms max=${fmt(Math.max(...times))} ms`);
  for (const [name, times] of Object.entries(longFirst)) console.log(`first click of ${name} (${statSync(placed.find((p) => basename(p) === name)).size} bytes): ${times.map(fmt).join(' ms, ')} ms`);
  const peak = peakMb(app.home);
  console.log(`waveform-click: ours=${(quantile(rounds.first, 0.5) / 1000).toFixed(4)}s ref=none ratio=none peak_mb=${Math.round(peak)}`);
} catch (e) {
  failed = true;
  console.error(e);
  process.exitCode = 1;
} finally {
  await app.close({ failed });
}
