#!/usr/bin/env bash
# Streaming speed of the Windows DLLs under Wine beside the host build, side
# by side: the 32-bit DLL as built for x87 arithmetic (the toolchain's SSE2
# flags taken away), the 32-bit DLL with SSE2, the 64-bit DLL, and
# libtervola.so of the host preset. Builds the four (presets windows,
# windows64 and host, and build/windows-x87), then runs the measuring program
# (benchmarks/streaming_speed/streaming_speed.cpp) on each, RUNS times in
# turn, and prints each DLL's speed as a share of the host build's.
# Usage: windows-streaming-speed.sh [RUNS] [SECONDS]  (defaults 3 and 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3} seconds=${2:-5}
jobs=$(nproc)

for preset in windows windows64 host; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target streaming_speed >/dev/null
done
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
done
# Means over the runs of signal seconds per wall second and per CPU second,
# and each as a share of the host build's.
python3 - "$log" <<'PY'
import re, sys
names = ["x87", "SSE2", "x64", "host"]
lines = open(sys.argv[1]).read().splitlines()
figures = {}
for i, line in enumerate(lines):
    m = re.search(r"([\d.]+) times real time, ([\d.]+) per CPU second", line)
    if m:
        figures.setdefault(names[i % 4], []).append(tuple(map(float, m.groups())))
mean = {k: [sum(v[j] for v in vs) / len(vs) for j in range(2)] for k, vs in figures.items()}
host = mean["host"]
print("means: times real time (wall), per CPU second; share of the host build's")
for k in names:
    wall, cpu = mean[k]
    print("  %-5s %8.1f %8.1f   %.2f %.2f" % (k, wall, cpu, wall / host[0], cpu / host[1]))
PY
