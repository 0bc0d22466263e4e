#!/usr/bin/env bash
# Gathering 1,000,000 records with three extra columns, beside the sqlite3
# shell running the same SELECT on the same file. INPUT: another database.
set -euo pipefail
cd "$(dirname "$0")/../.."
data=build/bench-data
mkdir -p "$data"
db=${1:-$data/gather-1m.sqlite}
if [ ! -f "$db" ]; then
  echo "building $db (1,000,000 records)..."
  python3 scripts/soundminer_fixture.py "$db" --rows 1000000 --seed 11
fi
bin=build/release/bench/bench_gather
sql='SELECT recid, filepath, duration, description, channels, bitdepth, samplerate, "Category", "Library", "FXName" FROM justinmetadata ORDER BY recid'

ours=() refs=() peak=0
for i in 1 2 3; do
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
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
o=$(median "${ours[@]}")
r=$(median "${refs[@]}")
ratio=$(awk -v a="$o" -v b="$r" 'BEGIN { printf "%.2f", a / b }')
printf 'gather: ours=%.3fs ref=%.3fs ratio=%s peak_mb=%s\n' "$o" "$r" "$ratio" "$peak"
