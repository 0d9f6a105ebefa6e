"""What the user sees in the real window: scan details in their own field order, readable form
controls, recovery from web process crashes, a quiet start, and the report's print window.

Run through run_gui_tests.sh with names such as dashboard_gui_test.ScanDetailsTest; the helpers
(Agent, Desktop, WebDriver) are those of shell_gui_test.
"""
import contextlib
import ctypes
import json
import os
import shutil
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

import shell_gui_test as gui

WAIT = gui.WAIT


def poll(fn, timeout=WAIT, step=0.1):
    """fn() until it returns a true value; that value, or None after `timeout` seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = fn()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(step)  # bounded poll of a condition in another process


def scanner_report():
    """The scanner's own report, read straight from its output (keys in the scanner's order)."""
    scanner = os.path.join(os.path.dirname(gui.BINARY), "corvane-tessaly-scan")
    run = subprocess.run([scanner], capture_output=True, text=True, timeout=120)
    last = [line for line in run.stdout.splitlines() if line.startswith("{")][-1]
    return json.loads(last)


def go_to(driver, page):
    driver.execute("document.querySelector('[data-page=\"%s\"]').click();" % page)


def wait_for(driver, selector, timeout=WAIT):
    return poll(lambda: driver.execute(
        "return document.querySelector(arguments[0]) !== null;", selector), timeout)


def click_text(driver, selector, text):
    clicked = driver.execute("""
        const [selector, text] = arguments;
        const el = [...document.querySelectorAll(selector)].find((e) => e.textContent.trim() === text);
        if (!el) return false;
        el.click();
        return true;
    """, selector, text)
    if not clicked:
        raise AssertionError("no %s reading %r" % (selector, text))


class ScanDetailsTest(gui.DesktopTestCase):
    """Detail rows of a real scan show the first four fields of each entry in its own order."""

    def setUp(self):
        self.agent = gui.Agent(self.desktop)
        self.driver = self.agent.driver

    def tearDown(self):
        self.agent.stop()

    def shown_sections(self):
        """{section title: [[(field, text), ...] per row]} of every expanded card."""
        return self.driver.execute("""
            const out = {};
            for (const card of document.querySelectorAll(".scan-section")) {
                const title = card.querySelector(".section-title").textContent;
                out[title] = [...card.querySelectorAll(".detail-row")].map((row) =>
                    [...row.querySelectorAll(".detail-cell")].map((c) => [c.title, c.textContent]));
            }
            return out;
        """)

    def test_detail_rows_follow_each_entrys_field_order(self):
        reference = scanner_report()
        self.assertTrue(wait_for(self.driver, ".dashboard-page"))
        go_to(self.driver, "scan")
        click_text(self.driver, "button", "Lancer l'analyse complete")
        self.assertTrue(wait_for(self.driver, ".scan-report", timeout=120), "no report shown")
        self.driver.execute("document.querySelectorAll('.scan-section').forEach((c) => c.click());")
        shown = self.shown_sections()

        checked = 0
        for section in reference["sections"]:
            details = section["items"].get("details")
            if not isinstance(details, list) or not details:
                continue
            rows = shown.get(section["title"])
            self.assertIsNotNone(rows, (section["title"], list(shown)))
            self.assertEqual(len(rows), min(8, len(details)), section["title"])
            orders = [list(entry)[:4] for entry in details if isinstance(entry, dict)]
            for row in rows:
                self.assertIn([field for field, _ in row], orders, section["title"])
                checked += 1
        self.assertGreater(checked, 0, "the scan gave no details to check")

        # Values in place too, where the scanner's facts are the same from one run to the next.
        protection = next(s for s in reference["sections"] if s["icon"] == "shield")
        expected = [[(k, str(v)) for k, v in list(e.items())[:4]]
                    for e in protection["items"]["details"]]
        self.assertEqual([[tuple(c) for c in row] for row in shown[protection["title"]]],
                         expected)
        disks = next(s for s in reference["sections"] if s["icon"] == "disk")
        for row in shown[disks["title"]]:
            self.assertEqual([f for f, _ in row], ["drive", "freeGB", "totalGB", "usedPercent"])


# --- colours -------------------------------------------------------------------------------------

def parse_colour(text):
    """(r, g, b, a) of a computed CSS colour: rgb(), rgba() or WebKit's color(srgb ...)."""
    inner = text[text.index("(") + 1:text.rindex(")")].replace(",", " ").replace("/", " ")
    parts = inner.split()
    if parts[0] == "srgb":
        values = [float(p) for p in parts[1:]]
        r, g, b = (round(v * 255) for v in values[:3])
        return r, g, b, values[3] if len(values) > 3 else 1.0
    values = [float(p) for p in parts]
    return int(values[0]), int(values[1]), int(values[2]), values[3] if len(values) > 3 else 1.0


