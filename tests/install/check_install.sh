#!/usr/bin/env bash
# The SDK as a user gets it: installs a build to a temporary prefix, moves
# the prefix, and from there runs the tool, builds and runs a CMake
# consumer (find_package) and a pkg-config consumer, and the Python package
# in a fresh virtual environment, each reading one block from the virtual
# amplifier. Then checks the library's exported symbols, a consumer built
# against the build tree, and the Debian package's file list.
#   tests/install/check_install.sh <build folder>
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:?usage: check_install.sh <build folder>}" && pwd)
here=$source_dir/tests/install
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() { echo "check_install: $*" >&2; exit 1; }
step() { echo "--- $*"; }
# The same settings for every run: the virtual amplifier, no folder of
# filter tables named by hand, nothing on the library path.
export TERVOLA_VIRTUAL="timescale=0.01;clock=virtual"
unset TERVOLA_FILTER_DIR TERVOLA_ENABLE_38KHZ TERVOLA_LIBRARY LD_LIBRARY_PATH
# A build with liblsl needs it on the system's library path, where liblsl's
# own package puts it; here its folder stands in (the build's links to it
# where liblsl's copy lost its own, cmake/lsl.cmake).
lsl_runtime=$(sed -n 's/^TERVOLA_LSL_RUNTIME_DIR:INTERNAL=//p' "$build/CMakeCache.txt")
if [ -n "$lsl_runtime" ]; then
  export LD_LIBRARY_PATH=$lsl_runtime
fi

version=$(sed -n 's/^project(tervola VERSION \([0-9.]*\).*/\1/p' \
  "$source_dir/CMakeLists.txt")
[ -n "$version" ] || fail "no project version in CMakeLists.txt"

step "install, then move the prefix"
cmake --install "$build" --prefix "$scratch/installed" >/dev/null
mv "$scratch/installed" "$scratch/moved"
prefix=$scratch/moved
libdir=$(dirname "$(find "$prefix" -name 'libtervola.so.0' | head -n 1)")
[ -n "$libdir" ] || fail "no libtervola.so.0 under $prefix"

# A library exports the symbols its pattern allows and no others, and at
# least the one named.
check_exports() {  # library pattern one_symbol
  local others
  others=$(nm -D --defined-only "$libdir/$1" | awk '{print $3}' |
    grep -Ev "$2" || true)
  [ -z "$others" ] || fail "$1 exports $(echo $others)"
  nm -D --defined-only "$libdir/$1" | grep -q " $3\$" || fail "$1 lacks $3"
}

step "the library exports OM_ and tervola_ symbols only"
check_exports libtervola.so '^(OM_|tervola_)' tervola_CreateEventA

step "the file writer exports its C interface only, under a versioned name"
[ -e "$libdir/libtervola_file.so.0" ] || fail "no libtervola_file.so.0"
check_exports libtervola_file.so '^tervola_file_' tervola_file_create

step "the session exports its C interface only, under a versioned name"
[ -e "$libdir/libtervola_session.so.0" ] || fail "no libtervola_session.so.0"
check_exports libtervola_session.so '^tervola_(session|scan_clock)_' \
  tervola_session_next

step "the installed tool"
tool=$prefix/bin/tervola
[ "$("$tool" --version)" = "tervola $version" ] || fail "tervola --version"
"$tool" list | grep -q "serial" || fail "tervola list shows no amplifier"
filters=$("$tool" filters --rate 512)
echo "$filters" | grep -Eq 'band-pass filters: [0-9]+ filters, [1-9][0-9]* for 512 Hz' ||
  fail "tervola filters --rate 512 lists no band-pass filter: $filters"
echo "$filters" | grep -Eq 'notch filters: [0-9]+ filters?, [1-9][0-9]* for 512 Hz' ||
  fail "tervola filters --rate 512 lists no notch filter: $filters"
"$tool" record --out "$scratch/short.bdf" --seconds 1 --rate 256 \
  --bandpass 0.5-70 --notch 50Hz >/dev/null 2>&1 ||
  fail "tervola record with catalogue filters"
man_page=$prefix/share/man/man1/tervola.1
grep -q '^\.SS record' "$man_page" ||
  fail "the manual page has no section of the record command"
grep -q '^\.SH EXAMPLES' "$man_page" || fail "the manual page has no EXAMPLES"
# Every variable the library, the tool and the Python package read: the
# names their sources read from the environment (the platform's reading of
# a variable, getenv, the Python package's constants), and the registry
# stand-in of the 38 kHz switch, whose name the library builds.
variables=$(grep -rhoE --include='*.cpp' --include='*.h' --include='*.py' \
    --exclude-dir=tests --exclude-dir=build --exclude-dir=benchmarks \
    --exclude-dir=node_modules \
    '(EnvironmentVariable|getenv)\("TERVOLA_[A-Z0-9_]+"|ENVIRONMENT_VARIABLE = "TERVOLA_[A-Z0-9_]+"' \
    "$source_dir" | grep -oE 'TERVOLA_[A-Z0-9_]+' | sort -u)
