# Shared by scan.sh and rescan.sh: the file list of about 1,000 mixed files
# (the analysis library of scripts/make-analysis-library unless a folder is
# given), a work folder and a median helper.
bins=(build/release/bench/bench_scan build/release/bench/bench_analyse)
for b in "${bins[@]}"; do [ -x "$b" ] || scripts/build release "$(basename "$b")" >/dev/null; done
work=$(mktemp -d "${TMPDIR:-/var/tmp}/orvane-scan-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ $# -gt 0 ]; then
  lib=$1
else
  lib=build/bench-data/analysis-library
  if [ ! -f "$lib/.done" ]; then
    echo "generating $lib (once)..." >&2
    rm -rf "$lib"
    scripts/make-analysis-library "$lib" >&2
    touch "$lib/.done"
  fi
fi
find "$lib" -type f \( -iname '*.wav' -o -iname '*.flac' -o -iname '*.aif' -o -iname '*.aiff' -o -iname '*.wv' -o -iname '*.mp3' \) |
  sort | head -1000 >"$work/list"
xargs -a "$work/list" -d '\n' cat >/dev/null
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
