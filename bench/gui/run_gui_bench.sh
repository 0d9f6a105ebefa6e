#!/bin/sh
# Measures the desktop shell's figures on a private session bus and X server.
#   bench/gui/run_gui_bench.sh build/bin/corvane-tessaly [--runs N] [main-loop|startup|memory|ratio ...]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
binary=$1
shift
exec env NO_AT_BRIDGE=1 GDK_BACKEND=x11 dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    /usr/bin/python3 "$here/gui_bench.py" --binary "$binary" "$@"
