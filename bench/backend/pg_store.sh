#!/bin/sh
# tessaly-backend on PostgreSQL 15 against the engine's floor, on one throw-away cluster, as
# interleaved pairs (the order alternating between pairs) so that the shared machine's load falls
# on both sides of each ratio.
# Usage: bench/backend/pg_store.sh [BINARY] [DURATION_SECONDS] [CONNECTIONS] (env PAIRS, default 5)
# Three instances stay up on the same database for the whole run: A and B with the
# pending-command set, N without it (--no-poll-cache). Per pair it prints:
#   PGBENCH      the same upsert + insert per heartbeat with pgbench, one heartbeat per
#                transaction, its own rate without the connection set-up
#   HEARTBEATS   instance A (heartbeats batched), stored rows per second
#   HEARTBEATS2  instances A and B on the same database, half the connections each
#   POLLS        command polls on A, then POLLS_NOCACHE the same on N
# then one RATIO line per comparison (median of the pairs, lowest, highest, p50/p99 medians),
# and CAPACITY: the agents one instance carries at the measured medians, an agent being one
# heartbeat every 300 s and one command poll every 30 s (the load generator runs on the same
# cores, as in the SQLite figure).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pairs.sh"
root=$here/../..
bin=${1:-"$root/build/bin/tessaly-backend"}
seconds=${2:-5}
connections=${3:-16}
pairs=${PAIRS:-5}
command -v wrk >/dev/null || { echo "wrk is not installed" >&2; exit 1; }
command -v pgbench >/dev/null || { echo "pgbench is not installed (postgresql-15)" >&2; exit 1; }
[ -x "$bin" ] || { echo "no backend binary at $bin" >&2; exit 1; }

work=$(mktemp -d)
chmod 755 "$work"
pids=
cleanup() {
    for p in $pids; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
    "$root/server/tests/pg_cluster.sh" stop "$work/cluster" || true
    rm -rf "$work"
}
trap cleanup EXIT INT TERM
load_line

