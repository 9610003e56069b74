#!/usr/bin/env bash
# Streaming speed of the Windows DLLs under Wine, side by side: the 32-bit
# DLL as built for x87 arithmetic (the toolchain's SSE2 flags taken away),
# the 32-bit DLL with SSE2, and the 64-bit DLL. Builds the three (presets
# windows and windows64, and build/windows-x87), then runs the measuring
# program (tests/windows/streaming_speed.cpp) on each, RUNS times in turn.
# Usage: windows-streaming-speed.sh [RUNS] [SECONDS]  (defaults 3 and 5)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-3} seconds=${2:-5}
jobs=$(nproc)

for preset in windows windows64; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" --target streaming_speed >/dev/null
done
x87=build/windows-x87
cmake -S . -B "$x87" -G Ninja --no-warn-unused-cli --toolchain cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS= -DCMAKE_CXX_FLAGS= \
  -DTERVOLA_TESTS=OFF >/dev/null
cmake --build "$x87" -j "$jobs" --target tervola >/dev/null
# The x87 DLL beside the 32-bit measuring program, which links it by name.
mkdir -p "$x87/speed"
cp build/windows/bin/streaming_speed.exe "$x87/bin/TERVOLA.DLL" "$x87/speed/"

for run in $(seq "$runs"); do
  echo "run $run:"
  printf '  x87   '
  scripts/wine-run.sh --win32 build/windows/wineprefix \
    "$x87/speed/streaming_speed.exe" "$seconds"
  printf '  SSE2  '
  scripts/wine-run.sh --win32 build/windows/wineprefix \
    build/windows/bin/streaming_speed.exe "$seconds"
  printf '  x64   '
  scripts/wine-run.sh --win64 build/windows64/wineprefix \
    build/windows64/bin/streaming_speed.exe "$seconds"
done
