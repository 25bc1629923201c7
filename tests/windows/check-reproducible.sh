#!/usr/bin/env bash
# check-reproducible.sh BUILD_DIR...: builds the shipped Windows files a
# second time, from a copy of the source elsewhere, and checks that they come
# out byte for byte the same as in the build folders given (windows-x64 and
# windows-x86): for each, zk583-console.exe, zk583-selftest.exe, zk583-record.exe, the
# simulated ZK583.dll, the NSIS installer and the zip. The second build
# differs from the first in every way that must not matter: the source and
# build folders, the user (nobody, not root), the umask (0002), the locale
# (fr_FR.UTF-8), the time zone (UTC+14) and the time of day (a year and 37
# days ahead, through faketime, which leaves the files' own times alone).
# Both builds leave SOURCE_DATE_EPOCH as the caller has it. On a difference,
# diffoscope shows it.
# Run as root, after cpack has made the installers in those folders.
set -euo pipefail
source "$(dirname "$0")/wine-env.sh"
_install_missing faketime locales diffoscope-minimal
# The second build's locale, made here where the machine has not got it.
if ! locale -a 2>/dev/null | grep -qx 'fr_FR.utf8'; then
    localedef -i fr_FR -c -f UTF-8 fr_FR.UTF-8
fi

[ "$(id -u)" -eq 0 ] || { echo "check-reproducible.sh: must run as root, to build as another user" >&2; exit 1; }
firsts=()
for b in "$@"; do firsts+=("$(cd "$b" && pwd)"); done

WORK=$(mktemp -d /var/tmp/zk583-winrebuild.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
chmod 755 "$WORK"
SRC=$WORK/another/source/folder
mkdir -p "$SRC"
# The files git tracks and new ones it does not ignore: nothing of build/.
if git -C "$ZK583_ROOT" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    (cd "$ZK583_ROOT" && git ls-files -z --cached --others --exclude-standard \
        | while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done \
        | tar --null -T - -cf -) | tar -xf - -C "$SRC"
else
    (cd "$ZK583_ROOT" && tar --exclude=./build --exclude=./.git -cf - .) | tar -xf - -C "$SRC"
fi
chown -R nobody:nogroup "$WORK"

as_nobody() {
    local keep=()
    [ -n "${SOURCE_DATE_EPOCH:-}" ] && keep+=(SOURCE_DATE_EPOCH="$SOURCE_DATE_EPOCH")
    (umask 0002 && setpriv --reuid=nobody --regid=nogroup --clear-groups -- \
        env -i PATH=/usr/bin:/bin HOME="$WORK" USER=nobody LOGNAME=nobody \
        LANG=fr_FR.UTF-8 LC_ALL=fr_FR.UTF-8 TZ=XYZ-14 "${keep[@]}" \
        NO_FAKE_STAT=1 faketime -f '+402d' "$@")
}

status=0
for first in "${firsts[@]}"; do
    toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$first/CMakeCache.txt")
    again=$WORK/builds/$(basename "$first")
    wsay "Building $(basename "$first") again as nobody, elsewhere, at another time, umask, locale and time zone"
    start=$SECONDS
    if ! as_nobody sh -c 'cmake -S "$1" -B "$2" -G Ninja --toolchain "$1/cmake/toolchains/$3" \
            -DCMAKE_BUILD_TYPE=Release -DZK583_BUILD_TESTS=OFF && cmake --build "$2" -j "$4" \
            && cd "$2" && cpack' _ "$SRC" "$again" "$(basename "$toolchain")" "$(nproc)" \
            >"$WORK/build.log" 2>&1; then
        tail -n 40 "$WORK/build.log"
        echo "check-reproducible.sh: the second build of $(basename "$first") failed" >&2
        exit 1
    fi
    echo "built again in $((SECONDS - start)) s"
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$first/CMakeCache.txt")
    for name in bin/zk583-console.exe bin/zk583-selftest.exe bin/zk583-record.exe bin/simcard/ZK583.dll \
                $(cd "$first" && ls "zk583-console-$version"-win*.exe "zk583-console-$version"-win*.zip); do
        if cmp -s "$first/$name" "$again/$name"; then
            echo "PASS: $(basename "$first")/$name is the same, byte for byte"
        else
            echo "FAIL: $(basename "$first")/$name differs between the two builds:" >&2
            diffoscope --no-progress --text - "$first/$name" "$again/$name" 2>&1 | head -n 200 >&2 || true
            status=1
        fi
    done
done
exit "$status"
