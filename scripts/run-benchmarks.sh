#!/usr/bin/env bash
# Builds the benchmarks (optimised, host) and runs them; prints Google
# Benchmark's table, then a summary: the ratio of a vendor request through
# SendVendorRequest to a bare call of the virtual driver's I/O control, the
# CPU time per scan of each virtual-clock streaming case with its multiple
# of real time and its ratio to the library's own path (reads served with a
# ready-made block), the share of a core of the real-time cases, and the
# first of them beside the machine's floor for a thread that completes
# reads as they fall due.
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
    name = b.get("run_name", b["name"]).split("/")[0]
    runs.setdefault(name, b)
send, bare = runs.get("BM_SendVendorRequest"), runs.get("BM_BareVirtualIoControl")
if send and bare:
    print("SendVendorRequest / bare I/O control: %.2f (%.0f ns / %.0f ns CPU)"
          % (send["cpu_time"] / bare["cpu_time"], send["cpu_time"], bare["cpu_time"]))
ready = runs.get("BM_ReadyBlocks38400Hz16Channels")
for name, b in runs.items():
    if "cpu_ns_per_scan" in b:
        ratio = ("%.1f x the ready-made block" % (b["cpu_ns_per_scan"] / ready["cpu_ns_per_scan"])
                 if ready else "")
        print("%-45s %7.2f ns CPU per scan, %7.0f x real time  %s"
              % (name, b["cpu_ns_per_scan"], b["signal_s_per_cpu_s"], ratio))
one, sixteen = runs.get("BM_VirtualClock38400Hz1Channel"), runs.get("BM_VirtualClock38400Hz16Channels")
if one and sixteen:
    print("one channel / sixteen: %.2f" % (one["cpu_ns_per_scan"] / sixteen["cpu_ns_per_scan"]))
floor = runs.get("BM_WakeUpFloor38400HzIn512ScanReads")
for name, b in runs.items():
    if "core_percent" in b:
        print("%-45s %7.3f %% of one core" % (name, b["core_percent"]))
real = runs.get("BM_RealTime38400Hz16Channels")
if real and floor and floor["core_percent"] > 0:
    print("real time in reads of 512 scans / the machine's wake-up floor: %.2f"
          % (real["core_percent"] / floor["core_percent"]))
writer, three = runs.get("BM_WriterAppend"), runs.get("BM_Edflib3ByteBlockWrite")
if writer and three:
    print("file writer / EDFlib 3-byte block write: %.2f" %
          (writer["cpu_time"] / three["cpu_time"]))
PY
