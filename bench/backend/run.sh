#!/bin/sh
# Heartbeat throughput of the reference backend on loopback, beside PostgreSQL 15 doing the same
# writes, as interleaved pairs on one backend and one cluster.
# Usage: bench/backend/run.sh [BINARY] [DURATION_SECONDS] [CONNECTIONS...] (env PAIRS, default 5)
# 1. Starts tessaly-backend on a fresh SQLite file (WAL, synchronous=FULL: a heartbeat is
#    acknowledged once it is on disk) and a private PostgreSQL 15 cluster (fsync and
#    synchronous_commit on), both kept up for the whole run.
# 2. For each number of connections (default 16 and 64), PAIRS pairs, the order alternating
#    between pairs: wrk drives the backend, and the rows it really stored are counted per second
#    of wrk's run; pgbench runs the same upsert + insert per heartbeat, and its own rate without
#    the connection set-up is taken (one heartbeat per transaction).
# 3. Runs slow_clients.py: heartbeat latency and stop time with 500 slow or idle connections.
# Prints a BACKEND and a PGBENCH line per run, then per number of connections a RATIO line:
# the median of the pairs' backend/postgresql ratios with the lowest and highest, and the median
# p99 of each side.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairs.sh"
bin=${1:-"$here/../../build/bin/tessaly-backend"}
seconds=${2:-5}
connection_counts="16 64"
if [ $# -gt 2 ]; then shift 2; connection_counts=$*; fi
pairs=${PAIRS:-5}
pgbin=${PG_BIN:-/usr/lib/postgresql/15/bin}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "sqlite3 is not installed" >&2; exit 1; }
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
load_line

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
backend_rows() { sqlite3 "$db" "PRAGMA busy_timeout=5000; SELECT count(*) FROM heartbeats;" | tail -n 1; }

# --- PostgreSQL 15, same writes ---
have_pg=1
if [ ! -x "$pgbin/initdb" ] || ! command -v pgbench >/dev/null; then
    echo "PGBENCH skipped: PostgreSQL 15 is not installed ($pgbin)"
    have_pg=
fi
if [ -n "$have_pg" ]; then
    mkdir -p "$work/pg"
    [ "$(id -u)" -eq 0 ] && chown postgres "$work/pg"
    as_pg "$pgbin/initdb" -D "$work/pg/data" -A trust -U bench >"$work/initdb.log" 2>&1 ||
        { cat "$work/initdb.log" >&2; exit 1; }
    pg_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    as_pg "$pgbin/pg_ctl" -D "$work/pg/data" -l "$work/pg/server.log" -w \
        -o "-p $pg_port -k $work/pg -c listen_addresses=127.0.0.1 -c fsync=on -c synchronous_commit=on -c full_page_writes=on -c max_connections=100" \
        start >/dev/null
    pg_started=1
    psql -q -X -v ON_ERROR_STOP=1 -h 127.0.0.1 -p "$pg_port" -U bench -d postgres \
        -f "$here/pg_schema.sql" >/dev/null
fi

# One run of each side: its line on stderr, "rate p99_ms" on stdout.
run_backend() {  # CONNECTIONS
    before=$(backend_rows)
    r=$(wrk -t2 -c"$1" -d"${seconds}s" --latency -s "$here/heartbeat.lua" \
        "http://127.0.0.1:$port" | grep '^RESULT')
    after=$(backend_rows)
    s=$(field_of "$r" seconds)
    rate=$(awk -v n="$((after - before))" -v s="$s" 'BEGIN { printf "%.0f", n / s }')
    echo "BACKEND connections=$1 stored=$((after - before)) stored_per_s=$rate $r" >&2
    echo "$rate $(field_of "$r" p99_ms)"
}

run_pgbench() {  # CONNECTIONS
    rm -f "$work"/pg/pgbench.*
    (cd "$work/pg" && as_pg pgbench -h 127.0.0.1 -p "$pg_port" -U bench -n -c "$1" \
        -j 2 -T "$seconds" -f "$here/pg_heartbeat.sql" -l --log-prefix=pgbench postgres \
        >"$work/pgbench.out" 2>&1) || { cat "$work/pgbench.out" >&2; exit 1; }
    # One heartbeat per transaction: pgbench's rate without the connection set-up.
    rate=$(sed -n 's/^tps = \([0-9.]*\) (without initial connection time)/\1/p' "$work/pgbench.out")
    rate=$(printf "%.0f" "$rate")
    connect=$(sed -n 's/^initial connection time = \([0-9.]*\) ms/\1/p' "$work/pgbench.out")
    p99=$(percentile_of_pgbench_log 0.99 "$work"/pg/pgbench.*)
    echo "PGBENCH connections=$1 stored_per_s=$rate p99_ms=$p99 connect_ms=$connect" \
        "(fsync=on, synchronous_commit=on)" >&2
    echo "$rate $p99"
}

for c in $connection_counts; do
    : >"$work/pairs-$c"
    if [ -z "$have_pg" ]; then
        run_backend "$c" >/dev/null
        continue
    fi
    i=0
    while [ "$i" -lt "$pairs" ]; do
        # The order alternates so that a change in the machine's load falls on both sides.
        if [ $((i % 2)) -eq 0 ]; then
            a=$(run_backend "$c"); b=$(run_pgbench "$c")
        else
            b=$(run_pgbench "$c"); a=$(run_backend "$c")
        fi
        echo "$a $b" | awk '{ print $1, $3, $2, $4 }' >>"$work/pairs-$c"
        i=$((i + 1))
    done
    echo "RATIO backend/postgresql connections=$c $(ratio_summary "$work/pairs-$c")" \
        "p99_ms backend=$(median_of "$work/pairs-$c" 3) postgresql=$(median_of "$work/pairs-$c" 4)" \
        "(stored heartbeats per second; PostgreSQL without its connection set-up)"
done
load_line

# --- 500 slow or idle clients: a normal heartbeat's latency and the time SIGTERM takes ---
kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; server_pid=
python3 "$here/slow_clients.py" "$bin" 500 10
