#!/usr/bin/env bash
# WAV decode to 32-bit float: our codec against sox and ffmpeg decoding the
# same file to raw float (the faster of the two is the reference), on a
# 1-hour 48 kHz 24-bit stereo file and a 10-minute 96 kHz 24-bit 8-channel
# file generated in a temporary folder (or on the WAV file given).
# Prints per file and, last, the sums over the files.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_wav_decode
[ -x "$bin" ] || scripts/build release bench_wav_decode >/dev/null
source bench/cases/size.bash
rounds=${WAV_DECODE_ROUNDS:-$(sized 3 1)}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-wav-decode-XXXXXX")
trap 'rm -rf "$work"' EXIT

files=()
if [ $# -gt 0 ]; then
  files=("$1")
else
  echo "generating test files in $work ..."
  sox -V1 -n -r 48000 -c 2 -b 24 "$work/stereo-48k-24bit-1h.wav" synth "$(sized 3600 10)" noise gain -6
  sox -V1 -n -r 96000 -c 8 -b 24 "$work/8ch-96k-24bit-10min.wav" synth "$(sized 600 5)" noise gain -6
  files=("$work/stereo-48k-24bit-1h.wav" "$work/8ch-96k-24bit-10min.wav")
fi

source "$(dirname "${BASH_SOURCE[0]}")/timing_common.bash"

total_ours=0 total_ref=0 peak=0
for f in "${files[@]}"; do
  cat "$f" >/dev/null  # page cache warm for every contender
  mb=$(awk -v b="$(stat -c %s "$f")" 'BEGIN {printf "%.1f", b/1e6}')
  : >"$work/cold"; : >"$work/ours"; : >"$work/sox"; : >"$work/ffmpeg"
  for _ in $(seq "$rounds"); do
    # Twice in a row: on a virtual machine that hands freed memory back to
    # its host, the first run's fresh pages are backed anew by the host
    # (seconds per gigabyte, whatever the program); the second run gets
    # pages the host still backs, as any desktop machine would. Both are
    # shown; the second is the figure compared.
    measure "$bin" "$f" >>"$work/cold"
    measure "$bin" "$f" >>"$work/ours"
    measure sox "$f" -t raw -e floating-point -b 32 /dev/null >>"$work/sox"
    measure ffmpeg -v error -nostdin -i "$f" -f f32le -y /dev/null >>"$work/ffmpeg"
  done
  ours=$(cut -d' ' -f1 "$work/ours" | median)
  # In one process, decoding again into memory already faulted in.
  "$bin" "$f" 3
  sox_t=$(cut -d' ' -f1 "$work/sox" | median)
  ff_t=$(cut -d' ' -f1 "$work/ffmpeg" | median)
  our_peak=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
  ref=$(awk -v a="$sox_t" -v b="$ff_t" 'BEGIN {print (a < b ? a : b)}')
  cold=$(cut -d' ' -f1 "$work/cold" | median)
  echo "$(basename "$f"): ${mb} MB; ours ${ours}s (${cold}s on memory new to the host) ($(awk -v m="$mb" -v t="$ours" 'BEGIN {printf "%.0f", m/t}') MB/s, peak ${our_peak} MB)," \
       "sox ${sox_t}s (peak $(cut -d' ' -f2 "$work/sox" | sort -g | tail -1) MB)," \
       "ffmpeg ${ff_t}s (peak $(cut -d' ' -f2 "$work/ffmpeg" | sort -g | tail -1) MB)"
  total_ours=$(awk -v a="$total_ours" -v b="$ours" 'BEGIN {print a + b}')
  total_ref=$(awk -v a="$total_ref" -v b="$ref" 'BEGIN {print a + b}')
  [ "$our_peak" -gt "$peak" ] && peak=$our_peak
done
ratio=$(awk -v a="$total_ours" -v b="$total_ref" 'BEGIN {printf "%.3f", a / b}')
echo "wav-decode: ours=${total_ours}s ref=${total_ref}s ratio=${ratio} peak_mb=${peak}"
