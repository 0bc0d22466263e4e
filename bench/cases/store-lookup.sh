#!/usr/bin/env bash
# store-lookup: the saved level outlines of 100,000 files read back by their
# signatures (batches of 500 paths), from a store holding those 100,000 rows
# and 100,000 others. No reference: ref=none. INPUT: none.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/cases/store_common.bash
db=$data/store-lookup$(sized "" -small).sqlite
lookups=$(sized 100000 1000)
if [ ! -f "$db" ]; then
  echo "building $db..." >&2
  new_store "$db.tmp"
  sqlite3 "$db.tmp" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2 * $lookups - 1)
    INSERT INTO levels SELECT '/Volumes/Library/Sounds/folder' || (i / 100) || '/file' || i || '.wav',
      1000, 1600000000000000000, randomblob(600) FROM n; PRAGMA wal_checkpoint(TRUNCATE);"
  mv "$db.tmp" "$db"; rm -f "$db.tmp-wal" "$db.tmp-shm" "$db.tmp-migrate"
fi
ours=() peaks=()
for i in $(seq "$(sized 3 1)"); do
  line=$("$bin" lookup "$db" "$lookups" | tail -1)
  echo "run $i: $line" >&2
  ours+=("$(field seconds "$line")"); peaks+=("$(field peak_mb "$line")")
done
printf 'store-lookup: ours=%.3fs ref=none ratio=none peak_mb=%.0f\n' "$(median "${ours[@]}")" "$(median "${peaks[@]}")"
