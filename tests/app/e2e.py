#!/usr/bin/env python3
"""End to end through the window system: starts kiravo_app on a private X
server with an empty home, then clicks and types with xdotool as a user would.
It picks "Simulated Canon EOS", names the shoot, connects, changes the shutter
speed, presses Space to capture, finds the photo in the shoot folder and its
line in the activity log, then switches to Dutch and to dark and checks that
the texts and the colours on the screen changed.

A second run uses the keyboard alone: Tab to the shoot-name field, type the
name and Enter, Tab to Connect and Enter, Space three times, L, Esc; three
photos must arrive under the shoot's name, the name must stay as typed, and
the focus must never have moved into the field by itself.

The app tells where its widgets are through KIRAVO_E2E_STATE (a read-only
snapshot of what it shows); everything it does comes from the X input here.
Each run has its own X server and session bus, both stopped at the end.

Usage: e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools, or the app
stopped at start because the library did not load). With CI=true nothing is
skipped: what would be skipped fails.
"""

import glob
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77


# Lines that begin a report of AddressSanitizer, LeakSanitizer,
# UndefinedBehaviorSanitizer or ThreadSanitizer in a sanitized build.
SANITIZER_REPORTS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:",
                     "WARNING: ThreadSanitizer")


def sanitizer_reports(out):
    return [line for line in out.splitlines() if any(r in line for r in SANITIZER_REPORTS)]


class Failed(Exception):
    pass


def skip(reason):
    """Skips, except under CI, where a run that cannot happen is a failure."""
    if os.environ.get("CI") == "true":
        print(f"FAIL (CI=true, not skipped): {reason}")
        sys.exit(1)
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


