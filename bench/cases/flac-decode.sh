#!/usr/bin/env bash
# FLAC decode of a 10-minute 48 kHz 24-bit stereo file (or the FLAC file
# given), made by the flac tool with the codec's settings: our codec decoding
# to planar float against `flac -d` writing the samples (both check the MD5
# signature), alternating rounds; medians.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/cases/flac_common.bash

if [ $# -gt 0 ]; then
  file=$1
else
  make_wav "$work/in.wav"
  file=$work/stereo-48k-24bit-10min.flac
  flac -s -f "${flac_settings[@]}" -o "$file" "$work/in.wav" 2>/dev/null
  rm "$work/in.wav"
fi
cat "$file" >/dev/null  # page cache warm for both

: >"$work/ours"; : >"$work/ref"
for _ in $(seq "$rounds"); do
  measure "$bin" decode "$file" >>"$work/ours"
  measure flac -s -d -f -o "$work/out.wav" "$file" >>"$work/ref"
done
"$bin" decode "$file"
ours=$(cut -d' ' -f1 "$work/ours" | median)
ref=$(cut -d' ' -f1 "$work/ref" | median)
peak=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
echo "flac -d peak $(cut -d' ' -f2 "$work/ref" | sort -g | tail -1) MB"
echo "flac-decode: ours=${ours}s ref=${ref}s ratio=$(ratio "$ours" "$ref") peak_mb=${peak}"
