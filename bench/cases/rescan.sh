#!/usr/bin/env bash
# rescan: a second content scan of the same unchanged files (everything reused
# from the store), beside the first scan of them (the reference). Goal: 50x
# faster than the first scan or better (ratio 0.02 or below).
# Usage: bench/cases/rescan.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench_programs=(bench_scan bench_analyse)
list_extensions=(wav flac aif aiff wv mp3)
list_limit=1000
source bench/cases/analysis_library.bash
: >"$work/ours"; : >"$work/ref"
for i in $(seq "$(sized 3 1)"); do
  rm -f "$work"/store*
  build/release/bench/bench_scan scan "$work/store.sqlite" "$work/list" | tail -1 >"$work/first"
  sed -E 's/.*seconds=([0-9.]+).*/\1/' "$work/first" >>"$work/ref"
  /usr/bin/time -f "%M" -o "$work/time" build/release/bench/bench_scan rescan "$work/store.sqlite" "$work/list" | tail -1 >"$work/second"
  echo "$(sed -E 's/.*seconds=([0-9.]+).*/\1/' "$work/second") $(awk '{printf "%.0f", $1 / 1024}' "$work/time")" >>"$work/ours"
  echo "round $i: first $(cat "$work/first"); again $(cat "$work/second")" >&2
done
o=$(cut -d' ' -f1 "$work/ours" | median); r=$(median <"$work/ref"); p=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
awk -v o="$o" -v r="$r" -v p="$p" 'BEGIN { printf "rescan: ours=%.4fs ref=%.3fs ratio=%.4f peak_mb=%d\n", o, r, o / r, p }'
