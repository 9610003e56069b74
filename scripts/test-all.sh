#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite: the normal
# host build, the address+undefined sanitizer build and the 32-bit Windows
# build of TERVOLA.DLL, whose suites run under Wine, then the fuzz targets
# for a bounded time (clang, in a build folder of their own).
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh

run_suite() {  # name, build dir, cmake options...
  local name=$1 dir=$2
  shift 2
  echo "=== $name ==="
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # A test that hangs fails after ten minutes instead of holding the run.
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_suite "host build" build/host -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite "sanitizer build" build/sanitize -DCMAKE_BUILD_TYPE=Debug -DTERVOLA_SANITIZE=ON
run_suite "Windows build (TERVOLA.DLL under Wine)" build/windows \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "=== fuzz targets ==="
bash scripts/fuzz.sh 25
echo "all suites passed"
