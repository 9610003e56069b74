#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined
# behaviour sanitizers) in a build folder of their own and runs each for a
# bounded time on a small seed corpus: the generated catalogue files and a
# few broken table files.
# Usage: scripts/fuzz.sh [SECONDS per target, default 25]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
dir=build/fuzz

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target filter_table_fuzz tervola_filter_catalogue

seeds=$dir/seeds/filter_table
rm -rf "$seeds" && mkdir -p "$seeds"
cp "$dir"/filters/*.bin "$seeds"/
head -c 3000 "$dir/filters/DSPNotchfilter.bin" >"$seeds/cut-inside-a-record"
printf 'header\nEOH\r\nno marker\n' >"$seeds/carriage-return"
printf 'EOH\n' >"$seeds/marker-only"
printf 'OH\nEOH\n%0184d' 0 >"$seeds/short-first-line"
printf 'no line feed at all EOH' >"$seeds/no-line-feed"

corpus=$dir/corpus/filter_table
log=$dir/filter_table_fuzz.log
mkdir -p "$corpus"
echo "fuzzing the filter table loader for $seconds s (log: $log)"
if ! "$dir/tests/fuzz/filter_table_fuzz" -max_total_time="$seconds" \
  -artifact_prefix="$dir/" \
  -print_final_stats=1 "$corpus" "$seeds" >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "filter table fuzz target failed; the input is saved as $dir/crash-*"
  exit 1
fi
grep -E '^Done|^stat::(number_of_executed_units|new_units_added)' "$log"
