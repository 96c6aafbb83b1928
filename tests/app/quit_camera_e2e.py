#!/usr/bin/env python3
"""End to end: a quit with a camera connected ends its session first. Under
openbox, kiravo_app connects the simulated Canon, saves a photo and starts
live view; then it is quit without a Disconnect, once by SIGTERM (as at
logout) and once by closing its window (Alt+F4, openbox's Close). Each time
it must end on its own with exit code 0 and without a report of the
sanitizers (in a sanitized build the camera thread, left running, would call
into the library's statics as they are destroyed).

Usage: quit_camera_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools or no
openbox, or the library did not load); under CI=true what would be skipped
fails.
"""

import os
import subprocess
import sys
import time

from e2e import Failed, Session, run_flows, sanitizer_reports, shoot_photos

# A sanitized program is several times slower: the waits are longer.
SLOW = 4


class QuitSession(Session):
    window_manager = True

    def wait_for(self, what, test, timeout=15):
        return super().wait_for(what, test, timeout * SLOW)

    def screenshot(self, name):
        return super().screenshot(f"quit-camera-{name}")


def connect_and_shoot(s):
    s.start()
    s.main_window()
    s.connect_simulated_canon("Quit")
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Quit")
    s.key("space")
    deadline = time.time() + 20 * SLOW
    while not shoot_photos(folder):
        if time.time() > deadline:
            raise Failed(f"Space saved no photo in {folder}")
        time.sleep(0.1)
    s.key("l")
    s.widget("live view on", name="buttonText", text="Stop live view", enabled=False, timeout=20)
    print("connected, one photo saved, live view on")


def ends_cleanly(s, how):
    try:
        code = s.proc.wait(30 * SLOW)
    except subprocess.TimeoutExpired:
        raise Failed(f"kiravo_app did not end within {30 * SLOW} s after {how}")
    out = s.app_output()
    reports = sanitizer_reports(out)
    if reports:
        raise Failed(f"a sanitizer reported after {how}: {reports[0]}")
    if code != 0:
        raise Failed(f"kiravo_app ended with {code} after {how}, not as a normal quit")
    print(f"ended with 0 after {how}")


def quit_by_signal(s):
    connect_and_shoot(s)
    s.proc.terminate()
    ends_cleanly(s, "SIGTERM")
    print("PASS (SIGTERM)")


def quit_by_closing_the_window(s):
    connect_and_shoot(s)
    s.key("alt+F4")
    ends_cleanly(s, "closing the window")
    print("PASS (window closed)")


if __name__ == "__main__":
    sys.exit(run_flows(__doc__, (quit_by_signal, quit_by_closing_the_window), "e2e-quit-camera-*.png",
                       failure_shot="quit-camera-failure", session=QuitSession))
