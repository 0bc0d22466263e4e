#!/usr/bin/env bash
# Removing 100,000 of 1,000,000 records (every tenth, with their playlist
# links) beside the sqlite3 shell running one DELETE ... WHERE recid IN (...)
# on a copy of the same file. INPUT: another database (every tenth recid goes).
set -euo pipefail
cd "$(dirname "$0")/../.."
data=build/bench-data
mkdir -p "$data"
source bench/cases/size.bash
rows=$(sized 1000000 2000)
db=${1:-$data/remove-$(sized 1m small).sqlite}
if [ ! -f "$db" ]; then
  echo "building $db ($rows records, every 20th in a playlist)..."
  python3 scripts/soundminer_fixture.py "$db" --rows "$rows" --seed 13 --playlist-every 20
fi
bin=build/release/bench/bench_remove
ids=$data/remove-ids.txt
sqlite3 "$db" "SELECT recid FROM justinmetadata WHERE recid % 10 = 0 ORDER BY recid" > "$ids"
sql="$data/remove.sql"
{ printf 'DELETE FROM justinmetadata WHERE recid IN ('; paste -sd, "$ids"; printf ');\n'; } > "$sql"
echo "$(wc -l < "$ids") records to remove"

ours=() refs=() peak=0
for i in $(seq "$(sized 3 1)"); do
  cp "$db" "$data/remove-ours.sqlite"
  cp "$db" "$data/remove-ref.sqlite"
  sync
  out=$("$bin" "$data/remove-ours.sqlite" "$ids" | tail -1)
  echo "ours run $i: $out"
  ours+=("$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")")
  p=$(sed -E 's/.*peak_mb=([0-9]+).*/\1/' <<<"$out")
  [ "$p" -gt "$peak" ] && peak=$p
  start=$(date +%s.%N)
  sqlite3 "$data/remove-ref.sqlite" < "$sql"
  end=$(date +%s.%N)
  r=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  echo "sqlite3 run $i: $r s"
  refs+=("$r")
  left_ours=$(sqlite3 "$data/remove-ours.sqlite" "SELECT COUNT(*) FROM justinmetadata")
  left_ref=$(sqlite3 "$data/remove-ref.sqlite" "SELECT COUNT(*) FROM justinmetadata")
  [ "$left_ours" = "$left_ref" ] || { echo "different results: $left_ours against $left_ref records left" >&2; exit 1; }
done
rm -f "$data/remove-ours.sqlite" "$data/remove-ref.sqlite"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(median "${ours[@]}")
r=$(median "${refs[@]}")
ratio=$(awk -v a="$o" -v b="$r" 'BEGIN { printf "%.2f", a / b }')
printf 'remove: ours=%.3fs ref=%.3fs ratio=%s peak_mb=%s\n' "$o" "$r" "$ratio" "$peak"
