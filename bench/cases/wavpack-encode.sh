#!/usr/bin/env bash
# WavPack encode: our codec against `wavpack -h` on the same 10-minute 48 kHz
# 24-bit stereo WAV (or the WAV given), alternating rounds; medians of time,
# and both file sizes. As in flac-encode, "ours" is the codec's encode_to_file
# of the decoded audio (the step the conversions run, in high mode like
# `wavpack -h`); the whole process, which first reads the WAV into planar
# floats, is printed beside it.
source "$(dirname "$0")/wavpack_common.bash"
: >"$work/ours"; : >"$work/process"; : >"$work/ref"
for _ in $(seq "$rounds"); do
  measure "$bin" encode "$wav" "$work/ours.wv" >>"$work/process"
  sed -n 's/.*encoded and wrote WavPack in \([0-9.]*\) s.*/\1/p' "$work/last-out" >>"$work/ours"
  measure wavpack -q -y -h "$wav" -o "$work/ref.wv" >>"$work/ref"
done
wvunpack -q -v "$work/ours.wv"
ours=$(median <"$work/ours")
process=$(cut -d' ' -f1 "$work/process" | median)
ref=$(cut -d' ' -f1 "$work/ref" | median)
peak=$(cut -d' ' -f2 "$work/process" | sort -g | tail -1)
ours_size=$(stat -c %s "$work/ours.wv")
ref_size=$(stat -c %s "$work/ref.wv")
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
echo "whole process (WAV read + encode + write): ${process}s, ratio $(ratio "$process" "$ref")"
echo "$(basename "$wav"): ours ${ours_size} bytes, wavpack -h ${ref_size} bytes" \
     "(size ratio $(awk -v a="$ours_size" -v b="$ref_size" 'BEGIN {printf "%.4f", a / b}'))"
echo "wavpack-encode: ours=${ours}s ref=${ref}s ratio=$(ratio "$ours" "$ref") peak_mb=${peak}"
