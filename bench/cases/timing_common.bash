# Shared by the benchmark scripts that time whole commands: sourced, with
# $work set to the script's scratch folder.

# Runs a command; prints "<elapsed seconds> <peak resident MB>". Its standard
# output goes to $work/last-out, its errors to $work/err (shown on failure).
# The time is read to the microsecond (time(1) gives hundredths only, which
# makes a small run's reference 0).
measure() {
  local start end
  start=$(date +%s.%N)
  /usr/bin/time -f "%M" -o "$work/time" "$@" >"$work/last-out" 2>"$work/err" || { cat "$work/err" >&2; return 1; }
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" '{printf "%.6f %.0f\n", e - s, $1/1024}' "$work/time"
}
# The median of the numbers on standard input.
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
