#!/usr/bin/python3
"""Figures of the desktop shell, measured on the real agent under Xvfb (see run_gui_bench.sh).

  main-loop   longest gap of the agent's GTK main loop while the UI refreshes its data and a
              stand-in `powershell` (first on PATH) takes 2 s to answer, against the same probe
              for 5 s of idling just before. The probe is a GTK module (loop_probe.c, loaded
              with GTK_MODULES) that runs a 1 ms timer in the agent and logs every longer gap.
  startup     exec of the agent to the dashboard painted with data (the dashboard page is in the
              document and two animation frames have passed), on the page's own clock.
  memory      total PSS of the agent and its WebKit processes once the dashboard is up, with and
              without WEBKIT_DISABLE_COMPOSITING_MODE=1.
  ratio       exec to dashboard painted and total PSS as ratios to a bare WebKitGTK window
              (bare_window.c) loading the same bundle with its commands answered by a script,
              agent and bare window taking turns (goal <= 1.05 on both). Neither runs a WebDriver
              session or an inspector server: the paint is reported from inside the program by
              paint_probe.c (a GTK module), on the page's own clock.

Usage: gui_bench.py --binary build/bin/corvane-tessaly [--runs N] [--probe SO] [main-loop|startup|memory|ratio ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "agent",
                                "tests", "gui"))
import shell_gui_test as gui  # noqa: E402  (helpers: Agent, Desktop, WebDriver, D-Bus calls)
from gi.repository import Gio, GLib  # noqa: E402

STAND_IN = """#!/bin/sh
# Stand-in for Windows PowerShell: answers after %s seconds with nothing useful.
sleep %s
echo False
"""

DASHBOARD_PAINTED = """
const done = arguments[0];
const nav = performance.getEntriesByType("navigation")[0];
const painted = () => requestAnimationFrame(() => requestAnimationFrame(() =>
    done({origin: performance.timeOrigin, dcl: nav ? nav.domContentLoadedEventEnd : 0,
          painted: performance.now()})));
const ready = () => document.querySelector(".dashboard-page") !== null;
if (ready()) { painted(); return; }
new MutationObserver((_, observer) => {
    if (ready()) { observer.disconnect(); painted(); }
}).observe(document.documentElement, {subtree: true, childList: true});
"""

REFRESH = """
const done = arguments[0];
const post = (cmd) => window.webkit.messageHandlers.bridge.postMessage({cmd, args: {}});
const t0 = performance.now();
Promise.allSettled(["get_system_metrics", "get_health_score", "get_security_status",
                    "get_device_token"].map(post))
    .then((r) => done({ms: performance.now() - t0, ok: r.map((x) => x.status)}));
