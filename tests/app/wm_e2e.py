#!/usr/bin/env python3
"""End to end under a window manager (openbox), as on a user's desktop,
where the keyboard goes where the window manager says: the keyboard run of
e2e.py once more; then the control panel by keyboard (Tab through the Shoot
tab in the order it reads, the Aperture sheet by Enter and the arrows, the
arrows browsing the photos after a slider drag, the Activity tile in
Dutch); then the first window at 1280 x 800, which must fit the
screen with its frame and keep the Capture and Live view buttons in sight;
then a LUT loaded through the file dialog (path typed, Enter), after which
Space must still save a photo and L start live view without a click; then a
second start, which must bring the running window to the front from behind
another program and from minimised; then, on two screens, a preview window
shown without taking the keyboard (Esc leaves the settings, Space
captures, and at the next start G works at once), then clicked and closed
with Esc, after which the keys are the main window's again.

Usage: wm_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools or no
openbox, or the app stopped at start because the library did not load).
With CI=true nothing is skipped: what would be skipped fails.
"""

import ctypes
import ctypes.util
import json
import os
import subprocess
import sys
import time

from e2e import Failed, Session, run_flows, run_keyboard, shoot_photos, space_photos
from e2e_develop import OWN_LUT_TITLE, Run, open_group, own_cube


class WmSession(Session):
    window_manager = True

    def screenshot(self, name):
        return super().screenshot(f"wm-{name}")

    def x(self, *args):
        return subprocess.run(list(args), env=self.env, capture_output=True, text=True).stdout

    def frame(self, name="^Kiravo$"):
        """The frame of the window titled `name` (the main window unless
        given) on the screen (x, y, w, h), once the window manager has
        framed it; None before."""
        for wid in self.window_ids(name):
            extents = self.x("xprop", "-id", wid, "_NET_FRAME_EXTENTS")
            rect = self.window_rect(wid)
            if "=" not in extents or not rect:
                continue
            left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
            x, y, w, h = rect
            return (x - left, y - top, w + left + right, h + top + bottom)
        return None

    def wm_sync(self, title, timeout=15):
        """Waits until the window manager has handled every input sent so
        far: asked to change none of the states of the window titled
        `title` (a pattern, on the first screen), it writes them anew, after
        the events queued before the question (a drag of a frame it has not
        begun to move on a busy machine). Before a look at a frame after a
        drag."""
        wid = next(iter(self.window_ids(title)), None)
        if wid is None:
            raise Failed(f"no window titled {title!r} to ask the window manager about")
        x = _xlib()
        dpy = x.XOpenDisplay(self.display.encode())
        if not dpy:
            raise Failed(f"could not open the display {self.display}")
        try:
            window = int(wid)
            states = x.XInternAtom(dpy, b"_NET_WM_STATE", False)
            x.XSelectInput(dpy, window, _PROPERTY_CHANGE_MASK)
            # Toggle (2) of no state at all.
            ask = _XClientMessageEvent(type=_CLIENT_MESSAGE, window=window, format=32, message_type=states)
            ask.data[0] = 2
            x.XSendEvent(dpy, x.XDefaultRootWindow(dpy), False,
                         _SUBSTRUCTURE_REDIRECT_MASK | _SUBSTRUCTURE_NOTIFY_MASK, ctypes.byref(ask))
            x.XFlush(dpy)
            answer = _XPropertyEvent()
            deadline = time.time() + timeout
            while True:
                while x.XCheckTypedWindowEvent(dpy, window, _PROPERTY_NOTIFY, ctypes.byref(answer)):
                    if answer.atom == states:
                        return
                if time.time() > deadline:
                    raise Failed(f"the window manager did not answer within {timeout} s (a sync)")
                time.sleep(0.01)
        finally:
            x.XCloseDisplay(dpy)

    def work_area(self):
        """The screen's available area as the window manager gives it."""
        out = self.x("xprop", "-root", "_NET_WORKAREA")
        return tuple(int(v) for v in out.split("=", 1)[1].split(",")[:4])


