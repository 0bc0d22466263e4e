#!/usr/bin/env bash
# scan: the first content scan (every file read, analysed and saved into a
# fresh store) of about 1,000 mixed files, beside the decode alone of the same
# files on the same pool (the reference). Goal: within 1.3x of the decode.
# Usage: bench/cases/scan.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench_programs=(bench_scan bench_analyse)
list_extensions=(wav flac aif aiff wv mp3)
list_limit=1000
source bench/cases/analysis_library.bash
: >"$work/ours"; : >"$work/ref"
for i in $(seq "$(sized 3 1)"); do
  rm -f "$work"/store*
  /usr/bin/time -f "%e %M" -o "$work/time" build/release/bench/bench_scan scan "$work/store.sqlite" "$work/list" >"$work/out"
  awk '{printf "%s %.0f\n", $1, $2 / 1024}' "$work/time" >>"$work/ours"
  /usr/bin/time -f "%e" -o "$work/time" build/release/bench/bench_analyse decode "$work/list" >/dev/null
  cat "$work/time" >>"$work/ref"
  echo "round $i: scan $(tail -1 "$work/ours") decode $(tail -1 "$work/ref") ($(cat "$work/out"))" >&2
done
o=$(cut -d' ' -f1 "$work/ours" | median); r=$(median <"$work/ref"); p=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
awk -v o="$o" -v r="$r" -v p="$p" 'BEGIN { printf "scan: ours=%.3fs ref=%.3fs ratio=%.3f peak_mb=%d\n", o, r, o / r, p }'
