#!/usr/bin/env bash
# The Windows agent (under Wine) against a backend that accepts connections and never answers:
# each request is cut by the 30 s time-out and the loops go on. The command poll runs every 30 s;
# a second poll request arrives only if the first one was cut (a held request would hold the
# poll loop for ever).
# Usage: windows_silent_backend_test.sh WINE_RUN AGENT_EXE
set -uo pipefail
wine_run=$1 agent=$2

work=$(mktemp -d)
listener_pid='' agent_pid=''
cleanup() {
  [ -n "$agent_pid" ] && kill "$agent_pid" 2>/dev/null
  [ -n "$listener_pid" ] && kill "$listener_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- requests seen"; cat "$work/requests.log"; echo "--- agent output"; cat "$work/agent.log"; exit 1; }

# Accepts every connection, writes each request line to requests.log, and never answers.
python3 - "$work/port" "$work/requests.log" <<'PY' &
import socket, sys, threading
port_file, log_file = sys.argv[1], sys.argv[2]
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(64)
held = []
def read_line(conn):
    data = b""
    while b"\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return
        data += chunk
    with open(log_file, "a") as log:
        log.write(data.split(b"\r\n", 1)[0].decode("latin-1") + "\n")
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(port_file + ".tmp", port_file)
while True:
    conn, _ = server.accept()
    held.append(conn)
    threading.Thread(target=read_line, args=(conn,), daemon=True).start()
PY
listener_pid=$!
touch "$work/requests.log"
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
[ -s "$work/port" ] || fail "the silent listener did not start"

CORVANE_BACKEND_URL="http://127.0.0.1:$(cat "$work/port")" CORVANE_ACCESS_KEY="silent-backend-test-key" \
  "$wine_run" "$agent" --headless >"$work/agent.log" 2>"$work/agent.err" &
agent_pid=$!

# Bounded: the first poll at once, cut at 30 s, the second at the next tick (30 s), plus Wine's start.
for _ in $(seq 900); do
  [ "$(grep -c '^GET /rest/v1/agent_commands' "$work/requests.log")" -ge 2 ] && break
  sleep 0.1
done
[ "$(grep -c '^GET /rest/v1/agent_commands' "$work/requests.log")" -ge 2 ] \
  || fail "no second command poll: the first request to a silent backend was never cut"
grep -q '^POST /functions/v1/heartbeat' "$work/requests.log" || fail "no heartbeat was sent"
kill -0 "$agent_pid" 2>/dev/null || fail "the agent ended"
echo "ok: requests to a silent backend were cut and the loops went on"
