#!/usr/bin/env bash
# Streaming speed of the Windows DLLs under Wine beside the host build, side
# by side: the 32-bit DLL as built for x87 arithmetic (the toolchain's SSE2
# flags taken away), the 32-bit DLL with SSE2, the 64-bit DLL, and
# libtervola.so of the host preset. Builds the four (presets windows,
# windows64 and host, and build/windows-x87), then runs the measuring program
# (benchmarks/streaming_speed/streaming_speed.cpp) on each, RUNS times in
# turn, and prints each DLL's speed as a share of the host build's, the
# time each build takes for one read, and what one SetEvent costs under Wine
# (benchmarks/streaming_speed/event_signal_cost.cpp): every read's completion
# signals its event once, a round trip to Wine's server.
# Usage: windows-streaming-speed.sh [RUNS] [SECONDS]  (defaults 3 and 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3} seconds=${2:-5}
jobs=$(nproc)

for preset in windows windows64 host; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target streaming_speed >/dev/null
done
cmake --build --preset windows64 -j "$jobs" --target event_signal_cost >/dev/null
x87=build/windows-x87
cmake -S . -B "$x87" -G Ninja --no-warn-unused-cli --toolchain cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= \
  -DTERVOLA_TESTS=OFF >/dev/null
cmake --build "$x87" -j "$jobs" --target tervola >/dev/null
# The x87 DLL beside the 32-bit measuring program, which links it by name.
mkdir -p "$x87/speed"
cp build/windows/bin/streaming_speed.exe "$x87/bin/TERVOLA.DLL" "$x87/speed/"

log=$(mktemp)
trap 'rm -f "$log"' EXIT
for run in $(seq "$runs"); do
  echo "run $run:"
  for build in x87 SSE2 x64 host; do
    printf '  %-5s ' "$build"
    case $build in
      x87) scripts/wine-run.sh --win32 build/windows/wineprefix \
             "$x87/speed/streaming_speed.exe" "$seconds" ;;
      SSE2) scripts/wine-run.sh --win32 build/windows/wineprefix \
              build/windows/bin/streaming_speed.exe "$seconds" ;;
      x64) scripts/wine-run.sh --win64 build/windows64/wineprefix \
             build/windows64/bin/streaming_speed.exe "$seconds" ;;
      host) build/host/benchmarks/streaming_speed/streaming_speed "$seconds" ;;
    esac | tee -a "$log"
  done
  printf '  x64   '
  scripts/wine-run.sh --win64 build/windows64/wineprefix \
    build/windows64/bin/event_signal_cost.exe | tee -a "$log"
done
# Means over the runs of signal seconds per wall second and per CPU second,
# each as a share of the host build's, and the time of one read (512 scans
# at 38400 Hz) by the wall clock and in CPU time.
python3 - "$log" <<'PY'
import re, sys
names = ["x87", "SSE2", "x64", "host"]
lines = open(sys.argv[1]).read().splitlines()
figures = {}
signal = []
build = 0
for line in lines:
    m = re.search(r"([\d.]+) times real time, ([\d.]+) per CPU second", line)
    if m:
        figures.setdefault(names[build % 4], []).append(tuple(map(float, m.groups())))
        build += 1
    m = re.search(r"one SetEvent: ([\d.]+) us \(wall\), ([\d.]+) us CPU", line)
    if m:
        signal.append(tuple(map(float, m.groups())))
mean = {k: [sum(v[j] for v in vs) / len(vs) for j in range(2)] for k, vs in figures.items()}
host = mean["host"]
read_us = 1e6 * 512 / 38400
print("means: times real time (wall), per CPU second; share of the host build's;"
      " one read in us (wall, CPU)")
for k in names:
    wall, cpu = mean[k]
    print("  %-5s %8.1f %8.1f   %.2f %.2f   %6.1f %6.1f" % (
        k, wall, cpu, wall / host[0], cpu / host[1], read_us / wall, read_us / cpu))
print("one SetEvent under Wine, in us (wall, CPU): %.1f %.1f" % tuple(
    sum(s[j] for s in signal) / len(signal) for j in range(2)))
PY
