#!/usr/bin/env bash
# FLAC decode of a 10-minute 48 kHz 24-bit stereo file (or the FLAC file
# given), made by the flac tool with the codec's settings: our codec decoding
# to planar float against `flac -d` writing the samples (both check the MD5
# signature), alternating rounds; medians.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_flac_codec
[ -x "$bin" ] || scripts/build release bench_flac_codec >/dev/null
rounds=${FLAC_BENCH_ROUNDS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-flac-decode-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  file=$1
else
  echo "generating a 10-minute 48 kHz 24-bit stereo file in $work ..."
  sox -V1 -n -r 48000 -c 2 -b 24 "$work/in.wav" synth 600 pinknoise synth 600 sine amod 0.3 gain -8
  file=$work/stereo-48k-24bit-10min.flac
  flac -s -f --lax -b 8192 -l 10 -q 15 -A "tukey(0.4)" -r 0,6 -m -o "$file" "$work/in.wav"
  rm "$work/in.wav"
fi
cat "$file" >/dev/null  # page cache warm for both

measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || {
    cat "$work/err" >&2
    return 1
  }
  awk '{printf "%s %.0f\n", $1, $2/1024}' "$work/time"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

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
ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN {printf "%.3f", a / b}')
echo "flac-decode: ours=${ours}s ref=${ref}s ratio=${ratio} peak_mb=${peak}"
