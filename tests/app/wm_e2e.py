#!/usr/bin/env python3
"""End to end under a window manager (openbox), as on a user's desktop,
where the keyboard goes where the window manager says: the keyboard run of
e2e.py once more; then the first window at 1280 x 800, which must fit the
screen with its frame and keep the Capture and Live view buttons in sight;
then a LUT loaded through the file dialog (path typed, Enter), after which
Space must still save a photo and L start live view without a click.

Usage: wm_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools or no
openbox, or the app stopped at start because the library did not load).
With CI=true nothing is skipped: what would be skipped fails.
"""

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

    def frame(self):
        """The main window's frame on the screen (x, y, w, h), once the
        window manager has framed it; None before."""
        ids = self.x("xdotool", "search", "--onlyvisible", "--name", "^Kiravo$").split()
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


if __name__ == "__main__":
    sys.exit(run_flows(__doc__, (run_keyboard, run_fits_then_lut), "e2e-wm-*.png",
                       failure_shot="wm-failure", session=WmSession))
