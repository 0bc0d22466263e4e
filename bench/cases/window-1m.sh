#!/usr/bin/env bash
# window-1m: the real program (the Release build) through WebDriver on a
# generated catalogue of 1,000,000 records (scripts/soundminer_fixture.py):
# a Duplicates search with the default settings, timed in the page from the
# Search click until the first result row is on screen (the first rows show
# while the rest of the answer arrives) and until the whole set is in the
# table, then a sort by a column header and a change of the footer's Show
# filter (to All, and to its smallest reason) until the table shows the
# change, and under All a step of the row cursor (the Down key) until the
# next row shows selected and a click on its check box until the box shows
# the change; with the page's longest stall (until a second after the whole
# set is in, and from the end of the answer's hand-over on) and the peak
# memory of the application and of its web process. `ours` is the time to
# the first row, `ref` the back end's own search time (from its log): the
# goal is ours <= ref + 3 s. Runs under xvfb-run.
# Usage: bench/cases/window-1m.sh [CATALOGUE.sqlite]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source bench/cases/million_common.bash
need_xvfb window-1m
driver=$(command -v WebKitWebDriver || echo /usr/bin/WebKitWebDriver)
x_helper=build/release/tests/main_window/x_helper
[ -x build/release/orvane ] && [ -x "$x_helper" ] || cmake --build build/release --target orvane x_helper >&2
need_ui_package selenium-webdriver
db=$(million_catalogue "${1:-}")
data=build/bench-data
demo=$data/demo-library
[ -f "$demo/manifest.json" ] || python3 scripts/demo_library.py --quiet --root "$demo" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
runs=$(sized 3 1)
for i in $(seq "$runs"); do
  ORV_BINARY=$root/build/release/orvane ORV_DEMO_LIBRARY=$root/$demo ORV_SCRIPTS_DIR=$root/scripts \
    ORV_X_HELPER=$root/$x_helper ORV_WEBDRIVER=$driver ORV_E2E_ARTEFACTS=$work/artefacts PYTHONDONTWRITEBYTECODE=1 \
    xvfb-run -a -s "-screen 0 1600x1000x24" node bench/window_1m.mjs "$(realpath "$db")" "$work/run-$i.json" >&2 || {
      echo "run $i failed" >&2
      exit 1
    }
  echo "run $i: $(tr -d '\n ' <"$work/run-$i.json")" >&2
done
python3 - "$work" "$runs" <<'PY'
import json, statistics, sys
work, runs = sys.argv[1], int(sys.argv[2])
r = [json.load(open(f"{work}/run-{i}.json")) for i in range(1, runs + 1)]
med = lambda k: statistics.median(x[k] for x in r if x.get(k) is not None)
# A small answer comes whole, with no hand-over of its own.
handover = f"{med('handOverS'):.2f} s" if any(x.get('handOverS') is not None for x in r) else "none: the answer came whole"
print(f"{r[0]['records']} records: first row {med('firstRowS'):.2f} s after the click, whole set {med('fullTableS'):.2f} s (back end's search {med('backendSearchS'):.2f} s; the answer's hand-over {handover})")
print(f"first sort {med('firstSortMs'):.0f} ms, later sort {med('laterSortMs'):.0f} ms, Show All {med('showAllMs'):.0f} ms, Show a small set {med('showSmallMs'):.0f} ms")
print(f"under All, a step of the row cursor (Down) {med('stepMs'):.0f} ms, a click on a check box {med('markMs'):.0f} ms")
load = f"{med('loadStallMs'):.0f} ms" if any(x.get('loadStallMs') is not None for x in r) else "no hand-over"
print(f"the page's longest stall until a second after the whole set is in: {med('pageStallMs'):.0f} ms (longest of all runs {max(x['pageStallMs'] for x in r)} ms); from the end of the hand-over on: {load}")
print(f"peak memory: application {max(x['appPeakMb'] for x in r)} MB, web process {max(x['webPeakMb'] for x in r)} MB")
print(f"window-1m: ours={med('firstRowS'):.3f}s ref={med('backendSearchS'):.3f}s ratio={med('firstRowS') / max(med('backendSearchS'), 0.001):.3f} peak_mb={max(x['appPeakMb'] for x in r)}")
PY
