#!/usr/bin/python3
"""End-to-end tests of the desktop shell: the real agent binary, a real GTK window and WebKit web
view under Xvfb, driven through WebKitWebDriver, with a tray host and a notification daemon
stand-in on a private session bus (see run_gui_tests.sh, which sets that up).

Usage: shell_gui_test.py --binary build/bin/corvane-tessaly [unittest options]
Every wait is bounded; nothing sleeps a fixed time.
"""
import argparse
import ctypes
import ctypes.util
import json
import os
import re
import select
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

from gi.repository import Gio, GLib

HERE = os.path.dirname(os.path.abspath(__file__))
BINARY = None
WAIT = 20.0  # seconds: upper bound of every wait (WebKit start-up under Xvfb is the slow one)
BACKEND = "http://127.0.0.1:9"  # nothing listens: the background loops fail fast and quietly


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class LineReader:
    """Reads JSON lines from a child's stdout with a deadline."""

    def __init__(self, stream):
        self.stream = stream
        self.buffer = b""
        self.seen = []

    def next(self, deadline):
        while b"\n" not in self.buffer:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([self.stream], [], [], left)
            if not ready:
                return None
            chunk = os.read(self.stream.fileno(), 65536)
            if not chunk:
                return None
            self.buffer += chunk
        line, self.buffer = self.buffer.split(b"\n", 1)
        obj = json.loads(line)
        self.seen.append(obj)
        return obj

    def wait_for(self, predicate, timeout=WAIT):
        for obj in self.seen:
            if predicate(obj):
                return obj
        deadline = time.monotonic() + timeout
        while True:
            obj = self.next(deadline)
            if obj is None:
                return None
            if predicate(obj):
                return obj


