#!/usr/bin/env bash
# The dual-mono measurement mode (orvane --measure-dual-mono) over about
# 1,000 mixed files (scripts/make-measure-library) on 1, 2 and all threads
# (the work pool follows the CPU set given by taskset), with peak memory.
# There is no outside reference: ref=none; the figure is the all-threads run.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/orvane
[ -x "$bin" ] || scripts/build release orvane >/dev/null
source bench/cases/size.bash
rounds=${MEASURE_ROUNDS:-$(sized 3 1)}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/orvane-measure-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  lib=$1
else
  lib="$work/library"
  scripts/make-measure-library "$lib" "$(sized 1000 12)" >&2
fi
find "$lib" -type f -exec cat {} + >/dev/null

source bench/cases/timing_common.bash
cpus=$(nproc)
last_t="" last_peak=""
for n in $(sized "1 2 $cpus" "$cpus"); do
  set_=$(seq -s, 0 $((n - 1)))
  : >"$work/runs"
  for _ in $(seq "$rounds"); do
    measure taskset -c "$set_" "$bin" --measure-dual-mono "$lib" >>"$work/runs"
    cp "$work/last-out" "$work/report.csv"
  done
  t=$(cut -d' ' -f1 "$work/runs" | median)
  peak=$(cut -d' ' -f2 "$work/runs" | sort -g | tail -1)
  rows=$(($(wc -l <"$work/report.csv") - 1))
  failed=$(awk -F, 'NR > 1 && $NF != "" {n++} END {print n + 0}' "$work/report.csv")
  echo "threads ${n}: ${t}s, peak ${peak} MB, ${rows} rows (${failed} failed)"
  last_t=$t last_peak=$peak
done
echo "measure: ours=${last_t}s ref=none ratio=none peak_mb=${last_peak}"
