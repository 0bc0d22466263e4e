#!/usr/bin/env bash
# Downsampling beside sox (soxr, "rate -v", no dither) doing the same
# conversion of the same file: a 10-minute 96 kHz 24-bit stereo WAV to
# 48 kHz and a 10-minute 48 kHz 24-bit stereo WAV to 44.1 kHz, generated in
# a temporary folder (or the WAV file given, converted to 48 kHz and to
# 44.1 kHz). Alternates the two a few times and reports medians; the last
# line sums over the conversions.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_resample
[ -x "$bin" ] || scripts/build release bench_resample >/dev/null
source bench/cases/size.bash
rounds=${RESAMPLE_ROUNDS:-$(sized 3 1)}
seconds=$(sized 600 10)

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-resample-XXXXXX")
trap 'rm -rf "$work"' EXIT

jobs=()  # "file rate"
if [ $# -gt 0 ]; then
  jobs=("$1 48000" "$1 44100")
else
  echo "generating test files in $work ..."
  sox -V1 -n -r 96000 -c 2 -b 24 "$work/stereo-96k-24bit-10min.wav" synth "$seconds" pinknoise gain -6
  sox -V1 -n -r 48000 -c 2 -b 24 "$work/stereo-48k-24bit-10min.wav" synth "$seconds" pinknoise gain -6
  jobs=("$work/stereo-96k-24bit-10min.wav 48000" "$work/stereo-48k-24bit-10min.wav 44100")
fi

source "$(dirname "${BASH_SOURCE[0]}")/timing_common.bash"

total_ours=0 total_ref=0 peak=0
for j in "${jobs[@]}"; do
  f=${j% *} rate=${j##* }
  cat "$f" >/dev/null
  : >"$work/ours"; : >"$work/sox"
  for _ in $(seq "$rounds"); do
    measure "$bin" "$f" "$work/ours.wav" "$rate" >>"$work/ours"
    measure sox -D "$f" "$work/sox.wav" rate -v "$rate" >>"$work/sox"
  done
  ours=$(cut -d' ' -f1 "$work/ours" | median)
  ref=$(cut -d' ' -f1 "$work/sox" | median)
  our_peak=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
  echo "$(basename "$f") -> ${rate} Hz: ours ${ours}s (peak ${our_peak} MB), sox ${ref}s (peak $(cut -d' ' -f2 "$work/sox" | sort -g | tail -1) MB)"
  total_ours=$(awk -v a="$total_ours" -v b="$ours" 'BEGIN {print a + b}')
  total_ref=$(awk -v a="$total_ref" -v b="$ref" 'BEGIN {print a + b}')
  [ "$our_peak" -gt "$peak" ] && peak=$our_peak
done
ratio=$(awk -v a="$total_ours" -v b="$total_ref" 'BEGIN {printf "%.3f", a / b}')
echo "resample: ours=${total_ours}s ref=${total_ref}s ratio=${ratio} peak_mb=${peak}"
