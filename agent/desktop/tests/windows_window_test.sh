#!/usr/bin/env bash
# The Windows agent's desktop under Wine (on a virtual desktop of its own, under Xvfb: the tray
# needs a display) with a stand-in browser and the Linux reference backend:
# - the "browser" is started with the app address (a one-time token in its query), the private
#   profile folder, the window size and its centred position;
# - a second agent of the same user, started while the first runs, takes a profile of its own
#   (the stand-in, as a real browser, hands over to a copy on the same profile and exits) and
#   both keep running;
# - from Linux, that address serves the dashboard, and its bridge answers with the secret and
#   refuses (403) without it, with a wrong one or under another host name;
# - the tray's "Lancer Scan" reaches the page's events stream as run-scan;
# - when the "browser" exits (the window was closed), the agent stays in the tray with its page;
# - an agent ends with code 0 on the session's end (WM_QUERYENDSESSION answered yes, then
#   WM_ENDSESSION), on WM_CLOSE and on the tray's "Quitter".
# Usage: windows_window_test.sh WINE_RUN AGENT_EXE STAND_IN_EXE BACKEND_BIN
set -uo pipefail
wine_run=$1 agent=$2 stand_in=$3 backend=$4
[ -x "$backend" ] || { echo "no Linux reference backend at $backend (build the dev preset first)"; exit 77; }

