#!/usr/bin/env bash
# store-import: merging a large store (default about 0.9 GB, 300,000 files
# with fingerprints and level outlines; ROWS=n to scale) into a store in use
# of 100,000 files, half of them also in the import. Reference: the sqlite3
# shell running the same INSERT ... SELECT statements (one range each) with
# the same pragmas on a copy of the same target, alternating with ours.
# INPUT: another store file to import.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/cases/store_common.bash
rows=${ROWS:-$(sized 300000 2000)}
src=${1:-$data/store-import-$rows.sqlite}
target_rows=$(sized 100000 1000)
base=$data/store-import-target-$target_rows.sqlite
if [ ! -f "$src" ]; then
  echo "building $src ($rows files)..." >&2
  new_store "$src.tmp"
  sqlite3 "$src.tmp" "PRAGMA journal_mode = DELETE;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
    INSERT INTO files SELECT '/Volumes/Library/s' || i || '.wav', 1000, 1600000000000000000, 0, randomblob(2000), 3, randomblob(16) FROM n;
    WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $rows - 1)
    INSERT INTO levels SELECT '/Volumes/Library/s' || i || '.wav', 1000, 1600000000000000000, randomblob(900) FROM n;
    PRAGMA journal_mode = WAL;"
  mv "$src.tmp" "$src"; rm -f "$src.tmp-wal" "$src.tmp-shm" "$src.tmp-migrate"
fi
if [ ! -f "$base" ]; then
  new_store "$base.tmp"
  sqlite3 "$base.tmp" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $target_rows - 1)
    INSERT INTO files SELECT '/Volumes/Library/s' || (i * 2) || '.wav', 1000, 1600000000000000000, NULL, NULL, NULL, NULL FROM n;
    PRAGMA wal_checkpoint(TRUNCATE);"
  mv "$base.tmp" "$base"; rm -f "$base.tmp-wal" "$base.tmp-shm" "$base.tmp-migrate"
fi
echo "source: $(stat -c %s "$src") bytes" >&2
sql=$("$bin" import-sql "$src")
work=$data/store-import-run.sqlite
ours=() refs=() peaks=()
for i in $(seq "$(sized 3 1)"); do
  rm -f "$work" "$work-wal" "$work-shm"; cp "$base" "$work"; sync
  line=$("$bin" import "$work" "$src" | tail -1)
  echo "run $i ours: $line" >&2
  ours+=("$(field seconds "$line")"); peaks+=("$(field peak_mb "$line")")
  rm -f "$work" "$work-wal" "$work-shm"; cp "$base" "$work"; sync
  start=$(now)
  sqlite3 "$work" "PRAGMA journal_mode = DELETE; PRAGMA synchronous = NORMAL; PRAGMA cache_size = -262144;
    PRAGMA temp_store = memory; ATTACH DATABASE 'file:$src?mode=ro&immutable=1' AS src; BEGIN; $sql COMMIT;" >/dev/null
  end=$(now)
  refs+=("$(echo "$end - $start" | bc -l)")
  echo "run $i ref: ${refs[-1]}" >&2
done
o=$(median "${ours[@]}"); r=$(median "${refs[@]}")
printf 'store-import: ours=%.3fs ref=%.3fs ratio=%.2f peak_mb=%.0f\n' "$o" "$r" "$(echo "$o / $r" | bc -l)" "$(median "${peaks[@]}")"
