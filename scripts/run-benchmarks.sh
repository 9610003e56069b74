#!/usr/bin/env bash
# Builds the benchmarks (optimised, host) and runs them; prints Google
# Benchmark's table, then the ratio of a vendor request through
# SendVendorRequest to a bare call of the virtual driver's I/O control.
# Extra arguments go to the benchmark program (e.g. --benchmark_repetitions=5).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench

bash scripts/install-deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVOLA_TESTS=OFF >/dev/null
cmake --build "$dir" --target tervola_benchmarks -j "$(nproc)"
"$dir/benchmarks/tervola_benchmarks" --benchmark_out="$dir/benchmarks.json" \
  --benchmark_out_format=json "$@"
# The same over the USB backend, where it is built (libusb and umockdev).
if cmake --build "$dir" --target tervola_usb_benchmarks -j "$(nproc)" >/dev/null 2>&1; then
  "$dir/benchmarks/tervola_usb_benchmarks" "$@"
fi
python3 - "$dir/benchmarks.json" <<'PY'
import json, sys
runs = {}
for b in json.load(open(sys.argv[1]))["benchmarks"]:
    # The mean when repetitions were asked for, else the single run.
    if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "mean":
        continue
    runs.setdefault(b.get("run_name", b["name"]), b)
send, bare = runs.get("BM_SendVendorRequest"), runs.get("BM_BareVirtualIoControl")
if send and bare:
    print("SendVendorRequest / bare I/O control: %.2f (%.0f ns / %.0f ns CPU)"
          % (send["cpu_time"] / bare["cpu_time"], send["cpu_time"], bare["cpu_time"]))
PY
