#!/usr/bin/env bash
# index: the fingerprint index over 100,000 synthesised short effects: build,
# a query of every file (flip depth 2) and the grouping, with peak memory.
# No reference: queries per second and memory per fingerprint.
# Usage: bench/cases/index.sh [FINGERPRINTS]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/cases/size.bash
line=$(build/release/bench/bench_index "${1:-$(sized 100000 1000)}" | tail -1)
echo "ours: $line"
s=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")
p=$(sed -E 's/.*peak_mb=([0-9]+).*/\1/' <<<"$line")
printf 'index: ours=%.4fs ref=none ratio=none peak_mb=%s\n' "$s" "$p"
