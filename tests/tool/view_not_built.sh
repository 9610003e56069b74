#!/bin/sh
# tervola view in a build without the live view: one line that says so, on
# standard error, nothing on standard output, exit status 1; also with the
# view's own options, which the command still takes.
# Usage: view_not_built.sh TOOL
tool=$1
err=$(mktemp) out=$(mktemp)
trap 'rm -f "$err" "$out"' EXIT
status=0
TERVOLA_VIRTUAL= "$tool" view --rate 512 --no-browser >"$out" 2>"$err" || status=$?
fail() { echo "view_not_built: $*" >&2; cat "$err" >&2; exit 1; }
[ "$status" -eq 1 ] || fail "exit status $status, not 1"
[ ! -s "$out" ] || fail "printed on standard output: $(cat "$out")"
[ "$(wc -l <"$err")" -eq 1 ] || fail "not one line on standard error"
grep -q '^tervola view: the live view is not part of this build (' "$err" ||
  fail "the line does not say that the live view is not built"
# Its help is still there, for the manual page.
"$tool" view --help | grep -q -- '--http-port' || fail "view --help lacks its options"
echo "tervola view without the live view: $(cat "$err")"
