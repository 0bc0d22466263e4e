#!/usr/bin/env bash
# analyse: the full per-file analysis (checksum, fingerprint, level outline
# and bands, dual-mono verdict, one decode per file, every file on the work
# pool) over about an hour of mixed sound effects (scripts/make-analysis-library:
# many short files and four long ones, WAV and FLAC), as CPU seconds per hour
# of audio. Beside it, in the same run and alternating: fpcalc -length 0
# (fingerprint only, the reference) and the decode alone of the same files.
# Goals: below fpcalc, and within 1.3x of the decode alone.
# Usage: bench/cases/analyse.sh [FOLDER]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_analyse
bench_programs=(bench_analyse)
list_extensions=(wav flac aif aiff wv)
source bench/cases/analysis_library.bash
command -v fpcalc >/dev/null || { echo "fpcalc missing (apt-get install libchromaprint-tools)" >&2; exit 1; }
rounds=${ANALYSE_ROUNDS:-$(sized 3 1)}

# Prints "<cpu seconds> <peak MB>" of a command; its output goes to $work/out.
cpu() {
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" >"$work/out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  awk '{printf "%.3f %.0f\n", $1 + $2, $3 / 1024}' "$work/time"
}

: >"$work/ours" ; : >"$work/decode" ; : >"$work/ref"
for i in $(seq "$rounds"); do
  cpu "$bin" analyse "$work/list" >>"$work/ours"
  summary=$(cat "$work/out")
  cpu "$bin" decode "$work/list" >>"$work/decode"
  # fpcalc fails files too short to fingerprint: its exit status is ignored.
  cpu sh -c 'xargs -a "$1" -d "\n" -n 16 -P "$2" fpcalc -length 0; exit 0' sh "$work/list" "$(nproc)" >>"$work/ref"
  echo "round $i: analyse $(tail -1 "$work/ours") decode $(tail -1 "$work/decode") fpcalc $(tail -1 "$work/ref") (cpu s, MB)" >&2
done
audio_s=$(sed -E 's/.*audio_seconds=([0-9.]+).*/\1/' <<<"$summary")
echo "files: $summary" >&2
per_hour() { awk -v c="$1" -v a="$audio_s" 'BEGIN { printf "%.3f", c / (a / 3600) }'; }
ours=$(per_hour "$(cut -d' ' -f1 "$work/ours" | median)")
dec=$(per_hour "$(cut -d' ' -f1 "$work/decode" | median)")
ref=$(per_hour "$(cut -d' ' -f1 "$work/ref" | median)")
peak=$(cut -d' ' -f2 "$work/ours" | sort -g | tail -1)
awk -v o="$ours" -v d="$dec" -v r="$ref" 'BEGIN {
  printf "CPU seconds per hour of audio: analysis %.2f, decode only %.2f (analysis/decode %.2f), fpcalc %.2f\n", o, d, o / d, r }'
awk -v o="$ours" -v r="$ref" -v p="$peak" 'BEGIN { printf "analyse: ours=%.3fs ref=%.3fs ratio=%.3f peak_mb=%d\n", o, r, o / r, p }'
