# Shared by the FLAC benchmarks: the bench program, a scratch folder, the
# generated 10-minute 48 kHz 24-bit stereo audio, the codec's settings as
# flac tool options, and timing helpers.
bin=build/release/bench/bench_flac_codec
[ -x "$bin" ] || scripts/build release bench_flac_codec >/dev/null
source bench/cases/size.bash
rounds=${FLAC_BENCH_ROUNDS:-$(sized 3 1)}
seconds=$(sized 600 10)
work=$(mktemp -d "${TMPDIR:-/tmp}/orvane-flac-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
flac_settings=(--lax -b 8192 -l 10 -q 15 -A "tukey(0.4)" -r 0,6 -m)

# make_wav PATH: pink noise with a slow swell, 10 minutes.
make_wav() {
  echo "generating a ${seconds} s 48 kHz 24-bit stereo file in $work ..."
  sox -V1 -n -r 48000 -c 2 -b 24 "$1" synth "$seconds" pinknoise synth "$seconds" sine amod 0.3 gain -8
}

# measure CMD...: appends "<seconds> <peak MB>" of the command to $work/time,
# its standard output in $work/out.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
    cat "$work/err" >&2
    return 1
  }
  awk '{printf "%s %.0f\n", $1, $2/1024}' "$work/time"
}
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", a / b}'; }
