#!/usr/bin/env bash
# Builds the libFuzzer programs with clang and runs each briefly over a copy
# of its seed corpus: tests/fuzz/run.sh [SECONDS_PER_TARGET]
# New inputs stay in build/fuzz/corpus-<target>; crashes in build/fuzz/.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
dir=build/fuzz
cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang-14 \
  -DCMAKE_CXX_COMPILER=clang++-14 -DORV_BUILD_FUZZ=ON -DORV_BUILD_UI=OFF >/dev/null
for name in chunk_walker metadata_parsers record_text wavpack_stream flac; do
  cmake --build $dir --target fuzz_$name
  mkdir -p $dir/corpus-$name
  cp -n tests/fuzz/corpus/$name/* $dir/corpus-$name/ 2>/dev/null || true
  (cd $dir && ./tests/fuzz/fuzz_$name -max_total_time="$seconds" -max_len=65536 \
    -rss_limit_mb=4096 corpus-$name)
done
