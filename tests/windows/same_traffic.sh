#!/usr/bin/env bash
# The 32-bit and the 64-bit TERVOLA.DLL speak to the driver with the same
# bytes: runs the trace test's session program of each build on the same
# virtual amplifiers, each in a Wine prefix of its architecture holding the
# same filter catalogue, and compares the two programs' output and the two
# records of every open, close and I/O control (request blocks, transfer
# sizes, bulk reads and their answers), byte for byte.
# Usage: same_traffic.sh WINE_RUN PREFIX_BASE CATALOGUE_DIR X86_SESSION X64_SESSION
# The prefixes are PREFIX_BASE-win32 and PREFIX_BASE-win64.
set -euo pipefail
wine_run=$1 prefix_base=$2 catalogue=$3 x86_session=$4 x64_session=$5
if [ ! -f "$x86_session" ]; then
  echo "no 32-bit session program at $x86_session: build the windows preset first"
  exit 1
fi
# The session of the trace test: one request failing, one block of samples.
session='amplifiers=2;amp1.fail=0xB5;amp1.block=00002040000080bf0000003e;timescale=0.01'

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
run() {  # arch program
  local prefix=$prefix_base-$1
  "$wine_run" "--$1" "$prefix"
  cp "$catalogue"/*.bin "$prefix/drive_c/windows/system32/"
  TERVOLA_VIRTUAL="$session;record=Z:${folder//\//\\}\\$1.log" \
    "$wine_run" "--$1" "$prefix" "$2" >"$folder/$1.out"
}
run win32 "$x86_session"
run win64 "$x64_session"

status=0
for kind in out log; do
  if ! cmp -s "$folder/win32.$kind" "$folder/win64.$kind"; then
    echo "the ${kind/log/records} differ (< 32-bit, > 64-bit):"
    diff "$folder/win32.$kind" "$folder/win64.$kind" || true
    status=1
  fi
done
grep -q "code=0x220024" "$folder/win32.log" || { echo "no bulk read recorded"; status=1; }
[ $status -eq 0 ] && echo "the same $(grep -c '^ioctl' "$folder/win32.log") I/O controls and output"
exit $status
