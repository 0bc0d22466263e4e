#!/usr/bin/env bash
# From a play request to the first buffer handed to the output, median of 20
# plays each of a WAV, FLAC, WavPack and MP3 file (a 10-minute 48 kHz 24-bit
# stereo recording): bench/run play-start [FILE]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_play_start
[ -x "$bin" ] || scripts/build release bench_play_start >/dev/null
source bench/cases/size.bash
seconds=$(sized 600 10)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-play-start-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  files=("$1")
else
  echo "generating test files in $work ..."
  src="$work/stereo-48k-24bit-10min.wav"
  sox -V1 -n -r 48000 -c 2 -b 24 "$src" synth "$seconds" pinknoise gain -12
  flac -s -5 -o "$work/stereo.flac" "$src"
  wavpack -q -y "$src" -o "$work/stereo.wv"
  ffmpeg -v error -nostdin -i "$src" -b:a 320k -y "$work/stereo.mp3"
  files=("$src" "$work/stereo.flac" "$work/stereo.wv" "$work/stereo.mp3")
fi
for f in "${files[@]}"; do cat "$f" >/dev/null; done
"$bin" "$(sized 20 2)" "${files[@]}"
