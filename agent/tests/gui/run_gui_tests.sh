#!/bin/sh
# Runs the desktop shell's end-to-end tests on a private session bus and X server.
#   run_gui_tests.sh AGENT_BINARY [unittest names...]
# Bounded as a whole: a stuck X server or bus can never hang the test run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
binary=$1
shift
for tool in dbus-run-session xvfb-run WebKitWebDriver xwininfo; do
    command -v "$tool" >/dev/null || { echo "missing $tool (see ./dev setup)" >&2; exit 1; }
done
exec timeout -k 10 540 env NO_AT_BRIDGE=1 GDK_BACKEND=x11 \
    dbus-run-session -- \
    xvfb-run -a -s "-screen 0 1280x1024x24" \
    /usr/bin/python3 "$here/shell_gui_test.py" --binary "$binary" "$@"