url=$("$root/server/tests/pg_cluster.sh" start "$work/cluster")
port=${url##*:}; port=${port%%/*}
user=${url#postgresql://}; user=${user%%@*}
psql_on() {
    db=$1; shift
    PGOPTIONS="-c client_min_messages=warning" psql -q -X -v ON_ERROR_STOP=1 "${url%/postgres}/$db" "$@"
}
psql_on postgres -c "CREATE DATABASE floor" -c "CREATE DATABASE store"
psql_on floor -f "$here/pg_schema.sql" >/dev/null
TESSALY_JWT_SECRET=$(head -c 32 /dev/urandom | od -An -tx1 | tr -d ' \n')
export TESSALY_JWT_SECRET
store="${url%/postgres}/store"
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
mkdir -p "$work/pgbench"
[ "$(id -u)" -eq 0 ] && chown postgres "$work/pgbench"

start_backend() {  # NAME [OPTIONS...]: prints the port
    log=$work/serve-$1.log
    shift
    "$bin" serve --db "$store" --port 0 --pool 8 "$@" >"$log" 2>&1 &
    pids="$pids $!"
    for _ in $(seq 1 200); do
        grep -q Listening "$log" 2>/dev/null && break
        sleep 0.05
    done
    p=$(sed -n 's/^\[Backend\] Listening on http:\/\/[^:]*:\([0-9]*\)$/\1/p' "$log")
    [ -n "$p" ] || { echo "backend did not start" >&2; cat "$log" >&2; exit 1; }
    echo "$p"
}
stored() { psql_on store -t -A -c "SELECT count(*) FROM heartbeats"; }

a=$(start_backend a)
b=$(start_backend b)
n=$(start_backend n --no-poll-cache)
TESSALY_KEY=$("$bin" keygen --db "$store")
export TESSALY_KEY

# Each run prints its line on stderr and "rate p50_ms p99_ms" on stdout.
run_floor() {
    rm -f "$work"/pgbench/pgbench.*
    (cd "$work/pgbench" && as_pg pgbench -h 127.0.0.1 -p "$port" -U "$user" -n -c "$connections" \
        -j 2 -T "$seconds" -f "$here/pg_heartbeat.sql" -l --log-prefix=pgbench floor \
        >"$work/pgbench.out" 2>&1) || { cat "$work/pgbench.out" >&2; exit 1; }
    rate=$(sed -n 's/^tps = \([0-9.]*\) (without initial connection time)/\1/p' "$work/pgbench.out")
    rate=$(printf "%.0f" "$rate")
    p50=$(percentile_of_pgbench_log 0.50 "$work"/pgbench/pgbench.*)
    p99=$(percentile_of_pgbench_log 0.99 "$work"/pgbench/pgbench.*)
    echo "PGBENCH connections=$connections stored_per_s=$rate p50_ms=$p50 p99_ms=$p99" >&2
    echo "$rate $p50 $p99"
}

run_heartbeats() {  # PORT...: the connections shared between the instances given
    before=$(stored)
    share=$((connections / $#))
    i=0
    for p in "$@"; do
        wrk -t1 -c"$share" -d"${seconds}s" --latency -s "$here/heartbeat.lua" \
            "http://127.0.0.1:$p" >"$work/wrk-$i" &
        i=$((i + 1))
    done
    wait
    after=$(stored)
    results=$(grep -h '^RESULT' "$work"/wrk-*)
    rm -f "$work"/wrk-*
    s=$(echo "$results" | head -n 1 | tr ' ' '\n' | sed -n 's/^seconds=//p')
    rate=$(awk -v r="$((after - before))" -v s="$s" 'BEGIN { printf "%.0f", r / s }')
    # With two instances, the slower side's percentiles.
    p50=$(echo "$results" | tr ' ' '\n' | sed -n 's/^p50_ms=//p' | sort -g | tail -n 1)
    p99=$(echo "$results" | tr ' ' '\n' | sed -n 's/^p99_ms=//p' | sort -g | tail -n 1)
    label=HEARTBEATS; [ $# -gt 1 ] && label=HEARTBEATS$#
    echo "$label stored_per_s=$rate $(echo "$results" | tr '\n' ' ')" >&2
    echo "$rate $p50 $p99"
}

run_polls() {  # LABEL PORT
    r=$(wrk -t2 -c"$connections" -d"${seconds}s" --latency -s "$here/poll.lua" \
        "http://127.0.0.1:$2" | grep '^RESULT')
    echo "$1 $r" >&2
    [ "$(field_of "$r" non2xx)" = 0 ] || { echo "polls answered with errors" >&2; exit 1; }
    echo "$(field_of "$r" rps) $(field_of "$r" p50_ms) $(field_of "$r" p99_ms)"
}

# pair FILE A-COMMAND B-COMMAND: one pair, the order alternating with the pair's number.
pair() {
    if [ $((i % 2)) -eq 0 ]; then x=$($2); y=$($3); else y=$($3); x=$($2); fi
    echo "$x $y" | awk '{ print $1, $4, $2, $5, $3, $6 }' >>"$1"
}
summary() {  # LABEL FILE A-NAME B-NAME
    echo "RATIO $1 $(ratio_summary "$2")" \
        "p50_ms $3=$(median_of "$2" 3) $4=$(median_of "$2" 4)" \
        "p99_ms $3=$(median_of "$2" 5) $4=$(median_of "$2" 6)" \
        "rate $3=$(median_of "$2" 1) $4=$(median_of "$2" 2)"
}

floor_cmd() { run_floor; }
one_cmd() { run_heartbeats "$a"; }
two_cmd() { run_heartbeats "$a" "$b"; }
poll_cmd() { run_polls POLLS "$a"; }
nocache_cmd() { run_polls POLLS_NOCACHE "$n"; }

: >"$work/hb"; : >"$work/two"; : >"$work/polls"
i=0
while [ "$i" -lt "$pairs" ]; do
    pair "$work/hb" one_cmd floor_cmd
    pair "$work/two" two_cmd one_cmd
    pair "$work/polls" poll_cmd nocache_cmd
    i=$((i + 1))
done
load_line
summary "heartbeats/s batched/pgbench connections=$connections" "$work/hb" backend pgbench
summary "heartbeats/s two-instances/one connections=$connections" "$work/two" two one
summary "polls/s cache/no-cache connections=$connections" "$work/polls" cache nocache
# Seconds of the machine one agent takes: a heartbeat per 300 s, a poll per 30 s.
awk -v h="$(median_of "$work/hb" 1)" -v p="$(median_of "$work/polls" 1)" 'BEGIN {
    if (h <= 0 || p <= 0) exit
    printf "CAPACITY agents_per_instance=%.0f heartbeats_per_s=%.0f polls_per_s=%.0f" \
        " (1 heartbeat/300 s + 1 poll/30 s per agent, PostgreSQL on the same cores)\n",
        1 / (1 / (300 * h) + 1 / (30 * p)), h, p
}'
