# Shared by the store benchmarks: making stores with the application's schema
# (through the bench tool's own opening) and timing helpers.
source bench/cases/size.bash
bin=build/release/bench/bench_store_tool
data=build/bench-data
mkdir -p "$data"
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
field() { sed -E "s/.*$1=([0-9.]+).*/\1/" <<<"$2"; }
now() { date +%s.%N; }
# new_store PATH: an empty store of the current schema.
new_store() { rm -f "$1" "$1-wal" "$1-shm" "$1-migrate"; "$bin" lookup "$1" 0 >/dev/null; }
