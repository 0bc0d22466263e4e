# Times the phases of a script run and prints them when the script ends, how
# ever it ends (sourced by scripts/test):
#
#   . scripts/phase-times.sh
#   phase "install" scripts/setup       # runs the command, keeps its status
#   phase_tests_from build/debug/Testing/times.xml
#
# At exit it prints each phase's wall-clock time and status, then, when the
# named JUnit file of a CTest run exists, the time of each group of tests and
# the slowest tests (scripts/test-times.py).

ORV_PHASE_NAMES=()
ORV_PHASE_SECONDS=()
ORV_PHASE_STATUS=()
ORV_PHASE_JUNIT=""
ORV_PHASE_STARTED=$(date +%s%N)
ORV_PHASE_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# phase NAME COMMAND...: runs the command as one phase; answers its status.
phase() {
  local name=$1 start status=0
  shift
  start=$(date +%s%N)
  "$@" || status=$?
  ORV_PHASE_NAMES+=("$name")
  ORV_PHASE_SECONDS+=("$(( ($(date +%s%N) - start) / 1000000 ))")
  ORV_PHASE_STATUS+=("$status")
  return "$status"
}

# The JUnit file whose tests are summarised by group at exit.
phase_tests_from() { ORV_PHASE_JUNIT=$1; }

orv_seconds() { printf '%d.%01d s' "$(($1 / 1000))" "$((($1 % 1000) / 100))"; }

phase_report() {
  local status=$? i total
  total=$(( ($(date +%s%N) - ORV_PHASE_STARTED) / 1000000 ))
  echo
  echo "Time of each phase (wall clock):"
  for i in "${!ORV_PHASE_NAMES[@]}"; do
    local note=""
    [ "${ORV_PHASE_STATUS[$i]}" != 0 ] && note="  (failed, status ${ORV_PHASE_STATUS[$i]})"
    printf '  %-34s %12s%s\n' "${ORV_PHASE_NAMES[$i]}" "$(orv_seconds "${ORV_PHASE_SECONDS[$i]}")" "$note"
  done
  printf '  %-34s %12s\n' "all" "$(orv_seconds "$total")"
  if [ -n "$ORV_PHASE_JUNIT" ] && [ -s "$ORV_PHASE_JUNIT" ]; then
    python3 "$ORV_PHASE_SCRIPTS/test-times.py" "$ORV_PHASE_JUNIT" || true
  fi
  return "$status"
}

trap phase_report EXIT
