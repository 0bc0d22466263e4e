#!/usr/bin/env bash
# Dual-mono strip of a 20-minute 96 kHz 24-bit stereo file whose channels are
# the same (FLAC, then WavPack), streamed (ours) against the same strip from
# the whole decoded file (ref); the two staged files must be the same bytes.
# Peak resident memory is the figure that matters here.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_strip_tool
[ -x "$bin" ] || scripts/build release bench_strip_tool >/dev/null
source bench/cases/size.bash
seconds=${STRIP_SECONDS:-$(sized 1200 10)}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/orvane-strip-XXXXXX")
trap 'rm -rf "$work"' EXIT
source bench/cases/timing_common.bash

if [ $# -gt 0 ]; then
  files=("$1")
else
  echo "generating ${seconds} s files ..." >&2
  sox -V1 -n -r 96000 -c 1 -b 24 "$work/mono.wav" synth "$seconds" pinknoise gain -12
  sox -V1 "$work/mono.wav" -c 2 "$work/dual.wav" remix 1 1
  rm -f "$work/mono.wav"
  flac -s -o "$work/dual.flac" "$work/dual.wav"
  wavpack -q "$work/dual.wav" -o "$work/dual.wv"
  rm -f "$work/dual.wav"
  files=("$work/dual.flac" "$work/dual.wv")
fi
total_ours=0; total_ref=0; peak_ours=0
for f in "${files[@]}"; do
  read -r t_ours p_ours < <(measure "$bin" "$f"); ours_out=$(cat "$work/last-out")
  read -r t_ref p_ref < <(measure "$bin" "$f" decoded); ref_out=$(cat "$work/last-out")
  same=$(cmp -s "$ours_out" "$ref_out" && echo same || echo DIFFERENT)
  rm -f "$ours_out" "$ref_out"
  echo "$(basename "$f") $(( $(stat -c %s "$f") / 1000000 )) MB: streamed ${t_ours}s ${p_ours} MB; whole file ${t_ref}s ${p_ref} MB; staged bytes ${same}"
  total_ours=$(awk -v a="$total_ours" -v b="$t_ours" 'BEGIN {print a + b}')
  total_ref=$(awk -v a="$total_ref" -v b="$t_ref" 'BEGIN {print a + b}')
  [ "$p_ours" -gt "$peak_ours" ] && peak_ours=$p_ours
done
ratio=$(awk -v a="$total_ours" -v b="$total_ref" 'BEGIN {printf "%.3f", a / b}')
echo "strip: ours=${total_ours}s ref=${total_ref}s ratio=${ratio} peak_mb=${peak_ours}"