class WebDriver:
    """The few W3C WebDriver calls the tests need."""

    def __init__(self, port):
        self.base = "http://127.0.0.1:%d" % port
        self.session = None

    def call(self, method, path, body=None, timeout=WAIT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"{}").get("value")
        except urllib.error.HTTPError as e:
            raise AssertionError("WebDriver %s %s: %s" % (method, path, e.read().decode()))

    def start(self):
        deadline = time.monotonic() + WAIT
        while True:
            try:
                value = self.call("POST", "/session", {"capabilities": {"alwaysMatch": {}}})
                self.session = value["sessionId"]
                self.call("POST", self.path("/timeouts"), {"script": int(WAIT * 1000)})
                return
            except (ConnectionError, urllib.error.URLError, AssertionError):
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.1)  # polling the driver's port until it listens, bounded above

    def path(self, rest):
        return "/session/%s%s" % (self.session, rest)

    def execute(self, script, *args):
        return self.call("POST", self.path("/execute/sync"), {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        return self.call("POST", self.path("/execute/async"),
                         {"script": script, "args": list(args)}, timeout=WAIT + 5)

    def title(self):
        return self.call("GET", self.path("/title"))

    def close_window(self):
        return self.call("DELETE", self.path("/window"))


# Runs `postMessage` on a handler and reports {ok, value} or {ok: false, error}. The shell answers
# with JSON text; anything else is reported as it came, under "notText".
POST = """
const [handler, message, done] = arguments;
window.webkit.messageHandlers[handler].postMessage(message).then(
    (value) => done({ok: true, value: typeof value === "string" ? JSON.parse(value)
                                                               : {notText: String(value)}}),
    (error) => done({ok: false, error: String(error && error.message !== undefined ? error.message : error)}));
"""


def unwrap(error_text):
    """What the UI's bridge module does with a rejection: drop "Error: " and parse the literal."""
    body = error_text[len("Error: "):] if error_text.startswith("Error: ") else error_text
    return json.loads(body)


class Desktop:
    """The stand-in tray host and notification daemon; one for the whole run."""

    def __init__(self):
        self.proc = subprocess.Popen(["/usr/bin/python3", os.path.join(HERE, "fake_desktop.py")],
                                     stdout=subprocess.PIPE)
        self.lines = LineReader(self.proc.stdout)
        if not self.lines.wait_for(lambda o: o.get("ready")):
            raise RuntimeError("the desktop stand-in did not start")

    def stop(self):
        self.proc.terminate()
        self.proc.wait(timeout=WAIT)
        self.proc.stdout.close()


class Agent:
    """One run of the agent binary with automation allowed, and a WebDriver session on it."""

    def __init__(self, desktop, automation=True, command=None):
        """`command` runs another program in the agent's place (benchmarks: a bare window)."""
        self.desktop = desktop
        self.home = tempfile.TemporaryDirectory(prefix="corvane-gui-", ignore_cleanup_errors=True)
        inspector = free_port()
        env = dict(os.environ)
        env.update({
            "HOME": self.home.name,
            "XDG_CONFIG_HOME": os.path.join(self.home.name, "config"),
            "XDG_DATA_HOME": os.path.join(self.home.name, "data"),
            "XDG_CACHE_HOME": os.path.join(self.home.name, "cache"),
            "CORVANE_BACKEND_URL": BACKEND,
            "CORVANE_ACCESS_KEY": "test-access-key",
        })
        if automation:
            env["WEBKIT_INSPECTOR_SERVER"] = "127.0.0.1:%d" % inspector
        self.out = tempfile.TemporaryFile()
        self.err = tempfile.TemporaryFile()
        command = command or [BINARY]
        self.proc = subprocess.Popen(command + (["--automation"] if automation else []), env=env,
                                     stdout=self.out, stderr=self.err)
        self.driver_proc = None
        self.driver = None
        if automation:
            self.start_driver(inspector)

    def start_driver(self, inspector):
        self.driver_port = free_port()
        self.driver_proc = subprocess.Popen(
            ["WebKitWebDriver", "--port=%d" % self.driver_port,
             "--target=127.0.0.1:%d" % inspector],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.driver = WebDriver(self.driver_port)
        self.driver.start()
        # The page has loaded once its injected settings and document are there.
        self.driver.execute_async("""
            const done = arguments[0];
            if (document.readyState === "complete") done(true);
            else window.addEventListener("load", () => done(true));
        """)

    def tray_item(self):
        """(bus name, object path) of this agent's tray icon."""
        owner = self.bus_name()
        found = self.desktop.lines.wait_for(lambda o: "item" in o and o["item"]["sender"] == owner)
        if not found:
            raise AssertionError("the agent registered no tray icon")
        return found["item"]["sender"], found["item"]["path"]

    def bus_name(self):
        """Unique bus name of the agent's connection (the one that owns its tray item)."""
        bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        names = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "ListNames", None,
                              GLib.VariantType("(as)"), Gio.DBusCallFlags.NONE, 5000, None)
        for name in names.unpack()[0]:
            if not name.startswith(":"):
                continue
            pid = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "GetConnectionUnixProcessID",
                                GLib.Variant("(s)", (name,)), GLib.VariantType("(u)"),
                                Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
            if pid == self.proc.pid:
                return name
        raise AssertionError("the agent is not on the session bus")

    def stdout(self):
        self.out.seek(0)
        return self.out.read().decode(errors="replace")

    def stderr(self):
        """What the agent wrote on stderr, without the web process's accessibility-bus warning:
        the session bus of the test starts the a11y bus launcher on demand, and a web process
        that asks before the launcher is up prints it. Nothing of ours depends on that bus."""
        self.err.seek(0)
        text = self.err.read().decode(errors="replace")
        lines = text.split("\n")
        kept = []
        for line in lines:
            if "Can't connect to a11y bus" in line:
                # GLib puts an empty line before each warning it prints.
                if kept and kept[-1] == "":
                    kept.pop()
                continue
            kept.append(line)
        return "\n".join(kept)

    def stop(self):
        for p in (self.driver_proc, self.proc):
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=WAIT)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        self.out.close()
        self.err.close()
        self.home.cleanup()


def descendants(root_pid):
    """Every process below `root_pid` (its children, theirs, ...), from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            children.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    found, todo = [], list(children.get(root_pid, []))
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(children.get(pid, []))
    return found


def dbus_call(name, path, iface, method, params, reply_type):
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    result = bus.call_sync(name, path, iface, method, params,
                           GLib.VariantType(reply_type) if reply_type else None,
                           Gio.DBusCallFlags.NONE, 5000, None)
    return result.unpack() if result is not None else None


def tray_menu(name, item_path):
    """The menu of a tray item as [(id, properties)], read over com.canonical.dbusmenu."""
    menu_path = dbus_call(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                          GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
    revision, layout = dbus_call(name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                 GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
    _, _, children = layout
    return menu_path, [(child[0], child[1]) for child in children]


def icon_folder(name, item_path):
    return dbus_call(name, item_path, "org.freedesktop.DBus.Properties", "Get",
                     GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "IconThemePath")),
                     "(v)")[0]


def click_tray_item(name, menu_path, item_id):
    dbus_call(name, menu_path, "com.canonical.dbusmenu", "Event",
              GLib.Variant("(isvu)", (item_id, "clicked", GLib.Variant("s", ""), 0)), None)


def tray_entry(entries, label):
    for item_id, props in entries:
        if props.get("label") == label:
            return item_id
    raise AssertionError("no tray entry %r in %r" % (label, entries))


def x_windows():
    """Top-level X windows as (id, name, width, height)."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                          timeout=WAIT).stdout
    found = []
    for m in re.finditer(r'(0x[0-9a-f]+) "([^"]*)".*?(\d+)x(\d+)\+', tree):
        found.append((m.group(1), m.group(2), int(m.group(3)), int(m.group(4))))
    return found


def main_window_id():
    """The X id of the dashboard window (the product-named top-level window of full size)."""
    for window_id, name, width, _ in x_windows():
        if name == "Corvane Tessaly" and width >= 800:
            return window_id
    raise AssertionError("no dashboard window among %r" % (x_windows(),))


def x_map_state(window_id):
    info = subprocess.run(["xwininfo", "-id", window_id], capture_output=True, text=True,
                          timeout=WAIT).stdout
    m = re.search(r"Map State: (\w+)", info)
    return m.group(1) if m else None


def wait_until(predicate, timeout=WAIT):
    """Polls `predicate` until it holds; bounded above by `timeout`."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(0.05)


class _XClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessage), ("pad", ctypes.c_long * 24)]


def close_like_the_window_manager(window_id):
    """What the close button, Alt+F4 or the window menu do: WM_DELETE_WINDOW to the window."""
    x11 = ctypes.cdll.LoadLibrary(ctypes.util.find_library("X11") or "libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                               ctypes.POINTER(_XEvent)]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    if not display:
        raise AssertionError("cannot open the X display")
    window = int(window_id, 16)
    event = _XEvent()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    event.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def status_label(entries):
    labels = [props.get("label", "") for _, props in entries]
    found = [label for label in labels if label.startswith("Status: ")]
    return found[0] if found else None


def x_normal_hints(window_id):
    return subprocess.run(["xprop", "-id", window_id, "WM_NORMAL_HINTS"], capture_output=True,
                          text=True, timeout=WAIT).stdout


class DesktopTestCase(unittest.TestCase):
    desktop = None

    @classmethod
    def setUpClass(cls):
        if DesktopTestCase.desktop is None:
            DesktopTestCase.desktop = Desktop()


class RunningAgentTest(DesktopTestCase):
    """One agent for the checks that leave it running."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.agent = Agent(cls.desktop)
        cls.driver = cls.agent.driver

    @classmethod
    def tearDownClass(cls):
        cls.agent.stop()

    def post(self, handler, message):
        return self.driver.execute_async(POST, handler, message)

    def test_window_and_document_are_titled_with_the_product_name(self):
        self.assertEqual(self.driver.title(), "Corvane Tessaly")
        windows = [w for w in x_windows() if w[1] == "Corvane Tessaly" and w[2:] == (1000, 700)]
        self.assertEqual(len(windows), 1, x_windows())
        hints = x_normal_hints(windows[0][0])
        self.assertIn("minimum size: 800 by 600", hints)
        self.assertNotIn("maximum size", hints)

    def test_start_line_is_written_once_after_the_window_exists(self):
        self.assertEqual(self.agent.stdout().count("[Corvane] Agent v2.0.0 started\n"), 1)

    def test_settings_are_injected_before_the_page_runs(self):
        settings = self.driver.execute("return window.__CORVANE__;")
        self.assertEqual(settings, {
            "baseUrl": BACKEND, "accessKey": "test-access-key", "platform": "linux",
            "agentVersion": "2.0.0", "releaseBaseUrl": settings["releaseBaseUrl"]})
        self.assertTrue(self.driver.execute(
            "window.__CORVANE__ = 1; return Object.isFrozen(window.__CORVANE__);"))

    def test_invocation_returns_the_device_token(self):
        first = self.post("bridge", {"cmd": "get_device_token", "args": {}})
        self.assertTrue(first["ok"], first)
        self.assertRegex(first["value"], r"^corv_[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
        second = self.post("bridge", {"cmd": "get_device_token"})
        self.assertEqual(second, first)

    def test_unknown_command_rejects_with_the_bridge_text(self):
        for name in ["foo", "Get_Device_Token", "get_device_token ", "run_scan"]:
            reply = self.post("bridge", {"cmd": name, "args": {}})
            self.assertFalse(reply["ok"], reply)
            self.assertEqual(unwrap(reply["error"]), "command %s not found" % name)

    def test_command_errors_arrive_as_their_exact_text(self):
        reply = self.post("bridge", {"cmd": "send_notification", "args": {"title": "t"}})
        self.assertFalse(reply["ok"], reply)
        self.assertEqual(unwrap(reply["error"]),
                         "invalid args `body` for command `send_notification`: "
                         "command send_notification missing required key body")

    def test_malformed_messages_get_an_error_and_the_page_keeps_working(self):
        for message in ["get_device_token", 42, None, [1], {"args": {}}, {"cmd": 7},
                        {"cmd": "get_device_token", "args": [1]}]:
            reply = self.post("bridge", message)
            self.assertFalse(reply["ok"], (message, reply))
            self.assertTrue(unwrap(reply["error"]).startswith("invalid bridge message: "), reply)
        self.assertTrue(self.post("bridge", {"cmd": "get_device_token"})["ok"])

    def test_open_url_refuses_anything_but_http(self):
        for url in ["file:///etc/passwd", "javascript:alert(1)", "corvane://app/index.html"]:
            reply = self.post("shell", {"op": "openUrl", "url": url})
            self.assertFalse(reply["ok"], reply)
            self.assertEqual(unwrap(reply["error"]), "openUrl accepts only http and https addresses")
        reply = self.post("shell", {"op": "exec", "url": "https://example.com"})
        self.assertEqual(unwrap(reply["error"]), "unknown shell operation")

    def test_content_security_policy_blocks_fetches_outside_the_backend(self):
        result = self.driver.execute_async("""
            const done = arguments[0];
            const seen = [];
            document.addEventListener("securitypolicyviolation",
                (e) => seen.push(e.violatedDirective));
            fetch("http://127.0.0.1:1/exfiltrate").then(
                () => done({fetched: true, seen}),
                () => setTimeout(() => done({fetched: false, seen}), 0));
        """)
        self.assertFalse(result["fetched"], result)
        self.assertIn("connect-src", result["seen"])
        inline = self.driver.execute("""
            window.__inline = false;
            const s = document.createElement("script");
            s.textContent = "window.__inline = true;";
            document.head.appendChild(s);
            return window.__inline;
        """)
        self.assertFalse(inline)

    def test_bundle_styles_and_scripts_take_effect(self):
        # Served from memory with nosniff: a wrong content type silently drops a stylesheet.
        sheets = self.driver.execute("""
            return Array.from(document.styleSheets).filter((s) => s.href)
                .map((s) => [s.href, s.cssRules.length]);
        """)
        self.assertTrue(sheets)
        for href, rules in sheets:
            self.assertGreater(rules, 0, href)
        # The app renders once its script has run, which a loaded machine may not have done yet.
        self.assertTrue(wait_until(lambda: self.driver.execute(
            "return document.getElementById('root').childNodes.length > 0;")))

    def test_unknown_bundle_files_are_not_found(self):
        status = self.driver.execute_async("""
            const done = arguments[0];
            const x = new XMLHttpRequest();
            x.onloadend = () => done(x.status);
            x.open("GET", "corvane://app/no-such-file.js");
            x.send();
        """)
        self.assertIn(status, (0, 404))

    def test_window_open_gives_a_printable_window(self):
        result = self.driver.execute("""
            const w = window.open("");
            if (!w) return null;
            w.document.write("<title>Rapport</title><p>x</p>");
            w.document.close();
            const r = {print: typeof w.print, title: w.document.title};
            w.close();
            return r;
        """)
        self.assertEqual(result, {"print": "function", "title": "Rapport"})

    def test_tray_menu_has_the_six_entries(self):
        name, path = self.agent.tray_item()
        _, entries = tray_menu(name, path)
        shape = []
        for _, props in entries:
            if props.get("type") == "separator":
                shape.append("---")
            else:
                shape.append((props.get("label"), props.get("enabled", True)))
        status = status_label(entries)
        self.assertIn(status, ["Status: Connexion…", "Status: Hors connexion"])
        self.assertEqual(shape, [("Ouvrir Dashboard", True), ("Lancer Scan", True), "---",
                                 (status, False), "---", ("Quitter", True)])

    def test_tray_status_line_says_offline_when_the_heartbeat_fails(self):
        # Nothing listens at the backend's address: the first heartbeat fails.
        name, path = self.agent.tray_item()
        line = wait_until(lambda: status_label(tray_menu(name, path)[1]) == "Status: Hors connexion")
        self.assertTrue(line, tray_menu(name, path)[1])
        # The page hears the same, with the reason and without the key.
        status = self.post("bridge", {"cmd": "get_link_status"})
        self.assertTrue(status["ok"], status)
        self.assertEqual(status["value"]["state"], "offline")
        self.assertTrue(status["value"]["error"].startswith("Serveur injoignable : "), status)
        self.assertNotIn("test-access-key", status["value"]["error"])

    def test_tray_icon_is_the_application_icon(self):
        name, path = self.agent.tray_item()
        props = {}
        for prop in ("IconName", "IconThemePath"):
            props[prop] = dbus_call(name, path, "org.freedesktop.DBus.Properties", "Get",
                                    GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)),
                                    "(v)")[0]
        icon = os.path.join(props["IconThemePath"], props["IconName"] + ".png")
        with open(icon, "rb") as f:
            header = f.read(33)
        self.assertEqual(header[:8], b"\x89PNG\r\n\x1a\n")
        width, height = int.from_bytes(header[16:20], "big"), int.from_bytes(header[20:24], "big")
        self.assertEqual((width, height, header[25]), (256, 256, 6))  # RGBA
        self.assertEqual(os.stat(props["IconThemePath"]).st_mode & 0o777, 0o700)

    def test_tray_scan_sends_run_scan_to_the_page(self):
        self.driver.execute("""
            window.__runScan = new Promise((resolve) => {
                window.addEventListener("corvane:event", (e) => {
                    const detail = JSON.parse(e.detail);
                    if (detail.event === "run-scan") resolve(detail);
                });
            });
        """)
        name, path = self.agent.tray_item()
        menu_path, entries = tray_menu(name, path)
        click_tray_item(name, menu_path, tray_entry(entries, "Lancer Scan"))
        detail = self.driver.execute_async("window.__runScan.then(arguments[0]);")
        self.assertEqual(detail, {"event": "run-scan", "payload": None})
        self.assertIsNone(self.agent.proc.poll())

    def test_tray_dashboard_and_status_leave_the_agent_running(self):
        name, path = self.agent.tray_item()
        menu_path, entries = tray_menu(name, path)
        click_tray_item(name, menu_path, tray_entry(entries, "Ouvrir Dashboard"))
        click_tray_item(name, menu_path, tray_entry(entries, status_label(entries)))
        self.assertTrue(self.post("bridge", {"cmd": "get_device_token"})["ok"])
        self.assertIsNone(self.agent.proc.poll())

    def test_notification_reaches_the_notification_daemon(self):
        title, body = "Corvane Tessaly", "Nettoyage <b>&</b> termine"
        reply = self.post("bridge", {"cmd": "send_notification",
                                     "args": {"title": title, "body": body}})
        self.assertEqual(reply, {"ok": True, "value": None})
        shown = self.desktop.lines.wait_for(
            lambda o: "notify" in o and o["notify"]["body"] == body)
        self.assertIsNotNone(shown, "no Notify call reached the daemon")
        self.assertEqual(shown["notify"]["app_name"], "Corvane Tessaly")
        self.assertEqual(shown["notify"]["summary"], title)


