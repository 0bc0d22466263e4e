# Shared by wavpack-decode.sh and wavpack-encode.sh: the test file (a
# 10-minute 48 kHz 24-bit stereo WAV, or the WAV given), timing and medians.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
bin=build/release/bench/bench_wavpack_codec
[ -x "$bin" ] || scripts/build release bench_wavpack_codec >&2
source bench/cases/size.bash
rounds=${WAVPACK_ROUNDS:-$(sized 3 1)}

work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-wavpack-XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ $# -gt 0 ]; then
  wav=$1
else
  wav="$work/stereo-48k-24bit-10min.wav"
  echo "generating $wav ..."
  # Material that compresses like recordings do: tones over low noise.
  sox -V1 -n -r 48000 -c 2 -b 24 "$wav" synth "$(sized 600 10)" sine 220-880 sine 330 pinknoise \
    remix 1,3 2,3 gain -9
fi
cat "$wav" >/dev/null

source "$(dirname "${BASH_SOURCE[0]}")/timing_common.bash"
