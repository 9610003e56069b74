#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite through the
# presets (CMakePresets.json, warnings as errors): the host build, the
# address+undefined sanitizer build, a Release build of the library without
# the virtual amplifier, and the 32-bit and then the 64-bit Windows build of
# TERVOLA.DLL, whose suites run under Wine (the 64-bit suite compares with
# the 32-bit build and packs the SDK archive of both); then the host build
# installed and used as an SDK (tests/install), and the fuzz targets for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh
# liblsl is not in Debian: a build of it beside the checkout, where there is
# one, turns on the Lab Streaming Layer outlet and its tests.
if [ -d ../shared/lsl ]; then
  export CMAKE_PREFIX_PATH="$(cd ../shared/lsl && pwd)${CMAKE_PREFIX_PATH:+:$CMAKE_PREFIX_PATH}"
fi

run_suite() {  # name, preset
  echo "=== $1 ==="
  cmake --preset "$2" >/dev/null
  cmake --build --preset "$2" -j "$jobs"
  # A test that hangs fails after ten minutes (the presets' time-out)
  # instead of holding the run.
  ctest --preset "$2" -j "$jobs"
}

run_suite "host build" host
# The browser tests' screenshots of `tervola view`, for a person to look at.
for shot in build/host/tervola-view-*.png; do
  [ -f "$shot" ] && echo "screenshot of tervola view: $PWD/$shot"
done
run_suite "sanitizer build" sanitize
run_suite "Release build without the virtual amplifier" minimal
run_suite "Windows build (TERVOLA.DLL under Wine)" windows
run_suite "64-bit Windows build (TERVOLA.DLL under Wine, the SDK archive)" windows64
echo "=== the installed SDK (prefix, consumers, Python, Debian package) ==="
bash tests/install/check_install.sh build/host
echo "=== fuzz targets ==="
bash scripts/fuzz.sh 12   # seconds per target
echo "all suites passed"
