#!/usr/bin/env bash
# How many Debian packages a set of scripts/install-deps.sh installs on a
# fresh machine: apt-get's simulation of the set's install, against a dpkg
# status that holds only the packages a new machine image has (one package a
# line, "apt<TAB>NAME<TAB>VERSION", as the image lists them). The status
# entries are this machine's own, for the image's packages that are
# installed here; apt resolves the set as it would on the fresh machine.
# Usage: count-fresh-packages.sh SET IMAGE-LIST  (prints the count; with -v
# also the packages)
set -euo pipefail
verbose=false
[ "${1:-}" = "-v" ] && { verbose=true; shift; }
set_name=$1 image=$2
here=$(dirname "$0")
status=$(mktemp)
trap 'rm -f "$status"' EXIT
awk -F'\t' '$1 == "apt" { sub(/:.*/, "", $2); print $2 }' "$image" |
  awk 'NR == FNR { fresh[$0] = 1; next }
       /^Package: / { keep = ($2 in fresh) }
       keep' - /var/lib/dpkg/status > "$status"
mapfile -t packages < <(bash "$here/install-deps.sh" --list "$set_name")
plan=$(apt-get -s -o Dir::State::status="$status" install \
  --no-install-recommends "${packages[@]}" | grep '^Inst ' || true)
$verbose && echo "$plan" | awk '{print $2}'
echo "$plan" | grep -c '^Inst '
