"""What the fleet tests share: backend instances on a free port, heartbeats streamed through
them from several threads, and the heartbeats the database kept."""
import itertools
import json
import re
import subprocess
import threading
import urllib.error
import urllib.request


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


class HeartbeatStream:
    """Heartbeats numbered 1, 2, 3... sent without pause by `workers` threads until the end of
    the `with` block; worker i sends through instances[i % 2] as device f"{token}_{i}".
    `acked` holds every number answered with 200."""

    def __init__(self, instances, key, token, workers=8):
        self.acked = set()
        self.acked_since_mark = 0
        self._cond = threading.Condition()
        self._counter = itertools.count(1)
        self._stop = threading.Event()
        self._counts = None
        self._threads = [threading.Thread(target=self._send, args=(i, instances, key, token))
                         for i in range(workers)]

    def __enter__(self):
        for t in self._threads:
            t.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        for t in self._threads:
            t.join()

    def _send(self, index, instances, key, token):
        _, port = instances[index % 2]
        while not self._stop.is_set():
            with self._cond:
                n = next(self._counter)
            if beat(port, key, f"{token}_{index}", n) == 200:
                with self._cond:
                    self.acked.add(n)
                    if self._counts and self._counts(index):
                        self.acked_since_mark += 1
                    self._cond.notify_all()

    def mark(self, counts=lambda index: True):
        """From now on, counts in acked_since_mark the acknowledgements of the workers that
        `counts` accepts (by index)."""
        with self._cond:
            self.acked_since_mark = 0
            self._counts = counts

    def wait_for(self, predicate, timeout):
        """Whether predicate(stream) came true within timeout seconds."""
        with self._cond:
            return self._cond.wait_for(lambda: predicate(self), timeout=timeout)


def stored_numbers(binary, db, env):
    """The numbers of the heartbeats the database holds, as the admin CLI lists them."""
    out = subprocess.run([binary, "heartbeats", "--db", db, "--json"], env=env, check=True,
                         capture_output=True, text=True).stdout
    return {json.loads(line)["payload"]["n"] for line in out.splitlines()}