def over(top, bottom):
    """`top` (with alpha) composed over an opaque `bottom`."""
    a = top[3]
    return tuple(round(top[i] * a + bottom[i] * (1 - a)) for i in range(3)) + (1.0,)


def luminance(rgb):
    def channel(c):
        c = c / 255.0
        return c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(c) for c in rgb[:3])
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    la, lb = sorted((luminance(a), luminance(b)), reverse=True)
    return (la + 0.05) / (lb + 0.05)


def png_pixels(data):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat = 8, b""
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour_type = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour_type in (2, 6), (depth, colour_type)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    bpp = 4 if colour_type == 6 else 3
    stride = width * bpp
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            up_left = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - up_left
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - up_left)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else up_left
                line[i] = (line[i] + pred) & 0xFF
        rows.append([tuple(line[x * bpp:x * bpp + 3]) for x in range(width)])
        previous = line
    return width, height, rows


# Every form control on screen: its colours as computed, its painted box, and its background as
# seen through transparent ancestors.
CONTROLS = """
const out = [];
for (const el of document.querySelectorAll("input, select, textarea")) {
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0) continue;
    const layers = [];
    for (let n = el; n; n = n.parentElement) layers.push(getComputedStyle(n).backgroundColor);
    const s = getComputedStyle(el);
    out.push({
        what: el.tagName.toLowerCase() + (el.id ? "#" + el.id : "." + el.className),
        colour: s.color, layers, appearance: s.webkitAppearance || s.appearance,
        scheme: s.colorScheme,
        options: el.tagName === "SELECT"
            ? [...el.options].map((o) => [getComputedStyle(o).color, getComputedStyle(o).backgroundColor])
            : [],
        box: [r.left, r.top, r.width, r.height],
        ratio: window.devicePixelRatio,
    });
}
return out;
"""


def window_shot():
    """PNG of the main window's content as the X server shows it (not as WebDriver renders it)."""
    windows = [w for w in gui.x_windows() if w[1] == "Corvane Tessaly" and w[2:] == (1000, 700)]
    assert len(windows) == 1, gui.x_windows()
    return subprocess.run(["import", "-window", windows[0][0], "png24:-"], capture_output=True,
                          timeout=WAIT, check=True).stdout


