#!/usr/bin/env bash
# The stdio bridge's overhead: median round trip of 1,000 ping calls and of 100
# results_summary calls through `orvane --mcp`, beside the same calls sent
# straight to the loopback server in the same run (ours = through the bridge,
# ref = straight; the last line is results_summary, ping is on the line
# before): bench/run mcp-call
set -euo pipefail
cd "$(dirname "$0")/../.."
bin=build/release/bench/bench_mcp_call
[ -x "$bin" ] && [ -x build/release/orvane ] || scripts/build release bench_mcp_call orvane >/dev/null
source bench/cases/size.bash
"$bin" build/release/orvane $(sized "1000 100" "20 10")
