#!/usr/bin/env bash
# Result-set speed of the front end (Vitest bench on a generated answer of
# 100,000 records in about 60,000 groups): loading the answer, switching the
# filter, sorting by a text column, toggling one mark with its counts.
# Goals: load < 1 s, filter < 100 ms, text sort < 250 ms, toggle < 16 ms.
# sort-text switches the window between two text columns; sort-text-cold is
# the first sort of a column (filename, path or description) on a group list
# with nothing kept from before, the sort alone.
# `ours` is the load time; there is no reference (ref=none).
set -euo pipefail
cd "$(dirname "$0")/../../ui"
[ -d node_modules ] || npm ci --no-audit --no-fund --loglevel=error
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
timer=()
[ -x /usr/bin/time ] && timer=(/usr/bin/time -f '%M' -o "$out/rss")
"${timer[@]}" npx vitest bench --run bench/results.bench.ts --outputJson "$out/bench.json" >"$out/log" 2>&1 || {
  cat "$out/log" >&2
  exit 1
}
node -e '
const fs = require("fs");
const [json, rss] = process.argv.slice(1);
const d = JSON.parse(fs.readFileSync(json, "utf8"));
const marks = {};
for (const f of d.files) for (const g of f.groups) for (const b of g.benchmarks) marks[b.name] = b.median;
const ms = (n) => (marks[n] ?? NaN).toFixed(3);
console.log(`load ${ms("load")} ms (goal < 1000)`);
console.log(`filter ${ms("filter")} ms (goal < 100)`);
console.log(`sort-text ${ms("sort-text")} ms (goal < 250)`);
console.log(`sort-text-cold ${ms("sort-text-cold")} ms (first sort of a column)`);
console.log(`toggle-mark ${ms("toggle-mark")} ms (goal < 16)`);
const peak = fs.existsSync(rss) ? Math.round(Number(fs.readFileSync(rss, "utf8").trim().split("\n").pop()) / 1024) : "none";
console.log(`ui-results: ours=${(marks.load / 1000).toFixed(4)}s ref=none ratio=none peak_mb=${peak}`);
' "$out/bench.json" "$out/rss"
