#!/usr/bin/python3
"""Idle memory and CPU of the headless agent beside Debian's zabbix_agentd (see idle_memory.sh).

Both run side by side against nothing but loopback: the agent against a local reference backend
(heartbeat and command poll on their real periods), zabbix_agentd with a minimal passive
configuration in a private folder. Each pair starts both afresh (the order alternates), lets
them settle, then samples them every few seconds over the window:

  PSS   sum over the process and its children of Pss (smaps_rollup); what the machine pays.
  USS   sum of Private_Clean + Private_Dirty over the same processes (the usual figure).
  own   pages that no process outside the tree maps (pagemap + kpagecount, needs root): unlike
        the USS sum it counts the pages a forked child still shares with its parent.
  CPU   user + system ticks of the tree over the window.

Prints each pair and the median ratio agent / zabbix_agentd with its spread.

Usage: idle_memory.py --agent build/bin/corvane-tessaly --backend build/bin/tessaly-backend
                      [--zabbix /usr/sbin/zabbix_agentd] [--pairs 5] [--settle 30] [--window 300]
"""
import argparse
import os
import random
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def free_port(low=None, high=None):
    """A free loopback port; within [low, high] when given (zabbix_agentd takes 1024-32767)."""
    candidates = [0] if low is None else random.sample(range(low, high + 1), 200)
    for port in candidates:
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
            return s.getsockname()[1]
    sys.exit("error: no free port")


