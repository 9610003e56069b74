#!/usr/bin/env bash
# Installs the Debian packages that building and testing need, if missing.
# Runs apt-get as root (directly, or through sudo when available).
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-numpy python3-pytest python3-mne libedf-dev
  tshark libusb-1.0-0-dev umockdev libumockdev-dev
  # The installed SDK's checks (tests/install): the manual page, completion,
  # pkg-config, a virtual environment with the package built offline, its
  # types, and the Debian package.
  help2man bash-completion pkg-config python3-venv python3-pip
  python3-setuptools python3-wheel mypy dpkg-dev file
  # tervola view: its server, spectra and messages; the page's npm packages
  # and the browser its tests run in
  libwebsocketpp-dev libboost-dev libfftw3-dev nlohmann-json3-dev
  nodejs chromium
  # The Lab Streaming Layer tests read LabRecorder's XDF files with libxdf
  libxdf-dev
)
# Packages some suites add; each line is read by the suites' own scripts.
if [ -f "$(dirname "$0")/extra-packages.txt" ]; then
  while read -r pkg; do
    [ -n "$pkg" ] && [ "${pkg:0:1}" != "#" ] && packages+=("$pkg")
  done < "$(dirname "$0")/extra-packages.txt"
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
# Debian's nodejs comes without npm; other builds of it bring their own.
if ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y -q --no-install-recommends npm
fi

# The page's packages, as package-lock.json pins them (uPlot, and
# playwright-core for the browser tests; no browser is downloaded).
view="$(dirname "$0")/../tools/tervola/view"
if ! (cd "$view" && npm ls --silent >/dev/null 2>&1); then
  (cd "$view" && npm ci --no-audit --no-fund)
fi
