#!/usr/bin/env python3
"""Two tessaly-backend processes on one PostgreSQL database; heartbeats stream through both and
one instance is killed with SIGKILL mid-stream. Every heartbeat that was acknowledged (HTTP 200)
must be in the database; the other instance keeps serving.

Usage: fleet_kill_test.py TESSALY_BACKEND   (needs TESSALY_TEST_DATABASE_URL; skips with 77)
"""
import json
import os
import re
import secrets
import signal
import subprocess
import sys
import threading
import urllib.error
import urllib.request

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


def start(binary, db, env):
    proc = subprocess.Popen([binary, "serve", "--db", db, "--port", "0", "--pool", "4"],
                            env=env, stdout=subprocess.PIPE, text=True)
    line = proc.stdout.readline()
    match = re.search(r"Listening on http://[^:]+:(\d+)", line)
    if not match:
        raise SystemExit(f"backend did not start: {line!r}")
    return proc, int(match.group(1))


def beat(port, key, token, n):
    body = json.dumps({"device_token": token, "n": n}).encode()
    request = urllib.request.Request(f"http://127.0.0.1:{port}/functions/v1/heartbeat",
                                     data=body, method="POST",
                                     headers={"Authorization": f"Bearer {key}",
                                              "Content-Type": "application/json"})
    try:
        with urllib.request.urlopen(request, timeout=10) as response:
            return response.status
    except urllib.error.HTTPError as error:
        return error.code
    except (urllib.error.URLError, ConnectionError, OSError):
        return 0


def stream_and_kill(instances, key, db, binary, env):
    acked = set()
    lock = threading.Lock()
    cond = threading.Condition(lock)
    counter = iter(range(1, 10**9))
    stop = threading.Event()
    survivor_acks_after_kill = [0]
    killed = threading.Event()

    def worker(index):
        _, port = instances[index % 2]
        token = f"corv_kill_{index}"
        while not stop.is_set():
            with lock:
                n = next(counter)
            if beat(port, key, token, n) == 200:
                with cond:
                    acked.add(n)
                    if killed.is_set() and index % 2 == 1:
                        survivor_acks_after_kill[0] += 1
                    cond.notify_all()

    threads = [threading.Thread(target=worker, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    with cond:
        if not cond.wait_for(lambda: len(acked) >= 200, timeout=60):
            stop.set()
            print("FAIL: fewer than 200 heartbeats acknowledged in 60 s")
            return 1
    instances[0][0].send_signal(signal.SIGKILL)
    instances[0][0].wait()
    killed.set()
    with cond:
        resumed = cond.wait_for(lambda: survivor_acks_after_kill[0] >= 100, timeout=60)
    stop.set()
    for t in threads:
        t.join()
    if not resumed:
        print("FAIL: the surviving instance stopped serving after the kill")
        return 1
    stored = set()
    out = subprocess.run([binary, "heartbeats", "--db", db], env=env, check=True,
                         capture_output=True, text=True).stdout
    for line in out.splitlines():
        stored.add(json.loads(line)["payload"]["n"])
    lost = sorted(acked - stored)
    print(f"acknowledged {len(acked)}, stored {len(stored)}, lost {len(lost)}")
    if lost:
        print(f"FAIL: acknowledged heartbeats missing: {lost[:20]}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
