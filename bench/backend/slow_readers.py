#!/usr/bin/env python3
"""Success rate of legitimate clients of tessaly-backend while a flood of slow readers holds
connections to it.

Usage: bench/backend/slow_readers.py BINARY [CONNECTIONS] [ADDRESSES] [SECONDS]

The flood: CONNECTIONS sockets (default 4200) from ADDRESSES loopback addresses (default 40,
127.0.0.2 and up), each with a 4 KB receive buffer, each pipelining 200 GET /health requests and
never reading an answer; any socket the server closes is reopened at once. Meanwhile, from
127.0.0.1, a heartbeat (POST) and a GET /health are sent every 0.2 s on fresh connections, each
with a 10 s time-out, for SECONDS (default 20). Prints one SLOW_READERS line: how many of each
got a 200, and the legitimate success rate.
"""
import http.client
import json
import os
import re
import resource
import secrets
import select
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

binary = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 4200
addresses = int(sys.argv[3]) if len(sys.argv) > 3 else 40
seconds = float(sys.argv[4]) if len(sys.argv) > 4 else 20.0

soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
want = min(hard, count + 8192)
if soft < want:
    resource.setrlimit(resource.RLIMIT_NOFILE, (want, hard))

work = tempfile.mkdtemp()
env = dict(os.environ, TESSALY_JWT_SECRET=secrets.token_hex(32))
db = os.path.join(work, "backend.db")
key = subprocess.check_output([binary, "keygen", "--db", db], env=env, text=True).strip()
server = subprocess.Popen([binary, "serve", "--db", db, "--port", "0"], env=env,
                          stdout=subprocess.PIPE, text=True)
port = int(re.search(r":(\d+)$", server.stdout.readline().strip()).group(1))
# The request log goes on being read: a full pipe would stall the server's workers.
threading.Thread(target=lambda: [None for _ in server.stdout], daemon=True).start()

PIPELINE = b"GET /health HTTP/1.1\r\nHost: x\r\n\r\n" * 200
done = threading.Event()


def open_reader(i):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    s.bind((f"127.0.0.{2 + i % addresses}", 0))
    s.settimeout(2)
    try:
        s.connect(("127.0.0.1", port))
        s.send(PIPELINE)
    except OSError:
        pass
    s.setblocking(False)
    return s


opened = 0
readers = {}
poller = select.poll()
EVENTS = select.POLLRDHUP | select.POLLHUP | select.POLLERR


def flood():
    global opened
    for i in range(count):
        s = open_reader(i)
        readers[s.fileno()] = (i, s)
        poller.register(s, EVENTS)
        opened += 1
    while not done.is_set():
        for fd, _ in poller.poll(100):
            i, s = readers.pop(fd)
            poller.unregister(fd)
            s.close()
            s = open_reader(i)
            readers[s.fileno()] = (i, s)
            poller.register(s, EVENTS)
            opened += 1


failures = {}


def legit(method, path, body, headers):
    try:
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
        try:
            conn.connect()
        except OSError as error:
            kind = "connect " + type(error).__name__
            failures[kind] = failures.get(kind, 0) + 1
            return False
        conn.request(method, path, body=body, headers=headers)
        status = conn.getresponse().status
        conn.close()
        if status != 200:
            failures[str(status)] = failures.get(str(status), 0) + 1
        return status == 200
    except (OSError, http.client.HTTPException) as error:
        kind = type(error).__name__
        failures[kind] = failures.get(kind, 0) + 1
        return False


flooder = threading.Thread(target=flood)
flooder.start()
# The flood is in place before the first legitimate request.
while opened < count:
    time.sleep(0.1)

results = {"heartbeat": [], "health": []}
lock = threading.Lock()
body = json.dumps({"device_token": "corv_probe", "status": "online"})
auth = {"Authorization": "Bearer " + key, "Content-Type": "application/json"}


def one(kind):
    ok = (legit("POST", "/functions/v1/heartbeat", body, auth) if kind == "heartbeat"
          else legit("GET", "/health", None, {}))
    with lock:
        results[kind].append(ok)


askers = []
end = time.monotonic() + seconds
while time.monotonic() < end:
    for kind in ("heartbeat", "health"):
        t = threading.Thread(target=one, args=(kind,))
        t.start()
        askers.append(t)
    time.sleep(0.2)
for t in askers:
    t.join()
done.set()
flooder.join()
for _, s in readers.values():
    s.close()
server.send_signal(signal.SIGTERM)
server.wait(timeout=30)
hb = results["heartbeat"]
health = results["health"]
total = len(hb) + len(health)
good = sum(hb) + sum(health)
print(f"SLOW_READERS connections={count} addresses={addresses} opened={opened} "
      f"heartbeat_ok={sum(hb)}/{len(hb)} health_ok={sum(health)}/{len(health)} "
      f"legitimate_success={100.0 * good / max(total, 1):.1f}% failures={failures}")
subprocess.run(["rm", "-rf", work])
