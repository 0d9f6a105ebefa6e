#!/bin/sh
# A throw-away PostgreSQL 15 cluster on a free loopback port, for the backend's tests.
#   pg_cluster.sh start DIR   initdb + start in DIR; prints the connection URL on stdout
#   pg_cluster.sh stop DIR    stops the cluster (immediate) and removes DIR
# As root the cluster belongs to the postgres user (PostgreSQL refuses to run as root).
set -eu
pgbin=${PG_BIN:-/usr/lib/postgresql/15/bin}
action=${1:?usage: pg_cluster.sh start|stop DIR}
dir=${2:?usage: pg_cluster.sh start|stop DIR}

as_pg() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
db_user() { if [ "$(id -u)" -eq 0 ]; then echo postgres; else id -un; fi; }

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0))
print(s.getsockname()[1])'
}

case "$action" in
start)
    mkdir -p "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    as_pg "$pgbin/initdb" -D "$dir/data" -A trust -U "$(db_user)" -E UTF8 --locale=C.UTF-8 \
        --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    port=$(free_port)
    # Durable commits as in production; the socket folder is the cluster's own.
    as_pg "$pgbin/pg_ctl" -D "$dir/data" -l "$dir/data/server.log" -w -t 60 start \
        -o "-p $port -c listen_addresses=127.0.0.1 -k $dir/data -c max_connections=200" \
        >/dev/null || { cat "$dir/data/server.log" >&2; exit 1; }
    echo "postgresql://$(db_user)@127.0.0.1:$port/postgres"
    ;;
stop)
    if [ -f "$dir/data/postmaster.pid" ]; then
        as_pg "$pgbin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$dir"
    ;;
*)
    echo "usage: pg_cluster.sh start|stop DIR" >&2
    exit 2
    ;;
esac
