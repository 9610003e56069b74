#!/usr/bin/env bash
# The main job on the virtual amplifier: builds the library and the example
# and runs it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build/host -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/host -j "$(nproc)" --target identify >/dev/null
./build/host/examples/identify
