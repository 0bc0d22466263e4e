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
source bench/cases/size.bash
big=$(sized 500000 2000) little=$(sized 100000 1000)
bk=$(sized 500k 2k) lk=$(sized 100k 1k)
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
  a=$data/compare-$bk-a.sqlite b=$data/compare-$bk-b.sqlite
  make_db "$a" "$big" 21
  make_db "$b" "$big" 22
fi
make_db "$data/compare-$lk-a.sqlite" "$little" 21
make_db "$data/compare-$lk-b.sqlite" "$little" 22
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
secs() { sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$1"; }
small=$("$bin" "$data/compare-$lk-a.sqlite" "$data/compare-$lk-b.sqlite")
echo "$lk vs $lk: $small" >&2
ours=() peaks=()
for i in $(seq "$(sized 3 1)"); do
  line=$("$bin" "$a" "$b")
  echo "run $i: $line" >&2
  ours+=("$(secs "$line")")
  peaks+=("$(sed -E 's/.*peak_mb=([0-9.]+).*/\1/' <<<"$line")")
done
o=$(median "${ours[@]}")
rows=$(sqlite3 "$a" "SELECT COUNT(*) FROM justinmetadata")
awk -v s="$(secs "$small")" -v o="$o" -v n="$rows" -v l="$little" 'BEGIN {
  printf "per record: %.2f us at %d, %.2f us at %d\n", s / l * 1e6, l, o / n * 1e6, n }'
printf 'compare: ours=%.3fs ref=none ratio=none peak_mb=%.0f\n' "$o" "$(median "${peaks[@]}")"
