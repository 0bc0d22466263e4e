#!/usr/bin/env bash
# Starts the application twice under a virtual X display with a fresh home.
# First start: the main page must log the end of its start-up through the
# console forwarding, after the first-run message box (answered here with
# Return). Second start: no message box, start-up finishes by itself. A
# screenshot of each start is kept with the logs in <artefacts>.
#   run_app_test.sh <orvane> <x_helper> <artefacts>
set -euo pipefail
app=$1 helper=$2 artefacts=$3
mkdir -p "$artefacts"
rm -f "$artefacts"/*
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
. "$(dirname "$0")/../shell_window/window_test_env.sh" "$home"
applog=$XDG_STATE_HOME/Orvane/Orvane.log

start() { # <name> <answer message boxes: 1|0>
  xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
    app=$1 helper=$2 log=$3 out=$4 shot=$5 answer=$6
    "$app" >"$out" 2>&1 & pid=$!
    done=0
    for _ in $(seq 1 360); do
      if grep -q "\[/\] Main window start-up finished" "$log" 2>/dev/null; then done=1; break; fi
      kill -0 $pid 2>/dev/null || break
      if [ "$answer" = 1 ] && grep -q "\[/\] App initialization complete" "$log" 2>/dev/null; then
        "$helper" press-return 2>/dev/null && echo "answered a message box" >>"$out.boxes" || true
      fi
      sleep 0.5
    done
    sleep 1
    "$helper" screenshot "$shot" || echo "screenshot failed" >>"$out"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null
    [ $done = 1 ]' _ "$app" "$helper" "$applog" "$artefacts/orvane-$1.log" "$artefacts/main-window-$1.png" "$2"
}

fail() { echo "FAIL $1"; tail -40 "$applog" 2>/dev/null; exit 1; }

start first 1 || fail "the first start did not finish its start-up"
cp "$applog" "$artefacts/app-first.log"
[ -s "$artefacts/orvane-first.log.boxes" ] || fail "no message box was answered on the first start"
grep -q "\[/\] Starting app initialization" "$applog" || fail "start-up not logged"
grep -q "Page loaded in window main: orvane://app/" "$applog" || fail "main page not loaded"
echo "ok   first start finished its start-up after the first-run message"

: >"$applog"
start second 0 || fail "the second start did not finish its start-up by itself"
cp "$applog" "$artefacts/app-second.log"
echo "ok   second start finished its start-up without a message"
for f in first second; do
  [ "$(stat -c %s "$artefacts/main-window-$f.png" 2>/dev/null || echo 0)" -gt 5000 ] || fail "no screenshot of the $f start"
done
echo "ok   screenshots kept in $artefacts"