work=$(mktemp -d)
backend_pid='' events_pid='' run=''
declare -A wine_pids=()
cleanup() {
  for pid in $events_pid "${wine_pids[@]}" $backend_pid; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*"
  for f in agent.log agent.err wine.log; do echo "--- $f"; cat "$run/$f" 2>/dev/null; done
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
# The key first: a keygen beside a starting server can find the new database locked.
key=$("$backend" keygen --db "$db" 2>"$work/keygen.err") || fail "keygen: $(cat "$work/keygen.err")"
"$backend" serve --port "$port" --db "$db" >"$work/backend.log" 2>&1 &
backend_pid=$!

# Starts the agent with its files in the folder $run: the stand-in browser shows a window, writes
# its arguments to args.txt and exits when the file "close" appears; "tray-<item>" files choose
# tray items. Each agent runs on a Wine desktop and an X display of its own, in the same prefix.
agents_started=0
start_agent() {
  run=$work/$1
  mkdir -p "$run"
  agents_started=$((agents_started + 1))
  # Wine's explorer does not pass a program's exit code on: a batch file runs the agent and
  # writes its code to a file.
  printf '@echo off\r\n"%s" > "%s" 2> "%s"\r\n> "%s" echo exit %%errorlevel%%\r\n' \
    "$(windows_path "$agent")" "$(windows_path "$run/agent.log")" "$(windows_path "$run/agent.err")" \
    "$(windows_path "$run/exit.txt")" >"$run/run.bat"
  CORVANE_TEST_BROWSER=$(windows_path "$stand_in") \
  CORVANE_TEST_BROWSER_RECORD=$(windows_path "$run/args.txt") \
  CORVANE_TEST_BROWSER_HOLD=$(windows_path "$run/close") \
  CORVANE_TEST_BROWSER_WINDOW=normal CORVANE_TEST_BROWSER_CLASS="CorvaneStandIn-$1" \
  CORVANE_TEST_BROWSER_SINGLE=1 \
  CORVANE_BACKEND_URL="http://127.0.0.1:$port" CORVANE_ACCESS_KEY="$key" CORVANE_WINE_DISPLAY=1 \
    timeout -k 5 150 xvfb-run -a -n $((100 + ($$ * 7 + agents_started * 131) % 800)) \
    "$wine_run" explorer "/desktop=corvane-window-$$-$1,800x600" \
    cmd /c "$(windows_path "$run/run.bat")" >"$run/wine.log" 2>&1 </dev/null &
  wine_pids[$1]=$!
  wait_until 90 test -f "$run/args.txt" || fail "the browser was not started"
}

# The one-time token of the agent in $run (its app address's query).
run_secret() { local url; url=$(head -n 1 "$run/args.txt"); echo "${url#*\?token=}"; }

# Waits for the end of the agent in $work/$1 and checks its exit code and its output.
expect_exit_0() {
  run=$work/$1
  wait_until 60 test -s "$run/exit.txt" || fail "the agent did not end $2"
  grep -q '^exit 0' "$run/exit.txt" || fail "exit code $2: $(cat "$run/exit.txt")"
  grep -q '^\[Corvane\] Agent v' "$run/agent.log" || fail "no start line"
  if grep -q "$(run_secret)" "$run/agent.log" "$run/agent.err"; then fail "the secret was written out"; fi
  wait "${wine_pids[$1]}" 2>/dev/null
  unset "wine_pids[$1]"
}

start_agent first
mapfile -t args <"$run/args.txt"
[ "${#args[@]}" -eq 7 ] || fail "seven browser arguments expected: ${args[*]}"
url=${args[0]#--app=}
[[ "${args[0]}" =~ ^--app=http://127\.0\.0\.1:[0-9]+/\?token=[0-9a-f]{64}$ ]] || fail "app address: ${args[0]}"
[[ "${args[1]}" =~ ^--user-data-dir=[A-Za-z]:\\.*\\AppData\\Local\\Corvane\ Tessaly\\BrowserProfile$ ]] \
  || fail "profile folder: ${args[1]}"
# The test's 800x600 desktop is smaller than the window: it is cut to fit, its corner on it.
[ "${args[2]}" = --window-size=800,600 ] || fail "window size: ${args[2]}"
[ "${args[3]}" = --window-position=0,0 ] || fail "window position: ${args[3]}"
for switch in --no-first-run --no-default-browser-check --disable-background-mode; do
  printf '%s\n' "${args[@]}" | grep -qxF -- "$switch" || fail "missing $switch"
done

base=${url%%\?*}
token=${url#*\?token=}
host=${base#http://}
host=${host%/}
# The page itself (a navigation carries no header): the dashboard, for its address only.
page=$(curl -sf --max-time 10 "$url") || fail "the page was not served"
grep -q '<div id="root"' <<<"$page" || fail "not the dashboard: $page"
call() { curl -s --max-time 30 -o "$work/body" -w '%{http_code}' -X POST -H 'Content-Type: application/json' "$@"; }
# The page trades the address's token for the secret, once.
code=$(call -H "Origin: http://$host" -d "{\"token\":\"$token\"}" "${base}api/session")
[ "$code" = 200 ] || fail "token trade: $code $(cat "$work/body")"
secret=$(sed -n 's/.*"secret":"\([0-9a-f]\{64\}\)".*/\1/p' "$work/body")
[ -n "$secret" ] || fail "no secret for the token: $(cat "$work/body")"
code=$(call -H "Origin: http://$host" -d "{\"token\":\"$token\"}" "${base}api/session")
[ "$code" = 403 ] || fail "a second trade of the token: $code"
code=$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "$url")
[ "$code" = 403 ] || fail "the spent address: $code"
# The bridge: answers with the secret, and its settings say Windows.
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

# "Lancer Scan" in the tray: the page's events stream (open once its headers came) gets run-scan.
curl -sN --max-time 60 -D "$work/events.head" -o "$work/events.txt" -X POST -H 'Content-Type: application/json' \
  -H "X-Corvane-Secret: $secret" -d '{}' "${base}api/events" &
events_pid=$!
wait_until 30 grep -q '^HTTP/1.1 200' "$work/events.head" || fail "no events stream"
touch "$run/tray-scan"
wait_until 30 grep -qF '{"event":"run-scan","payload":null}' "$work/events.txt" || fail "no run-scan event"
kill "$events_pid" 2>/dev/null
events_pid=''

# A second start of the same user's agent (the Start-menu shortcut while the one started at login
# runs): a profile of its own, so its browser keeps its window instead of handing it to the first.
start_agent second
mapfile -t second_args <"$run/args.txt"
[[ "${second_args[1]}" =~ ^--user-data-dir=.*\\Corvane\ Tessaly\\BrowserProfile-2$ ]] \
  || fail "the second agent's profile folder: ${second_args[1]}"
second_base=${second_args[0]#--app=}
second_base=${second_base%%\?*}
# A server that answers (the bare address gets the French "open it from the tray" page).
answers() { [ "$(curl -s --max-time 10 -o /dev/null -w '%{http_code}' "$1")" = 403 ]; }
answers "$second_base" || fail "the second agent's page was not served"
# The session ends for the second (log-off, or Restart Manager closing it for an update).
touch "$run/tray-endsession"
expect_exit_0 second "on the session's end"
# The first is still there, with its page.
[ ! -s "$work/first/exit.txt" ] || fail "the first agent ended with the second: $(cat "$work/first/exit.txt")"
answers "$base" || fail "the first agent's page is gone"

# Closing the window: the stand-in exits, the agent stays (tray, loops, page) and says so.
touch "$work/first/close"
wait_until 60 grep -q '^\[Corvane\] Dashboard window closed: the agent stays in the tray' \
  "$work/first/agent.log" || fail "the agent did not note the closed window"
[ ! -s "$work/first/exit.txt" ] || fail "the agent ended with its window: $(cat "$work/first/exit.txt")"
answers "$base" || fail "the agent's page is gone with the window"
# Nothing of the test can reach its tray any more: ended from outside.
agent_pid=$(cat "$work/first/args.txt.agent-pid" 2>/dev/null)
[ -n "$agent_pid" ] && [ "$agent_pid" != 0 ] || fail "the stand-in did not record the agent's id"
"$wine_run" taskkill /F /PID "$agent_pid" >/dev/null 2>&1
wait_until 60 test -s "$work/first/exit.txt" || fail "the first agent did not end"
wait "${wine_pids[first]}" 2>/dev/null
unset "wine_pids[first]"

# "Quitter" in the tray, the window still open: the agent ends with 0.
start_agent quitting
touch "$run/tray-quit"
expect_exit_0 quitting "on Quitter"

# WM_CLOSE to the tray's window (taskkill without /F): the agent ends with 0.
start_agent closed
touch "$run/tray-close"
expect_exit_0 closed "on WM_CLOSE"
echo "ok: browser arguments, page and bridge checked; a second agent on a profile of its own;" \
  "run-scan from the tray; stayed when its window closed; ended with 0 on the session's end," \
  "on WM_CLOSE and on Quitter"
