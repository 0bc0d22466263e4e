#!/usr/bin/env bash
# A metadata replace touching 100,000 of 1,000,000 records, first in the
# description column, then in the path column (the folder and file-name
# columns, the folder list and the path hashes follow), beside the sqlite3
# shell running the equivalent UPDATE ... SET col = replace(col, ...) on a copy
# of the same file. The figures are the sums of both replaces.
# INPUT: another database; every tenth recid gets the texts to find first.
set -euo pipefail
cd "$(dirname "$0")/../.."
data=build/bench-data
mkdir -p "$data"
source bench/cases/size.bash
rows=$(sized 1000000 2000)
base=$data/replace-$(sized 1m small).sqlite
if [ -n "${1:-}" ]; then
  cp "$1" "$base"
elif [ ! -f "$base" ]; then
  echo "building $base ($rows records)..."
  python3 scripts/soundminer_fixture.py "$base" --rows "$rows" --seed 17
fi
db=$data/replace-marked.sqlite
cp "$base" "$db"
# Every tenth record: "Zq Mark" in its description and "Zq Reel" as a folder
# of its path (the folder column kept in step), so each replace touches
# exactly 100,000 of 1,000,000 records.
sqlite3 "$db" <<'SQL'
BEGIN;
UPDATE justinmetadata SET description = COALESCE(description, '') || ' Zq Mark' WHERE recid % 10 = 0;
UPDATE justinmetadata SET Pathname = Pathname || 'Zq Reel/', filepath = Pathname || 'Zq Reel/' || filename
  WHERE recid % 10 = 0;
COMMIT;
SQL
if ! sqlite3 "$db" "SELECT 1 FROM pragma_table_info('justinmetadata') WHERE name = '_FilePathHash'" | grep -q 1; then
  sqlite3 "$db" "ALTER TABLE justinmetadata ADD COLUMN _FilePathHash TEXT"
fi
bin=build/release/bench/bench_replace
echo "$(sqlite3 "$db" "SELECT COUNT(*) FROM justinmetadata WHERE instr(description, 'Zq Mark') > 0") records to change in each column"

ref_sql=$data/replace-ref.sql
cat > "$ref_sql" <<'SQL'
BEGIN;
UPDATE justinmetadata SET description = replace(description, 'Zq Mark', 'Zq Done') WHERE instr(description, 'Zq Mark') > 0;
COMMIT;
BEGIN;
UPDATE justinmetadata SET filepath = replace(filepath, 'Zq Reel', 'Zq Take'), Pathname = replace(Pathname, 'Zq Reel', 'Zq Take')
  WHERE instr(filepath, 'Zq Reel') > 0;
COMMIT;
SQL

ours=() refs=() peak=0
for i in $(seq "$(sized 3 1)"); do
  cp "$db" "$data/replace-ours.sqlite"
  cp "$db" "$data/replace-ref.sqlite"
  sync
  total=0
  for step in "Description|Zq Mark|Zq Done" "FilePath|Zq Reel|Zq Take"; do
    IFS='|' read -r col find with <<<"$step"
    out=$("$bin" "$data/replace-ours.sqlite" "$col" "$find" "$with" | tail -1)
    echo "ours run $i, $col: $out"
    s=$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$out")
    total=$(awk -v a="$total" -v b="$s" 'BEGIN { printf "%.3f", a + b }')
    p=$(sed -E 's/.*peak_mb=([0-9]+).*/\1/' <<<"$out")
    [ "$p" -gt "$peak" ] && peak=$p
  done
  ours+=("$total")
  start=$(date +%s.%N)
  sqlite3 "$data/replace-ref.sqlite" < "$ref_sql"
  end=$(date +%s.%N)
  r=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }')
  echo "sqlite3 run $i: $r s"
  refs+=("$r")
  for q in "SELECT COUNT(*) FROM justinmetadata WHERE instr(description, 'Zq Done') > 0" \
           "SELECT COUNT(*) FROM justinmetadata WHERE instr(filepath, 'Zq Take/') > 0 AND instr(Pathname, 'Zq Take/') > 0"; do
    a=$(sqlite3 "$data/replace-ours.sqlite" "$q")
    b=$(sqlite3 "$data/replace-ref.sqlite" "$q")
    [ "$a" = "$b" ] || { echo "different results: $a against $b for $q" >&2; exit 1; }
  done
done
echo "path hashes written: $(sqlite3 "$data/replace-ours.sqlite" "SELECT COUNT(*) FROM justinmetadata WHERE _FilePathHash IS NOT NULL")"
rm -f "$data/replace-ours.sqlite" "$data/replace-ref.sqlite"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(median "${ours[@]}")
r=$(median "${refs[@]}")
ratio=$(awk -v a="$o" -v b="$r" 'BEGIN { printf "%.2f", a / b }')
printf 'replace: ours=%.3fs ref=%.3fs ratio=%s peak_mb=%s\n' "$o" "$r" "$ratio" "$peak"
