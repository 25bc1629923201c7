#!/usr/bin/env bash
# check-installer.sh BUILD_DIR: runs the installer that cpack built in BUILD_DIR
# silently in the wine prefix, checks what it installed (and, once the console
# is built, the installed console's window title on the simulated card), then
# uninstalls silently and checks that the files are gone.
# Needs wine-env.sh's prefix: ZK583_WINEPREFIX exported; DISPLAY for the title.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
build=$1
: "${ZK583_WINEPREFIX:?run through tests/windows/run.sh, which creates the prefix}"
export WINEPREFIX=$ZK583_WINEPREFIX

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
if [ -f "$build/zk583-console-$version-win64.exe" ]; then
    arch=win64 programs="Program Files"
else
    arch=win32 programs="Program Files (x86)"
fi
installer="$build/zk583-console-$version-$arch.exe"
zip="$build/zk583-console-$version-$arch.zip"
folder="$WINEPREFIX/drive_c/$programs/ZK583 Console"
menu="$WINEPREFIX/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/ZK583 Testing Program"
expected_title="ZK583 Testing Program  Simulated card, no hardware V1.0  HANDLE=583H"

failures=0
check() { # check DESCRIPTION COMMAND...
    local what=$1
    shift
    if "$@"; then
        echo "ok: $arch: $what"
    else
        echo "FAIL: $arch: $what"
        failures=$((failures + 1))
    fi
}

console_pid=
stop_console() {
    if [ -n "$console_pid" ]; then
        kill "$console_pid" 2>/dev/null || true
        wait "$console_pid" 2>/dev/null || true
        console_pid=
    fi
}
trap stop_console EXIT

[ -f "$installer" ] || { echo "FAIL: no installer $installer" >&2; exit 1; }
[ -f "$zip" ] || { echo "FAIL: no archive $zip" >&2; exit 1; }

# The zip holds the same files as the installer.
zip_files=$(unzip -Z1 "$zip" | grep -v '/$' | sed "s|^zk583-console-$version-$arch/||" | sort)
check "the zip holds the simulated card in bin/simcard" grep -qx 'bin/simcard/ZK583.dll' <<<"$zip_files"
check "the zip holds the licence and the third-party notices" \
    bash -c 'grep -qx LICENSE.txt <<<"$1" && grep -qx THIRD-PARTY-NOTICES.txt <<<"$1"' _ "$zip_files"

wsay "Installing $(basename "$installer") silently (a 32-bit program: about a minute)"
start=$SECONDS
(cd /tmp && "$ZK583_WINE_RUN" "$installer" /S)
wine_wait
wsay "Installed in $((SECONDS - start)) s"

installed_files=$(cd "$folder" 2>/dev/null && find . -type f ! -name Uninstall.exe | sed 's|^\./||' | sort)
check "the simulated card in its sub-folder" test -f "$folder/bin/simcard/ZK583.dll"
check "the self-test beside the console" test -f "$folder/bin/zk583-selftest.exe"
check "the recorder beside the console" test -f "$folder/bin/zk583-record.exe"
check "an uninstaller" test -f "$folder/Uninstall.exe"
check "the licence (MIT), as in the source" cmp -s "$folder/LICENSE.txt" "$ZK583_ROOT/LICENSE"
check "the third-party notices name winpthreads, zlib and the GCC runtime library exception" \
    bash -c 'grep -q winpthreads "$1" && grep -q "Jean-loup Gailly" "$1" && grep -q "GCC RUNTIME LIBRARY EXCEPTION" "$1"' _ "$folder/THIRD-PARTY-NOTICES.txt"
check "the installer shows the licence" \
    grep -q 'MUI_PAGE_LICENSE' "$build/_CPack_Packages/$arch/NSIS/project.nsi"
check "the Start-menu folder" test -d "$menu"
check "the installer and the zip hold the same files" test "$installed_files" = "$zip_files"
# No card library beside the console, where it would shadow an installed one.
check "no ZK583.dll beside the console" test ! -e "$folder/bin/ZK583.dll"

if [ -f "$folder/bin/zk583-console.exe" ]; then
    check "a Start-menu entry for the console" \
        bash -c 'ls "$1"/*.lnk | grep -qv Uninstall' _ "$menu"
    wsay "Starting the installed console"
    (cd /tmp && exec "$ZK583_WINE_RUN" "C:\\$programs\\ZK583 Console\\bin\\zk583-console.exe") \
        >/dev/null 2>&1 &
    console_pid=$!
    # A 32-bit start under qemu takes about a minute.
    title=
    for _ in $(seq 300); do
        window=$(xdotool search --name '^ZK583 Testing Program' 2>/dev/null | head -1 || true)
        if [ -n "$window" ]; then
            title=$(xdotool getwindowname "$window")
            break
        fi
        kill -0 "$console_pid" 2>/dev/null || break
        sleep 1
    done
    check "the installed console's title on the simulated card" test "$title" = "$expected_title"
    [ "$title" = "$expected_title" ] || echo "      title: \"$title\""
    stop_console
    wine_wait
else
    echo "skip: $arch: zk583-console.exe is not built yet; its title is checked once it is"
fi

# The installed self-test finds the simulated card too (64-bit only: a
# 32-bit start costs a minute under qemu, and the build's own run covers it).
# Its table goes to the log through the inherited standard error: tee to
# /dev/stderr would open the log file again, truncated, where it is a file.
if [ "$arch" = win64 ]; then
    check "the installed self-test passes on the simulated card" \
        bash -c 'cd /tmp && "$1" "C:\\$2\\ZK583 Console\\bin\\zk583-selftest.exe" | tr -d "\r" | tee >(cat >&2) | grep -qx "2 passed, 0 failed, 4 skipped, on the simulated card"' \
        _ "$ZK583_WINE_RUN" "$programs"
fi

wsay "Uninstalling silently (the uninstaller copies itself and starts again: about two minutes)"
start=$SECONDS
(cd /tmp && "$ZK583_WINE_RUN" "C:\\$programs\\ZK583 Console\\Uninstall.exe" /S)
wine_wait
wsay "Uninstalled in $((SECONDS - start)) s"
check "the installed files are gone" test ! -e "$folder"
check "the Start-menu folder is gone" test ! -e "$menu"

if [ "$failures" -ne 0 ]; then
    echo "$arch installer: $failures check(s) failed"
    exit 1
fi
echo "$arch installer: all checks passed"
