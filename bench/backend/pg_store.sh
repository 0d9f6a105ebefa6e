#!/bin/sh
# tessaly-backend on PostgreSQL 15 against the engine's floor, on one throw-away cluster.
# Usage: bench/backend/pg_store.sh [BINARY] [DURATION_SECONDS] [CONNECTIONS]
# Prints one line each for:
#   PGBENCH      the same upsert + insert per heartbeat with pgbench (one transaction each)
#   HEARTBEATS   tessaly-backend --db postgresql://... (batched), stored rows per second
#   HEARTBEATS2  two instances on the same database, half the connections each
#   POLLS        command polls with the pending-command set, then POLLS_NOCACHE without it
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$here/../..
bin=${1:-"$root/build/bin/tessaly-backend"}
seconds=${2:-10}
connections=${3:-16}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
[ -x "$bin" ] || { echo "no backend binary at $bin" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null || true; done
    "$root/server/tests/pg_cluster.sh" stop "$work/cluster" || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

url=$("$root/server/tests/pg_cluster.sh" start "$work/cluster")
port=${url##*:}; port=${port%%/*}
user=${url#postgresql://}; user=${user%%@*}
psql_on() { db=$1; shift; PGOPTIONS="-c client_min_messages=warning" psql -q -X -v ON_ERROR_STOP=1 "${url%/postgres}/$db" "$@"; }
psql_on postgres -c "CREATE DATABASE floor" -c "CREATE DATABASE store"
TESSALY_JWT_SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
export TESSALY_JWT_SECRET
store="${url%/postgres}/store"

# --- the floor: pgbench, same statements, one heartbeat per transaction ---
psql_on floor -f "$here/pg_schema.sql" >/dev/null
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
(cd "$work" && as_pg pgbench -h 127.0.0.1 -p "$port" -U "$user" -n -c "$connections" -j 2 \
    -T "$seconds" -f "$here/pg_heartbeat.sql" floor >"$work/pgbench.out" 2>&1) ||
    { cat "$work/pgbench.out" >&2; exit 1; }
floor_rows=$(psql_on floor -t -A -c "SELECT count(*) FROM heartbeats")
lat=$(sed -n 's/^latency average = \([0-9.]*\) ms/\1/p' "$work/pgbench.out")
echo "PGBENCH stored_per_s=$((floor_rows / seconds)) latency_avg_ms=$lat connections=$connections"

start_backend() {
    log=$work/serve-$1.log
    shift
    "$bin" serve --db "$store" --port 0 --pool 8 "$@" >"$log" &
    pids="$pids $!"
    for _ in $(seq 1 200); do
        grep -q Listening "$log" 2>/dev/null && break
        sleep 0.05
    done
    sed -n 's/^\[Backend\] Listening on http:\/\/[^:]*:\([0-9]*\)$/\1/p' "$log"
}
stop_backends() { for p in $pids; do kill "$p"; wait "$p" 2>/dev/null || true; done; pids=; }
stored() { psql_on store -t -A -c "SELECT count(*) FROM heartbeats"; }

# --- tessaly-backend, one instance ---
a=$(start_backend a)
TESSALY_KEY=$("$bin" keygen --db "$store")
export TESSALY_KEY
before=$(stored)
r=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$here/heartbeat.lua" \
    "http://127.0.0.1:$a" | grep '^RESULT')
echo "HEARTBEATS stored_per_s=$(( ($(stored) - before) / seconds )) $r"

# --- polls with and without the pending-command set (one instance each time) ---
r=$(wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/poll.lua" "http://127.0.0.1:$a" | grep '^RESULT')
echo "POLLS $r"
stop_backends
n=$(start_backend n --no-poll-cache)
r=$(wrk -t2 -c"$connections" -d"${seconds}s" -s "$here/poll.lua" "http://127.0.0.1:$n" | grep '^RESULT')
echo "POLLS_NOCACHE $r"
stop_backends

# --- two instances on the same database, half the connections each ---
a=$(start_backend a2)
b=$(start_backend b2)
half=$((connections / 2))
before=$(stored)
wrk -t1 -c"$half" -d"${seconds}s" -s "$here/heartbeat.lua" "http://127.0.0.1:$a" >"$work/wa" &
wa=$!
wrk -t1 -c"$half" -d"${seconds}s" -s "$here/heartbeat.lua" "http://127.0.0.1:$b" >"$work/wb"
wait "$wa"
echo "HEARTBEATS2 stored_per_s=$(( ($(stored) - before) / seconds )) $(grep '^RESULT' "$work/wa") | $(grep '^RESULT' "$work/wb")"
stop_backends
