#!/usr/bin/env bash
# The tool's CPU with --lsl against without (benchmarks/lsl_cpu.py), in a
# network namespace of its own with liblsl's loopback configuration.
# Arguments: seconds per run (default 15), runs of each (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build/bench-lsl
lsl=${TERVOLA_LSL_PREFIX:-$PWD/../shared/lsl}
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTERVOLA_TESTS=OFF \
  -DTERVOLA_BENCHMARKS=OFF -DTERVOLA_LSL=ON -DCMAKE_PREFIX_PATH="$lsl" >/dev/null
cmake --build "$dir" --target tervola_cli -j "$(nproc)"
# The build's own link where liblsl's copy lost its links (cmake/lsl.cmake).
liblsl=$lsl/lib/liblsl.so.2
[ -e "$dir/lsl/lib/liblsl.so.2" ] && liblsl=$dir/lsl/lib/liblsl.so.2
TERVOLA_TOOL="$dir/tools/tervola/tervola" TERVOLA_LIBLSL="$liblsl" \
  tests/lsl/in_network_namespace.sh "$lsl/share/lsl_api_loopback.cfg" \
  python3 benchmarks/lsl_cpu.py "$@"
