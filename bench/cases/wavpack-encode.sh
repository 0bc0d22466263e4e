#!/usr/bin/env bash
# WavPack encode: our codec reading a WAV and encoding it (high mode) against
# `wavpack -h` on the same 10-minute 48 kHz 24-bit stereo WAV (or the WAV
# given); also compares the sizes of the two files.
source "$(dirname "$0")/wavpack_common.bash"
: >"$work/ours"; : >"$work/ref"
for _ in $(seq "$rounds"); do
  measure "$bin" encode "$wav" "$work/ours.wv" >>"$work/ours"
  measure wavpack -q -y -h "$wav" -o "$work/ref.wv" >>"$work/ref"
done
wvunpack -q -v "$work/ours.wv"
ours=$(cut -d' ' -f1 "$work/ours" | median)
ref=$(cut -d' ' -f1 "$work/ref" | median)
peak=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
ours_size=$(stat -c %s "$work/ours.wv")
ref_size=$(stat -c %s "$work/ref.wv")
echo "$(basename "$wav"): ours ${ours}s ${ours_size} bytes, wavpack -h ${ref}s ${ref_size} bytes" \
     "(size ratio $(awk -v a="$ours_size" -v b="$ref_size" 'BEGIN {printf "%.4f", a / b}'))"
ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN {printf "%.3f", a / b}')
echo "wavpack-encode: ours=${ours}s ref=${ref}s ratio=${ratio} peak_mb=${peak}"
