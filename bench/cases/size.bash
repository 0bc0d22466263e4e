# Shared by every benchmark script: with ORV_BENCH_SMALL=1 a benchmark runs
# once at a small size, to prove in CI that it still runs and prints its last
# line (its figures then mean nothing).
#   sized BIG SMALL   prints BIG, or SMALL in a small run
bench_small() { [ "${ORV_BENCH_SMALL:-0}" = 1 ]; }
sized() { if bench_small; then printf '%s\n' "$2"; else printf '%s\n' "$1"; fi; }
