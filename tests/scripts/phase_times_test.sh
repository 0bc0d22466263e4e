#!/usr/bin/env bash
# Runs a short script the way scripts/test runs its phases: a phase that
# sleeps 0.3 s, then a CTest run of five small tests (one fails, one is
# skipped), and checks what it prints at its end and its exit status.
set -uo pipefail
scripts=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/project"
cat >"$work/project/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.21)
project(timed NONE)
enable_testing()
add_test(NAME Suite.Sleeps COMMAND sleep 0.4)
add_test(NAME Suite.Fails COMMAND false)
add_test(NAME ui_unit_tests COMMAND true)
add_test(NAME window_e2e_flow COMMAND true)
add_test(NAME bench_small_case COMMAND sh -c "exit 77")
set_tests_properties(bench_small_case PROPERTIES SKIP_RETURN_CODE 77)
CMAKE
cmake -S "$work/project" -B "$work/build" >/dev/null || { echo "FAIL: cmake"; exit 1; }
cat >"$work/run.sh" <<RUN
set -euo pipefail
. "$scripts/phase-times.sh"
phase "short" sleep 0.3
cd "$work/build"
phase_tests_from "$work/times.xml"
phase "tests (ctest)" ctest --output-junit "$work/times.xml"
phase "never reached" true
RUN
bash "$work/run.sh" >"$work/out.txt" 2>&1
status=$?
cat "$work/out.txt"
fail=0
expect() {  # expect LABEL EXTENDED-REGEX: a line of the output matches
  if ! grep -Eq -- "$2" "$work/out.txt"; then
    echo "FAIL: $1 (no line matching: $2)"
    fail=1
  fi
}
[ "$status" = 8 ] || { echo "FAIL: exit status $status, want ctest's 8"; fail=1; }
expect "the phase table" '^Time of each phase \(wall clock\):$'
expect "the short phase, 0.3 s or more" '^  short +(0\.[3-9]|[1-9][0-9]*\.[0-9]) s$'
expect "the failed ctest phase" '^  tests \(ctest\) +[0-9]+\.[0-9] s  \(failed, status 8\)$'
expect "the whole run" '^  all +[0-9]+\.[0-9] s$'
expect "the C++ group: two tests, the longest the sleeping one" '^  C\+\+ tests +2 tests +(0\.[4-9]|[1-9][0-9]*\.[0-9]) s   longest (0\.[4-9]|[1-9][0-9]*\.[0-9]) s Suite\.Sleeps$'
expect "the front-end group" '^  front end +1 tests '
expect "the window-suite group" '^  window suite +1 tests '
expect "the bench_small group" '^  bench_small +1 tests '
expect "the slowest test first" '^Slowest 5 tests:$'
expect "the failed test marked" 'Suite\.Fails \(failed\)$'
expect "the closing count" '^ctest: 3 passed, 1 failed, 1 skipped$'
if grep -q "never reached" "$work/out.txt"; then echo "FAIL: a phase ran after a failed one"; fail=1; fi
[ "$(tail -1 "$work/out.txt")" = "ctest: 3 passed, 1 failed, 1 skipped" ] || { echo "FAIL: the count is not the last line"; fail=1; }
[ $fail = 0 ] && echo "phase times: all checks passed"
exit $fail
