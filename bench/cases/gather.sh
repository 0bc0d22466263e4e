#!/usr/bin/env bash
# Gathering 1,000,000 records with three extra columns, beside the sqlite3
# shell running the same SELECT on the same file. INPUT: another database.
set -euo pipefail
cd "$(dirname "$0")/../.."
data=build/bench-data
mkdir -p "$data"
source bench/cases/size.bash
rows=$(sized 1000000 2000)
db=${1:-$data/gather-$(sized 1m small).sqlite}
if [ ! -f "$db" ]; then
  echo "building $db ($rows records)..."
  python3 scripts/soundminer_fixture.py "$db" --rows "$rows" --seed 11
fi
bin=build/release/bench/bench_gather
sql='SELECT recid, filepath, duration, description, channels, bitdepth, samplerate, "Category", "Library", "FXName" FROM justinmetadata ORDER BY recid'

ours=() refs=() peak=0
runs=$(sized 3 1)
for i in $(seq "$runs"); do
  out=$("$bin" "$db" 1 | tail -1)
  echo "ours run $i: $out"
  ours+=("$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")")
  p=$(sed -E 's/.*peak_mb=([0-9]+).*/\1/' <<<"$out")
  [ "$p" -gt "$peak" ] && peak=$p
  start=$(date +%s.%N)
  sqlite3 "$db" "$sql" >/dev/null
  end=$(date +%s.%N)
  r=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  echo "sqlite3 run $i: $r s"
  refs+=("$r")
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(median "${ours[@]}")
r=$(median "${refs[@]}")
ratio=$(awk -v a="$o" -v b="$r" 'BEGIN { printf "%.2f", a / b }')
printf 'gather: ours=%.3fs ref=%.3fs ratio=%s peak_mb=%s\n' "$o" "$r" "$ratio" "$peak"
