#!/usr/bin/env bash
# Installs the Debian packages of a set, if missing.
#   install-deps.sh run    what building the library and the tervola tool and
#                          recording need (the main job, scripts/run.sh)
#   install-deps.sh test   all of the run set and what every test suite, the
#                          optional parts, the Windows builds and the installed
#                          SDK's checks need (scripts/test-all.sh); the default
#   install-deps.sh --list SET   prints the set's packages, installs nothing
# Runs apt-get as root (directly, or through sudo when available).
set -euo pipefail
here=$(dirname "$0")

run_packages=(
  cmake ninja-build g++ pkg-config
  # The tool's files (EDFlib, and nlohmann-json for the BIDS sidecars) and
  # real amplifiers through libusb.
  libedf-dev nlohmann-json3-dev libusb-1.0-0-dev
)
test_packages=(
  clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-numpy python3-pytest python3-mne
  tshark umockdev libumockdev-dev
  # The installed SDK's checks (tests/install): the manual page, completion,
  # a virtual environment with the package built offline, its types, and the
  # Debian package.
  help2man bash-completion python3-venv python3-pip
  python3-setuptools python3-wheel mypy dpkg-dev file
  # tervola view: its server, spectra and messages; the page's npm packages
  # and the browser its tests run in; the WebSocket client of its resource
  # tests
  libwebsocketpp-dev libboost-dev libfftw3-dev nlohmann-json3-dev
  nodejs chromium python3-websocket
  # The API reference from the public headers
  doxygen
  # The Octave binding and its tests
  octave octave-dev
  # The Lab Streaming Layer tests read LabRecorder's XDF files with libxdf
  libxdf-dev
)
# Packages some suites add; each line is read by the suites' own scripts.
if [ -f "$here/extra-packages.txt" ]; then
  while read -r pkg; do
    [ -n "$pkg" ] && [ "${pkg:0:1}" != "#" ] && test_packages+=("$pkg")
  done < "$here/extra-packages.txt"
fi

list=false
if [ "${1:-}" = "--list" ]; then
  list=true
  shift
fi
set_name=${1:-test}
case $set_name in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: install-deps.sh [--list] [run|test]" >&2; exit 2 ;;
esac
if $list; then
  printf '%s\n' "${packages[@]}"
  exit 0
fi

missing=()
for pkg in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" \
    || missing+=("$pkg")
done
as_root=()
[ "$(id -u)" -ne 0 ] && as_root=(sudo)
if [ ${#missing[@]} -gt 0 ]; then
  if printf '%s\n' "${missing[@]}" | grep -q ':i386$'; then
    "${as_root[@]}" dpkg --add-architecture i386
  fi
  echo "installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
[ "$set_name" = run ] && exit 0

# Debian's nodejs comes without npm; other builds of it bring their own.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends npm
fi

# The page's packages, as package-lock.json pins them (uPlot, and
# playwright-core for the browser tests; no browser is downloaded).
view="$here/../tools/tervola/view"
if ! (cd "$view" && npm ls --silent >/dev/null 2>&1); then
  (cd "$view" && npm ci --no-audit --no-fund)
fi
# The BIDS validator of the dataset tests (tests/bids), which runs offline.
bids="$here/../tests/bids"
if ! (cd "$bids" && npm ls --silent >/dev/null 2>&1); then
  (cd "$bids" && npm ci --no-audit --no-fund)
fi