"""


def stand_in_path(seconds):
    folder = tempfile.mkdtemp(prefix="corvane-bench-bin-")
    script = os.path.join(folder, "powershell")
    with open(script, "w") as f:
        f.write(STAND_IN % (seconds, seconds))
    os.chmod(script, 0o755)
    return folder


def with_path(folder):
    os.environ["PATH"] = folder + os.pathsep + os.environ["PATH"]


def processes_of(root_pid):
    """The agent and every process below it (WebKit's web and network processes)."""
    return [root_pid] + gui.descendants(root_pid)


def pss_kib(pid):
    try:
        with open("/proc/%d/smaps_rollup" % pid) as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return "?"


def loop_gaps(log, pid, t0, t1):
    """Main-loop gaps (ms) of `pid` that ended between monotonic times t0 and t1 (seconds)."""
    gaps = []
    with open(log) as f:
        for line in f:
            p, end, gap = (int(x) for x in line.split())
            if p == pid and t0 * 1e6 <= end <= t1 * 1e6:
                gaps.append(gap / 1000.0)
    return gaps


def bench_main_loop(desktop, runs, probe):
    with_path(stand_in_path(2))
    log = tempfile.NamedTemporaryFile(prefix="corvane-loop-", delete=False).name
    os.environ["GTK_MODULES"] = probe
    os.environ["CORVANE_LOOP_PROBE_LOG"] = log
    idle_worst, busy_worst = [], []
    try:
        for _ in range(runs):
            agent = gui.Agent(desktop)
            try:
                t0 = time.monotonic()
                threading.Event().wait(5.0)  # idle window as long as a refresh: machine noise
                t1 = time.monotonic()
                refresh = agent.driver.execute_async(REFRESH)
                t2 = time.monotonic()
                idle = loop_gaps(log, agent.proc.pid, t0, t1)
                busy = loop_gaps(log, agent.proc.pid, t1, t2)
                idle_worst.append(max(idle, default=1.0))
                busy_worst.append(max(busy, default=1.0))
                print("  idle 5 s: %d gaps > 2 ms, longest %.1f ms | refresh %.0f ms (%s): "
                      "%d gaps > 2 ms, longest %.1f ms"
                      % (len(idle), idle_worst[-1], refresh["ms"], ",".join(refresh["ok"]),
                         len(busy), busy_worst[-1]))
            finally:
                agent.stop()
    finally:
        del os.environ["GTK_MODULES"]
        del os.environ["CORVANE_LOOP_PROBE_LOG"]
        os.unlink(log)
    print("main-loop: longest GTK main-loop gap (1 ms timer) during a refresh with a 2 s "
          "PowerShell: median of %d runs %.1f ms, worst %.1f ms (goal <= 20 ms); idle 5 s "
          "before it: median %.1f ms, worst %.1f ms"
          % (runs, statistics.median(busy_worst), max(busy_worst),
             statistics.median(idle_worst), max(idle_worst)))


def start_and_paint(desktop, phases=None):
    """Starts the agent; returns it and the ms from exec to the dashboard painted with data.
    `phases` (a dict) receives the page's navigation start and DOMContentLoaded."""
    t_exec = time.time() * 1000.0
    agent = gui.Agent(desktop)
    r = agent.driver.execute_async(DASHBOARD_PAINTED)
    if phases is not None:
        phases.update(navigation=r["origin"] - t_exec, dcl=r["origin"] + r["dcl"] - t_exec)
    return agent, r["origin"] + r["painted"] - t_exec


def bench_startup(desktop, runs):
    with_path(stand_in_path(0))
    times = []
    for _ in range(runs):
        phases = {}
        agent, ms = start_and_paint(desktop, phases)
        try:
            refresh = agent.driver.execute_async(REFRESH)
        finally:
            agent.stop()
        times.append(ms)
        print("  exec to: page navigation %.0f ms, DOMContentLoaded %.0f ms, dashboard painted "
              "%.0f ms (one refresh of the four data commands afterwards: %.0f ms)"
              % (phases["navigation"], phases["dcl"], ms, refresh["ms"]))
    print("startup: exec to dashboard painted with data: median of %d runs %.0f ms, "
          "min %.0f ms, max %.0f ms (goal <= 1000 ms)"
          % (runs, statistics.median(times), min(times), max(times)))


def bench_memory(desktop, runs):
    with_path(stand_in_path(0))
    for label, extra in (("default", {}), ("WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                           {"WEBKIT_DISABLE_COMPOSITING_MODE": "1"})):
        saved = dict(os.environ)
        os.environ.update(extra)
        totals = []
        try:
            for _ in range(runs):
                agent, _ = start_and_paint(desktop)
                try:
                    # The WebDriver process is the test's, not the agent's: only its subtree counts.
                    pids = processes_of(agent.proc.pid)
                    parts = {pid: pss_kib(pid) for pid in pids}
                    totals.append(sum(parts.values()) / 1024.0)
                    print("  " + ", ".join("%s %.1f MB" % (process_name(p), kib / 1024.0)
                                           for p, kib in parts.items()))
                finally:
                    agent.stop()
        finally:
            os.environ.clear()
            os.environ.update(saved)
        print("memory (%s): total PSS of agent + WebKit processes: median of %d runs %.1f MB "
              "(goal <= 200 MB)" % (label, runs, statistics.median(totals)))


BARE_TRANSPORT = """
Object.defineProperty(window, "__CORVANE__", {value: Object.freeze(%(settings)s),
                                              writable: false, configurable: false});
const data = %(data)s;
window.__CORVANE_TEST_BRIDGE__ = {
    invoke: async (cmd) => (cmd in data ? data[cmd] : null),
    listen: async () => () => {},
    openUrl: async () => null,
};
"""

# The four data commands as the agent answers them on a small machine.
BARE_DATA = {
    "get_system_metrics": {"cpu_usage": 7.5, "memory_total": 8589934592,
                           "memory_used": 3221225472, "memory_percent": 37.5,
                           "disks": [{"name": "/dev/sda1", "mount_point": "/", "total_gb": 252.0,
                                      "used_gb": 180.0, "free_gb": 72.0, "percent": 71.4}],
                           "hostname": "vm", "os_version": "Debian GNU/Linux 12"},
    "get_health_score": {"score": 100, "status": "online", "issues": []},
    "get_security_status": {"antivirus_enabled": True, "realtime_protection": True,
                            "firewall_enabled": True, "last_scan_days": 0,
                            "definitions_age_days": 0, "issues": []},
    "get_device_token": "corv_00000000-0000-4000-8000-000000000000",
}


def bare_command(binary):
    """Command line of the bare window, with its transport script written to a temp file."""
    import json
    bare = os.path.join(os.path.dirname(binary), "corvane_bare_window")
    dist = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "ui", "dist")
    settings = {"baseUrl": gui.BACKEND, "accessKey": "test-access-key", "platform": "linux",
                "agentVersion": "2.0.0", "releaseBaseUrl": "https://example.invalid/"}
    script = tempfile.NamedTemporaryFile("w", prefix="corvane-bare-", suffix=".js", delete=False)
    script.write(BARE_TRANSPORT % {"settings": json.dumps(settings), "data": json.dumps(BARE_DATA)})
    script.close()
    return [bare, os.path.abspath(dist), script.name]


def painted_at(log, pid, proc):
    """The page-clock ms (Unix epoch) at which `pid` painted its dashboard, from the paint probe."""
    deadline = time.monotonic() + gui.WAIT
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise AssertionError("the program ended before painting (exit %d)" % proc.returncode)
        with open(log) as f:
            for line in f:
                fields = line.split()
                if len(fields) >= 2 and fields[0] == str(pid):
                    if fields[1] == "error":
                        raise AssertionError("paint probe: " + line)
                    return float(fields[1])
        time.sleep(0.02)
    raise AssertionError("the dashboard was not painted within %d s" % gui.WAIT)


def measure_once(desktop, command, probe):
    """ms from exec to the dashboard painted with data, and total PSS (MB) once it is. No
    WebDriver session and no inspector server: the paint probe (a GTK module) reports the paint."""
    log = tempfile.NamedTemporaryFile(prefix="corvane-paint-", suffix=".txt", delete=False)
    log.close()
    saved = dict(os.environ)
    os.environ.update(GTK_MODULES=probe, CORVANE_PAINT_PROBE_LOG=log.name)
    try:
        t_exec = time.time() * 1000.0
        agent = gui.Agent(desktop, automation=False, command=command)
    finally:
        os.environ.clear()
        os.environ.update(saved)
    try:
        ms = painted_at(log.name, agent.proc.pid, agent.proc) - t_exec
        mb = sum(pss_kib(pid) for pid in processes_of(agent.proc.pid)) / 1024.0
    finally:
        agent.stop()
        os.unlink(log.name)
    return ms, mb


def median_spread(values, fmt):
    return (fmt + " (" + fmt + "-" + fmt + ")") % (statistics.median(values), min(values),
                                                  max(values))


def bench_ratio(desktop, runs, binary, probe):
    with_path(stand_in_path(0))
    bare = bare_command(binary)
    figures = {"agent": ([], []), "bare": ([], [])}
    try:
        # One start of each first, not counted: the first start after a build reads the program
        # and WebKit from disk, which would fall on whichever of the two happens to go first.
        for name, command in (("agent", None), ("bare", bare)):
            ms, _ = measure_once(desktop, command, probe)
            print("  %-5s warm-up start %.0f ms (not counted)" % (name, ms))
        for i in range(runs):
            # Taking turns, the first one alternating, so machine noise falls on both alike.
            order = [("agent", None), ("bare", bare)]
            for name, command in (order if i % 2 == 0 else order[::-1]):
                ms, mb = measure_once(desktop, command, probe)
                figures[name][0].append(ms)
                figures[name][1].append(mb)
                print("  %-5s exec to dashboard painted %.0f ms, total PSS %.1f MB" % (name, ms, mb))
    finally:
        os.unlink(bare[2])
    a, b = figures["agent"], figures["bare"]
    start_ratios = [x / y for x, y in zip(a[0], b[0])]
    pss_ratios = [x / y for x, y in zip(a[1], b[1])]
    print("ratio: agent / bare WebKitGTK window, %d pairs taking turns, no WebDriver session "
          "(median (min-max)):" % runs)
    print("  exec to dashboard painted: agent %s ms, bare %s ms, ratio of the pairs %s"
          % (median_spread(a[0], "%.0f"), median_spread(b[0], "%.0f"),
             median_spread(start_ratios, "%.3f")))
    print("  total PSS: agent %s MB, bare %s MB, ratio of the pairs %s (goal <= 1.05x on both)"
          % (median_spread(a[1], "%.1f"), median_spread(b[1], "%.1f"),
             median_spread(pss_ratios, "%.3f")))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--probe", help="libcorvane_loop_probe.so (default: beside the binary, "
                        "../lib/)")
    parser.add_argument("which", nargs="*", default=["main-loop", "startup", "memory"])
    args = parser.parse_args()
    gui.BINARY = os.path.abspath(args.binary)
    probe = os.path.abspath(args.probe or os.path.join(os.path.dirname(gui.BINARY), "..", "lib",
                                                        "libcorvane_loop_probe.so"))
    paint_probe = os.path.join(os.path.dirname(probe), "libcorvane_paint_probe.so")
    desktop = gui.Desktop()
    try:
        for which in args.which:
            if which == "main-loop":
                bench_main_loop(desktop, args.runs, probe)
            elif which == "ratio":
                bench_ratio(desktop, args.runs, gui.BINARY, paint_probe)
            else:
                {"startup": bench_startup, "memory": bench_memory}[which](desktop, args.runs)
    finally:
        desktop.stop()


if __name__ == "__main__":
    main()
