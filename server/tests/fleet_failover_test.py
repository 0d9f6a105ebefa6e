#!/usr/bin/env python3
"""Primary + synchronous standby on loopback, two tessaly-backend instances on a multi-host URL
(target_session_attrs=read-write). Heartbeats stream through both; the primary is killed with
SIGKILL and the standby promoted. Every acknowledged heartbeat must be on the promoted standby,
and the instances must serve again within seconds, by themselves.

Usage: fleet_failover_test.py TESSALY_BACKEND   (skips with 77 without PostgreSQL 15)
"""
import os
import secrets
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from fleet_heartbeats import HeartbeatStream, start, stored_numbers  # noqa: E402

SKIP = 77
PGBIN = os.environ.get("PG_BIN", "/usr/lib/postgresql/15/bin")
ROOT = os.geteuid() == 0


def as_pg(*args, **kwargs):
    command = (["runuser", "-u", "postgres", "--"] if ROOT else []) + list(args)
    return subprocess.run(command, check=True, capture_output=True, text=True, **kwargs)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def pg_start(data, port):
    as_pg(f"{PGBIN}/pg_ctl", "-D", data, "-l", data + ".log", "-w", "-t", "60", "start",
          "-o", f"-p {port} -c listen_addresses=127.0.0.1 -k {os.path.dirname(data)}")


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if predicate():  # each check is a psql run against the server
            return
    raise SystemExit(f"FAIL: {what} not within {seconds} s")


def sql(port, query):
    out = subprocess.run(["psql", "-X", "-t", "-A", f"postgresql://{USER}@127.0.0.1:{port}/postgres",
                          "-c", query], capture_output=True, text=True)
    return out.stdout.strip() if out.returncode == 0 else None


USER = "postgres" if ROOT else os.environ.get("USER", "postgres")


def main():
    binary = sys.argv[1]
    if not os.path.exists(f"{PGBIN}/initdb") or shutil.which("psql") is None:
        print("PostgreSQL 15 is not installed")
        return SKIP
    work = tempfile.mkdtemp(prefix="tessaly-failover-")
    os.chmod(work, 0o755)
    if ROOT:
        shutil.chown(work, "postgres")
    primary, standby = f"{work}/primary", f"{work}/standby"
    p1, p2 = free_port(), free_port()
    instances = []
    try:
        as_pg(f"{PGBIN}/initdb", "-D", primary, "-A", "trust", "-U", USER, "--no-sync")
        with open(f"{primary}/postgresql.auto.conf", "a") as conf:
            conf.write("synchronous_standby_names = 'standby1'\nsynchronous_commit = on\n"
                       "wal_level = replica\nmax_wal_senders = 4\n")
        pg_start(primary, p1)
        as_pg(f"{PGBIN}/pg_basebackup", "-h", "127.0.0.1", "-p", str(p1), "-U", USER,
              "-D", standby, "-R", "-X", "stream")
        with open(f"{standby}/postgresql.auto.conf", "a") as conf:
            # The copy carries the primary's settings: once promoted it runs alone (no standby
            # of its own yet), so it must not wait for one at every commit.
            conf.write(f"primary_conninfo = 'host=127.0.0.1 port={p1} user={USER} "
                       "application_name=standby1'\nsynchronous_standby_names = ''\n")
        pg_start(standby, p2)
        wait_for(lambda: sql(p1, "SELECT sync_state FROM pg_stat_replication") == "sync", 60,
                 "a synchronous standby")

        db = (f"postgresql://{USER}@127.0.0.1:{p1},127.0.0.1:{p2}/postgres"
              "?target_session_attrs=read-write&connect_timeout=2")
        env = dict(os.environ, TESSALY_JWT_SECRET=secrets.token_hex(32))
        key = subprocess.run([binary, "keygen", "--db", db], env=env, check=True,
                             capture_output=True, text=True).stdout.strip()
        instances = [start(binary, db, env) for _ in range(2)]
        return stream_and_fail_over(instances, key, primary, standby, p2, binary, env)
    finally:
        for proc, _ in instances:
            if proc.poll() is None:
                proc.terminate()
                proc.wait()
        for data in (primary, standby):
            if os.path.exists(f"{data}/postmaster.pid"):
                subprocess.run((["runuser", "-u", "postgres", "--"] if ROOT else []) +
                               [f"{PGBIN}/pg_ctl", "-D", data, "-m", "immediate", "stop"],
                               capture_output=True)
        shutil.rmtree(work, ignore_errors=True)


def kill_cluster(data):
    with open(f"{data}/postmaster.pid") as f:
        pid = int(f.readline())
    children = subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout
    os.kill(pid, signal.SIGKILL)
    for child in children.split():
        try:
            os.kill(int(child), signal.SIGKILL)
        except ProcessLookupError:
            pass


def stream_and_fail_over(instances, key, primary, standby, standby_port, binary, env):
    with HeartbeatStream(instances, key, "corv_fo") as stream:
        if not stream.wait_for(lambda s: len(s.acked) >= 200, timeout=60):
            print("FAIL: fewer than 200 heartbeats acknowledged in 60 s")
            return 1
        kill_cluster(primary)
        as_pg(f"{PGBIN}/pg_ctl", "-D", standby, "-w", "promote")
        promoted_at = time.monotonic()
        stream.mark()
        resumed = stream.wait_for(lambda s: s.acked_since_mark >= 50, timeout=30)
        resumed_in = time.monotonic() - promoted_at
    if not resumed:
        print("FAIL: no service 30 s after the promotion")
        return 1
    db = f"postgresql://{USER}@127.0.0.1:{standby_port}/postgres"
    stored = stored_numbers(binary, db, env)
    lost = sorted(stream.acked - stored)
    print(f"acknowledged {len(stream.acked)}, on the promoted standby {len(stored)}, "
          f"lost {len(lost)}, service back {resumed_in:.1f} s after promotion")
    if lost:
        print(f"FAIL: acknowledged heartbeats missing: {lost[:20]}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