class FormContrastTest(gui.DesktopTestCase):
    """Every form control of the dashboard is dark and readable (WCAG contrast of at least 4.5)."""

    def setUp(self):
        self.agent = gui.Agent(self.desktop)
        self.driver = self.agent.driver

    def tearDown(self):
        self.agent.stop()

    def background(self, layers):
        colour = (0, 0, 0, 1.0)  # behind the document: the window is dark
        for layer in reversed(layers):
            colour = over(parse_colour(layer), colour)
        return colour

    def painted_pixel(self, pixels, c):
        x, y, w, h = (int(v * c["ratio"]) for v in c["box"])
        return pixels[y + h // 2][x + 6]

    def painted_as_computed(self, controls):
        """The screen's pixels when every control's inside shows its computed background."""
        _, _, pixels = png_pixels(window_shot())
        for c in controls:
            bg = self.background(c["layers"])
            inside = self.painted_pixel(pixels, c)
            if max(abs(inside[i] - bg[i]) for i in range(3)) >= 24:
                return None
        return pixels

    def check_controls(self, where):
        controls = self.driver.execute(CONTROLS)
        self.assertTrue(controls, "no form control on " + where)
        # The X server shows a change a frame or more after the DOM has it (later still on a busy
        # machine): the screen is read again until every control is painted as computed, or the
        # last reading is judged below.
        pixels = poll(lambda: self.painted_as_computed(controls))
        if not pixels:
            _, _, pixels = png_pixels(window_shot())
        for c in controls:
            name = "%s on %s" % (c["what"], where)
            self.assertEqual(c["scheme"], "dark", name)
            fg, bg = parse_colour(c["colour"]), self.background(c["layers"])
            self.assertGreaterEqual(contrast(fg, bg), 4.5, (name, c))
            for option_fg, option_bg in c["options"]:
                self.assertGreaterEqual(
                    contrast(parse_colour(option_fg), over(parse_colour(option_bg), bg)), 4.5,
                    (name, "option"))
            # What is painted is what was computed: a native control drawn in the light theme
            # shows its own grey whatever the page's colours say.
            inside = self.painted_pixel(pixels, c)
            self.assertLess(max(abs(inside[i] - bg[i]) for i in range(3)), 24,
                            (name, "painted", inside, "computed", bg[:3], c["appearance"]))

    def test_every_form_control_is_dark_and_readable(self):
        self.assertTrue(wait_for(self.driver, ".dashboard-page"))
        click_text(self.driver, "button", "J'appelle un expert")
        self.assertTrue(wait_for(self.driver, ".urgency-modal select"))
        self.check_controls("the intervention dialog")
        self.driver.execute("""
            const s = document.querySelector(".urgency-modal select");
            s.value = "virus"; s.dispatchEvent(new Event("change", {bubbles: true}));
        """)
        self.check_controls("the intervention dialog with a chosen type")
        click_text(self.driver, "button", "Annuler")
        for page in ("settings", "chat"):
            go_to(self.driver, page)
            self.assertTrue(wait_for(self.driver, ".%s-page" % page))
            self.check_controls("the %s page" % page)


# --- crashes of the web process --------------------------------------------------------------------

def web_processes(root_pid):
    return [pid for pid in gui.descendants(root_pid)
            if process_name(pid).startswith("WebKitWebProces")]


def process_name(pid):
    try:
        with open("/proc/%d/comm" % pid) as f:
            return f.read().strip()
    except OSError:
        return ""


class CrashRecoveryTest(gui.DesktopTestCase):
    """A killed web process reloads the UI; when it keeps dying the window says so in French."""

    def setUp(self):
        self.agent = gui.Agent(self.desktop)
        self.driver = self.agent.driver

    def tearDown(self):
        self.agent.stop()

    def kill_web_process(self):
        before = web_processes(self.agent.proc.pid)
        self.assertTrue(before, "no web process under the agent")
        for pid in before:
            os.kill(pid, signal.SIGKILL)
        # A new web process comes up for the reloaded page.
        self.assertTrue(poll(lambda: set(web_processes(self.agent.proc.pid)) - set(before)),
                        "no new web process after the crash")
        # WebKit ends the automation session with the crashed page: the driver starts another.
        try:
            self.driver.call("DELETE", "/session/" + self.driver.session)
        except AssertionError:
            pass  # already gone on the driver's side
        self.driver.start()

    def page_state(self):
        try:
            return self.driver.execute("""
                if (document.getElementById("crash-failure")) return "failure";
                if (document.querySelector(".dashboard-page")) return "dashboard";
                return "loading";
            """)
        except (AssertionError, OSError):
            return None  # the driver may see the page go while it answers

    def test_reloads_three_times_then_shows_a_french_message(self):
        self.assertTrue(wait_for(self.driver, ".dashboard-page"))
        for n in range(3):
            self.kill_web_process()
            self.assertEqual(poll(lambda: self.page_state() == "dashboard" and "dashboard"),
                             "dashboard", "crash %d: the UI did not come back" % (n + 1))
        self.kill_web_process()
        self.assertEqual(poll(lambda: self.page_state() == "failure" and "failure"), "failure")
        text = self.driver.execute("return document.body.innerText;")
        self.assertIn("Le tableau de bord ne peut pas s'afficher", text)
        self.assertIn("Réessayer", text)
        self.assertEqual(self.driver.execute("return document.documentElement.lang;"), "fr")
        self.assertIsNone(self.agent.proc.poll())
        # The link loads the UI again, and the user's retry starts a fresh count: the next
        # crash reloads the UI instead of showing the message at once.
        self.driver.execute("document.getElementById('crash-retry').click();")
        self.assertEqual(poll(lambda: self.page_state() == "dashboard" and "dashboard"),
                         "dashboard")
        self.kill_web_process()
        self.assertEqual(poll(lambda: self.page_state() == "dashboard" and "dashboard"),
                         "dashboard", "a crash after the retry showed the failure again")


# --- a quiet start ---------------------------------------------------------------------------------

class QuietStartTest(gui.DesktopTestCase):
    """A normal start, without automation, and a quit write nothing on stderr."""

    def test_start_and_quit_write_nothing_on_stderr(self):
        self.start_and_quit()

    def start_and_quit(self):
        agent = gui.Agent(self.desktop, automation=False)
        try:
            self.assertTrue(poll(lambda: "[Corvane] Agent v2.0.0 started" in agent.stdout()))
            self.assertTrue(poll(lambda: any(w[1] == "Corvane Tessaly" for w in gui.x_windows())))
            self.assertTrue(poll(lambda: web_processes(agent.proc.pid)))
            name, path = agent.tray_item()
            menu_path, entries = gui.tray_menu(name, path)
            try:
                gui.click_tray_item(name, menu_path, gui.tray_entry(entries, "Quitter"))
            except gui.GLib.Error:
                pass  # the process may be gone before it answers the call
            self.assertEqual(agent.proc.wait(timeout=WAIT), 0)
            self.assertEqual(agent.stderr(), "")
        finally:
            agent.stop()


def window_manager_running():
    """True once a window manager has taken the screen (it names itself on the root window)."""
    out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], capture_output=True,
                         text=True, timeout=WAIT).stdout
    return "window id" in out


