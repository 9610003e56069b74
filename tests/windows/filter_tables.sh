#!/usr/bin/env bash
# Runs filter_tables.exe once per form of the registry value "Enable 38kHz",
# set with Wine's own reg tool in the 32-bit registry view, which is the one
# a 32-bit DLL reads.
# Usage: filter_tables.sh WINE_RUN PREFIX FILTER_TABLES_EXE
set -euo pipefail
wine_run=$1 prefix=$2 program=$3
key='HKLM\SOFTWARE\omvi\Tervola\Driver'
value='Enable 38kHz'

in_wine() { "$wine_run" "$prefix" "$@"; }
set_value() {  # type data
  in_wine reg add "$key" /v "$value" /t "$1" /d "$2" /f /reg:32 >/dev/null
}

in_wine reg delete "$key" /f /reg:32 >/dev/null 2>&1 || true
echo "no registry key:"
in_wine "$program" normal
echo "REG_DWORD 2:"
set_value REG_DWORD 2
in_wine "$program" 38k
echo "REG_SZ \"2\":"
set_value REG_SZ 2
in_wine "$program" normal
echo "REG_DWORD 0:"
set_value REG_DWORD 0
in_wine "$program" normal
