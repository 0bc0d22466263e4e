#!/usr/bin/env bash
# ui-scroll: wheel scrolling of the results table in the built main page
# (headless Chromium, development substitute of the bridge) over a generated
# answer of 100,000 records: 120 wheel steps after a scroll through the whole
# list. Goal: no long task of 100 ms or more while the wheel scrolls (frame
# timing means something only on a machine with nothing else to do).
# `ours` is the time of the 120 steps; there is no reference (ref=none).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source bench/cases/size.bash
chromium=${ORV_CHROMIUM:-$(command -v chromium || true)}
[ -n "$chromium" ] || { echo "ui-scroll needs chromium" >&2; exit 1; }
[ -d ui/node_modules ] || (cd ui && npm ci --no-audit --no-fund --loglevel=error) >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd ui && npx vite build --mode devbridge --outDir "$work/dist" --emptyOutDir --logLevel warn) >&2
records=$(sized 100000 2000)
ORV_E2E_DIST=$work/dist ORV_E2E_ARTEFACTS=$work/artefacts ORV_CHROMIUM=$chromium \
  node bench/ui_scroll.mjs "$records" "$work/run.json" >&2
node -e '
const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
console.log(`${r.records} records: ${r.wheelSteps} wheel steps in ${r.wheelMs.toFixed(0)} ms, long tasks ${JSON.stringify(r.longTasks)}`);
console.log(`longest task ${r.longestTaskMs} ms (goal < 100)`);
console.log(`ui-scroll: ours=${(r.wheelMs / 1000).toFixed(4)}s ref=none ratio=none peak_mb=none`);
' "$work/run.json"