class QuietStartUnderWindowManagerTest(QuietStartTest):
    """The same quiet start on a real desktop: a reparenting window manager (openbox, which
    answers the window's map and configure requests with frames and sync counters) and a
    system tray."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        for tool in ("openbox", "trayer"):
            if not shutil.which(tool):
                raise AssertionError("missing %s (see ./dev setup)" % tool)
        # One openbox for the whole class: one started while the previous one lets go of the
        # screen ends at once with 1. It reads its theme and fonts first (seconds when loaded).
        cls.errors = tempfile.TemporaryFile(mode="w+")
        cls.openbox = subprocess.Popen(["openbox", "--sm-disable"], stdout=subprocess.DEVNULL,
                                       stderr=cls.errors)
        poll(lambda: window_manager_running() or cls.openbox.poll() is not None, timeout=3 * WAIT)
        if cls.openbox.poll() is not None or not window_manager_running():
            cls.tearDownClass()
            raise AssertionError("openbox did not take the screen")

    @classmethod
    def tearDownClass(cls):
        if cls.openbox.poll() is None:
            cls.openbox.terminate()
            cls.openbox.wait(timeout=WAIT)
        cls.errors.close()

    def setUp(self):
        self.assertIsNone(self.openbox.poll(), "openbox ended")
        self.extras = []
        self.extras.append(subprocess.Popen(["trayer", "--edge", "bottom", "--align", "right"],
                                            stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL))
        self.assertTrue(poll(tray_running), "trayer did not show its panel")

    def tearDown(self):
        for proc in reversed(self.extras):
            proc.terminate()
            proc.wait(timeout=WAIT)

    def test_start_and_quit_write_nothing_on_stderr(self):
        self.start_and_quit()

    def test_old_style_tray_icon_starts_and_ends_quietly(self):
        """No StatusNotifier host on the bus (a bare window manager with an XEmbed tray): the
        indicator falls back to an old-style tray icon, which trayer docks. Once the icon is
        docked and shown, a terminate signal ends the agent, and stderr stays empty."""
        with self.agent_without_a_host() as (agent, _):
            agent.proc.terminate()
            self.assertEqual(agent.proc.wait(timeout=WAIT), 0)
            self.assertEqual(agent.stderr(), "")

    def test_old_style_tray_icon_menu_opens_on_a_right_click_and_quits(self):
        with self.agent_without_a_host() as (agent, icon):
            x, y, width, height = window_geometry(icon)
            x_click(x + width // 2, y + height // 2, 3)
            menu = poll(tray_menu_window)
            self.assertTrue(menu, "a right click on the icon opened no menu")
            x, y, width, height = window_geometry(menu)
            x_click(x + width // 2, y + height - 12, 1)  # "Quitter", the last item
            self.assertEqual(agent.proc.wait(timeout=WAIT), 0)
            self.assertEqual(agent.stderr(), "")

    @contextlib.contextmanager
    def agent_without_a_host(self):
        """The agent (no automation) with the desktop stand-in, its tray host, stopped; yields
        it and the id of its icon window once trayer has docked and shown it."""
        gui.DesktopTestCase.desktop.stop()
        try:
            agent = gui.Agent(None, automation=False)
            try:
                self.assertTrue(poll(lambda: "[Corvane] Agent v2.0.0 started" in agent.stdout()))
                self.assertTrue(poll(lambda: any(w[1] == "Corvane Tessaly"
                                                 for w in gui.x_windows())))
                self.assertTrue(poll(lambda: docked_icon() is not None),
                                "trayer docked no tray icon")
                self.assertTrue(poll(lambda: viewable(docked_icon())),
                                "the docked icon stays hidden")
                yield agent, docked_icon()
            finally:
                agent.stop()
        finally:
            gui.DesktopTestCase.desktop = gui.Desktop()  # for the tests that follow


def trayer_panel_tree():
    """The lines of `xwininfo -root -tree` from trayer's panel window down, or []."""
    tree = subprocess.run(["xwininfo", "-root", "-tree"], capture_output=True, text=True,
                          timeout=WAIT).stdout.splitlines()
    depth = lambda line: len(line) - len(line.lstrip())
    for i, line in enumerate(tree):
        if '("panel" "trayer")' in line:
            inner = [line]
            for below in tree[i + 1:]:
                if below.strip() and depth(below) <= depth(line):
                    break
                inner.append(below)
            return inner
    return []


