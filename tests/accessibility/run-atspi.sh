#!/bin/bash
# The AT-SPI client test in a D-Bus session of its own, so that it starts its
# own accessibility bus and registry (Debian's at-spi2-core) and leaves none
# behind. Needs DISPLAY (the tests' X server).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# Debian's own Python, which has python3-pyatspi.
exec dbus-run-session -- /usr/bin/python3 "$here/atspi_console.py" "$@"
