# Shared by the benchmark scripts that time whole commands: sourced, with
# $work set to the script's scratch folder.

# Runs a command; prints "<elapsed seconds> <peak resident MB>". Its standard
# output goes to $work/last-out, its errors to $work/err (shown on failure).
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/last-out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  awk '{printf "%s %.0f\n", $1, $2/1024}' "$work/time"
}
# The median of the numbers on standard input.
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
