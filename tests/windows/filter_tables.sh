#!/usr/bin/env bash
# Runs filter_tables.exe once per form of the registry value "Enable 38kHz",
# set with Wine's own reg tool in the registry view of the DLL's
# architecture (32 or 64), which is the one it reads. In a 64-bit prefix
# the value set in the other view only must leave the DLL on the normal
# tables.
# Usage: filter_tables.sh VIEW PREFIX FILTER_TABLES_EXE WINE_RUN...
set -euo pipefail
view=$1 prefix=$2 program=$3
shift 3
wine_run=("$@")
key='HKLM\SOFTWARE\omvi\Tervola\Driver'
value='Enable 38kHz'

in_wine() { "${wine_run[@]}" "$prefix" "$@"; }
set_value() {  # view type data
  in_wine reg add "$key" /v "$value" /t "$2" /d "$3" /f "/reg:$1" >/dev/null
}
delete_key() {  # view
  in_wine reg delete "$key" /f "/reg:$1" >/dev/null 2>&1 || true
}

delete_key "$view"
echo "no registry key:"
in_wine "$program" normal
echo "REG_DWORD 2:"
set_value "$view" REG_DWORD 2
in_wine "$program" 38k
echo "REG_SZ \"2\":"
set_value "$view" REG_SZ 2
in_wine "$program" normal
echo "REG_DWORD 0:"
set_value "$view" REG_DWORD 0
in_wine "$program" normal
if [ "$view" = 64 ]; then
  echo "REG_DWORD 2 in the 32-bit view only:"
  delete_key 64
  set_value 32 REG_DWORD 2
  in_wine "$program" normal
  delete_key 32
fi
