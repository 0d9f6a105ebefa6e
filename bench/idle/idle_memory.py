#!/usr/bin/python3
"""Idle memory and CPU of the headless agent beside Debian's zabbix_agentd (see idle_memory.sh).

Both run side by side against nothing but loopback: the agent against a local reference backend
(heartbeat and command poll on their real periods), zabbix_agentd with a minimal passive
configuration in a private folder. Each pair starts both afresh (the order alternates), lets
them settle, then samples them every few seconds over the window:

  PSS   sum over the process and its children of Pss (smaps_rollup); what the machine pays.
  USS   sum of Private_Clean + Private_Dirty over the same processes (the usual figure).
  dirty sum of Private_Dirty: the private pages that cannot be dropped and read back from a file
        (heap, stacks, relocated library data); USS also counts clean file pages that only this
        tree happens to map, and whatever the kernel's fault-around mapped next to a touched one.
  own   pages that no process outside the tree maps (pagemap + kpagecount, needs root): unlike
        the USS sum it counts the pages a forked child still shares with its parent.
  CPU   CPU time of the tree over the window: each program runs in a cgroup of its own when one
        can be made (cgroup v2 cpu.stat, or v1 cpuacct), which counts in microseconds and keeps
        the time of threads and children that ended; otherwise user + system ticks (10 ms each)
        of the processes still alive.

Prints each pair and the median ratio agent / zabbix_agentd with its spread, over the whole
window and over its start alone (by default 30-120 s after start: what a user's tools show in
the first minutes, before the next heartbeat). Both come from the same samples.

Usage: idle_memory.py --agent build/bin/corvane-tessaly --backend build/bin/tessaly-backend
                      [--zabbix /usr/sbin/zabbix_agentd] [--pairs 5] [--settle 30] [--window 300]
                      [--early 120]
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
MEMORY_FIGURES = ("PSS", "USS", "dirty", "own")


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
    pss = uss = dirty = 0
    for p in pids:
        r = rollup(p)
        pss += r.get("Pss", 0)
        uss += r.get("Private_Clean", 0) + r.get("Private_Dirty", 0)
        dirty += r.get("Private_Dirty", 0)
    return {"PSS": pss, "USS": uss, "dirty": dirty, "own": own_kb(pids)}


def tree_ticks(pid):
    return sum(ticks(p) for p in tree(pid))


class CpuGroup:
    """A cgroup holding one program and everything it starts, read for its CPU time in ms."""

    def __init__(self, path, v2):
        self.path, self.v2 = path, v2

    @staticmethod
    def make(name):
        """A fresh group, or None where no cgroup can be made (not root, read-only mounts)."""
        candidates = []
        with open("/proc/mounts") as f:
            for line in f:
                _, where, kind, options = line.split()[:4]
                if kind == "cgroup2":
                    candidates.append((where, True))
                elif kind == "cgroup" and "cpuacct" in options.split(","):
                    candidates.append((where, False))
        candidates.sort(key=lambda c: not c[1])  # v2 first
        for where, v2 in candidates:
            path = os.path.join(where, f"corvane-idle-{os.getpid()}-{name}")
            try:
                os.mkdir(path)
            except OSError:
                continue
            group = CpuGroup(path, v2)
            if group.ms() is not None:
                return group
            os.rmdir(path)
        return None

    def join(self):
        """Moves the calling process into the group (run in the child before exec)."""
        with open(os.path.join(self.path, "cgroup.procs"), "w") as f:
            f.write(str(os.getpid()))

    def ms(self):
        try:
            if self.v2:
                with open(os.path.join(self.path, "cpu.stat")) as f:
                    for line in f:
                        key, value = line.split()
                        if key == "usage_usec":
                            return int(value) / 1000.0
                return None
            with open(os.path.join(self.path, "cpuacct.usage")) as f:
                return int(f.read()) / 1e6
        except (OSError, ValueError):
            return None

    def remove(self):
        try:
            os.rmdir(self.path)
        except OSError:
            pass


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


def memory_means(samples):
    """The mean of each memory figure per program, in MB."""
    row = {}
    for name, s in samples.items():
        row[name] = {}
        for figure in MEMORY_FIGURES:
            kept = [x[figure] for x in s if x[figure] is not None]
            row[name][figure] = statistics.mean(kept) / 1024 if kept else None
    return row


def shown_memory(a, z):
    return " ".join(f"{figure} {a[figure]:.2f}/{z[figure]:.2f}" for figure in MEMORY_FIGURES
                    if a[figure] is not None and z[figure] is not None)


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
    ap.add_argument("--early", type=float, default=120,
                    help="seconds after start that end the early window (from --settle on)")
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
    early_results = []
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
              f"window, samples every {args.every:g} s (memory in MB, agent/zabbix_agentd)")
        for i in range(args.pairs):
            order = ["agent", "zabbix"] if i % 2 == 0 else ["zabbix", "agent"]
            procs = {}
            groups = {name: CpuGroup.make(f"{i}-{name}") for name in order}
            if None in groups.values():
                groups = {name: None for name in order}  # both measured the same way
            cpu_unit = "ms" if groups[order[0]] else "ticks"
            try:
                started = time.monotonic()
                for name in order:
                    cmd, cmd_env = commands[name]
                    group = groups[name]
                    procs[name] = subprocess.Popen(cmd, env=cmd_env, cwd=work,
                                                   stdout=subprocess.DEVNULL,
                                                   stderr=subprocess.DEVNULL,
                                                   preexec_fn=group.join if group else None)
                time.sleep(args.settle)
                for name, p in procs.items():
                    if p.poll() is not None:
                        sys.exit(f"error: {name} ended during the settle time")
                def cpu_now(name):
                    group = groups[name]
                    return group.ms() if group else tree_ticks(procs[name].pid)

                t0 = {name: cpu_now(name) for name in procs}
                samples = {name: [] for name in procs}
                early_samples = {name: [] for name in procs}
                end = time.monotonic() + args.window
                while True:
                    early = time.monotonic() - started <= args.early
                    for name, p in procs.items():
                        samples[name].append(sample(p.pid))
                        if early:
                            early_samples[name].append(samples[name][-1])
                    left = end - time.monotonic()
                    if left <= 0:
                        break
                    time.sleep(min(args.every, left))
                cpu = {name: cpu_now(name) - t0[name] for name in procs}
            finally:
                for p in procs.values():
                    stop(p)
                for group in groups.values():
                    if group:
                        group.remove()
            row = memory_means(samples)
            for name in row:
                row[name]["CPU"] = cpu[name]
            results.append(row)
            a, z = row["agent"], row["zabbix"]
            print(f"  pair {i + 1} ({' first, '.join(order)} second): {shown_memory(a, z)} "
                  f"CPU {a['CPU']:.1f}/{z['CPU']:.1f} {cpu_unit}", flush=True)
            if any(early_samples.values()):
                e = memory_means(early_samples)
                early_results.append(e)
                print(f"    {args.settle:g}-{args.early:g} s: "
                      f"{shown_memory(e['agent'], e['zabbix'])}", flush=True)
    finally:
        stop(backend)

    windows = [(f"{args.settle:g}-{args.settle + args.window:g} s", results,
                MEMORY_FIGURES + ("CPU",))]
    if early_results:
        windows.append((f"{args.settle:g}-{args.early:g} s", early_results, MEMORY_FIGURES))
    for label, rows, figures in windows:
        print(f"agent / zabbix_agentd, median (min-max) of the pairs, {label} after start:")
        for figure in figures:
            ratios = [ratio(r["agent"][figure], r["zabbix"][figure]) for r in rows]
            print(f"  {figure:5} {median_spread(ratios)}")
    cpu_a = sum(r["agent"]["CPU"] for r in results)
    cpu_z = sum(r["zabbix"]["CPU"] for r in results)
    print(f"  CPU over all windows: {cpu_a:.1f} / {cpu_z:.1f} {cpu_unit}"
          + (f" = {cpu_a / cpu_z:.3f}" if cpu_z else ""))


if __name__ == "__main__":
    main()
