#!/usr/bin/env bash
# Click a row → its waveform on screen, through the real program driven by
# WebDriver (the release build under xvfb-run): the demo library plus a
# 10-minute 48 kHz 24-bit stereo WAV and its FLAC (each in two folders, so a
# Duplicates search lists them), 20 first clicks on different rows (the four
# long ones among them), then the same rows again (answered from the cache).
# Timed in the page from the pointer going down to the drawing of that row's
# waveform on the strip's canvas. Reports p50 and p90 of both rounds and the
# first clicks of the long files; the last line's `ours` is the first
# clicks' p50 (there is no reference: ref=none).
#   bench/run waveform-click
#   WAVEFORM_CLICK_SECONDS=20 WAVEFORM_CLICK_ROWS=8 bench/run waveform-click   (the small CI size)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
seconds=${WAVEFORM_CLICK_SECONDS:-600}
rows=${WAVEFORM_CLICK_ROWS:-20}
[ -x build/release/orvane ] && [ -x build/release/orvane-window ] && [ -x build/release/tests/main_window/x_helper ] ||
  cmake --build build/release --target orvane x_helper >&2
[ -d ui/node_modules ] || (cd ui && npm ci --no-audit --no-fund --loglevel=error) >&2
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-waveform-click-XXXXXX")
trap 'rm -rf "$work"' EXIT

demo=build/release/demo-library
[ -f "$demo/manifest.json" ] || python3 scripts/demo_library.py --quiet --root "$demo" >&2
echo "generating ${seconds} s files in $work ..." >&2
sox -V1 -n -r 48000 -c 2 -b 24 "$work/long-take.wav" synth "$seconds" pinknoise gain -12
flac -s -5 -o "$work/long-take.flac" "$work/long-take.wav"

ORV_BINARY="$root/build/release/orvane" ORV_DEMO_LIBRARY="$root/$demo" ORV_SCRIPTS_DIR="$root/scripts" \
  ORV_X_HELPER="$root/build/release/tests/main_window/x_helper" ORV_E2E_ARTEFACTS="$work/artefacts" \
  WAVEFORM_CLICK_FILES="$work/long-take.wav:$work/long-take.flac" WAVEFORM_CLICK_ROWS="$rows" \
  xvfb-run -a -s "-screen 0 1600x1000x24" node bench/waveform_click.mjs
