#!/usr/bin/env bash
# Runs a Windows test program under Wine on a virtual desktop of its own, on a private Xvfb
# display: Wine makes windows (and tray icons) only with a display, and the wineserver's default
# desktop, which the other tests share, has none.
# Usage: run_on_wine_desktop.sh <build>/wine-run.sh program.exe [arguments...]
# Wine's explorer does not pass the program's exit code on: the result is read from GoogleTest's
# own summary (a crash leaves none and counts as a failure).
set -uo pipefail
wine_run=$1
shift
output=$(mktemp)
trap 'rm -f "$output"' EXIT

# xvfb-run -a takes the first free display number; tests started together could pick the same
# one, so each starts its search at a number of its own and tries again if Xvfb did not start.
for attempt in 1 2 3; do
  CORVANE_WINE_DISPLAY=1 timeout -k 5 100 xvfb-run -a -n $((100 + ($$ * 7 + attempt * 131) % 800)) \
    "$wine_run" explorer "/desktop=corvane-test-$$,800x600" "$@" >"$output" 2>&1 </dev/null
  grep -q '^xvfb-run: error: Xvfb failed to start' "$output" || break
done
cat "$output"

for arg in "$@"; do
  if [ "$arg" = --gtest_list_tests ]; then
    grep -q '^[A-Za-z]' "$output"
    exit
  fi
done
grep -q '^\[  PASSED  \]' "$output" && ! grep -q '^\[  FAILED  \]' "$output"
