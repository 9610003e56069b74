#!/usr/bin/env bash
# Builds the fuzz targets with clang (libFuzzer, address and undefined
# behaviour sanitizers) in a build folder of their own and runs each for a
# bounded time on its seed corpus (tests/fuzz/seeds/<target>; the filter
# table target also gets the generated catalogue files).
# Usage: scripts/fuzz.sh [SECONDS per target, default 25]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-25}
dir=build/fuzz
targets=(filter_table virtual_config info_text scale_readback tool_options
  enable_38khz trace recording_name marker_lines view_request device_ids
  playback page_command)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target tervola_filter_catalogue \
  "${targets[@]/%/_fuzz}"

generated=$dir/seeds/filter_table
rm -rf "$generated" && mkdir -p "$generated"
cp "$dir"/filters/*.bin "$generated"/
head -c 3000 "$dir/filters/DSPNotchfilter.bin" >"$generated/cut-inside-a-record"

failed=()
for target in "${targets[@]}"; do
  corpus=$dir/corpus/$target
  log=$dir/${target}_fuzz.log
  seeds=(tests/fuzz/seeds/"$target")
  [[ $target == filter_table ]] && seeds+=("$generated")
  mkdir -p "$corpus"
  echo "fuzzing $target for $seconds s (log: $log)"
  if "$dir/tests/fuzz/${target}_fuzz" -max_total_time="$seconds" \
    -artifact_prefix="$dir/$target-" -print_final_stats=1 \
    "$corpus" "${seeds[@]}" >"$log" 2>&1; then
    grep -E '^Done|^stat::(number_of_executed_units|new_units_added)' "$log"
  else
    tail -n 40 "$log"
    echo "$target: failed; the input is saved as $dir/$target-crash-*"
    failed+=("$target")
  fi
done
if ((${#failed[@]})); then
  echo "fuzz targets that failed: ${failed[*]}"
  exit 1
fi