def tray_running():
    """True once trayer shows its panel (the tray a dock request can reach)."""
    return bool(trayer_panel_tree())


def docked_icon():
    """The id of the agent's tray icon window inside trayer's panel, or None."""
    for line in trayer_panel_tree()[1:]:
        if '("com.corvane.tessaly"' in line:
            return line.split()[0]
    return None


def window_info(window):
    return subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True,
                          timeout=WAIT).stdout


def viewable(window):
    return window is not None and "Map State: IsViewable" in window_info(window)


def window_geometry(window):
    """Absolute x, y, width and height of an X window."""
    fields = {}
    for line in window_info(window).splitlines():
        key, _, value = line.strip().partition(":")
        fields[key] = value.strip()
    return tuple(int(fields[k]) for k in ("Absolute upper-left X", "Absolute upper-left Y",
                                          "Width", "Height"))


def tray_menu_window():
    """The id of the agent's shown pop-up menu (an override-redirect top-level window), or None."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True,
                          timeout=WAIT).stdout
    for line in tree.splitlines():
        if '("com.corvane.tessaly"' not in line:
            continue
        window = line.split()[0]
        info = window_info(window)
        if "Override Redirect State: yes" in info and "Map State: IsViewable" in info:
            return window
    return None


def x_click(x, y, button):
    """A real pointer click at (x, y) through the X test extension."""
    xlib = ctypes.CDLL("libX11.so.6")
    xtest = ctypes.CDLL("libXtst.so.6")
    xlib.XOpenDisplay.restype = ctypes.c_void_p
    display = ctypes.c_void_p(xlib.XOpenDisplay(None))
    try:
        xtest.XTestFakeMotionEvent(display, -1, x, y, 0)
        xtest.XTestFakeButtonEvent(display, button, True, 0)
        xtest.XTestFakeButtonEvent(display, button, False, 0)
        xlib.XSync(display, False)
    finally:
        xlib.XCloseDisplay(display)


# --- the report's print window ---------------------------------------------------------------------

class ExportPrintTest(gui.DesktopTestCase):
    """"Exporter PDF" opens a window holding the whole report and asks it to print (see the
    automation branch of on_popup_ready in window_linux.cpp)."""

    def setUp(self):
        self.agent = gui.Agent(self.desktop)
        self.driver = self.agent.driver

    def tearDown(self):
        self.agent.stop()

    def test_export_opens_the_full_report_and_prints_it(self):
        self.assertTrue(wait_for(self.driver, ".dashboard-page"))
        main = self.driver.call("GET", self.driver.path("/window"))
        go_to(self.driver, "scan")
        click_text(self.driver, "button", "Lancer l'analyse complete")
        self.assertTrue(wait_for(self.driver, ".btn-export", timeout=120))
        report = self.driver.execute("""
            return [...document.querySelectorAll(".scan-section .section-title")]
                .map((e) => e.textContent);
        """)
        hostname = self.driver.execute(
            "return document.querySelector('.scan-meta').textContent.split(' | ')[0];")
        click_text(self.driver, "button", "Exporter PDF")

        handles = poll(lambda: [h for h in self.driver.call("GET", self.driver.path("/window/handles"))
                                if h != main])
        self.assertEqual(len(handles or []), 1, handles)
        self.driver.call("POST", self.driver.path("/window"), {"handle": handles[0]})
        # Under automation the shell counts the page's print call in the document.
        self.assertEqual(poll(lambda: self.driver.execute(
            "return document.documentElement.dataset.printCalls || null;")), "1")
        printed = self.driver.execute("return [document.title, document.body.innerText];")
        self.assertEqual(printed[0], "Rapport de Securite - " + hostname)
        for text in ["CORVANE TESSALY", "Rapport de Securite Informatique",
                     "Score de Securite Global", "Rapport genere par Corvane Tessaly"] + report:
            self.assertIn(text, printed[1])
        self.driver.close_window()
        self.driver.call("POST", self.driver.path("/window"), {"handle": main})
        self.assertEqual(self.driver.title(), "Corvane Tessaly")
        self.assertEqual(self.agent.stderr(), "")


if __name__ == "__main__":
    unittest.main()
