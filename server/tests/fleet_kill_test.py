#!/usr/bin/env python3
"""Two tessaly-backend processes on one PostgreSQL database; heartbeats stream through both and
one instance is killed with SIGKILL mid-stream. Every heartbeat that was acknowledged (HTTP 200)
must be in the database; the other instance keeps serving.

Usage: fleet_kill_test.py TESSALY_BACKEND   (needs TESSALY_TEST_DATABASE_URL; skips with 77)
"""
import os
import secrets
import signal
import subprocess
import sys

from fleet_heartbeats import HeartbeatStream, start, stored_numbers

SKIP = 77


def main():
    binary = sys.argv[1]
    server = os.environ.get("TESSALY_TEST_DATABASE_URL")
    if not server:
        print("no PostgreSQL server (set TESSALY_TEST_DATABASE_URL)")
        return SKIP
    schema = "kill_" + secrets.token_hex(6)
    psql(server, f"CREATE SCHEMA {schema}")
    db = server + ("&" if "?" in server else "?") + f"options=-csearch_path%3D{schema}"
    env = dict(os.environ, TESSALY_JWT_SECRET=secrets.token_hex(32))
    instances = []
    try:
        key = subprocess.run([binary, "keygen", "--db", db], env=env, check=True,
                             capture_output=True, text=True).stdout.strip()
        instances = [start(binary, db, env) for _ in range(2)]
        return stream_and_kill(instances, key, db, binary, env)
    finally:
        for proc, _ in instances:
            if proc.poll() is None:
                proc.terminate()
                proc.wait()
        psql(server, f"DROP SCHEMA {schema} CASCADE")


def psql(url, sql):
    env = dict(os.environ, PGOPTIONS="-c client_min_messages=warning")
    subprocess.run(["psql", "-q", "-v", "ON_ERROR_STOP=1", url, "-c", sql], check=True, env=env)


def stream_and_kill(instances, key, db, binary, env):
    with HeartbeatStream(instances, key, "corv_kill") as stream:
        if not stream.wait_for(lambda s: len(s.acked) >= 200, timeout=60):
            print("FAIL: fewer than 200 heartbeats acknowledged in 60 s")
            return 1
        instances[0][0].send_signal(signal.SIGKILL)
        instances[0][0].wait()
        # Only the workers of the surviving instance can be answered now.
        stream.mark(lambda index: index % 2 == 1)
        resumed = stream.wait_for(lambda s: s.acked_since_mark >= 100, timeout=60)
    if not resumed:
        print("FAIL: the surviving instance stopped serving after the kill")
        return 1
    stored = stored_numbers(binary, db, env)
    lost = sorted(stream.acked - stored)
    print(f"acknowledged {len(stream.acked)}, stored {len(stored)}, lost {len(lost)}")
    if lost:
        print(f"FAIL: acknowledged heartbeats missing: {lost[:20]}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
