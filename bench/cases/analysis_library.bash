# Shared by analyse.sh, scan.sh and rescan.sh: the bench programs they run
# (built when missing), a work folder removed on exit, the analysis library of
# scripts/make-analysis-library (made once) unless a folder is given, the list
# of its audio files (read once, so every round starts from cached files) and
# a median helper.
# Set before sourcing: `bench_programs` (names under build/release/bench),
# `list_extensions` (file name extensions of the list) and, optionally,
# `list_limit` (at most that many files, in name order).
source bench/cases/size.bash
for b in "${bench_programs[@]}"; do
  [ -x "build/release/bench/$b" ] || scripts/build release "$b" >/dev/null
done
work=$(mktemp -d "${TMPDIR:-/var/tmp}/orvane-analysis-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  lib=$1
else
  lib=build/bench-data/$(sized analysis-library analysis-library-small)
  if [ ! -f "$lib/.done" ]; then
    echo "generating $lib (once)..." >&2
    rm -rf "$lib"
    scripts/make-analysis-library "$lib" $(sized "600 4" "12 0") >&2
    touch "$lib/.done"
  fi
fi
names=()
for e in "${list_extensions[@]}"; do names+=(${names[@]:+-o} -iname "*.$e"); done
# awk, not head: the list is read to its end, so no step of the pipe fails on a closed pipe.
find "$lib" -type f \( "${names[@]}" \) | sort | awk -v n="${list_limit:-0}" 'n == 0 || NR <= n' >"$work/list"
xargs -a "$work/list" -d '\n' cat >/dev/null
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
