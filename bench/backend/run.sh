#!/bin/sh
# Heartbeat throughput of the reference backend on loopback.
# Usage: bench/backend/run.sh [BINARY] [DURATION] [CONNECTIONS]
# Starts tessaly-backend on a fresh SQLite file (WAL), drives it with wrk for DURATION,
# then counts the rows really stored and prints stored heartbeats per second and latency.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-"$here/../../build/bin/tessaly-backend"}
duration=${2:-10s}
connections=${3:-16}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
[ -x "$bin" ] || { echo "no backend binary at $bin (build tessaly-backend first)" >&2; exit 1; }

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

TESSALY_JWT_SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
export TESSALY_JWT_SECRET
db="$work/backend.db"
"$bin" serve --db "$db" --port 0 >"$work/serve.log" &
server_pid=$!
port=
for _ in $(seq 1 100); do
    port=$(sed -n 's/^\[Backend\] Listening on http:\/\/[^:]*:\([0-9]*\)$/\1/p' "$work/serve.log")
    [ -n "$port" ] && break
    sleep 0.05
done
[ -n "$port" ] || { echo "backend did not start" >&2; cat "$work/serve.log" >&2; exit 1; }

TESSALY_KEY=$("$bin" keygen --db "$db")
export TESSALY_KEY
result=$(wrk -t2 -c"$connections" -d"$duration" --latency -s "$here/heartbeat.lua" \
    "http://127.0.0.1:$port" | tee "$work/wrk.log" | grep '^RESULT')
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
stored=$("$bin" heartbeats --db "$db" | wc -l)
seconds=$(echo "$result" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
echo "$result"
awk -v n="$stored" -v s="$seconds" \
    'BEGIN { printf "STORED heartbeats=%d stored_per_s=%.0f\n", n, n / s }'
