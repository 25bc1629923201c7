#!/usr/bin/env bash
# check-commandline.sh WINE_RUN CONSOLE_EXE VERSION: the Windows console, a
# window program, answers --help and --version on standard output with exit
# 0 and an unknown option with one line on standard error, then the usage,
# and exit 2, opening no window. Wine may add lines of its own on standard
# error, so those are searched, not compared whole.
set -euo pipefail
run=$1 exe=$2 version=$3
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

console() {
    status=0
    "$run" "$exe" "$@" >"$out/stdout" 2>"$out/stderr" || status=$?
    tr -d '\r' <"$out/stdout" >"$out/o"
    tr -d '\r' <"$out/stderr" >"$out/e"
}

console --help
[ "$status" -eq 0 ] || fail "--help exited with $status"
[ "$(head -n 1 "$out/o")" = "Usage: zk583-console [OPTION]" ] || fail "--help printed: $(cat "$out/o")"
grep -q -- '^  --version  ' "$out/o" || fail "--help does not list --version"

console --version
[ "$status" -eq 0 ] || fail "--version exited with $status"
[ "$(cat "$out/o")" = "zk583-console $version" ] || fail "--version printed: $(cat "$out/o")"

console --no-such-option
[ "$status" -eq 2 ] || fail "an unknown option exited with $status"
[ ! -s "$out/o" ] || fail "an unknown option printed on standard output: $(cat "$out/o")"
grep -A1 -x "zk583-console: unknown option '--no-such-option'" "$out/e" | grep -qx "Usage: zk583-console \[OPTION\]" \
    || fail "an unknown option printed on standard error: $(cat "$out/e")"
echo "PASS"
