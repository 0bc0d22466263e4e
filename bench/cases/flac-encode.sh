#!/usr/bin/env bash
# FLAC encode of a 10-minute 48 kHz 24-bit stereo WAV (or the WAV given):
# our codec (reading the WAV, encoding, writing the file) against the flac
# tool with the same settings (block size 8192, LPC order 10, 15-bit
# coefficients, Tukey(0.4), all stereo modes, partition orders 0-6) on the
# same file, alternating rounds; medians of time, and both file sizes.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_flac_codec
[ -x "$bin" ] || scripts/build release bench_flac_codec >/dev/null
rounds=${FLAC_BENCH_ROUNDS:-3}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-flac-encode-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  wav=$1
else
  echo "generating a 10-minute 48 kHz 24-bit stereo file in $work ..."
  wav=$work/stereo-48k-24bit-10min.wav
  sox -V1 -n -r 48000 -c 2 -b 24 "$wav" synth 600 pinknoise synth 600 sine amod 0.3 gain -8
fi
cat "$wav" >/dev/null  # page cache warm for both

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
  measure "$bin" encode "$wav" "$work/ours.flac" >>"$work/ours"
  measure flac -s -f --lax -b 8192 -l 10 -q 15 -A "tukey(0.4)" -r 0,6 -m \
    --no-padding --no-seektable -o "$work/ref.flac" "$wav" >>"$work/ref"
done
"$bin" encode "$wav" "$work/ours.flac"
ours=$(cut -d' ' -f1 "$work/ours" | median)
ref=$(cut -d' ' -f1 "$work/ref" | median)
peak=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
ours_size=$(stat -c %s "$work/ours.flac")
ref_size=$(stat -c %s "$work/ref.flac")
flac -s -t "$work/ours.flac"
echo "sizes: ours ${ours_size} bytes, flac ${ref_size} bytes," \
     "ratio $(awk -v a="$ours_size" -v b="$ref_size" 'BEGIN {printf "%.4f", a / b}');" \
     "flac peak $(cut -d' ' -f2 "$work/ref" | sort -g | tail -1) MB"
ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN {printf "%.3f", a / b}')
echo "flac-encode: ours=${ours}s ref=${ref}s ratio=${ratio} peak_mb=${peak}"
