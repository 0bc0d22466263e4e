#!/usr/bin/env bash
# search-long-cells: a basic duplicate search (as search-basic) over a
# catalogue of few records whose text cells are very long: 40 records, each
# file name, description and Library cell 10 MB (half of the records duplicates of
# the others), beside Python's sqlite3 module reading the same rows (every
# column of every record, the texts in full): the floor of any search of it.
# Goal: within 3x of the read.
# Usage: bench/cases/search-long-cells.sh [DATABASE.sqlite]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/cases/size.bash
bin=build/release/bench/bench_search
cell=$(sized 10000000 200000)
db=${1:-}
if [ -z "$db" ]; then
  db=build/bench-data/search-long-cells-$cell.sqlite
  if [ ! -f "$db" ]; then
    mkdir -p "$(dirname "$db")"
    echo "generating $db (once)..." >&2
    PYTHONPATH=scripts python3 - "$db.tmp" "$cell" <<'PY'
import sys
import soundminer_fixture as smf
out, cell = sys.argv[1], int(sys.argv[2])
def records():
    for i in range(40):
        n = i % 20  # records n and n + 20 are copies of one sound
        name = f"{chr(65 + n % 26) * (cell - 40)} {n}"
        yield {"recid": i + 1, "filepath": f"/Volumes/SFX/Long/{name}.wav", "duration": f"0:0{n % 10}.500",
               "description": f"{n} " + "description " * (cell // 12), "Library": "library " * (cell // 8),
               "channels": 2, "bitdepth": 24, "samplerate": 48000}
smf.create_catalogue(out, records())
PY
    mv "$db.tmp" "$db"
  fi
fi
cat "$db" >/dev/null
runs=${RUNS:-$(sized 3 1)}
ours=() refs=() peaks=()
for i in $(seq "$runs"); do
  line=$("$bin" "$db")
  echo "run $i ours: $line" >&2
  ours+=("$(sed -E 's/.*seconds=([0-9.]+).*/\1/' <<<"$line")")
  peaks+=("$(sed -E 's/.*peak_mb=([0-9.]+).*/\1/' <<<"$line")")
  start=$(date +%s.%N)
  python3 -c '
import sqlite3, sys
con = sqlite3.connect(sys.argv[1])
n = sum(len(str(v)) for row in con.execute("SELECT * FROM justinmetadata") for v in row)
' "$db"
  end=$(date +%s.%N)
  refs+=("$(echo "$end - $start" | bc -l)")
  echo "run $i ref: ${refs[-1]}" >&2
done
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(median "${ours[@]}")
r=$(median "${refs[@]}")
p=$(median "${peaks[@]}")
printf 'search-long-cells: ours=%.3fs ref=%.3fs ratio=%.2f peak_mb=%.0f\n' "$o" "$r" "$(echo "$o / $r" | bc -l)" "$p"
