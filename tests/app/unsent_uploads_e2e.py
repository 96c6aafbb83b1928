#!/usr/bin/env python3
"""End to end: uploads a crash left unsent are named at the next start.
kiravo_app starts signed in to the online gallery (a token in a GNOME
Keyring on the run's own session bus, the account and the gallery kept from
an earlier run) with saving on this computer on. Three captures with Space;
their uploads cannot finish here (the service is not reachable, or refuses
the made-up token and they wait for a new sign-in), so the record beside the
settings lists all three. Then kill -9, as a crash: the next start must say
on screen which three photos were not uploaded, and where they are.

Usage: unsent_uploads_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools, no GNOME
Keyring or secret-tool, or the library did not load); under CI=true what
would be skipped fails.
"""

import glob
import json
import os
import signal
import subprocess
import sys
import time

from e2e import Failed, run_flows
from quit_signal_e2e import KeyringSession, write_signed_in_config

SHOOT = "Unsent"


class SignedInSession(KeyringSession):
    def extra_env(self):
        # The secret-store client picks GNOME Keyring's Secret Service by the desktop.
        return {"XDG_CURRENT_DESKTOP": "GNOME"}

    def screenshot(self, name):
        return super().screenshot(f"unsent-{name}")


def record(s):
    """The paths the record of unsent uploads names, or None without one."""
    path = os.path.join(s.work, "config", "Kiravo", "unsent-uploads.json")
    try:
        with open(path) as f:
            return [u["path"] for u in json.load(f)["uploads"]]
    except (OSError, ValueError, KeyError):
        return None


def run(s):
    write_signed_in_config(s, f"shootName={SHOOT}\n")
    s.start()
    s.main_window()
    # Signed in from the keychain: the upload options are in the Save section.
    s.widget("the upload switch", name="vindoraUpload", enabled=False, timeout=20)
    s.connect_named_shoot()
    shoot = os.path.join(s.home, "Pictures", "Kiravo", SHOOT)
    for n in (1, 2, 3):
        s.key("space")
        deadline = time.time() + 30
        while len(glob.glob(os.path.join(shoot, "*.*"))) < n:
            if time.time() > deadline:
                raise Failed(f"Space number {n} saved nothing in {shoot}")
            time.sleep(0.2)
    names = sorted(os.path.basename(p) for p in glob.glob(os.path.join(shoot, "*.*")))
    deadline = time.time() + 30
    while sorted(os.path.basename(p) for p in record(s) or []) != names:
        if time.time() > deadline:
            raise Failed(f"the record of unsent uploads holds {record(s)}, not {names}")
        time.sleep(0.2)
    print("recorded as unsent: " + ", ".join(names))
    s.screenshot("before-crash")

    s.proc.send_signal(signal.SIGKILL)
    s.proc.wait(20)
    os.remove(s.state)
    s.proc = subprocess.Popen([s.app], env=s.env, stdout=s.log, stderr=subprocess.STDOUT, cwd=s.work)
    s.main_window()
    said = (f"3 photos were not uploaded to Vindora when Kiravo last closed: {', '.join(names)} "
            f"in ~/Pictures/Kiravo/{SHOOT}")
    s.widget("the line naming the unsent uploads", text=said, enabled=False, timeout=20)
    s.screenshot("named-after-crash")
    print("named at the next start: " + said)
    if record(s) is not None:
        raise Failed(f"the record is still there after it was named: {record(s)}")
    print("PASS")


if __name__ == "__main__":
    sys.exit(run_flows(__doc__, (run,), "e2e-unsent-*.png", failure_shot="unsent-failure", session=SignedInSession))
