#!/usr/bin/env bash
# store-forget: "Forget Missing Files" over a store of 1,000,000 saved paths,
# of which 20,000 name real files (kept) and the rest are gone (forgotten).
# No reference: ref=none. Each run starts from a fresh copy of the store.
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/cases/store_common.bash
tmpl=$data/store-forget$(sized "" -small).sqlite
lib=$data/store-forget-files
total=$(sized 1000000 5000) real=$(sized 20000 1000)
if [ ! -f "$tmpl" ]; then
  echo "building $tmpl..." >&2
  rm -rf "$lib"; mkdir -p "$lib"
  for d in $(seq 0 19); do mkdir -p "$lib/d$d"; (cd "$lib/d$d" && seq -f "f%g.wav" 0 999 | xargs touch); done
  root=$(realpath "$lib")
  new_store "$tmpl.tmp"
  sqlite3 "$tmpl.tmp" "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < $total - 1)
    INSERT INTO files (path, size, mtime_ns, dual_mono)
      SELECT CASE WHEN i < $real THEN '$root/d' || (i / 1000) || '/f' || (i % 1000) || '.wav'
                  ELSE '$root/gone/d' || (i / 1000) || '/f' || i || '.wav' END, 1, 1, 0 FROM n;
    PRAGMA wal_checkpoint(TRUNCATE);"
  mv "$tmpl.tmp" "$tmpl"; rm -f "$tmpl.tmp-wal" "$tmpl.tmp-shm" "$tmpl.tmp-migrate"
fi
work=$data/store-forget-run.sqlite
ours=() peaks=()
for i in $(seq "$(sized 3 1)"); do
  rm -f "$work" "$work-wal" "$work-shm"; cp "$tmpl" "$work"
  line=$("$bin" forget "$work" | tail -1)
  echo "run $i: $line" >&2
  ours+=("$(field seconds "$line")"); peaks+=("$(field peak_mb "$line")")
done
printf 'store-forget: ours=%.3fs ref=none ratio=none peak_mb=%.0f\n' "$(median "${ours[@]}")" "$(median "${peaks[@]}")"
