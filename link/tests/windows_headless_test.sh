#!/usr/bin/env bash
# The Windows agent (under Wine) against the Linux reference backend on loopback:
# `corvane-tessaly.exe --headless` prints "[Heartbeat] OK", the backend keeps a heartbeat with
# Windows-shaped figures (os_type "windows", the "10 (build)" version text; the metrics' drive
# letters through `invoke get_system_metrics`), and a command queued
# for the device shows as "[Command] Received: …" on the next poll (within one 30 s period).
# Usage: windows_headless_test.sh WINE_RUN AGENT_EXE BACKEND_BIN
set -uo pipefail
wine_run=$1 agent=$2 backend=$3
[ -x "$backend" ] || { echo "no Linux reference backend at $backend (build the dev preset first)"; exit 77; }

work=$(mktemp -d)
backend_pid='' agent_pid=''
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- agent output"; cat "$work/agent.log"; exit 1; }

# Waits (bounded) until `grep -E PATTERN FILE` matches.
wait_for() {
  local pattern=$1 file=$2 seconds=$3
  for _ in $(seq $((seconds * 10))); do
    grep -qE "$pattern" "$file" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

db=$work/backend.db
port=$((20000 + RANDOM % 20000))
# The key first: a keygen beside a server that is still creating the database can find it locked.
key=$(TESSALY_JWT_SECRET=windows-headless-test-secret-0123456789abcdef "$backend" keygen --db "$db" 2>"$work/keygen.err") \
  || fail "keygen: $(cat "$work/keygen.err")"
TESSALY_JWT_SECRET=windows-headless-test-secret-0123456789abcdef "$backend" serve --port "$port" --db "$db" >"$work/backend.log" 2>&1 &
backend_pid=$!
# The agent's first heartbeat goes out at once: the backend must be listening by then.
for _ in $(seq 100); do
  (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
  sleep 0.1
done

CORVANE_BACKEND_URL="http://127.0.0.1:$port" CORVANE_ACCESS_KEY="$key" \
  "$wine_run" "$agent" --headless >"$work/agent.log" 2>"$work/agent.err" &
agent_pid=$!

wait_for '^\[Heartbeat\] OK' "$work/agent.log" 60 || fail "no [Heartbeat] OK"
heartbeats=$("$backend" heartbeats --db "$db" --json)
token=$(grep -oE 'corv_[0-9a-f-]{36}' <<<"$heartbeats" | head -n 1)
[ -n "$token" ] || fail "the backend kept no heartbeat: $heartbeats"
grep -qE '"os_version":"10 \([0-9]+\)"' <<<"$heartbeats" || fail "no Windows version text in $heartbeats"
grep -q '"os_type":"windows"' <<<"$heartbeats" || fail "not a Windows heartbeat: $heartbeats"

"$backend" commands queue --db "$db" --device "$token" --type restart_agent >/dev/null || fail "queue"
# Within three poll periods: under Wine on a loaded machine one poll can come late (seen once).
wait_for '^\[Command\] Received: ' "$work/agent.log" 95 || fail "the queued command was not received"
grep -q 'restart_agent' "$work/agent.log" || fail "the received command is not the queued one"
# The metrics the heartbeat summarises, with their Windows drive letters.
metrics=$("$wine_run" "$agent" invoke get_system_metrics 2>/dev/null) || fail "invoke get_system_metrics"
grep -q '"mount_point":"C:\\\\"' <<<"$metrics" || fail "no drive letter in $metrics"
echo "ok: heartbeat stored for $token, command received"
