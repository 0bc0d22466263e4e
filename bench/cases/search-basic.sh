#!/usr/bin/env bash
# search-basic: a basic duplicate search end to end (gathering, Filename +
# Duration keys with AudioSuite and copy suffixes, grouping, Keep Order with
# three rules, result JSON) over 1,000,000 records of a generated Soundminer
# catalogue, through the `search` command. Reference: sqlite3 grouping the
# same table by filename and duration (no filename keys, no Keep Order), the
# floor of what any search of this catalogue must cost.
# Goal: within 1.5x of the reference, peak memory under 1.5 GB.
# Usage: bench/cases/search-basic.sh [DATABASE.sqlite]
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_search
source bench/cases/size.bash
db=${1:-}
if [ -z "$db" ]; then
  db=build/bench-data/search-$(sized 1m small).sqlite
  if [ ! -f "$db" ]; then
    mkdir -p "$(dirname "$db")"
    echo "generating $db (once)..." >&2
    python3 scripts/soundminer_fixture.py "$db.tmp" --rows "$(sized 1000000 2000)" --seed 7 >/dev/null
    mv "$db.tmp" "$db"
  fi
fi
runs=${RUNS:-$(sized 3 1)}
ours=() refs=() peaks=()
for i in $(seq "$runs"); do
  line=$("$bin" "$db")
  echo "run $i ours: $line" >&2
  ours+=("$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")")
  peaks+=("$(sed -E 's/.*peak_mb=([0-9.]+).*/\1/' <<<"$line")")
  start=$(date +%s.%N)
  sqlite3 "$db" "SELECT group_concat(recid) FROM justinmetadata GROUP BY filename, duration;" >/dev/null
  end=$(date +%s.%N)
  refs+=("$(echo "$end - $start" | bc -l)")
  echo "run $i ref: ${refs[-1]}" >&2
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(median "${ours[@]}")
r=$(median "${refs[@]}")
p=$(median "${peaks[@]}")
printf 'search-basic: ours=%.3fs ref=%.3fs ratio=%.2f peak_mb=%.0f\n' "$o" "$r" "$(echo "$o / $r" | bc -l)" "$p"
