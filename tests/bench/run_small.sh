#!/usr/bin/env bash
# Runs one benchmark once at its small size and checks that its last line is
# the result line "NAME: ours=<s>s ref=<s>s ratio=<r> peak_mb=<MB>" (the
# figures themselves are not judged: a small run measures nothing).
# Usage: tests/bench/run_small.sh NAME (the Release tree already built)
set -euo pipefail
name=${1:?usage: run_small.sh NAME}
cd "$(dirname "$0")/../.."
out=$(mktemp)
trap 'rm -f "$out"' EXIT
ORV_BENCH_SMALL=1 ORV_BENCH_NO_BUILD=1 bench/run "$name" | tee "$out"
last=$(tail -n 1 "$out")
num='([0-9.]+|none)'
if ! [[ $last =~ ^$name:\ ours=[0-9.]+s\ ref=([0-9.]+s|none)\ ratio=$num\ peak_mb=$num$ ]]; then
  echo "the last line of bench/run $name is not its result line: $last" >&2
  exit 1
fi