def wait_for_port(port, proc, what, timeout=30.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            sys.exit(f"error: {what} ended at start (exit {proc.returncode})")
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return
        except OSError:
            time.sleep(0.1)
    sys.exit(f"error: {what} does not listen on port {port}")


def tree(pid):
    """The process and its descendants."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def rollup(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            parts = line.split()
            if len(parts) == 3 and parts[2] == "kB":
                fields[parts[0].rstrip(":")] = int(parts[1])
    return fields


def ticks(pid):
    with open(f"/proc/{pid}/stat") as f:
        stat = f.read()
    rest = stat[stat.rindex(")") + 2:].split()
    return int(rest[11]) + int(rest[12])  # utime, stime


def own_kb(pids):
    """Pages mapped only by `pids` (None when pagemap/kpagecount cannot be read)."""
    counts = {}
    try:
        for pid in pids:
            with open(f"/proc/{pid}/maps") as maps, open(f"/proc/{pid}/pagemap", "rb") as pm:
                for line in maps:
                    start, end = (int(x, 16) for x in line.split()[0].split("-"))
                    if start >= 0xFFFFFFFFFF600000:  # vsyscall
                        continue
                    pm.seek(start // 4096 * 8)
                    data = pm.read((end - start) // 4096 * 8)
                    for (entry,) in struct.iter_unpack("<Q", data):
                        if entry >> 63 & 1:
                            pfn = entry & ((1 << 55) - 1)
                            if pfn:
                                counts[pfn] = counts.get(pfn, 0) + 1
        if not counts:
            return None
        own = 0
        with open("/proc/kpagecount", "rb") as kc:
            for pfn, mapped_here in counts.items():
                kc.seek(pfn * 8)
                (mapped,) = struct.unpack("<Q", kc.read(8))
                if mapped <= mapped_here:
                    own += 1
        return own * PAGE_KB
    except (OSError, ValueError):
        return None


def sample(pid):
    pids = tree(pid)
    pss = uss = 0
    for p in pids:
        r = rollup(p)
        pss += r.get("Pss", 0)
        uss += r.get("Private_Clean", 0) + r.get("Private_Dirty", 0)
    return pss, uss, own_kb(pids)


def tree_ticks(pid):
    return sum(ticks(p) for p in tree(pid))


def stop(proc):
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


def median_spread(values):
    values = [v for v in values if v is not None]
    if not values:
        return "n/a"
    return f"{statistics.median(values):.3f} ({min(values):.3f}-{max(values):.3f})"


def ratio(a, b):
    return a / b if a is not None and b else None


def main():
    # A stop request (also where SIGINT is ignored, as in a background job) still stops the
    # programs this started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--agent", required=True)
    ap.add_argument("--backend", required=True)
    ap.add_argument("--zabbix", default="/usr/sbin/zabbix_agentd")
    ap.add_argument("--pairs", type=int, default=5)
    ap.add_argument("--settle", type=float, default=30, help="seconds after start, not measured")
    ap.add_argument("--window", type=float, default=300,
                    help="measured seconds (300: one heartbeat period)")
    ap.add_argument("--every", type=float, default=10, help="seconds between memory samples")
    args = ap.parse_args()
    args.agent, args.backend, args.zabbix = (os.path.abspath(p) for p in
                                              (args.agent, args.backend, args.zabbix))
    for path in (args.agent, args.backend, args.zabbix):
        if not os.access(path, os.X_OK):
            sys.exit(f"error: {path} is not an executable")

    work = tempfile.mkdtemp(prefix="idle-memory.")
    env = dict(os.environ, HOME=work, XDG_CONFIG_HOME=f"{work}/config",
               XDG_DATA_HOME=f"{work}/data")
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    backend_port = free_port()
    db = f"{work}/backend.db"
    backend = subprocess.Popen([args.backend, "serve", "--port", str(backend_port), "--db", db],
                               env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    results = []
    try:
        wait_for_port(backend_port, backend, "the backend")
        key = subprocess.run([args.backend, "keygen", "--db", db], env=env, check=True,
                             capture_output=True, text=True).stdout.strip()
        agent_env = dict(env, CORVANE_BACKEND_URL=f"http://127.0.0.1:{backend_port}",
                         CORVANE_ACCESS_KEY=key)
        zabbix_conf = f"{work}/zabbix_agentd.conf"
        zabbix_port = free_port(20000, 32767)
        with open(zabbix_conf, "w") as f:
            f.write(f"LogType=console\nPidFile={work}/zabbix_agentd.pid\nServer=127.0.0.1\n"
                    f"ListenIP=127.0.0.1\nListenPort={zabbix_port}\nHostname=idle-bench\n"
                    "AllowRoot=1\n")
        commands = {
            "agent": ([args.agent, "--headless"], agent_env),
            "zabbix": ([args.zabbix, "-f", "-c", zabbix_conf], env),
        }
        print(f"idle memory: {args.pairs} pairs, {args.settle:g} s settle, {args.window:g} s "
              f"window, samples every {args.every:g} s (PSS / USS / own in MB, CPU in ticks)")
        for i in range(args.pairs):
            order = ["agent", "zabbix"] if i % 2 == 0 else ["zabbix", "agent"]
            procs = {}
            try:
                for name in order:
                    cmd, cmd_env = commands[name]
                    procs[name] = subprocess.Popen(cmd, env=cmd_env, cwd=work,
                                                   stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL)
                time.sleep(args.settle)
                for name, p in procs.items():
                    if p.poll() is not None:
                        sys.exit(f"error: {name} ended during the settle time")
                t0 = {name: tree_ticks(p.pid) for name, p in procs.items()}
                samples = {name: [] for name in procs}
                end = time.monotonic() + args.window
                while True:
                    for name, p in procs.items():
                        samples[name].append(sample(p.pid))
                    left = end - time.monotonic()
                    if left <= 0:
                        break
                    time.sleep(min(args.every, left))
                cpu = {name: tree_ticks(p.pid) - t0[name] for name, p in procs.items()}
            finally:
                for p in procs.values():
                    stop(p)
            row = {}
            for name, s in samples.items():
                owns = [x[2] for x in s if x[2] is not None]
                row[name] = (statistics.mean(x[0] for x in s) / 1024,
                             statistics.mean(x[1] for x in s) / 1024,
                             statistics.mean(owns) / 1024 if owns else None, cpu[name])
            results.append(row)
            a, z = row["agent"], row["zabbix"]
            own = (f" own {a[2]:.2f}/{z[2]:.2f}" if a[2] is not None and z[2] is not None else "")
            print(f"  pair {i + 1} ({' first, '.join(order)} second): PSS {a[0]:.2f}/{z[0]:.2f} "
                  f"USS {a[1]:.2f}/{z[1]:.2f}{own} CPU {a[3]}/{z[3]}", flush=True)
    finally:
        stop(backend)

    print("agent / zabbix_agentd, median (min-max) of the pairs:")
    for label, k in (("PSS", 0), ("USS", 1), ("own", 2), ("CPU", 3)):
        ratios = [ratio(r["agent"][k], r["zabbix"][k]) for r in results]
        print(f"  {label:4} {median_spread(ratios)}")
    ticks_a = sum(r["agent"][3] for r in results)
    ticks_z = sum(r["zabbix"][3] for r in results)
    print(f"  CPU over all windows: {ticks_a} / {ticks_z} ticks"
          + (f" = {ticks_a / ticks_z:.3f}" if ticks_z else ""))


if __name__ == "__main__":
    main()
