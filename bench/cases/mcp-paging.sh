#!/usr/bin/env bash
# The assistant's get_results paging through every row of a large result on
# screen, through `orvane --mcp` and the real program's main window (the
# Release build, under xvfb-run): a Basic cleanup for missing files on a
# generated catalogue of 1,000,000 records (scripts/soundminer_fixture.py),
# so every record is a row, read 100 rows a page. `ours` is the time to read
# every page, `ref` the time sqlite3 takes to read as many rows from the
# catalogue, 100 rows a query, written as JSON (bench/mcp_paging_reference.py).
# Medians of three rounds, alternating the two; also the page's p50 and p90.
# Usage: bench/cases/mcp-paging.sh [CATALOGUE.sqlite]   (ORV_PAGING_ROUNDS=N: N rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
source bench/cases/million_common.bash
need_xvfb mcp-paging
[ -x build/release/orvane ] || scripts/build release orvane >&2
need_ui_package @modelcontextprotocol/sdk
db=$(million_catalogue "${1:-}")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ORV_BINARY=$root/build/release/orvane xvfb-run -a -s "-screen 0 1600x1000x24" \
  node bench/mcp_paging.mjs "$(realpath "$db")" "$work/report.json" "${ORV_PAGING_ROUNDS:-$(sized 3 1)}" >&2
python3 - "$work/report.json" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))
print(f"{r['rows']} rows in pages of 100: ours {r['rows'] / r['oursS']:.0f} rows/s, sqlite3 {r['rows'] / r['refS']:.0f} rows/s")
print(f"page p50 {r['pageP50Ms']:.2f} ms, p90 {r['pageP90Ms']:.2f} ms, slowest {r['pageMaxMs']:.1f} ms (the first {r['firstPageMs']:.1f} ms)")
print(f"{r['slowPages']} pages over 20 ms, {r['slowPagesS']:.2f} s in all")
print(f"mcp-paging: ours={r['oursS']:.4f}s ref={r['refS']:.4f}s ratio={r['oursS'] / r['refS']:.3f} peak_mb={r['appPeakMb']}")
PY