class EndingTest(DesktopTestCase):
    """Each check ends its own agent."""

    def setUp(self):
        self.agent = Agent(self.desktop)

    def tearDown(self):
        self.agent.stop()

    def test_quit_ends_the_process_with_code_0(self):
        name, path = self.agent.tray_item()
        folder = icon_folder(name, path)
        menu_path, entries = tray_menu(name, path)
        try:
            click_tray_item(name, menu_path, tray_entry(entries, "Quitter"))
        except GLib.Error:
            pass  # the process may be gone before it answers the call
        self.assertEqual(self.agent.proc.wait(timeout=WAIT), 0)
        self.assertFalse(os.path.exists(folder), "the private icon folder was left behind")

    def test_terminate_signal_ends_cleanly_without_leftovers(self):
        name, path = self.agent.tray_item()
        folder = icon_folder(name, path)
        self.assertTrue(os.path.isdir(folder))
        self.agent.proc.terminate()
        self.assertEqual(self.agent.proc.wait(timeout=WAIT), 0)
        self.assertFalse(os.path.exists(folder), "the private icon folder was left behind")

    def test_closing_the_window_hides_it_and_the_agent_stays_until_quit(self):
        name, path = self.agent.tray_item()
        window = main_window_id()
        self.assertEqual(x_map_state(window), "IsViewable")
        close_like_the_window_manager(window)
        self.assertEqual(wait_until(lambda: x_map_state(window) == "IsUnMapped" and "IsUnMapped"),
                         "IsUnMapped")
        # The agent, its tray icon and its loops stay; the user is told once where it went.
        self.assertIsNone(self.agent.proc.poll())
        told = self.desktop.lines.wait_for(
            lambda o: "notify" in o and "zone de notification" in o["notify"]["body"])
        self.assertIsNotNone(told, "no notification that the agent is still in the tray")
        self.assertIn("Quitter", told["notify"]["body"])
        self.assertEqual(told["notify"]["app_name"], "Corvane Tessaly")
        post = lambda message: self.agent.driver.execute_async(POST, "bridge", message)
        self.assertTrue(post({"cmd": "get_device_token"})["ok"])

        # "Ouvrir Dashboard" brings the same window (and page) back.
        menu_path, entries = tray_menu(name, path)
        click_tray_item(name, menu_path, tray_entry(entries, "Ouvrir Dashboard"))
        self.assertEqual(wait_until(lambda: x_map_state(window) == "IsViewable" and "IsViewable"),
                         "IsViewable")
        self.assertEqual(main_window_id(), window)
        self.assertTrue(post({"cmd": "get_device_token"})["ok"])

        # Closed again: hidden again, without a second notification. Notifications arrive in
        # the order they are asked for: once a later marker is there, a second one would be too.
        close_like_the_window_manager(window)
        self.assertTrue(wait_until(lambda: x_map_state(window) == "IsUnMapped"))
        marker = "marqueur-%d" % self.agent.proc.pid
        self.assertTrue(post({"cmd": "send_notification",
                              "args": {"title": "t", "body": marker}})["ok"])
        self.assertIsNotNone(self.desktop.lines.wait_for(
            lambda o: "notify" in o and o["notify"]["body"] == marker))
        notices = [o for o in self.desktop.lines.seen
                   if "notify" in o and "zone de notification" in o["notify"]["body"]]
        self.assertEqual(len(notices), 1, "the still-running notification came twice")

        # "Quitter" ends everything.
        try:
            click_tray_item(name, menu_path, tray_entry(entries, "Quitter"))
        except GLib.Error:
            pass  # the process may be gone before it answers the call
        self.assertEqual(self.agent.proc.wait(timeout=WAIT), 0)
        self.assertEqual(self.agent.stderr().count("Error"), 0, self.agent.stderr())


class NoDisplayTest(unittest.TestCase):
    def test_without_a_display_one_line_names_headless(self):
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        with tempfile.TemporaryDirectory() as home:
            env.update({"HOME": home, "XDG_CONFIG_HOME": home, "CORVANE_BACKEND_URL": BACKEND})
            run = subprocess.run([BINARY], env=env, capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(run.returncode, 1, run)
        lines = run.stderr.splitlines()
        self.assertEqual(len(lines), 1, run.stderr)
        self.assertIn("--headless", lines[0])
        self.assertNotIn("[Corvane] Agent", run.stdout)


def main():
    global BINARY
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    args, rest = parser.parse_known_args()
    BINARY = os.path.abspath(args.binary)
    # The suites of dashboard_gui_test import this module by name: the same module, not a copy.
    sys.modules["shell_gui_test"] = sys.modules[__name__]
    import dashboard_gui_test
    globals()["dashboard_gui_test"] = dashboard_gui_test
    if not os.access(BINARY, os.X_OK):
        print("no agent binary at " + BINARY, file=sys.stderr)
        return 1
    try:
        program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    finally:
        if DesktopTestCase.desktop:
            DesktopTestCase.desktop.stop()
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
