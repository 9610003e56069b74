#!/usr/bin/env bash
# Reads the export and import tables of a built DLL with objdump and checks
# them: exactly the names and ordinals of the module definition, nothing
# exported by ordinal only, and imports from Windows system DLLs only (and
# from the DLLs named after the module definition), names in any case.
# Usage: check_exports.sh OBJDUMP DLL DEF_FILE [DLL_NAME...]
set -euo pipefail
objdump=$1 dll=$2 def=$3
shift 3
allowed_imports="^(KERNEL32|ADVAPI32|SETUPAPI|msvcrt$(printf '|%s' "$@"))\\.dll\$"

table=$("$objdump" -p "$dll")
base=$(sed -n 's/.*Ordinal Base \([0-9]*\).*/\1/p' <<<"$table")
[ -n "$base" ] || { echo "no export table in $dll"; exit 1; }

# "ordinal name" for every entry of the name table, and every ordinal of the
# address table.
named=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$table" |
  sed -n "s/^[[:space:]]*\[ *\([0-9]*\)\] \([^ ]*\)$/\1 \2/p" |
  while read -r index name; do echo "$((index + base)) $name"; done | sort -n)
addresses=$(sed -n "s/^[[:space:]]*\[ *[0-9]*\] +base\[ *\([0-9]*\)\].*/\1/p" \
  <<<"$table" | sort -n)
expected=$(sed -n 's/^[[:space:]]*\([A-Za-z_][A-Za-z0-9_]*\)[[:space:]]*@\([0-9]*\)[[:space:]]*$/\2 \1/p' \
  "$def" | sort -n)

status=0
if [ "$named" != "$expected" ]; then
  echo "named exports differ from $def (< expected, > built):"
  diff <(echo "$expected") <(echo "$named") || true
  status=1
fi
if [ "$addresses" != "$(cut -d' ' -f1 <<<"$expected")" ]; then
  echo "exported ordinals differ from $def:"
  diff <(cut -d' ' -f1 <<<"$expected") <(echo "$addresses") || true
  status=1
fi
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$table")
foreign=$(grep -Eiv "$allowed_imports" <<<"$imports" || true)
if [ -n "$foreign" ]; then
  echo "imports from DLLs that Windows does not ship: $foreign"
  status=1
fi
[ $status -eq 0 ] && echo "$(wc -l <<<"$named") exports at their ordinals; imports: $(echo $imports)"
exit $status
