#!/usr/bin/env bash
# Silence trim of a 1 GB WAV (48 kHz 24-bit stereo, about an hour: 10 s of
# silence, noise, 10 s of silence) into a staged file beside it, against `cp`
# of the same file to the same folder. Page cache warm for both; our trim
# also flushes its staged file to disk, so `cp` is followed by `sync` of its
# copy to compare like with like (both figures are printed).
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_trim_tool
[ -x "$bin" ] || scripts/build release bench_trim_tool >/dev/null
source bench/cases/size.bash
rounds=${TRIM_ROUNDS:-$(sized 3 1)}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/orvane-trim-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  src=$1
else
  src="$work/long-24bit-stereo.wav"
  echo "generating $src ..." >&2
  sox -V1 -n -r 48000 -c 2 -b 24 "$src" synth "$(sized 3700 10)" noise gain -12 pad 10 10
fi
folder=$(dirname "$src")
mb=$(awk -v b="$(stat -c %s "$src")" 'BEGIN {printf "%.0f", b/1e6}')

source bench/cases/timing_common.bash

cat "$src" >/dev/null
: >"$work/ours"; : >"$work/cp"; : >"$work/cpsync"
for _ in $(seq "$rounds"); do
  measure "$bin" "$src" >>"$work/ours"
  rm -f "$(cat "$work/last-out")"
  measure cp "$src" "$folder/.cp-copy.wav" >>"$work/cp"
  rm -f "$folder/.cp-copy.wav"
  measure sh -c 'cp "$1" "$2" && sync "$2"' sh "$src" "$folder/.cp-copy.wav" >>"$work/cpsync"
  rm -f "$folder/.cp-copy.wav"
done
ours=$(cut -d' ' -f1 "$work/ours" | median)
cp_t=$(cut -d' ' -f1 "$work/cp" | median)
cps_t=$(cut -d' ' -f1 "$work/cpsync" | median)
peak=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
echo "file ${mb} MB; trim ${ours}s (peak ${peak} MB); cp ${cp_t}s; cp+sync ${cps_t}s"
ratio=$(awk -v a="$ours" -v b="$cp_t" 'BEGIN {printf "%.3f", a / b}')
echo "trim: ours=${ours}s ref=${cp_t}s ratio=${ratio} peak_mb=${peak}"
