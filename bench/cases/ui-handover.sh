#!/usr/bin/env bash
# Hand-over of a large search answer (1,000,000 generated result records,
# about 280 MB of JSON) from the back end to the page, in the real window
# shell under a virtual X display. Modes, alternated three times
# (ORV_HANDOVER_ROUNDS to change):
#   stored       the shell's way: pieces (arrays of whole groups) under
#                one-time addresses, announced as soon as the answer is cut,
#                written in the compact form and compressed while the first
#                are fetched, read by the bridge's JSON workers side by side
#                in parts of about half a megabyte of the text, whose values
#                the page builds one part a turn
#   fetched      as stored, but the page fetches the pieces over the app's
#                URI scheme (a window without the page process's module),
#                where stored takes each from the window as shared memory
#   inline       the answer inside script source (the former way for every
#                answer)
# Reports, as medians: time until the page has the value, the longest stall
# of the GTK main loop (10 ms timer) and of the page's main thread (10 ms
# timer; and its longest turn, seen by a chain of posted messages), and for
# the stored modes where the time goes (pieces announced, last piece fetched,
# the page's own work on the values, with its longest single step: one
# part), and the peak memory of the
# bench program and of its web process. The former main-thread stall
# was the inline stall plus the check and copy into script source
# ("check+write"), which ran on the main thread then.
# `ours` is the stored time to value, `ref` the inline one.
#   bench/run ui-handover [RECORDS]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$root/build/release/bench/bench_ui_handover
page=$root/bench/ui_handover.js
. "$root/bench/cases/size.bash"
# The small run is still above the size that goes in pieces.
records=${1:-$(sized 1000000 10000)}
command -v xvfb-run >/dev/null || { echo "ui-handover needs xvfb-run" >&2; exit 1; }
[ -x "$bin" ] || cmake --build "$root/build/release" --target bench_ui_handover >&2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. "$root/tests/shell_window/window_test_env.sh" "$work/home"
export ASAN_OPTIONS= UBSAN_OPTIONS=

for round in $(seq 1 "${ORV_HANDOVER_ROUNDS:-$(sized 3 1)}"); do
  for mode in stored fetched inline; do
    rm -rf "$work/home/.local" "$work/home/.cache"
    xvfb-run -a -s "-screen 0 1600x1000x24" /usr/bin/time -f '%M' -o "$work/rss-$mode-$round" \
      "$bin" "$records" "$mode" "$page" "$work/$mode-$round.json" >"$work/log-$mode-$round" 2>&1 || true
    [ -s "$work/$mode-$round.json" ] || { echo "run $mode $round failed:" >&2; tail -20 "$work/log-$mode-$round" >&2; exit 1; }
    echo "round $round $mode: $(tr -d '\n ' <"$work/$mode-$round.json")" >&2
  done
done

python3 - "$work" <<'PY'
import glob, json, os, statistics, sys
work = sys.argv[1]
runs = {}
for f in glob.glob(os.path.join(work, "*-[0-9].json")):
    r = json.load(open(f))
    if "error" in r:
        sys.exit(f"{f}: {r['error']}")
    r["rss"] = int(open(f.replace(".json", "").replace(work + "/", work + "/rss-")).read().split()[-1]) / 1024
    runs.setdefault(r["mode"], []).append(r)
med = lambda m, k: statistics.median(r[k] for r in runs[m])
mb = runs["stored"][0]["bytes"] / 1e6
print(f"answer: {runs['stored'][0]['records']} records, {mb:.0f} MB; check+write on one thread {med('inline', 'checkAndWriteMs'):.0f} ms")
for m in ("stored", "fetched", "inline"):
    print(f"{m:12} value after {med(m, 'valueMs')/1000:7.2f} s  gtk stall {med(m, 'gtkLongestStallMs'):8.0f} ms  page stall {med(m, 'pageLongestStallMs'):8.0f} ms  peak {med(m, 'rss'):.0f} MB  web process peak {med(m, 'webPeakMb'):.0f} MB")
print(f"former gtk stall (inline + check+write): {med('inline', 'gtkLongestStallMs') + med('inline', 'checkAndWriteMs'):.0f} ms")
for m in ("stored", "fetched"):
    if runs[m][0].get("taken") != ("page process" if m == "stored" else "fetch"):
        sys.exit(f"{m}: the pieces were taken by {runs[m][0].get('taken')}")
    print(f"{m:12} where the time goes: pieces announced to the page {med(m, 'storedAtMs')/1000:.2f} s, "
          f"last of {runs[m][0]['fetches']} pieces ({runs[m][0]['fetchBytes']/1e6:.1f} MB) taken in {med(m, 'lastFetchMs')/1000:.2f} s, "
          f"JSON parsing (or building the values the workers parsed) on the page {med(m, 'parseMs')/1000:.2f} s in all (longest {med(m, 'parseMaxMs'):.0f} ms); "
          f"the page's longest turn (a chain of posted messages) {med(m, 'pageLongestTurnMs'):.0f} ms, its longest stall {med(m, 'pageLongestStallAtMs')/1000:.2f} s after the call")
ours, ref = med("stored", "valueMs") / 1000, med("inline", "valueMs") / 1000
print(f"ui-handover: ours={ours:.3f}s ref={ref:.3f}s ratio={ours/ref:.3f} peak_mb={med('stored', 'rss'):.0f}")
PY
