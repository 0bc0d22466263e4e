#!/usr/bin/env bash
# keep-order: the Keep Order over one group of 100,000 copies with three rules
# (sorting, reason texts, duplicate tags). No reference: a time per group.
# Usage: bench/cases/keep-order.sh [RECORDS]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/cases/size.bash
line=$(build/release/bench/bench_keep_order "${1:-$(sized 100000 1000)}" "$(sized 5 1)" | tail -1)
echo "ours: $line"
s=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")
p=$(sed -E 's/.*peak_mb=([0-9]+).*/\1/' <<<"$line")
printf 'keep-order: ours=%.4fs ref=none ratio=none peak_mb=%s\n' "$s" "$p"
