#!/usr/bin/env bash
# compare: Compare of 500,000 records against another database of 500,000
# records on Filename and Duration (durations match within a millisecond),
# through the `search` command with only Compare on. No reference; to show
# that no record is compared with every other, the same run is also made at
# 100,000 against 100,000 and the cost per record of both sizes is printed
# (a quadratic scan would cost five times as much per record at 500,000).
# Usage: bench/cases/compare.sh [DATABASE.sqlite OTHER.sqlite]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_search
data=build/bench-data
mkdir -p "$data"
make_db() {  # path rows seed
  if [ ! -f "$1" ]; then
    echo "generating $1 ($2 records, once)..." >&2
    python3 scripts/soundminer_fixture.py "$1.tmp" --rows "$2" --seed "$3" >/dev/null
    mv "$1.tmp" "$1"
  fi
}
if [ $# -ge 2 ]; then
  a=$1 b=$2
else
  a=$data/compare-500k-a.sqlite b=$data/compare-500k-b.sqlite
  make_db "$a" 500000 21
  make_db "$b" 500000 22
fi
make_db "$data/compare-100k-a.sqlite" 100000 21
make_db "$data/compare-100k-b.sqlite" 100000 22
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
secs() { sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$1"; }
small=$("$bin" "$data/compare-100k-a.sqlite" "$data/compare-100k-b.sqlite")
echo "100k vs 100k: $small" >&2
ours=() peaks=()
for i in 1 2 3; do
  line=$("$bin" "$a" "$b")
  echo "run $i: $line" >&2
  ours+=("$(secs "$line")")
  peaks+=("$(sed -E 's/.*peak_mb=([0-9.]+).*/\1/' <<<"$line")")
done
o=$(median "${ours[@]}")
rows=$(sqlite3 "$a" "SELECT COUNT(*) FROM justinmetadata")
awk -v s="$(secs "$small")" -v o="$o" -v n="$rows" 'BEGIN {
  printf "per record: %.2f us at 100k, %.2f us at %d\n", s / 100000 * 1e6, o / n * 1e6, n }'
printf 'compare: ours=%.3fs ref=none ratio=none peak_mb=%.0f\n' "$o" "$(median "${peaks[@]}")"
