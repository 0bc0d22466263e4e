#!/usr/bin/env bash
# The first waveform of a 10-minute 48 kHz 24-bit stereo WAV and of its FLAC
# against decoding the same file alone in the same run (the reference), and
# the cached second request: bench/run waveform [FILE]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_waveform
[ -x "$bin" ] || scripts/build release bench_waveform >/dev/null
source bench/cases/size.bash
rounds=${WAVEFORM_ROUNDS:-$(sized 5 1)}
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-waveform-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  files=("$1")
else
  echo "generating test files in $work ..."
  sox -V1 -n -r 48000 -c 2 -b 24 "$work/stereo-48k-24bit-10min.wav" synth "$(sized 600 10)" pinknoise gain -12
  flac -s -5 -o "$work/stereo-48k-24bit-10min.flac" "$work/stereo-48k-24bit-10min.wav"
  files=("$work/stereo-48k-24bit-10min.wav" "$work/stereo-48k-24bit-10min.flac")
fi
for f in "${files[@]}"; do cat "$f" >/dev/null; done
"$bin" "$rounds" "${files[@]}"
