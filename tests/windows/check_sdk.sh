#!/usr/bin/env bash
# Builds the SDK archive with CPack and checks what it holds: the header,
# each architecture's DLL, MinGW and Microsoft import libraries and module
# definition in its own folders, each of the right architecture, the read
# ring's DLL, header and import libraries, the filter catalogue and the
# README.
# Usage: check_sdk.sh CPACK CPACK_CONFIG ARCHIVE OBJDUMP LLVM_NM
set -euo pipefail
cpack=$1 config=$2 archive=$3 objdump=$4 nm=$5

rm -f "$archive"
"$cpack" --config "$config" >/dev/null
[ -f "$archive" ] || { echo "CPack did not write $archive"; exit 1; }
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
unzip -q "$archive" -d "$folder"

status=0
fail() { echo "$*"; status=1; }
for file in README.md LICENSE docs/sdk-and-windows.md include/tervola.h \
  include/tervola_read_ring.h filters/DSPfilter.bin \
  filters/DSPfilter38k.bin filters/DSPNotchfilter.bin \
  filters/DSPNotchfilter38k.bin; do
  [ -s "$folder/$file" ] || fail "missing: $file"
done
# Architecture, its PE format and the import symbol of OM_GetDriverVersion
# that its callers refer to.
for arch in "x86 pei-i386 __imp__OM_GetDriverVersion@0" \
  "x64 pei-x86-64 __imp_OM_GetDriverVersion"; do
  read -r name format symbol <<<"$arch"
  for file in bin/$name/TERVOLA.DLL lib/$name/TERVOLA.lib \
    lib/$name/libTERVOLA.dll.a lib/$name/tervola.def \
    bin/$name/tervola_read_ring.dll lib/$name/tervola_read_ring.lib \
    lib/$name/libtervola_read_ring.dll.a lib/$name/tervola_read_ring.def; do
    [ -s "$folder/$file" ] || fail "missing: $file"
  done
  [ -s "$folder/bin/$name/TERVOLA.DLL" ] || continue
  grep -q "file format $format" <<<"$("$objdump" -f "$folder/bin/$name/TERVOLA.DLL")" ||
    fail "bin/$name/TERVOLA.DLL is not $format"
  for library in TERVOLA.lib libTERVOLA.dll.a; do
    grep -qx "[0-9a-f]* [IT] $symbol" <<<"$("$nm" "$folder/lib/$name/$library" 2>/dev/null)" ||
      fail "lib/$name/$library has no $symbol"
  done
done
[ $status -eq 0 ] && echo "$(basename "$archive"): $(find "$folder" -type f | wc -l) files"
exit $status
