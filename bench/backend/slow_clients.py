#!/usr/bin/env python3
"""Heartbeat latency and stop time of tessaly-backend while many slow or idle clients hold
connections to it.

Usage: bench/backend/slow_clients.py BINARY [CONNECTIONS] [ROUNDS]

Opens CONNECTIONS sockets from loopback: half stay idle, half trickle an unfinished request one
byte per round; any the server closes are reopened at once. Each round, a normal heartbeat is
timed; at the end SIGTERM is sent and the time until the process exits is measured.
"""
import json
import os
import re
import secrets
import signal
import socket
import subprocess
import sys
import tempfile
import time
import http.client

binary = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 500
rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 10

work = tempfile.mkdtemp()
env = dict(os.environ, TESSALY_JWT_SECRET=secrets.token_hex(32))
db = os.path.join(work, "backend.db")
key = subprocess.check_output([binary, "keygen", "--db", db], env=env, text=True).strip()
server = subprocess.Popen([binary, "serve", "--db", db, "--port", "0"], env=env,
                          stdout=subprocess.PIPE, text=True)
port = int(re.search(r":(\d+)$", server.stdout.readline().strip()).group(1))

HEAD = b"POST /functions/v1/heartbeat HTTP/1.1\r\nHost: x\r\nX-Slow: "


def open_slow(i):
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    if i % 2 == 0:
        s.send(HEAD)
    return s


def closed(s):
    try:
        return s.recv(4096) == b""
    except BlockingIOError:
        return False
    except OSError:
        return True


slow = [open_slow(i) for i in range(count)]
reopened = 0
latencies = []
body = json.dumps({"device_token": "corv_probe", "status": "online"})
for _ in range(rounds):
    for i, s in enumerate(slow):
        if closed(s):
            s.close()
            slow[i] = open_slow(i)
            reopened += 1
        elif i % 2 == 0:
            try:
                s.send(b"x")
            except OSError:
                pass
    start = time.monotonic()
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=30)
    conn.request("POST", "/functions/v1/heartbeat", body=body,
                 headers={"Authorization": "Bearer " + key, "Content-Type": "application/json"})
    status = conn.getresponse().status
    latencies.append(time.monotonic() - start)
    conn.close()
    if status != 200:
        print(f"heartbeat answered {status}", file=sys.stderr)
        sys.exit(1)
    time.sleep(0.2)

start = time.monotonic()
server.send_signal(signal.SIGTERM)
server.wait(timeout=30)
stop = time.monotonic() - start
for s in slow:
    s.close()
print(f"SLOW_CLIENTS connections={count} rounds={rounds} reopened={reopened} "
      f"heartbeat_max_ms={max(latencies) * 1000:.1f} "
      f"heartbeat_median_ms={sorted(latencies)[len(latencies) // 2] * 1000:.1f} "
      f"sigterm_exit_ms={stop * 1000:.0f}")
subprocess.run(["rm", "-rf", work])
