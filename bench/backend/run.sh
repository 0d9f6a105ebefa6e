#!/bin/sh
# Heartbeat throughput of the reference backend on loopback, beside PostgreSQL 15 doing the same
# writes.
# Usage: bench/backend/run.sh [BINARY] [DURATION_SECONDS] [CONNECTIONS]
# 1. Starts tessaly-backend on a fresh SQLite file (WAL, synchronous=FULL: a heartbeat is
#    acknowledged once it is on disk), drives it with wrk, then counts the rows really stored.
# 2. Starts a private PostgreSQL 15 cluster in a temporary folder (fsync and synchronous_commit
#    on) and runs the same upsert + insert per heartbeat with pgbench over loopback, with the same
#    number of connections and the same duration.
# 3. Runs slow_clients.py: heartbeat latency and stop time with 500 slow or idle connections.
# Prints one RESULT/STORED line for the backend, a SLOW_CLIENTS line, one PGBENCH line, and the
# ratio of stored heartbeats per second.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=${1:-"$here/../../build/bin/tessaly-backend"}
seconds=${2:-10}
connections=${3:-16}
pgbin=${PG_BIN:-/usr/lib/postgresql/15/bin}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
[ -x "$bin" ] || { echo "no backend binary at $bin (build tessaly-backend first)" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
server_pid=
pg_started=
# PostgreSQL refuses to run as root: the cluster belongs to the postgres user then.
as_pg() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
    [ -n "$pg_started" ] && as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -m immediate stop >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT INT TERM

# --- tessaly-backend ---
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
result=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$here/heartbeat.lua" \
    "http://127.0.0.1:$port" | tee "$work/wrk.log" | grep '^RESULT')
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
stored=$("$bin" heartbeats --db "$db" | wc -l)
wrk_seconds=$(echo "$result" | sed 's/.*seconds=\([0-9.]*\).*/\1/')
echo "$result"
backend_rate=$(awk -v n="$stored" -v s="$wrk_seconds" 'BEGIN { printf "%.0f", n / s }')
echo "STORED heartbeats=$stored stored_per_s=$backend_rate (synchronous=FULL)"

# --- 500 slow or idle clients: a normal heartbeat's latency and the time SIGTERM takes ---
python3 "$here/slow_clients.py" "$bin" 500 10

# --- PostgreSQL 15, same writes ---
if [ ! -x "$pgbin/initdb" ] || ! command -v pgbench >/dev/null; then
    echo "PGBENCH skipped: PostgreSQL 15 is not installed ($pgbin)"
    exit 0
fi
mkdir -p "$work/pg"
[ "$(id -u)" -eq 0 ] && chown postgres "$work/pg"
as_pg "$pgbin/initdb" -D "$work/pg/data" -A trust -U bench >"$work/initdb.log" 2>&1 ||
    { cat "$work/initdb.log" >&2; exit 1; }
pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w \
    -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1 -c fsync=on -c synchronous_commit=on -c full_page_writes=on -c max_connections=64" \
    start >/dev/null
pg_started=1
psql_pg() { psql -q -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U bench -d postgres "$@"; }
psql_pg -f "$here/pg_schema.sql" >/dev/null
(cd "$work/pg" && as_pg pgbench -h 127.0.0.1 -p "$pg_port" -U bench -n -c "$connections" \
    -j 2 -T "$seconds" -f "$here/pg_heartbeat.sql" -l --log-prefix=pgbench postgres \
    >"$work/pgbench.out" 2>&1) || { cat "$work/pgbench.out" >&2; exit 1; }
pg_stored=$(psql_pg -t -A -c "SELECT count(*) FROM heartbeats")
pg_rate=$(awk -v n="$pg_stored" -v s="$seconds" 'BEGIN { printf "%.0f", n / s }')
pg_p99=$(cat "$work"/pg/pgbench.* | awk '{ print $3 }' | sort -n |
    awk '{ v[NR] = $1 } END { i = int(NR * 0.99); if (i < 1) i = 1; printf "%.2f", v[i] / 1000 }')
echo "PGBENCH stored=$pg_stored stored_per_s=$pg_rate p99_ms=$pg_p99 connections=$connections (fsync=on, synchronous_commit=on)"
awk -v a="$backend_rate" -v b="$pg_rate" \
    'BEGIN { if (b > 0) printf "RATIO backend/postgresql=%.2f\n", a / b }'
