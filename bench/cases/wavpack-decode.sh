#!/usr/bin/env bash
# WavPack decode: our codec decoding to planar float against wvunpack
# unpacking the same file (made by `wavpack -h` from a 10-minute 48 kHz
# 24-bit stereo WAV, or from the WAV given) to raw PCM.
source "$(dirname "$0")/wavpack_common.bash"
wavpack -q -y -h "$wav" -o "$work/ref.wv"
: >"$work/ours"; : >"$work/ref"
for _ in $(seq "$rounds"); do
  measure "$bin" decode "$work/ref.wv" >>"$work/ours"
  measure sh -c "wvunpack -q -y --raw '$work/ref.wv' -o - >/dev/null" >>"$work/ref"
done
ours=$(cut -d' ' -f1 "$work/ours" | median)
ref=$(cut -d' ' -f1 "$work/ref" | median)
peak=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
echo "$(basename "$wav"): $(stat -c %s "$work/ref.wv") bytes packed; ours ${ours}s, wvunpack ${ref}s"
ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN {printf "%.3f", a / b}')
echo "wavpack-decode: ours=${ours}s ref=${ref}s ratio=${ratio} peak_mb=${peak}"
