#!/usr/bin/env bash
# Runs a Windows program under Wine, without a display, in a Wine prefix of
# its own: wine-run.sh [--win32|--win64] PREFIX PROGRAM [ARGUMENTS...]
# Without a program it only makes sure that the prefix exists.
# The prefix is created on first use (several runs may start at once; one
# creates it, the others wait). A 32-bit prefix (--win32, the default) has
# one registry view and one system directory, both those that the 32-bit
# TERVOLA.DLL sees. A 64-bit prefix (--win64) runs 64-bit programs and has
# the 64-bit registry view and system directory that the 64-bit DLL sees,
# beside the 32-bit ones of WOW64.
set -euo pipefail
arch=win32
case "${1:-}" in
  --win32 | --win64) arch=${1#--}; shift ;;
esac
prefix=$(realpath -m "$1")
shift

export WINEPREFIX=$prefix WINEARCH=$arch
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko installers, no desktop menu entries.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -e "$prefix/.ready" ]; then
  mkdir -p "$(dirname "$prefix")"
  exec 9>"$prefix.lock"
  flock 9
  if [ ! -e "$prefix/.ready" ]; then
    if ! wineboot --init >"$prefix.log" 2>&1 || ! wineserver --wait; then
      echo "cannot make the Wine prefix $prefix:" >&2
      cat "$prefix.log" >&2
      exit 1
    fi
    touch "$prefix/.ready"
  fi
  flock --unlock 9
  exec 9>&-
fi
[ $# -eq 0 ] || exec wine "$@"
