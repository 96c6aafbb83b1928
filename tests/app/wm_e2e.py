#!/usr/bin/env python3
"""End to end under a window manager (openbox), as on a user's desktop,
where the keyboard goes where the window manager says: the keyboard run of
e2e.py once more; then the first window at 1280 x 800, which must fit the
screen with its frame and keep the Capture and Live view buttons in sight;
then a LUT loaded through the file dialog (path typed, Enter), after which
Space must still save a photo and L start live view without a click; then a
second start, which must bring the running window to the front from behind
another program and from minimised; then, on two screens, a preview window
closed with Esc, after which Esc and Space must work without a click.

Usage: wm_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools or no
openbox, or the app stopped at start because the library did not load).
With CI=true nothing is skipped: what would be skipped fails.
"""

import json
import os
import subprocess
import sys
import time

from e2e import Failed, Session, run_flows, run_keyboard, shoot_photos
from e2e_develop import OWN_LUT_TITLE, open_group, own_cube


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
        ids = self.x("xdotool", "search", "--onlyvisible", "--name", name).split()
        for wid in ids:
            extents = self.x("xprop", "-id", wid, "_NET_FRAME_EXTENTS")
            if "=" not in extents:
                continue
            left, right, top, bottom = (int(v) for v in extents.split("=", 1)[1].split(","))
            info = dict(line.strip().split(":", 1) for line in self.x("xwininfo", "-id", wid).splitlines()
                        if ":" in line and line.strip().split(":", 1)[0] in
                        ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))
            x, y = int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"])
            w, h = int(info["Width"]), int(info["Height"])
            return (x - left, y - top, w + left + right, h + top + bottom)
        return None

    def work_area(self):
        """The screen's available area as the window manager gives it."""
        out = self.x("xprop", "-root", "_NET_WORKAREA")
        return tuple(int(v) for v in out.split("=", 1)[1].split(",")[:4])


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
    s.wait_for("the file dialog", lambda st: any("QFileDialog" in w.get("class", "") and w.get("active")
                                                 for w in st["windows"]))
    s.type(own_cube())
    s.key("Return")
    s.widget("the LUT's name", name="lutName", text=OWN_LUT_TITLE, enabled=False)
    s.wait_for("the main window to be active again with a widget focused",
               lambda st: not any("QFileDialog" in w.get("class", "") for w in st["windows"])
               and any(w.get("title") == "Kiravo" and w.get("active") for w in st["windows"])
               and any(w.get("focus") for w in st["widgets"]), timeout=5)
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

    def wait_preview(self, what, test, timeout=20):
        deadline = time.time() + timeout
        while not test(self.preview()):
            if time.time() > deadline:
                raise Failed(f"timed out waiting for {what}: {self.preview()}")
            time.sleep(0.1)


def main_window_active(st):
    return any(w.get("title") == "Kiravo" and w.get("active") for w in st["windows"])


def run_preview_then_keys(s):
    """A preview window on the second screen takes the keyboard; Esc closes
    it, and the keys are the main window's again with no click: Esc leaves
    the settings, Space saves a photo."""
    s.start()
    s.main_window()
    s.connect_simulated_canon("Wedding")
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Wedding")
    s.click(s.widget('the "Settings" tab', name="tabLabel", text="Settings", enabled=False))
    s.click(s.widget('the "Preview displays" tile', text="Preview displays", enabled=False))
    boxes = s.wait_for("a box for each display", lambda st: (lambda b: b if len(b) == 2 else None)(
        [w for w in st["widgets"] if w.get("name", "").startswith("display_")]))
    s.click(boxes[1])
    s.wait_preview("the preview window with the keyboard",
                   lambda p: p.get("fullScreen") and p.get("active") and not p.get("ended"))
    s.wait_for("the main window to give up the keyboard", lambda st: not main_window_active(st))
    s.screenshot("preview-open")
    s.key("Escape")
    s.wait_preview("the preview window to close", lambda p: p.get("ended"))
    # The settings window it was opened from has the keyboard again.
    s.wait_for("a window of the app to be active again",
               lambda st: any(w.get("active") for w in st["windows"]), timeout=10)
    # No click: Esc goes back out of the settings, Space captures.
    for _ in range(3):
        if not any(w.get("class") == "QDialog" for w in s.snapshot()["windows"]):
            break
        s.key("Escape")
        time.sleep(0.3)
    else:
        raise Failed("Esc after the preview did not leave the settings")
    s.wait_for("the main window to be active", main_window_active, timeout=5)
    s.screenshot("preview-closed")
    s.key("space")
    deadline = time.time() + 20
    while not shoot_photos(folder):
        if time.time() > deadline:
            raise Failed(f"Space after the preview saved no photo in {folder}")
        time.sleep(0.1)
    print(f"captured {[os.path.basename(p) for p in shoot_photos(folder)]} after the preview")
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
    flows = ((run_keyboard, WmSession), (run_fits_then_lut, WmSession), (run_second_start, WmSession),
             (run_preview_then_keys, TwoScreenSession))
    sys.exit(run_flows(__doc__, flows, "e2e-wm-*.png", failure_shot="wm-failure"))