[ -n "$variables" ] || fail "no TERVOLA_ variable found in the sources"
environment=$(sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' "$man_page")
for variable in $variables TERVOLA_ENABLE_38KHZ; do
  grep -qx "\.B $variable" <<<"$environment" ||
    fail "the manual page's ENVIRONMENT lacks $variable"
done

step "bash completion, found through XDG_DATA_DIRS"
completion=$(PATH="$prefix/bin:$PATH" XDG_DATA_DIRS="$prefix/share" bash -c '
  source /usr/share/bash-completion/bash_completion
  __load_completion tervola || exit 1
  complete_words() { COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _tervola
    echo "${COMPREPLY[*]}"; }
  complete_words tervola rec
  complete_words tervola record --band
  complete_words tervola filters -
  complete_words tervola record --montage ""
  complete_words tervola record --mode ""
  complete_words tervola record --sex ""
  cd "'"$scratch"'" && touch take1.bdf && complete_words tervola record --out take
  complete_words tervola record --')
expected=$'record\n--bandpass\n--help --rate\n10-20 numbered
measure impedance calibration 0 1 2 3\nM F\ntake1.bdf'
[ "$(head -n 7 <<<"$completion")" = "$expected" ] ||
  fail "completion offered: $completion"
# Each of record's options once, also those that another's help mentions.
record_options=$(tail -n 1 <<<"$completion" | tr ' ' '\n')
[ -z "$(sort <<<"$record_options" | uniq -d)" ] ||
  fail "completion lists an option twice: $(sort <<<"$record_options" | uniq -d)"
grep -qx -- --ground <<<"$record_options" || fail "completion lacks --ground"

step "a CMake consumer: find_package(tervola $version) from the prefix"
# The copy of the consumer that the install ships among its examples.
cmake -S "$prefix/share/doc/tervola/examples" -B "$scratch/cmake-consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/cmake-consumer" >/dev/null
"$scratch/cmake-consumer/read_block"

step "a CMake consumer of the file writer: tervola::tervola_file"
cmake -S "$here/file_consumer" -B "$scratch/file-consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$scratch/file-consumer" >/dev/null
"$scratch/file-consumer/write_file" "$scratch/cmake-consumer.bdf"

step "a CMake consumer of the build tree (tervola_DIR)"
cmake -S "$source_dir/examples/sdk" -B "$scratch/tree-consumer" -G Ninja \
  -Dtervola_DIR="$build" >/dev/null
cmake --build "$scratch/tree-consumer" >/dev/null
"$scratch/tree-consumer/read_block"

step "a pkg-config consumer"
export PKG_CONFIG_PATH=$libdir/pkgconfig
[ "$(pkg-config --modversion tervola)" = "$version" ] ||
  fail "pkg-config --modversion tervola"
pc_libdir=$(pkg-config --variable=libdir tervola)
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$scratch/pkg-config-consumer" \
  "$source_dir/examples/sdk/read_block.c" $(pkg-config --cflags --libs tervola) \
  -Wl,-rpath,"$pc_libdir"
"$scratch/pkg-config-consumer"
[ "$(pkg-config --modversion tervola_file)" = "$version" ] ||
  fail "pkg-config --modversion tervola_file"
# shellcheck disable=SC2046
cc -Wall -Wextra -Werror -o "$scratch/pkg-config-file-consumer" \
  "$here/file_consumer/write_file.c" $(pkg-config --cflags --libs tervola_file) \
  -Wl,-rpath,"$pc_libdir"
"$scratch/pkg-config-file-consumer" "$scratch/pkg-config-consumer.edf"
[ "$(pkg-config --modversion tervola_session)" = "$version" ] ||
  fail "pkg-config --modversion tervola_session"
[ -e "$(pkg-config --variable=includedir tervola_session)/tervola_session.h" ] ||
  fail "tervola_session.pc's includedir"
unset PKG_CONFIG_PATH

step "the Python package in a fresh virtual environment"
# Debian's interpreter, whose NumPy the environment sees. The package is
# built from a copy of the sources, which it reads the version from, so the
# source tree stays as it is; without the network (the build tools and
# NumPy come from Debian).
mkdir "$scratch/sources"
cp "$source_dir/CMakeLists.txt" "$scratch/sources/"
cp -r "$source_dir/python" "$scratch/sources/"
# The package takes the header's numbers from the header itself.
mkdir "$scratch/sources/api"
cp "$source_dir/api/tervola.h" "$scratch/sources/api/"
find "$scratch/sources" -name __pycache__ -prune -exec rm -rf {} +
/usr/bin/python3 -m venv --system-site-packages "$scratch/venv"
"$scratch/venv/bin/pip" install -q --no-index --no-build-isolation \
  "$scratch/sources/python" >/dev/null
(cd "$scratch" && PATH="$prefix/bin:$PATH" "$scratch/venv/bin/python" - \
  "$prefix" "$version" <<'PYTHON'
import sys
from pathlib import Path

import tervola
from tervola import capi

prefix, version = Path(sys.argv[1]), sys.argv[2]
assert tervola.__version__ == version, tervola.__version__
assert "site-packages" in tervola.__file__, tervola.__file__
loaded = Path(capi.library().path).resolve()
assert prefix in loaded.parents, f"loaded {loaded}, not from {prefix}"
assert capi.library().missing == [], capi.library().missing
folder = Path(tervola.filter_folder())
assert folder == prefix / "share" / "tervola" / "filters", folder
assert tervola.bandpass_filters(), "no band-pass filters"
with tervola.open() as amp:
    amp.set_rate(512)
    amp.set_channels([1, 2])
    block = next(amp.stream(block_scans=32))
assert block.shape == (32, 2), block.shape
print(f"python: read one block of {block.shape[0]} scans through {loaded}")
PYTHON
)
if /usr/bin/python3 -c "import mypy" 2>/dev/null; then
  step "the package's types reach a user's type checker"
  "$scratch/venv/bin/python" -m mypy --no-incremental --cache-dir=/dev/null \
    "$here/typed_use.py" >/dev/null || fail "mypy rejects a correct use"
  if "$scratch/venv/bin/python" -m mypy --no-incremental \
      --cache-dir=/dev/null "$here/typed_misuse.py" >"$scratch/mypy.txt"; then
    fail "mypy accepts a wrong use of the package"
  fi
  grep -q 'set_rate' "$scratch/mypy.txt" ||
    fail "mypy did not catch the wrong argument: $(cat "$scratch/mypy.txt")"
fi

step "the Debian package"
(cd "$build" && cpack -G DEB -B "$scratch/deb" >/dev/null)
deb=$(ls "$scratch"/deb/tervola_"$version"_*.deb)
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the .deb's version"
dpkg -x "$deb" "$scratch/root"
# The library in the multiarch folder, the udev rule where udev reads rules,
# the licence as the package's copyright file.
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for file in usr/bin/tervola usr/include/tervola.h \
    "usr/lib/$multiarch/libtervola.so.0" \
    "usr/lib/$multiarch/cmake/tervola/tervolaConfig.cmake" \
    "usr/lib/$multiarch/pkgconfig/tervola.pc" \
    usr/share/man/man1/tervola.1 usr/share/bash-completion/completions/tervola \
    usr/share/tervola/filters/DSPfilter.bin usr/share/doc/tervola/copyright; do
  [ -e "$scratch/root/$file" ] || fail "the .deb lacks /$file"
done
if [ -e "$build/70-tervola.rules" ]; then  # built with the USB backend
  [ -e "$scratch/root/usr/lib/udev/rules.d/70-tervola.rules" ] ||
    fail "the .deb lacks the udev rule in /usr/lib/udev/rules.d"
fi
grep -q 'Permission is hereby granted' "$scratch/root/usr/share/doc/tervola/copyright" ||
  fail "the .deb's copyright file lacks the licence"
# Its package files point at its own files.
export PKG_CONFIG_PATH=$scratch/root/usr/lib/$multiarch/pkgconfig
[ -e "$(pkg-config --variable=includedir tervola)/tervola.h" ] ||
  fail "tervola.pc's includedir"
[ -e "$(pkg-config --variable=libdir tervola)/libtervola.so" ] ||
  fail "tervola.pc's libdir"
unset PKG_CONFIG_PATH
cmake -S "$source_dir/examples/sdk" -B "$scratch/deb-consumer" -G Ninja \
  -DCMAKE_PREFIX_PATH="$scratch/root/usr" >/dev/null
cmake --build "$scratch/deb-consumer" >/dev/null
"$scratch/deb-consumer/read_block"
"$scratch/root/usr/bin/tervola" filters --rate 512 | grep -Eq '[1-9][0-9]* for 512 Hz' ||
  fail "the packaged tool finds no packaged filters"
echo "the installed SDK works"
