#!/usr/bin/env bash
# The stdio bridge's overhead: median round trip of 1,000 ping calls and of
# 4,000 results_summary calls through `orvane --mcp`, beside the same calls
# sent straight to the loopback server in the same run, in 40 rounds that
# take turns (ours = through the bridge, ref = straight; the last line is
# results_summary; the lines before give ping, the quartiles, the spread of
# the rounds' ratios and the bridge's processor time and thread switches per
# forwarded call): bench/run mcp-call
# ORV_MCP_CALL_VERSUS=path/to/other/orvane weighs another build's bridge in
# the same rounds.
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_mcp_call
[ -x "$bin" ] && [ -x build/release/orvane ] || scripts/build release bench_mcp_call orvane >/dev/null
source bench/cases/size.bash
"$bin" build/release/orvane $(sized "1000 4000" "20 10")
