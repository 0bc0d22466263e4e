#!/usr/bin/env bash
# The assistant's get_results answered by the main window's handler, paging
# through all 10,000 pages (100 rows each, written as JSON) of a generated
# 1,000,000-record result, beside the same rows read from the result store in
# one pass in-process (the reference). Also the largest single answer's size
# and time. Vitest bench; medians of three runs each.
set -euo pipefail
cd "$(dirname "$0")/../../ui"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
timer=()
[ -x /usr/bin/time ] && timer=(/usr/bin/time -f '%M' -o "$out/rss")
MCP_RESULTS_STATS="$out/largest.json" "${timer[@]}" npx vitest bench --run bench/mcpResults.bench.ts \
  --outputJson "$out/bench.json" >"$out/log" 2>&1 || {
  cat "$out/log" >&2
  exit 1
}
node -e '
const fs = require("fs");
const [json, rss, largest] = process.argv.slice(1);
const d = JSON.parse(fs.readFileSync(json, "utf8"));
const marks = {};
for (const f of d.files) for (const g of f.groups) for (const b of g.benchmarks) marks[b.name] = b.median;
const big = fs.existsSync(largest) ? JSON.parse(fs.readFileSync(largest, "utf8")) : { bytes: NaN, ms: NaN };
console.log(`all pages ${marks.pages.toFixed(1)} ms, direct read ${marks.direct.toFixed(1)} ms`);
console.log(`largest answer ${big.bytes} bytes, slowest answer ${big.ms.toFixed(3)} ms`);
const peak = fs.existsSync(rss) ? Math.round(Number(fs.readFileSync(rss, "utf8").trim().split("\n").pop()) / 1024) : "none";
console.log(`mcp-results: ours=${(marks.pages / 1000).toFixed(4)}s ref=${(marks.direct / 1000).toFixed(4)}s ratio=${(marks.pages / marks.direct).toFixed(3)} peak_mb=${peak}`);
' "$out/bench.json" "$out/rss" "$out/largest.json"
