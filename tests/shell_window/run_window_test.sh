#!/usr/bin/env bash
# Starts the window probe twice under a virtual X display with a fresh home:
# the first run checks commands, events, windows and storage through the real
# web view; the second checks that local storage and the settings store
# survived the restart. Then the application itself starts and must show its
# main page. Leaves the reports, logs and screenshots in <artefacts>.
#   run_window_test.sh <probe> <probe.js> <artefacts> <orvane>
set -euo pipefail
probe=$1 script=$2 artefacts=$3 app=$4
mkdir -p "$artefacts"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
. "$(dirname "$0")/window_test_env.sh" "$home"

run() {
  xvfb-run -a -s "-screen 0 1600x1000x24" \
    timeout 240 "$probe" "$1" "$script" "$artefacts/report-$1.json" "$artefacts/window-$1.png" \
    >"$artefacts/probe-$1.log" 2>&1 || { echo "probe run $1 failed:"; tail -40 "$artefacts/probe-$1.log"; exit 1; }
  [ -s "$artefacts/report-$1.json" ] || { echo "probe run $1 wrote no report"; tail -40 "$artefacts/probe-$1.log"; exit 1; }
}

rm -f "$artefacts"/report-*.json "$artefacts"/window-*.png
run first
run second

# The application: started, main page loaded, then stopped.
applog=$XDG_STATE_HOME/Orvane/Orvane.log
xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$1" >"$2" 2>&1 & pid=$!
  for _ in $(seq 1 120); do
    grep -q "Page loaded in window main: orvane://app/" "$3" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.5
  done
  kill $pid 2>/dev/null; wait $pid 2>/dev/null; exit 0' _ "$app" "$artefacts/orvane-stderr.log" "$applog"
cp "$applog" "$artefacts/orvane.log" 2>/dev/null || true
grep -q "Page loaded in window main: orvane://app/" "$applog" 2>/dev/null || {
  echo "the application did not show its main page"; tail -30 "$artefacts/orvane-stderr.log"; tail -30 "$applog" 2>/dev/null; exit 1; }
echo "ok   the application shows its main page"
! grep -q "No page module" "$applog" || { echo "the application did not find its page process's module"; grep "No page module" "$applog"; exit 1; }
echo "ok   the application finds its page process's module"
python3 - "$artefacts" "$home" <<'PY'
import json, os, sys
art, home = sys.argv[1], sys.argv[2]
first = json.load(open(os.path.join(art, "report-first.json")))
second = json.load(open(os.path.join(art, "report-second.json")))
failures = []
checks = [0]
def check(name, cond, detail=None):
    checks[0] += 1
    print(("ok   " if cond else "FAIL ") + name)
    if not cond:
        failures.append(f"{name}: {json.dumps(detail if detail is not None else None)}")