# The few Xlib calls wm_sync needs, through ctypes: the X tools on the
# command line send no client message and wait for no event.
_CLIENT_MESSAGE, _PROPERTY_NOTIFY = 33, 28
_PROPERTY_CHANGE_MASK, _SUBSTRUCTURE_NOTIFY_MASK, _SUBSTRUCTURE_REDIRECT_MASK = 1 << 22, 1 << 19, 1 << 20


class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]


class _XPropertyEvent(ctypes.Structure):
    # As large as an XEvent (24 longs), which Xlib fills whole.
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("atom", ctypes.c_ulong),
                ("time", ctypes.c_ulong), ("state", ctypes.c_int), ("pad", ctypes.c_long * 17)]


def _xlib():
    x = ctypes.CDLL(ctypes.util.find_library("X11") or "libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x.XCheckTypedWindowEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_void_p]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


def inside(rect, area):
    x, y, w, h = rect
    ax, ay, aw, ah = area
    return x >= ax and y >= ay and x + w <= ax + aw and y + h <= ay + ah


def run_fits_then_lut(s):
    s.start()
    s.main_window()
    area = s.work_area()
    deadline = time.time() + 15
    frame = None
    while True:
        frame = s.frame() or frame
        if frame and inside(frame, area):
            break
        if time.time() > deadline:
            raise Failed(f"the window with its frame {frame} does not fit the screen's area {area}")
        time.sleep(0.1)
    print(f"window with frame {frame} fits {area}")
    for name in ("captureButton", "liveViewButton"):
        button = s.widget(f"the {name}", name=name, enabled=False)
        if not inside((button["x"], button["y"], button["w"], button["h"]), area):
            raise Failed(f"the {name} lies outside the screen: {button}")
    s.screenshot("fits")

    s.connect_simulated_canon("Wedding")
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Wedding")
    s.click(s.widget('the "Develop" tab', name="tabLabel", text="Develop", enabled=False))
    open_group(s, "Light")
    open_group(s, "LUT")
    s.click(s.widget('the "Load .cube…" button', name="lutLoad"))
    s.wait_keyboard("the file dialog to have the keyboard", lambda st, w: "QFileDialog" in w.get("class", ""))
    s.type(own_cube())
    s.key("Return")
    s.widget("the LUT's name", name="lutName", text=OWN_LUT_TITLE, enabled=False)
    s.wait_keyboard("the main window to have the keyboard again with a widget focused",
                    lambda st, w: w.get("title") == "Kiravo" and
                    not any("QFileDialog" in v.get("class", "") for v in st["windows"]) and
                    any(v.get("focus") for v in st["widgets"]))
    s.screenshot("lut-loaded")

    # No click first: the keys are the window's again.
    s.key("space")
    deadline = time.time() + 20
    while not shoot_photos(folder):
        if time.time() > deadline:
            raise Failed(f"Space after the LUT saved no photo in {folder}")
        time.sleep(0.1)
    print(f"captured {[os.path.basename(p) for p in shoot_photos(folder)]} after the LUT")
    s.key("l")
    s.widget("live view on", name="buttonText", text="Stop live view", enabled=False, timeout=20)
    s.screenshot("lut-then-keys")
    print("PASS (LUT, then keys)")


def focused_value(st):
    return next((w for w in st["widgets"] if w.get("focus") and w.get("class") == "OptionButton"), None)


def run_panel_keys(s):
    """The control panel by keyboard: Tab goes through the Shoot tab the way
    it reads; the Aperture sheet opened with Enter starts on the current
    value, Right and Enter choose the next one and the keyboard is back on
    the tile; after a drag of Contrast, Left and Right browse the photos
    and End moves nothing; in Dutch the Activity tile's summary is Dutch."""
    s.start()
    s.main_window()
    s.wait_for("the main window to be active", main_window_active)
    s.connect_simulated_canon("Keys")
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Keys")
    area = s.widget("the photo area", name="photoArea", enabled=False)
    s.click(area)
    space_photos(s, folder, 3)
    s.wait_for("the third photo shown", lambda st: any(
        w.get("name") == "viewerPhotoName" and "0003.jpg" in w.get("text", "") for w in st["widgets"]))

    # Tab from the photos once round the Shoot tab.
    s.click(area)
    reached = []
    place = None
    for _ in range(40):
        s.key("Tab")
        # Each Tab moves the focus: wait for the snapshot to show it.
        def moved(st, before=place):
            focus = s.focused(st)
            return focus if focus and focus.get("id") != before else None

        w = s.wait_for("the focus to move on Tab", moved)
        place = w["id"]
        what = w.get("tooltip") or w.get("name") or w.get("text") or w.get("class")
        if reached and what == reached[0]:
            break
        reached.append(what)
    print("Tab: " + " -> ".join(str(r) for r in reached))
    where = {what: i for i, what in reversed(list(enumerate(reached)))}
    tiles = [i for i, what in enumerate(reached) if str(what).startswith(("Aperture: ", "Shutter: ", "ISO: "))]
    if "connectButton" not in where or "shootName" not in where or len(tiles) < 3:
        raise Failed(f"Tab did not reach the camera, exposure and save controls: {reached}")
    if not where["connectButton"] < min(tiles) and max(tiles) < where["shootName"]:
        raise Failed(f"Tab does not go Camera, Exposure, Save: {reached}")

    # The Aperture sheet by keyboard.
    tile = s.tab_to("the Aperture tile", lambda w: w.get("tooltip", "").startswith("Aperture: "))
    current = tile["tooltip"].split(": ", 1)[1]
    s.key("Return")
    value = s.wait_for("the focus on a value of the sheet", focused_value)
    values = sorted((w for w in s.snapshot()["widgets"] if w.get("class") == "OptionButton"),
                    key=lambda w: (w["y"], w["x"]))
    texts = [w["text"] for w in values]
    print(f"sheet opened on {value['text']} of {texts}")
    if value["text"] != current:
        raise Failed(f"the sheet opened on {value['text']}, not on the current {current}")
    wanted = texts[texts.index(current) + 1]
    s.key("Right")
    s.wait_for(f"the focus on {wanted}", lambda st: (focused_value(st) or {}).get("text") == wanted)
    s.screenshot("keys-aperture-sheet")
    s.key("Return")
    s.wait_for(f"the Aperture tile at {wanted} with the keyboard", lambda st: any(
        w.get("focus") and w.get("tooltip") == f"Aperture: {wanted}" for w in st["widgets"]))
    s.screenshot("keys-aperture-chosen")
    print(f"aperture {current} -> {wanted}, the keyboard back on its tile")

    # A drag of Contrast, then the arrows.
    s.click(s.widget('the "Develop" tab', name="tabLabel", text="Develop", enabled=False))
    Run.drag(s, s.widget("the contrast track", name="contrastTrack"), 0.15)
    contrast = s.widget("a changed contrast", name="contrastValue", text=lambda t: t.startswith("+"))["text"]

    def shown(st):
        return next((w.get("text") for w in st["widgets"] if w.get("name") == "viewerPhotoName"), None)

    newest = shown(s.snapshot())
    for key, what in (("Left", "the previous photo"), ("Right", "the newest photo again")):
        before = shown(s.snapshot())
        s.key(key)
        s.wait_for(what, lambda st: shown(st) not in (None, before))
        if s.widget("the contrast chip", name="contrastValue")["text"] != contrast:
            raise Failed(f"{key} changed the contrast from {contrast}")
    if shown(s.snapshot()) != newest:
        raise Failed(f"Left then Right did not come back to {newest}")
    s.key("End")
    if next(w for w in s.sync()["widgets"] if w.get("name") == "contrastValue")["text"] != contrast:
        raise Failed("End moved the contrast slider")
    s.screenshot("keys-after-drag")
    print(f"contrast {contrast}: Left and Right browse the photos, End moves nothing")

    # Dutch: the Activity tile sums the newest line up in Dutch.
    s.click(s.widget('the "Settings" tab', name="tabLabel", text="Settings", enabled=False))
    s.click(s.widget('the "Language" tile', text="Language", enabled=False))
    s.click(s.widget('the "Nederlands" choice', text="Nederlands", enabled=False))
    s.key("Escape")
    title = s.widget('the "Activiteit" tile', name="tileTitle", text="Activiteit", enabled=False)
    summary = s.widget("the Activity tile's summary", name="tileSummary", enabled=False,
                       y=lambda y: title["y"] < y < title["y"] + 40, x=lambda x: abs(x - title["x"]) < 4)
    print(f"Activiteit: {summary['text']}")
    if "opgeslagen" not in summary["text"] or summary["text"].startswith("Saved"):
        raise Failed(f"the Activity tile's summary is not Dutch: {summary['text']}")
    s.screenshot("keys-activity-nl")
    print("PASS (panel keys)")


class TwoScreenSession(WmSession):
    """A second screen for the preview window, each screen with its own
    openbox; the preview window tells what it shows through its own file."""
    screens = ("1280x800x24", "1920x1080x24")

    def extra_env(self):
        return {"KIRAVO_PREVIEW_STATE": os.path.join(self.work, "preview.json")}

    def preview(self):
        try:
            with open(os.path.join(self.work, "preview.json")) as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def restart(self):
        """Quits the app as at a logout (SIGTERM) and starts it again on
        the same desktop and profile."""
        self.proc.terminate()
        self.proc.wait(30)
        self._keep_reports()
        for path in (self.state, os.path.join(self.work, "preview.json")):
            if os.path.exists(path):
                os.remove(path)
        self.log = open(os.path.join(self.work, "app-again.log"), "w+")
        self.proc = subprocess.Popen([self.app], env=self.env, stdout=self.log, stderr=subprocess.STDOUT,
                                     cwd=self.work)
        deadline = time.time() + 30
        while not os.path.exists(self.state):
            if self.proc.poll() is not None or time.time() > deadline:
                raise Failed(f"kiravo_app did not start again:\n{self.app_output()}")
            time.sleep(0.1)

    def wait_preview(self, what, test, timeout=20):
        deadline = time.time() + timeout
        while not test(self.preview()):
            if time.time() > deadline:
                raise Failed(f"timed out waiting for {what}: {self.preview()}")
            time.sleep(0.1)
        return self.preview()


def main_window_active(st):
    return any(w.get("title") == "Kiravo" and w.get("active") for w in st["windows"])


def gallery_open(st):
    return any(w.get("name") == "galleryView" for w in st["widgets"])


def run_preview_then_keys(s):
    """A preview window shows on the second screen and never takes the
    keyboard: ticked in the settings, Esc still leaves the settings and
    Space saves a photo; opened again at the next start, G works at once.
    Clicked, it has the keyboard and Esc closes it, after which the keys are
    the main window's again without a click."""
    s.start()
    s.main_window()
    s.connect_simulated_canon("Wedding")
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Wedding")
    s.click(s.widget('the "Settings" tab', name="tabLabel", text="Settings", enabled=False))
    s.click(s.widget('the "Preview displays" tile', text="Preview displays", enabled=False))
    boxes = s.wait_for("a box for each display", lambda st: (lambda b: b if len(b) == 2 else None)(
        [w for w in st["widgets"] if w.get("name", "").startswith("display_")]))
    # The boxes stand in the order of the displays.
    s.click(sorted(boxes, key=lambda w: w["y"])[1])
    p = s.wait_preview("the preview window on screen", lambda p: p.get("fullScreen") and p.get("onScreen")
                       and not p.get("ended"))
    if p.get("geometry") != [0, 0, 1920, 1080]:
        raise Failed(f"the preview is not on the second screen: {p}")
    s.screenshot("preview-open")
    # Esc goes to the settings it was ticked in, as before the preview came:
    # each key once the window that has the keyboard has it on the X server
    # too.
    def dialogs(st):
        return sum(w.get("class") == "QDialog" for w in st["windows"])

    for _ in range(3):
        open_now = dialogs(s.wait_keyboard("a window of the app to have the keyboard again"))
        if not open_now:
            break
        s.key("Escape")
        s.wait_for("Esc with the preview open to close a settings window", lambda st: dialogs(st) < open_now)
    else:
        raise Failed("Esc did not leave the settings with the preview open")
    if s.preview().get("ended") or s.preview().get("active"):
        raise Failed(f"the new preview took the keyboard: {s.preview()}")
    s.wait_keyboard("the main window to have the keyboard", lambda st, w: w.get("title") == "Kiravo")
    s.screenshot("preview-closed")
    s.key("space")
    deadline = time.time() + 20
    while not shoot_photos(folder):
        if time.time() > deadline:
            raise Failed(f"Space with the new preview open saved no photo in {folder}")
        time.sleep(0.1)
    s.screenshot("preview-then-space")
    print(f"captured {[os.path.basename(p) for p in shoot_photos(folder)]} with the preview open")

    # The next start opens the saved preview beside the main window, which
    # keeps the keys: G opens the gallery with no click.
    s.restart()
    s.main_window()
    s.wait_preview("the saved preview window on screen", lambda p: p.get("onScreen") and not p.get("ended"))
    s.wait_keyboard("the main window to have the keyboard beside the preview",
                    lambda st, w: w.get("title") == "Kiravo")
    s.key("g")
    s.wait_for("G to open the gallery", gallery_open)
    if s.preview().get("active"):
        raise Failed(f"the saved preview took the keyboard at start: {s.preview()}")
    s.screenshot("preview-at-start")
    print("at start: the saved preview shows, G opens the gallery")

    # Clicked, the preview has the keys: Esc closes it.
    s.xdotool("mousemove", "--screen", "1", "960", "540")
    s.xdotool("click", "1")
    s.wait_preview("the clicked preview to have the keyboard", lambda p: p.get("active"))
    s.key("Escape")
    s.wait_preview("the preview window to close", lambda p: p.get("ended"))
    # The app can call its window active before the X focus is on it.
    s.wait_keyboard("the main window to have the keyboard again", lambda st, w: w.get("title") == "Kiravo")
    s.key("g")
    s.wait_for("G to close the gallery", lambda st: not gallery_open(st))
    s.screenshot("preview-closed")
    print("PASS (preview, then keys)")


def run_second_start(s):
    """A second start says so and ends with 1, and the running window comes
    to the front with the keyboard: from behind another program's window,
    and minimised."""
    s.start()
    s.main_window()
    s.wait_for("the main window to be active", main_window_active)
    other = subprocess.Popen(["xmessage", "-name", "other", "another program"], env=s.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        s.wait_for("the other program to take the keyboard", lambda st: not main_window_active(st))
        for case in ("behind another window", "minimised"):
            if case == "minimised":
                s.xdotool("search", "--onlyvisible", "--name", "^Kiravo$", "windowminimize", "%@")
                s.wait_for("the window minimised", lambda st: not main_window_active(st) and
                           not any(w.get("title") == "Kiravo" and not w.get("minimized") for w in st["windows"]))
            second = subprocess.run([s.app], env=s.env, capture_output=True, text=True, timeout=30, cwd=s.work)
            if second.returncode != 1 or "Kiravo is already running" not in second.stderr:
                raise Failed(f"the second start ({case}) ended with {second.returncode}: {second.stderr!r}")
            s.wait_for(f"the running window to come to the front ({case})",
                       lambda st: any(w.get("title") == "Kiravo" and w.get("active") and not w.get("minimized")
                                      for w in st["windows"]), timeout=10)
            s.screenshot(f"second-start-{case.split()[0]}")
            print(f"second start ({case}): the running window is active")
    finally:
        other.terminate()
        other.wait()
    print("PASS (second start)")


if __name__ == "__main__":
    flows = ((run_keyboard, WmSession), (run_panel_keys, WmSession), (run_fits_then_lut, WmSession),
             (run_second_start, WmSession), (run_preview_then_keys, TwoScreenSession))
    sys.exit(run_flows(__doc__, flows, "e2e-wm-*.png", failure_shot="wm-failure"))
