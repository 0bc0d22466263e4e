# Shared by the benchmarks that drive the real program on a generated
# catalogue of 1,000,000 records (scripts/soundminer_fixture.py, seed 23;
# 2,000 records in a small run). Sources size.bash.
#   need_xvfb NAME            stops with a message when xvfb-run is missing
#   need_ui_package PACKAGE   installs the front end's packages when PACKAGE is missing
#   million_catalogue [PATH]  prints PATH, or the generated catalogue's path
#                             (build/bench-data/million-1m.sqlite, made once)
source "$(dirname "${BASH_SOURCE[0]}")/size.bash"

need_xvfb() {
  command -v xvfb-run >/dev/null || { echo "$1 needs xvfb-run" >&2; exit 1; }
}

need_ui_package() {
  [ -d "ui/node_modules/$1" ] || (cd ui && npm ci --no-audit --no-fund --loglevel=error) >&2
}

million_catalogue() {
  if [ -n "${1:-}" ]; then
    printf '%s\n' "$1"
    return
  fi
  local data=build/bench-data rows db
  rows=$(sized 1000000 2000)
  db=$data/million-$(sized 1m small).sqlite
  mkdir -p "$data"
  if [ ! -f "$db" ]; then
    echo "generating $db ($rows records, once)..." >&2
    # Made under a name of its own and moved in whole, so two benchmarks
    # starting together never read a half-written one.
    python3 scripts/soundminer_fixture.py "$db.$$.tmp" --rows "$rows" --seed 23 >/dev/null
    mv "$db.$$.tmp" "$db"
  fi
  printf '%s\n' "$db"
}