f = first
check("no probe failure", "failure" not in f, f.get("failure"))
check("page loaded from the embedded front end", f.get("pageLoaded") and f.get("origin") == "orvane://app", f)
check("window label and title", f.get("label") == "main" and f.get("title") == "Orvane", f)
check("call-mode command answers", f.get("callMode") == {"ok": True, "value": "2.1.0"}, f.get("callMode"))
check("page shows its top bar", f.get("sourceShown") == "Select Database or Folder", f.get("sourceShown"))
check("page finished its start-up", f.get("startupFinished") is True, f.get("startupFinished"))
check("task-mode command answers", f.get("taskMode") == {"ok": True, "value": {"doubled": 42}}, f.get("taskMode"))
check("event from a task arrives", f.get("event") == {"from": "task", "n": 21}, f.get("event"))
check("answer written as JSON text", f.get("raw") == {"ok": True, "value": [[{"id": 1, "name": "a\u2028b</script>"}]]}, f.get("raw"))
check("broken JSON text becomes an error", f.get("rawBroken", {}).get("ok") is False, f.get("rawBroken"))
large = f.get("large", {})
check("large answer fetched in pieces from one-time addresses", large.get("ok") and large.get("fetches") == 1 and large.get("addresses") == ["orvane://app/__reply/<id>"] and large.get("arrayPieces") and 2 <= large.get("pieces", 0) <= -(-large.get("bytes", 0) // (2 << 20)) and large.get("pieces") == large.get("distinctIds") and large.get("sizeAnnounced") == large.get("bytes") and large.get("bytes", 0) > 15_000_000, large)
check("large answer taken from the window through the page process", large.get("takerOffered") is True and large.get("piecesTaken") == large.get("pieces") and large.get("piecesFetched") == 0, large)
check("large answer arrives intact", large.get("records") == 70000 and large.get("digestMatches") is True, large)
check("second, made-up, foreign and malformed takes refused", large.get("secondTake") == "refused: no such answer is waiting for this page" and large.get("madeUpTake") == large.get("secondTake") and large.get("foreignTake") == large.get("secondTake") and str(large.get("badTake", "")).startswith("threw:"), large)
fetched = f.get("largeFetched", {})
check("large answer fetched where the page process offers no taking", fetched.get("ok") and fetched.get("piecesTaken") == 0 and fetched.get("piecesFetched") == fetched.get("pieces") and fetched.get("records") == 70000 and fetched.get("digestMatches") is True and fetched.get("secondFetch") == 404, fetched)
check("large answer parsed by the page's JSON worker", large.get("workerStarted") is True and "JSON worker unavailable" not in open(os.path.join(art, "probe-first.log")).read(), large)
check("second fetch of a large answer refused", large.get("secondFetch") == 404 and large.get("madeUpFetch") == 404, large)
check("unknown command", f.get("notFound") == {"ok": False, "error": "Command Search not found"}, f.get("notFound"))
check("missing argument", f.get("missingKey", {}).get("error") == "invalid args `path` for command `check_folder_exists`: command check_folder_exists missing required key path", f.get("missingKey"))
check("store delete refused", f.get("refusedPlugin") == {"ok": False, "error": "plugin:store|delete not allowed"}, f.get("refusedPlugin"))
check("emit of menu-click refused", f.get("refusedEmit", {}).get("ok") is False, f.get("refusedEmit"))
check("file URL refused", f.get("refusedUrl", {}).get("ok") is False, f.get("refusedUrl"))
check("settings store set/get", f.get("storeSet", {}).get("ok") and f.get("storeGet") == {"ok": True, "value": [[{"id": 7}]]}, [f.get("storeSet"), f.get("storeGet")])
check("settings store outside the data folder refused", f.get("storeOutside", {}).get("ok") is False, f.get("storeOutside"))
check("inline script blocked", f.get("inlineScriptRan") is False, f.get("inlineScriptRan"))
log = open(os.path.join(art, "probe-first.log")).read()
check("navigation away blocked", f.get("stillOnApp") is True and "Blocked navigation to http://127.0.0.1:45/elsewhere" in log, f.get("stillOnApp"))
check("page console forwarded to the log", "[webview] [/] probe: forwarded console line" in log)
check("page styles applied", f.get("topbarHeight") == "46px", f.get("topbarHeight"))
check("first-run message shown once", log.count("probe: answered message: Please be sure to back up") == 1)
check("preferences window created", f.get("createPreferences", {}).get("ok"), f.get("createPreferences"))
check("preferences page shows its page", f.get("preferencesReady") == {"page": "colors", "label": "preferences", "path": "/preferences"}, f.get("preferencesReady"))
check("storage event reaches the other window", f.get("storageEvent") == "hello from preferences", f.get("storageEvent"))
check("both windows listed", sorted(f.get("windows", [])) == ["main", "preferences"], f.get("windows"))
check("second window with a taken label refused", f.get("duplicateWindow", {}).get("ok") is False, f.get("duplicateWindow"))
check("preferences shown then hidden", f.get("preferencesVisible") is True and f.get("preferencesHidden") is True, f)
check("menu bar set", f.get("menu", {}).get("ok"), f.get("menu"))
s = second
check("first-run message not shown after a restart", "answered message: Please be sure" not in open(os.path.join(art, "probe-second.log")).read())
check("local storage survives a restart", s.get("kept") == "kept across restarts" and s.get("fromPreferences") == "hello from preferences", s)
check("settings store survives a restart", s.get("storeGet") == {"ok": True, "value": [[{"id": 7}]]}, s.get("storeGet"))
store = os.path.join(home, ".local/share/Orvane/orvn-save-store")
check("settings store file in the data folder", os.path.isfile(store) and json.load(open(store)) == {"results": [[{"id": 7}]]})
check("screenshot taken", os.path.getsize(os.path.join(art, "window-first.png")) > 1000)
print(f"{checks[0] - len(failures)} passed, {len(failures)} failed")
if failures:
    print("\n".join(failures))
    sys.exit(1)
PY
