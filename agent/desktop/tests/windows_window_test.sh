#!/usr/bin/env bash
# The Windows agent's desktop under Wine (on a virtual desktop of its own, under Xvfb: the tray
# needs a display) with a stand-in browser and the Linux reference backend:
# - the "browser" is started with the app address (its secret in the fragment), the private
#   profile folder and the window size;
# - from Linux, that address serves the dashboard, and its bridge answers with the secret and
#   refuses (403) without it or under another host name;
# - when the "browser" exits (the window was closed), the agent ends with code 0.
# Usage: windows_window_test.sh WINE_RUN AGENT_EXE STAND_IN_EXE BACKEND_BIN
set -uo pipefail
wine_run=$1 agent=$2 stand_in=$3 backend=$4
[ -x "$backend" ] || { echo "no Linux reference backend at $backend (build the dev preset first)"; exit 77; }

work=$(mktemp -d)
backend_pid='' wine_pid=''
cleanup() {
  [ -n "$wine_pid" ] && kill "$wine_pid" 2>/dev/null
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in agent.log agent.err wine.log; do echo "--- $f"; cat "$work/$f" 2>/dev/null; done
  exit 1
}
# Wine sees the host's root as drive Z:.
windows_path() { local p; p=$(realpath -m "$1"); echo "Z:${p//\//\\}"; }

# Waits (bounded) until the command succeeds.
wait_until() {
  local seconds=$1
  shift
  for _ in $(seq $((seconds * 10))); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

db=$work/backend.db
port=$((20000 + RANDOM % 20000))
export TESSALY_JWT_SECRET=windows-window-test-secret-0123456789abcdef
"$backend" serve --port "$port" --db "$db" >"$work/backend.log" 2>&1 &
backend_pid=$!
key=$("$backend" keygen --db "$db") || fail "keygen"

# Wine's explorer does not pass a program's exit code on: a batch file runs the agent and
# writes its code to a file.
printf '@echo off\r\n"%s" > "%s" 2> "%s"\r\n> "%s" echo exit %%errorlevel%%\r\n' \
  "$(windows_path "$agent")" "$(windows_path "$work/agent.log")" "$(windows_path "$work/agent.err")" \
  "$(windows_path "$work/exit.txt")" >"$work/run.bat"

# The stand-in writes its arguments to args.txt, then waits for the file "close" before exiting.
CORVANE_TEST_BROWSER=$(windows_path "$stand_in") \
CORVANE_TEST_BROWSER_RECORD=$(windows_path "$work/args.txt") \
CORVANE_TEST_BROWSER_HOLD=$(windows_path "$work/close") \
CORVANE_BACKEND_URL="http://127.0.0.1:$port" CORVANE_ACCESS_KEY="$key" CORVANE_WINE_DISPLAY=1 \
  timeout -k 5 150 xvfb-run -a "$wine_run" explorer "/desktop=corvane-window-$$,800x600" \
  cmd /c "$(windows_path "$work/run.bat")" >"$work/wine.log" 2>&1 </dev/null &
wine_pid=$!

wait_until 90 test -f "$work/args.txt" || fail "the browser was not started"
mapfile -t args <"$work/args.txt"
[ "${#args[@]}" -eq 6 ] || fail "six browser arguments expected: ${args[*]}"
url=${args[0]#--app=}
[[ "${args[0]}" =~ ^--app=http://127\.0\.0\.1:[0-9]+/#secret=[0-9a-f]{64}$ ]] || fail "app address: ${args[0]}"
[[ "${args[1]}" =~ ^--user-data-dir=[A-Za-z]:\\.*\\AppData\\Local\\Corvane\ Tessaly\\BrowserProfile$ ]] \
  || fail "profile folder: ${args[1]}"
[ "${args[2]}" = --window-size=1000,700 ] || fail "window size: ${args[2]}"
for switch in --no-first-run --no-default-browser-check --disable-background-mode; do
  printf '%s\n' "${args[@]}" | grep -qxF -- "$switch" || fail "missing $switch"
done

base=${url%%#*}
secret=${url#*#secret=}
host=${base#http://}
host=${host%/}
# The page itself (a navigation carries no header): the dashboard.
page=$(curl -sf --max-time 10 "$base") || fail "the page was not served"
grep -q '<div id="root"' <<<"$page" || fail "not the dashboard: $page"
# The bridge: answers with the secret, and its settings say Windows.
call() { curl -s --max-time 30 -o "$work/body" -w '%{http_code}' -X POST -H 'Content-Type: application/json' "$@"; }
code=$(call -H "X-Corvane-Secret: $secret" -d '{}' "${base}api/config")
[ "$code" = 200 ] && grep -q '"platform":"windows"' "$work/body" || fail "config with the secret: $code $(cat "$work/body")"
code=$(call -H "X-Corvane-Secret: $secret" -d '{"cmd":"get_system_metrics","args":{}}' "${base}api/invoke")
[ "$code" = 200 ] && grep -q '"ok":true' "$work/body" || fail "a command with the secret: $code $(cat "$work/body")"
# Without the secret, with a wrong one, or under another host name: 403 and nothing runs.
code=$(call -d '{}' "${base}api/config")
[ "$code" = 403 ] || fail "config without the secret: $code"
wrong=${secret%?}$([ "${secret: -1}" = 0 ] && echo 1 || echo 0)  # differs in the last digit only
code=$(call -H "X-Corvane-Secret: $wrong" -d '{"cmd":"get_system_metrics","args":{}}' "${base}api/invoke")
[ "$code" = 403 ] || fail "a command with a wrong secret: $code"
code=$(call -H "Host: localhost:${host#*:}" -H "X-Corvane-Secret: $secret" -d '{}' "${base}api/config")
[ "$code" = 403 ] || fail "another host name: $code"

# Closing the window: the stand-in exits, the agent ends with 0.
touch "$work/close"
wait_until 60 test -s "$work/exit.txt" || fail "the agent did not end when the browser exited"
grep -q '^exit 0' "$work/exit.txt" || fail "exit code: $(cat "$work/exit.txt")"
grep -q '^\[Corvane\] Agent v' "$work/agent.log" || fail "no start line"
if grep -q "$secret" "$work/agent.log" "$work/agent.err"; then fail "the secret was written out"; fi
echo "ok: browser started with $((${#args[@]})) arguments, page and bridge checked, agent ended with 0"