class Session:
    # The X server's screens (Xvfb -screen arguments, one size each) and
    # whether a window manager runs on each, as on a user's desktop.
    screens = ("1280x800x24",)
    window_manager = False

    def __init__(self, app, libdir, shots):
        self.app = app
        self.libdir = libdir
        self.shots = shots
        self.work = tempfile.mkdtemp(prefix="kiravo-e2e-")
        self.home = os.path.join(self.work, "home")
        self.state = os.path.join(self.work, "state.json")
        self.xvfb = None
        self.display = None
        self.wms = []
        self.bus = None
        self.proc = None
        self.env = None
        self.log = None
        # The sanitizers' reports of every run of the program that has ended.
        self.reports = []

    # --- set-up ---------------------------------------------------------

    def extra_env(self):
        """More of the app's environment, for a kind of session."""
        return {}

    def start(self):
        display = self._start_x()
        env = dict(os.environ)
        for var in ("KIRAVO_PREVIEW", "KIRAVO_FIRST_FRAME", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"):
            env.pop(var, None)
        env.update({
            "DISPLAY": display,
            "DBUS_SESSION_BUS_ADDRESS": self._start_bus(),
            "HOME": self.home,
            "XDG_CONFIG_HOME": os.path.join(self.work, "config"),
            "XDG_DATA_HOME": os.path.join(self.work, "data"),
            "XDG_CACHE_HOME": os.path.join(self.work, "cache"),
            "XDG_RUNTIME_DIR": os.path.join(self.work, "run"),
            "TMPDIR": os.path.join(self.work, "tmp"),
            "KIRAVO_BRIDGE_LIB_DIR": self.libdir,
            "KIRAVO_E2E_STATE": self.state,
            "LANG": "en_GB.UTF-8",
            "LANGUAGE": "en",
            "LC_ALL": "C.UTF-8",
        })
        env.update(self.extra_env())
        for key in ("HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR", "TMPDIR"):
            os.makedirs(env[key], exist_ok=True)
        os.chmod(env["XDG_RUNTIME_DIR"], 0o700)
        self.env = env
        self._keep_reports()
        self.log = open(os.path.join(self.work, "app.log"), "w+")
        # KIRAVO_E2E_WRAP runs the app under a tool, e.g. "gdb -batch -ex run -ex bt --args".
        wrapper = os.environ.get("KIRAVO_E2E_WRAP", "").split()
        self.proc = subprocess.Popen([*wrapper, self.app], env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     cwd=self.work)
        deadline = time.time() + 30
        while time.time() < deadline:
            if self.proc.poll() is not None:
                self.log.seek(0)
                out = self.log.read()
                if self.proc.returncode == 1 and "kiravo_app: " in out and "libkiravo_bridge" in out:
                    self.stop()
                    skip("kiravo_app stopped at start, the library did not load:\n" + out)
                raise Failed(f"kiravo_app exited with {self.proc.returncode} at start:\n{out}")
            if os.path.exists(self.state):
                return
            time.sleep(0.1)
        raise Failed("kiravo_app showed no window within 30 s")

    def _start_x(self):
        screens = []
        for n, size in enumerate(self.screens):
            screens += ["-screen", str(n), size]
        # Without -noreset, an Xvfb of two screens crashes (a double free)
        # when its last client leaves and it resets.
        # KIRAVO_X_DISPLAYS ("21-23") names the display numbers to try.
        first, _, last = os.environ.get("KIRAVO_X_DISPLAYS", "90-139").partition("-")
        for number in range(int(first), int(last or first) + 1):
            if os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            self.xvfb = subprocess.Popen(["Xvfb", f":{number}", *screens, "-nolisten", "tcp", "-noreset"],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            # Waited on until it listens or ends (another server took the
            # number meanwhile): a loaded machine can take seconds to start it.
            deadline = time.time() + 60
            while self.xvfb.poll() is None and time.time() < deadline:
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    self.display = f":{number}"
                    if self.window_manager:
                        self._start_wm()
                    return self.display
                time.sleep(0.1)
            if self.xvfb.poll() is None:
                self.xvfb.kill()
                self.xvfb.wait()
                raise Failed(f"Xvfb :{number} did not listen within 60 s")
        raise Failed("could not start Xvfb")

    def _start_wm(self):
        """openbox on every screen (it manages one each), ready once it has
        named itself on the screen's root window."""
        if not shutil.which("openbox"):
            skip("openbox is not installed (scripts/deps.sh installs it)")
        home = os.path.join(self.work, "wm")
        os.makedirs(home, exist_ok=True)
        for n in range(len(self.screens)):
            env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "DISPLAY": f"{self.display}.{n}"}
            self.wms.append(subprocess.Popen(["openbox", "--sm-disable"], env=env, cwd=home,
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for n, wm in enumerate(self.wms):
            deadline = time.time() + 15
            while "window id" not in subprocess.run(
                    ["xprop", "-display", f"{self.display}.{n}", "-root", "_NET_SUPPORTING_WM_CHECK"],
                    capture_output=True, text=True).stdout:
                if wm.poll() is not None or time.time() > deadline:
                    raise Failed(f"openbox did not start on screen {n}")
                time.sleep(0.1)

    def _start_bus(self):
        """A private session bus, so that nothing is autolaunched (and left
        running) on the test's X server."""
        if not shutil.which("dbus-daemon"):
            return "disabled:"
        out = subprocess.run(["dbus-daemon", "--session", "--fork", "--nopidfile", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, check=True).stdout.split()
        self.bus = int(out[1])
        return out[0]

    def stop(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        if self.proc:
            self.proc.wait()
        self._keep_reports()
        for wm in self.wms:
            wm.terminate()
            wm.wait()
        self.wms = []
        if self.xvfb:
            self.xvfb.terminate()
            self.xvfb.wait()
            self.xvfb = None
        if self.bus:
            try:
                os.kill(self.bus, 15)
            except ProcessLookupError:
                pass
            self.bus = None
        shutil.rmtree(self.work, ignore_errors=True)

    def _keep_reports(self):
        """Keeps the reports of the run that ended, before its log goes."""
        if self.log:
            self.reports += sanitizer_reports(self.app_output())
            self.log.close()
            self.log = None

    def app_output(self):
        if not self.log:
            return ""
        self.log.flush()
        self.log.seek(0)
        return self.log.read()

    # --- what the app shows ---------------------------------------------

    def snapshot(self):
        if self.proc.poll() is not None:
            raise Failed(f"kiravo_app ended with {self.proc.returncode}:\n{self.app_output()}")
        try:
            with open(self.state) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {"windows": [], "widgets": []}

    def wait_for(self, what, test, timeout=15):
        deadline = time.time() + timeout
        while True:
            found = test(self.snapshot())
            if found:
                return found
            if time.time() > deadline:
                raise Failed(f"timed out waiting for {what}")
            time.sleep(0.1)

    def widget(self, what, timeout=15, enabled=True, **match):
        """The first widget that matches, once one does. It carries how it
        was found ("find"), so that a click finds it again should the app
        have made it anew meanwhile (a page rebuilt as its controller
        changed)."""
        def test(state):
            for w in state["widgets"]:
                if all(self._matches(w.get(k), v) for k, v in match.items()):
                    if not enabled or w.get("enabled"):
                        return dict(w, find=test)
            return None
        return self.wait_for(what, test, timeout)

    @staticmethod
    def _matches(value, wanted):
        if callable(wanted):
            return value is not None and wanted(value)
        return value == wanted

    def shows_text(self, text):
        return any(w.get("text") == text for w in self.snapshot()["widgets"])

    def main_window(self):
        return self.wait_for("the main window",
                             lambda st: next((w for w in st["windows"] if w.get("title") == "Kiravo"), None))

    # --- what the user does ---------------------------------------------

    def xdotool(self, *args):
        subprocess.run(["xdotool", *args], env=self.env, check=True)

    def point_at(self, x, y, what="the pointer", timeout=15):
        """Moves the pointer to (x, y) and waits until the app has seen it
        there: the snapshot then shows every change the window system had
        for the app before (a window the window manager moved included).
        Gives that snapshot."""
        # --sync waits for a move, and there is none to a place the pointer is at.
        here = subprocess.run(["xdotool", "getmouselocation", "--shell"], env=self.env, capture_output=True,
                              text=True, check=True).stdout.split()
        if not {f"X={x}", f"Y={y}"} <= set(here):
            self.xdotool("mousemove", "--sync", str(x), str(y))
        return self.wait_for(f"{what} at {x},{y} to reach the app",
                             lambda st: st if (st.get("pointer", {}).get("x"), st.get("pointer", {}).get("y")) == (x, y)
                             else None, timeout)

    @staticmethod
    def _described(w):
        return w.get("name") or w.get("text") or w.get("class", "a row")

    @staticmethod
    def _now(state, w):
        """`w` (a widget, a window or a row of a view) as `state` shows it;
        None when it is no longer shown."""
        if "id" in w:
            same = next((o for o in state["widgets"] + state["windows"] if o.get("id") == w["id"]), None)
            if same is not None:
                return dict(same, find=w.get("find"))
            return w["find"](state) if w.get("find") else None
        for view in state["widgets"]:
            if view.get("id") == w.get("view"):
                return next((i for i in view.get("items", []) if i["row"] == w["row"] and i["text"] == w["text"]),
                            None)
        return None

    def click(self, w):
        """Clicks the middle of `w` once the app has seen the pointer there
        and says that `w` lies under it (the snapshot `w` came from can be
        older than its place: a window being placed, a panel being laid
        out, scrolled or made anew)."""
        what = self._described(w)

        def in_sight(st):
            now = self._now(st, w)
            if now is None:
                return None
            x, y = now["x"] + now["w"] // 2, now["y"] + now["h"] // 2
            # Its middle inside a window of the app (not scrolled or laid
            # out below its edge).
            inside = any(o["x"] <= x < o["x"] + o["w"] and o["y"] <= y < o["y"] + o["h"] for o in st["windows"])
            return st if inside else None

        for _ in range(20):
            state = self.wait_for(f"{what} to be shown in a window", in_sight)
            w = self._now(state, w)
            x, y = w["x"] + w["w"] // 2, w["y"] + w["h"] // 2
            try:
                # A place from before a modal window was placed over its
                # owner: the owner, blocked, is told of no pointer there.
                state = self.point_at(x, y, f"the pointer over {what}", timeout=3)
            except Failed:
                continue
            now = self._now(state, w)
            if now is not None and all(now[k] == w[k] for k in ("x", "y", "w", "h")) and \
                    (now.get("id") or now.get("view")) in state["pointer"].get("under", []):
                self.xdotool("click", "1")
                return
            time.sleep(0.1)  # looked for again in the next snapshot
        raise Failed(f"{what} never came under the pointer at {x},{y} "
                     f"(under it: {state.get('pointer', {}).get('under')})")

    def type(self, text):
        self.xdotool("type", "--delay", "30", text)

    def key(self, name):
        self.xdotool("key", name)

    def x_focus(self):
        """The X window with the input focus (its id, as xdotool prints it)."""
        return subprocess.run(["xdotool", "getwindowfocus"], env=self.env, capture_output=True,
                              text=True).stdout.strip()

    def wait_keyboard(self, what, test=lambda st, w: True, timeout=15):
        """Waits until the window the app says is active (and passes
        `test(state, window)`) has the input focus on the X server too, and
        gives that snapshot: the toolkit can call a window active before the
        window manager has given it the focus, and keys sent meanwhile go
        elsewhere. Before keys sent after the keyboard moved between windows."""
        def ready(st):
            active = next((w for w in st["windows"] if w.get("active")), None)
            if not active or not test(st, active):
                return None
            return st if self.x_focus() in self.window_ids(f"^{re.escape(active.get('title', ''))}$") else None
        try:
            return self.wait_for(what, ready, timeout)
        except Failed as e:
            focus = self.x_focus()
            name = subprocess.run(["xdotool", "getwindowname", focus], env=self.env, capture_output=True,
                                  text=True).stdout.strip()
            raise Failed(f"{e} (the X focus is on {focus}, {name!r})") from None

    def window_ids(self, title):
        """The X windows shown under `title` (a pattern)."""
        return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", title], env=self.env,
                              capture_output=True, text=True).stdout.split()

    def window_rect(self, wid):
        """The content of X window `wid` on the screen (x, y, w, h); None
        when it is gone."""
        keys = ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height")
        info = dict(line.strip().split(":", 1) for line in
                    subprocess.run(["xwininfo", "-id", wid], env=self.env, capture_output=True,
                                   text=True).stdout.splitlines()
                    if ":" in line and line.strip().split(":", 1)[0] in keys)
        return tuple(int(info[k]) for k in keys) if len(info) == 4 else None

    def client(self, title):
        """The content of the app's window titled `title` on the X server
        (x, y, w, h), which can be ahead of the app's snapshot; None when
        it is not shown."""
        for wid in self.window_ids(f"^{re.escape(title)}$"):
            rect = self.window_rect(wid)
            if rect:
                return rect
        return None

    def sync(self, timeout=15):
        """Waits until the app has handled every key and click sent so far,
        and gives the snapshot made after them: the pointer moves by a pixel
        inside the window that takes input (a modal dialog, else the active
        window), and the window system hands the app its events in the
        order they came. Before a check that something did not change."""
        deadline = time.time() + timeout
        while True:
            state = self.snapshot()
            windows = state["windows"]
            target = (next((w for w in windows if w.get("modal")), None) or
                      next((w for w in windows if w.get("active")), None) or
                      next((w for w in windows if w.get("title") == "Kiravo"), None))
            if target:
                # Where the X server has it: the window manager may have moved
                # it since the snapshot.
                x0, y0, w, h = self.client(target.get("title", "")) or (target["x"], target["y"], target["w"],
                                                                          target["h"])
                here = dict(v.split("=", 1) for v in subprocess.run(
                    ["xdotool", "getmouselocation", "--shell"], env=self.env, capture_output=True, text=True,
                    check=True).stdout.split() if "=" in v)
                px, py = int(here["X"]), int(here["Y"])
                if x0 <= px < x0 + w and y0 <= py < y0 + h:
                    x, y = (px ^ 1 if x0 <= (px ^ 1) < x0 + w else px), py  # a pixel to and fro
                    if (x, y) == (px, py):
                        y = py ^ 1
                else:
                    x, y = x0 + 2, y0 + h - 3
                self.xdotool("mousemove", "--sync", str(x), str(y))
                try:
                    return self.wait_for(f"the pointer at {x},{y} to reach the app",
                                         lambda st: st if (st.get("pointer", {}).get("x"),
                                                           st.get("pointer", {}).get("y")) == (x, y) else None,
                                         timeout=1)
                except Failed:
                    pass  # a snapshot too old to say where input goes: looked at again
            if time.time() > deadline:
                raise Failed("the app did not take the pointer after the input (a sync)")

    def focused(self, state=None):
        """The widget with the keyboard focus, listed or not; None when no
        window of the app has it."""
        return (state or self.snapshot()).get("focus")

    def tab_to(self, what, test, presses=60):
        """Presses Tab until the focused widget passes `test`, each time
        waiting for the focus to move."""
        for _ in range(presses):
            w = self.focused()
            if w and test(w):
                return w
            self.key("Tab")
            self.wait_for("the focus to move on Tab",
                          lambda st: self.focused(st) and self.focused(st).get("id") != (w or {}).get("id"))
        raise Failed(f"Tab never reached {what}; the focus is on {self.focused()}")

    def connect_simulated_canon(self, shoot):
        """Picks "Simulated Canon EOS", names the shoot and connects, by mouse."""
        self.click(self.widget('the tile "Simulated Canon EOS"', text="Simulated Canon EOS", enabled=False))
        field = self.widget("the shoot-name field",
                            **{"class": "QLineEdit", "placeholder": lambda p: p.startswith("e.g.")})
        self.click(field)
        self.type(shoot)
        self.key("Return")
        self.wait_for("the shoot name to be taken",
                      lambda st: any(w.get("text", "").startswith("Saved in ") for w in st["widgets"]))
        self.widget("the \"Connect\" label", name="buttonText", text="Connect", enabled=False)
        self.click(self.widget("an enabled connect button", name="connectButton"))
        self.widget("the connected camera line", name="cameraLine", text=lambda t: "Canon EOS Virtual" in t,
                    enabled=False)
        print("connected")

    def connect_named_shoot(self):
        """Connects "Simulated Canon EOS" to the shoot named in the settings,
        by mouse, and gives the photo area the keys (Space captures)."""
        self.click(self.widget('the tile "Simulated Canon EOS"', text="Simulated Canon EOS", enabled=False))
        self.click(self.widget("an enabled connect button", name="connectButton"))
        self.widget("the connected camera line", name="cameraLine", text=lambda t: "Canon EOS Virtual" in t,
                    enabled=False)
        self.click(self.widget("the photo area", name="photoArea", enabled=False))

    def screenshot(self, name):
        path = os.path.join(self.shots or self.work, f"e2e-{name}.png")
        subprocess.run(["import", "-window", "root", path], env=self.env, check=True)
        return path

    def screen_until(self, what, test, name, timeout=15):
        """Screenshots (kept under `name`) until one passes `test`, which is
        given its path: for what only the screen shows (a colour, a photo
        drawn)."""
        deadline = time.time() + timeout
        while True:
            shot = self.screenshot(name)
            if test(shot):
                return shot
            if time.time() > deadline:
                raise Failed(f"timed out waiting for {what} on the screen")

    def pixel(self, path, x, y):
        out = subprocess.run(["convert", path, "-crop", f"1x1+{x}+{y}", "-depth", "8", "txt:-"],
                             capture_output=True, text=True, check=True).stdout
        # "0,0: (r,g,b)  #RRGGBB  srgb(...)"
        hexcode = next(part for part in out.split() if part.startswith("#") and len(part) >= 7)
        return tuple(int(hexcode[i:i + 2], 16) for i in (1, 3, 5))


def luminance(rgb):
    r, g, b = rgb
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def run(s):
    s.start()
    window = s.main_window()
    print(f"window {window['w']}x{window['h']} at {window['x']},{window['y']}")
    s.connect_simulated_canon("Wedding")

    # Change the shutter speed from 1/125 to 1/250 through its tile and sheet.
    s.widget("the shutter value 1/125", text="1/125", enabled=False)
    s.click(s.widget('the "Shutter" tile', text="Shutter", enabled=False))
    s.click(s.widget('the "1/250" choice', text="1/250", **{"class": lambda c: "Button" in c}))
    s.wait_for("the camera to report 1/250",
               lambda st: any(w.get("text") == "1/250" and "Button" not in w["class"] for w in st["widgets"])
               and not any(w.get("text") == "1/8000" for w in st["widgets"]))
    print("shutter 1/250")
    s.screenshot("connected-light-en")

    # Space over the photo area captures.
    area = s.widget("the photo area", name="photoArea", enabled=False)
    s.point_at(area["x"] + area["w"] // 2, area["y"] + area["h"] // 2)
    s.key("space")
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Wedding")
    deadline = time.time() + 20
    photos = []
    while time.time() < deadline and not photos:
        photos = [p for p in glob.glob(os.path.join(folder, "*")) if not os.path.basename(p).startswith(".")]
        time.sleep(0.1)
    if not photos:
        raise Failed(f"no photo arrived in {folder}: {os.listdir(os.path.dirname(folder)) if os.path.isdir(os.path.dirname(folder)) else 'no folder'}")
    photo = photos[0]
    with open(photo, "rb") as f:
        head = f.read(3)
    if head != b"\xff\xd8\xff" or os.path.getsize(photo) < 10000:
        raise Failed(f"{photo} is not a complete JPEG")
    name = os.path.basename(photo)
    if not name.endswith("-Wedding-0001.jpg"):
        raise Failed(f"unexpected file name {name}")
    if glob.glob(os.path.join(folder, ".*.part")):
        raise Failed("a .part file was left in the shoot folder")
    print(f"captured {name}")

    # Its line in the activity log, through Settings.
    s.click(s.widget('the "Settings" tab', name="tabLabel", text="Settings", enabled=False))
    s.click(s.widget('the "Activity" tile', text="Activity", enabled=False))
    line = s.widget("the activity-log line of the photo", name="logLine", text=lambda t: name in t, enabled=False)
    print(f"activity log: {line['text']}")
    s.screenshot("activity-log")
    s.key("Escape")
    s.wait_for("the activity log to close", lambda st: not any(w.get("name") == "logLine" for w in st["widgets"]))

    # Dutch: the texts change at once.
    s.click(s.widget('the "Language" tile', text="Language", enabled=False))
    s.click(s.widget('the "Nederlands" choice', text="Nederlands", enabled=False))
    s.key("Escape")
    s.widget('the capture button in Dutch', text="Opname")
    s.widget('the "Instellingen" tab', text="Instellingen")
    s.wait_for("the English texts to go after switching to Dutch",
               lambda st: not any(w.get("text") in ("Capture", "Settings") for w in st["widgets"]))
    print("Dutch")
    light = s.screenshot("light-nl")

    # Dark: the header's appearance button.
    s.click(s.widget("the appearance button", name="appearanceButton"))
    s.wait_for("the dark palette", lambda st: any(
        w.get("title") == "Kiravo" and luminance(tuple(int(w["background"][i:i + 2], 16) for i in (1, 3, 5))) < 80
        for w in st["windows"]))
    # The header's background, left of the title, as the screen shows it;
    # the theme change fades in over 200 ms.
    x, y = window["x"] + 4, window["y"] + 30
    before = luminance(s.pixel(light, x, y))
    if not before > 150:
        raise Failed(f"the header was not light before (luminance {before:.0f})")
    dark = s.screen_until("the header to turn dark", lambda shot: luminance(s.pixel(shot, x, y)) < 80, "dark-nl")
    print(f"header luminance {before:.0f} -> {luminance(s.pixel(dark, x, y)):.0f}")
    s.widget("the capture button still in Dutch", text="Opname")

    # The shoot survives the rebuilds: still connected, the photo still listed.
    s.widget("the camera still connected", name="chipText", text=lambda t: "Canon EOS Virtual" in t, enabled=False)
    if s.proc.poll() is not None:
        raise Failed("kiravo_app ended")
    print("PASS")


def shoot_photos(folder):
    return sorted(p for p in glob.glob(os.path.join(folder, "*")) if not os.path.basename(p).startswith("."))


def space_until(s, count, found, what, timeout=20):
    """Presses Space `count` times, each time waiting until `found()` lists
    one more capture; `what` says where they were looked for."""
    for n in range(1, count + 1):
        s.key("space")
        deadline = time.time() + timeout
        while len(found()) < n:
            if time.time() > deadline:
                raise Failed(f"Space number {n} left no capture {what}: {found()}")
            time.sleep(0.1)


def space_photos(s, folder, count):
    """Presses Space `count` times, each time waiting for its photo in `folder`."""
    space_until(s, count, lambda: shoot_photos(folder), f"in {folder}")


def run_keyboard(s):
    """Names the shoot, connects and shoots with the keyboard alone."""
    s.start()
    s.main_window()
    # What a window manager does with a new window: give it the keyboard;
    # done here on a server without one.
    if not s.window_manager:
        s.xdotool("search", "--sync", "--name", "^Kiravo$", "windowfocus", "--sync")
    s.wait_for("the page to take the keys", lambda st: any(w.get("focus") and w.get("name") == "homePage"
                                                             for w in st["widgets"]))
    s.screenshot("keyboard-start")

    s.tab_to("the shoot-name field", lambda w: w.get("name") == "shootName")
    s.type("Wedding")
    s.key("Return")
    s.wait_for("the shoot name to be taken",
               lambda st: any(w.get("text", "").startswith("Saved in ") and w["text"].endswith("Wedding")
                              for w in st["widgets"]))
    s.wait_for("Enter to move the focus out of the shoot-name field",
               lambda st: (s.focused(st) or {}).get("name") != "shootName")

    s.tab_to("the Connect button", lambda w: w.get("name") == "connectButton")
    s.key("Return")
    s.widget("the connected camera line", name="cameraLine", text=lambda t: "Canon EOS Virtual" in t, enabled=False)
    focus = s.focused(s.sync())
    print(f"connected; the focus is on {focus and focus.get('name')}")
    if focus and focus.get("class") == "QLineEdit":
        raise Failed(f"the focus moved into a text field by itself after Connect: {focus}")
    s.screenshot("keyboard-connected")

    folder = os.path.join(s.home, "Pictures", "Kiravo", "Wedding")
    space_photos(s, folder, 3)
    photos = shoot_photos(folder)
    names = [os.path.basename(p) for p in photos]
    print(f"captured {names}")
    if len(photos) != 3:
        raise Failed(f"three presses of Space gave {len(photos)} files: {names}")
    for p in photos:
        if not os.path.basename(p).endswith(".jpg") or "-Wedding-" not in os.path.basename(p):
            raise Failed(f"unexpected file name {p}")
    field = s.widget("the shoot-name field", name="shootName", enabled=False)
    if field.get("text") != "Wedding":
        raise Failed(f"the shoot name changed to {field.get('text')!r}")
    s.screenshot("keyboard-three-captures")

    s.key("l")
    s.widget("live view on", name="buttonText", text="Stop live view", enabled=False, timeout=20)
    s.screenshot("keyboard-live-view")
    s.key("Escape")
    if not any(w.get("name") == "buttonText" and w.get("text") == "Stop live view" for w in s.sync()["widgets"]):
        raise Failed("Esc stopped live view")
    if len(shoot_photos(folder)) != 3:
        raise Failed(f"L or Esc changed the shoot folder: {shoot_photos(folder)}")
    if s.widget("the shoot-name field", name="shootName", enabled=False).get("text") != "Wedding":
        raise Failed("the shoot name changed after L and Esc")
    s.screenshot("keyboard-after-esc")
    print("PASS (keyboard)")


def run_flows(doc, flows, shots_glob, failure_shot="failure", session=Session):
    """The command line of an end-to-end script: APP LIBDIR [SCREENSHOT_DIR].
    Each flow gets its own session (of its own kind when given as a pair);
    the first failure ends the run with a
    screenshot and the app's output. Old screenshots matching `shots_glob`
    go first."""
    if len(sys.argv) < 3:
        print(doc)
        return 2
    for tool in ("Xvfb", "xdotool", "import", "convert"):
        if not shutil.which(tool):
            skip(f"{tool} is not installed")
    shots = sys.argv[3] if len(sys.argv) > 3 else None
    if shots:
        os.makedirs(shots, exist_ok=True)
        for old in glob.glob(os.path.join(shots, shots_glob)):
            os.remove(old)
    for flow in flows:
        # A flow may name its own kind of session: (flow, session class).
        flow, kind = flow if isinstance(flow, tuple) else (flow, session)
        s = kind(os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2]), shots)
        try:
            flow(s)
        except Failed as e:
            print(f"FAIL: {e}")
            if s.proc:
                try:
                    s.screenshot(failure_shot)
                    print("windows shown: " + json.dumps(s.snapshot()["windows"]))
                except Exception:
                    pass
                print("app output:\n" + s.app_output())
            return 1
        finally:
            s.stop()
        # Reports the program printed as it ended, which the flow never saw.
        if s.reports:
            print(f"FAIL: a sanitizer reported: {s.reports[0]}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(run_flows(__doc__, (run, run_keyboard), "e2e-*.png"))
