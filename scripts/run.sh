#!/usr/bin/env bash
# The main job on the virtual amplifier: builds the library and the tervola
# tool, shows the amplifier, and records ten seconds into a BDF+ file.
set -euo pipefail
cd "$(dirname "$0")/.."
# Only what building the library and the tool and recording need; the test
# suites' packages are scripts/test-all.sh's.
bash scripts/install-deps.sh run
# A Release build, as users get it, without the test suites.
cmake -S . -B build/run -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DTERVOLA_TESTS=OFF -DTERVOLA_BENCHMARKS=OFF >/dev/null
cmake --build build/run -j "$(nproc)" --target tervola_cli >/dev/null

tervola=./build/run/tools/tervola/tervola
out=build/recordings/tervola-demo.bdf
mkdir -p "$(dirname "$out")"

# A simulator must never pass for the amplifier: the virtual amplifier is
# there only because this job asks for it.
export TERVOLA_VIRTUAL=${TERVOLA_VIRTUAL-}
echo "run.sh: recording from the virtual amplifier (TERVOLA_VIRTUAL is set)," \
  "not from a real one"
"$tervola" list
echo
# Band-pass 0.5-70 Hz and the 50 Hz notch from the catalogues; the demo
# replaces its earlier file.
"$tervola" record --out "$out" --force --seconds 10 --rate 256 \
  --bandpass 0.5-70 --notch 50Hz --subject demo --recording "demo"
echo
out=$(realpath "$out")
# The Python that has MNE: the one first on the PATH may not be Debian's,
# where python3-mne is installed.
mne_python=/usr/bin/python3
for candidate in python3 /usr/bin/python3; do
  if command -v "$candidate" >/dev/null &&
      "$candidate" -c "import mne" 2>/dev/null; then
    mne_python=$(command -v "$candidate")
    break
  fi
done
cat <<EOT
Look at the recording with EDFbrowser (Debian package edfbrowser):
  edfbrowser $out
or with MNE-Python (Debian package python3-mne):
  $mne_python -c "import mne; mne.io.read_raw_bdf('$out').plot(block=True)"
EOT
