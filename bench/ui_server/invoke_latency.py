#!/usr/bin/env python3
"""One connection's `invoke` latency on the agent's loopback UI server.

Usage: bench/ui_server/invoke_latency.py [AGENT] [REQUESTS] [ROUNDS]

Starts `corvane-tessaly --ui-server` in a private home (its backend a closed loopback port, so
the background loops stay quiet), trades the printed one-time token for the secret the way the
page does, then sends REQUESTS `get_device_token` invokes one after the other on one kept-alive
connection, in ROUNDS rounds with a fresh connection each. Every request goes out in one write
with TCP_NODELAY, as a browser sends a small POST, so only the server's own time is measured
beside the client's.

Prints one INVOKE line per round and a RATIO line: the median p99 over the rounds against the
2 ms goal, with the lowest and highest round, and the machine's load.
"""
import json
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse

GOAL_P99_MS = 2.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Connection:
    def __init__(self, port):
        self.port = port
        self.sock = socket.create_connection(("127.0.0.1", port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buffer = b""

    def post(self, path, body, extra_headers=""):
        data = body.encode()
        request = (
            f"POST {path} HTTP/1.1\r\nHost: 127.0.0.1:{self.port}\r\n"
            f"Origin: http://127.0.0.1:{self.port}\r\n{extra_headers}"
            f"Content-Type: application/json\r\nContent-Length: {len(data)}\r\n\r\n"
        ).encode() + data
        self.sock.sendall(request)
        return self._read_response()

    def _read_response(self):
        while b"\r\n\r\n" not in self.buffer:
            self._fill()
        head, _, rest = self.buffer.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        status = int(lines[0].split(" ")[1])
        length = 0
        for line in lines[1:]:
            name, _, value = line.partition(":")
            if name.strip().lower() == "content-length":
                length = int(value.strip())
        while len(rest) < length:
            self.buffer = rest
            self._fill()
            rest = self.buffer
        self.buffer = rest[length:]
        return status, rest[:length]

    def _fill(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise ConnectionError("the UI server closed the connection")
        self.buffer += chunk

    def close(self):
        self.sock.close()


def percentile(sorted_values, fraction):
    index = min(len(sorted_values) - 1, max(0, int(len(sorted_values) * fraction) - 1))
    return sorted_values[index]


def load_text():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3]) + f" cores={os.cpu_count()}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    agent = sys.argv[1] if len(sys.argv) > 1 else os.path.join(
        here, "..", "..", "build", "bin", "corvane-tessaly")
    requests = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    if not os.access(agent, os.X_OK):
        sys.exit(f"no agent binary at {agent} (build corvane-tessaly first)")

    work = tempfile.mkdtemp(prefix="ui-server-bench-")
    env = dict(os.environ)
    env.update({
        "HOME": work,
        "XDG_CONFIG_HOME": os.path.join(work, "config"),
        "XDG_DATA_HOME": os.path.join(work, "data"),
        "XDG_STATE_HOME": os.path.join(work, "state"),
        "CORVANE_BACKEND_URL": f"http://127.0.0.1:{free_port()}",
        "CORVANE_ACCESS_KEY": "bench-key",
    })
    child = subprocess.Popen([agent, "--ui-server"], stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env,
                             text=True)
    try:
        # The agent's log lines come first on standard output, then the page address.
        line = ""
        for line in child.stdout:
            if line.startswith("http://"):
                break
        page = urllib.parse.urlsplit(line.strip())
        if not page.port:
            sys.exit("the agent printed no page address")
        token = urllib.parse.parse_qs(page.query)["token"][0]
        setup = Connection(page.port)
        status, body = setup.post("/api/session", json.dumps({"token": token}))
        setup.close()
        if status != 200:
            sys.exit(f"token trade answered {status}: {body!r}")
        secret = json.loads(body)["value"]["secret"]
        header = f"X-Corvane-Secret: {secret}\r\n"
        invoke = json.dumps({"cmd": "get_device_token", "args": {}})

        print(f"LOAD {load_text()}")
        p50s, p99s = [], []
        for round_number in range(rounds):
            conn = Connection(page.port)
            for _ in range(200):  # warm-up: first allocations, the executor's threads
                conn.post("/api/invoke", invoke, header)
            times = []
            for _ in range(requests):
                start = time.perf_counter_ns()
                status, body = conn.post("/api/invoke", invoke, header)
                times.append((time.perf_counter_ns() - start) / 1e6)
                if status != 200 or not json.loads(body).get("ok"):
                    sys.exit(f"invoke answered {status}: {body!r}")
            conn.close()
            times.sort()
            p50, p99 = percentile(times, 0.50), percentile(times, 0.99)
            p50s.append(p50)
            p99s.append(p99)
            print(f"INVOKE round={round_number + 1} requests={requests} p50_ms={p50:.3f} "
                  f"p99_ms={p99:.3f} max_ms={times[-1]:.3f}")
        print(f"RATIO invoke_p99/goal median={statistics.median(p99s) / GOAL_P99_MS:.2f} "
              f"min={min(p99s) / GOAL_P99_MS:.2f} max={max(p99s) / GOAL_P99_MS:.2f} "
              f"rounds={rounds} p50_ms={statistics.median(p50s):.3f} "
              f"p99_ms={statistics.median(p99s):.3f} (goal p99 <= {GOAL_P99_MS} ms, one "
              f"connection) LOAD {load_text()}")
    finally:
        child.send_signal(signal.SIGTERM)
        try:
            child.wait(timeout=10)
        except subprocess.TimeoutExpired:
            child.kill()
            child.wait()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
