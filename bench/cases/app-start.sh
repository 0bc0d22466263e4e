#!/usr/bin/env bash
# app-start: from process start to the main window's "Main window start-up
# finished", beside a bare WebKitGTK 4.1 window of our own (bench_bare_window)
# loading an empty page. Both run under one xvfb-run, alternating, five times
# each; each is timed from its start until it quits, ours in the start-check
# mode (ORV_EXIT_AFTER_START=1, which quits on that log line), the bare window
# once its page has loaded. A first start of ours in the same home comes before
# (the first-run message), so the timed starts are returning ones. The line
# before times ours to the page's first contentful paint (the loading
# screen), as the program logs it in seconds after its process started
# (ORV_EXIT_AFTER_START=first-paint quits there), beside the same bare window.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
. bench/cases/timing_common.bash
. bench/cases/size.bash
[ -x build/release/orvane ] && [ -x build/release/orvane-window ] && [ -x build/release/bench/bench_bare_window ] ||
  cmake --build build/release --target orvane orvane-window bench_bare_window >&2

cat >"$work/run.sh" <<'INNER'
set -euo pipefail
root=$1 work=$2 starts=$3
. "$root/bench/cases/timing_common.bash"
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_STATE_HOME=$work/home/.local/state \
  XDG_CACHE_HOME=$work/home/.cache XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/home/run
export ORV_EXIT_AFTER_START=1 NO_AT_BRIDGE=1 WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
"$root/build/release/orvane" >/dev/null 2>&1 || { echo "the first start failed" >&2; exit 1; }
for i in $(seq "$starts"); do
  echo "ours $(measure "$root/build/release/orvane")"
  ORV_EXIT_AFTER_START=first-paint measure "$root/build/release/orvane" >/dev/null
  echo "paint $(sed -n 's/.*painted its first content \([0-9.]*\) s after the process started.*/\1/p' \
    "$XDG_STATE_HOME/Orvane/Orvane.log" | tail -1)"
  echo "ref $(measure "$root/build/release/bench/bench_bare_window")"
done
INNER
xvfb-run -a -s "-screen 0 1600x1000x24" bash "$work/run.sh" "$root" "$work" "$(sized 5 1)" >"$work/times"
cat "$work/times" >&2
ours=$(awk '$1 == "ours" {print $2}' "$work/times" | median)
ref=$(awk '$1 == "ref" {print $2}' "$work/times" | median)
peak=$(awk '$1 == "ours" {print $3}' "$work/times" | sort -g | tail -1)
ratio=$(awk -v a="$ours" -v b="$ref" 'BEGIN {printf "%.2f", a / b}')
paint=$(awk '$1 == "paint" {print $2}' "$work/times" | median)
echo "first paint: ours=${paint}s ref=${ref}s ratio=$(awk -v a="$paint" -v b="$ref" 'BEGIN {printf "%.2f", a / b}')"
echo "app-start: ours=${ours}s ref=${ref}s ratio=${ratio} peak_mb=${peak}"
