#!/usr/bin/env bash
# FLAC encode of a 10-minute 48 kHz 24-bit stereo WAV (or the WAV given):
# our codec against the flac tool with the same settings (block size 8192,
# LPC order 10, 15-bit coefficients, Tukey(0.4), all stereo modes, partition
# orders 0-6) on the same file, alternating rounds; medians of time, and both
# file sizes. "ours" is the codec's encode_to_file of the decoded audio (the
# step the conversions run); the whole process, which first reads the WAV
# into memory, is printed beside it.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/cases/flac_common.bash

if [ $# -gt 0 ]; then
  wav=$1
else
  wav=$work/stereo-48k-24bit-10min.wav
  make_wav "$wav"
fi
cat "$wav" >/dev/null  # page cache warm for both

: >"$work/ours"; : >"$work/process"; : >"$work/ref"
for _ in $(seq "$rounds"); do
  measure "$bin" encode "$wav" "$work/ours.flac" >>"$work/process"
  sed -n 's/.*encoded and wrote FLAC in \([0-9.]*\) s.*/\1/p' "$work/out" >>"$work/ours"
  measure flac -s -f "${flac_settings[@]}" --no-padding --no-seektable \
    -o "$work/ref.flac" "$wav" >>"$work/ref"
done
"$bin" encode "$wav" "$work/ours.flac"
flac -s -t "$work/ours.flac"
ours=$(median <"$work/ours")
process=$(cut -d' ' -f1 "$work/process" | median)
ref=$(cut -d' ' -f1 "$work/ref" | median)
peak=$(cut -d' ' -f2 "$work/process" | sort -g | tail -1)
ours_size=$(stat -c %s "$work/ours.flac")
ref_size=$(stat -c %s "$work/ref.flac")
echo "whole process (WAV read + encode + write): ${process}s, ratio $(ratio "$process" "$ref")"
echo "sizes: ours ${ours_size} bytes, flac ${ref_size} bytes, ratio $(ratio "$ours_size" "$ref_size")"
echo "flac-encode: ours=${ours}s ref=${ref}s ratio=$(ratio "$ours" "$ref") peak_mb=${peak}"
