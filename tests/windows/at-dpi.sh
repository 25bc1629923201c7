#!/usr/bin/env bash
# Runs a Windows program in the test prefix with the screen at DPI:
#
#   at-dpi.sh DPI PROGRAM ARGS...
#
# Wine takes the screen's DPI from the prefix's registry when its session
# starts, so the session is let end, LogPixels set, and the program started
# in a new one; afterwards LogPixels goes back to 96 the same way. Exits with
# the program's exit code.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
dpi=$1
shift
export WINEPREFIX=${ZK583_WINEPREFIX:-/tmp/zk583-wineprefix-$(id -u)}
export WINEDEBUG=${WINEDEBUG:--all}

set_dpi() {
    /usr/lib/wine/wineserver -w
    "$here/wine-run" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
}

status=0
# Whatever ends the run (a failure, ctest's timeout), the prefix goes back to
# 96 dpi; a program left running is ended first, or the session never ends.
restore() {
    [ "$status" -eq 0 ] || /usr/lib/wine/wineserver -k 2>/dev/null || true
    set_dpi 96
}
trap restore EXIT
trap 'status=143; exit 143' TERM INT

set_dpi "$dpi"
"$here/wine-run" "$@" || status=$?
exit "$status"
