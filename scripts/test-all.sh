#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test suite through the
# presets (CMakePresets.json, warnings as errors): the host build, the host
# build with the optional parts' dependencies hidden, the address+undefined
# sanitizer build, a Release build of the library without
# the virtual amplifier, and the 32-bit and then the 64-bit Windows build of
# TERVOLA.DLL, whose suites run under Wine (the 64-bit suite compares with
# the 32-bit build and packs the SDK archive of both); then the host build
# installed and used as an SDK (tests/install), and the fuzz targets for a
# bounded time.
#
# test-all.sh --stress [ROUNDS]: the host build's timing-sensitive suites
# (the tool, Python, the page, the USB emulation, the real-time streams),
# ROUNDS times (default 3) with every core kept busy, each round once as
# they are and once with every URB of the emulated USB device held back
# (TERVOLA_EMULATED_URB_DELAY_US): no test may depend on the speed of the
# machine.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

bash scripts/install-deps.sh test
# liblsl is not in Debian: a build of it beside the checkout, where there is
# one, turns on the Lab Streaming Layer outlet and its tests.
if [ -d ../shared/lsl ]; then
  export CMAKE_PREFIX_PATH="$(cd ../shared/lsl && pwd)${CMAKE_PREFIX_PATH:+:$CMAKE_PREFIX_PATH}"
fi

if [ "${1:-}" = "--stress" ]; then
  rounds=${2:-3}
  cmake --preset host >/dev/null
  cmake --build --preset host -j "$jobs"
  timing='^(tool\.|usb\.|bids\.|python_tests|SessionTest|FileSinkTest|ProcedureRoundTripTest|RecordingTest|CaptureTest|ReadRingTest|AcquisitionTest|UsbBackendTest)'
  load=()
  stop_load() { [ ${#load[@]} -eq 0 ] || kill "${load[@]}" 2>/dev/null || true; }
  trap stop_load EXIT
  for _ in $(seq "$jobs"); do
    yes >/dev/null &
    load+=($!)
  done
  echo "=== stress: ${#load[@]} busy loops on $jobs cores, $rounds rounds ==="
  for round in $(seq "$rounds"); do
    for delay in 0 5000; do
      echo "=== round $round, emulated URBs held back ${delay} us ==="
      # A device held back at every URB cannot keep pace with 38400 Hz x 16
      # channels, which the fast stream asks of it.
      skip=()
      [ "$delay" = 0 ] || skip=(-E '^usb\.fast_stream$')
      TERVOLA_EMULATED_URB_DELAY_US=$delay \
        ctest --preset host -j "$jobs" -R "$timing" "${skip[@]}"
    done
  done
  echo "stress mode passed"
  exit 0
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
run_suite "build without the optional parts (no live view, no USB backend, no LSL)" bare
run_suite "sanitizer build" sanitize
run_suite "Release build without the virtual amplifier" minimal
run_suite "Windows build (TERVOLA.DLL under Wine)" windows
run_suite "64-bit Windows build (TERVOLA.DLL under Wine, the SDK archive)" windows64
echo "=== the installed SDK (prefix, consumers, Python, Debian package) ==="
bash tests/install/check_install.sh build/host
echo "=== fuzz targets ==="
bash scripts/fuzz.sh 12   # seconds per target
echo "all suites passed"
