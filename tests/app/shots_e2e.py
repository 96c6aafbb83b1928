#!/usr/bin/env python3
"""End to end: no shot is lost and no number repeats. kiravo_app starts with
RAW chosen in Shoot -> Save while the simulated Canon sends JPEG only, in a
shoot folder where a shot was deleted (0001 and 0003 are there, 0002 is
not). Two captures with Space: both JPEGs stay, numbered 0004 and 0005 (not
0003_1), and a snack bar names what to change. A quit with the camera
connected leaves its run folder to the next start, which removes it; a quit
without one removes its own.

Usage: shots_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools, or the
library did not load); under CI=true what would be skipped fails.
"""

import glob
import os
import subprocess
import sys
import time

from e2e import Failed, run_flows

SHOOT = "Smith Wedding"


def shoot_files(folder):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*")))


def run_folders(s):
    return glob.glob(os.path.join(s.home, ".local", "state", "Kiravo", "kiravo-unsaved-*"))


def run(s):
    config = os.path.join(s.work, "config", "Kiravo")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Kiravo.conf"), "w") as f:
        f.write("[General]\n"
                "localFormat=raw\n"
                f"shootName={SHOOT}\n")
    folder = os.path.join(s.home, "Pictures", "Kiravo", SHOOT)
    os.makedirs(folder)
    for n in ("0001", "0003"):
        with open(os.path.join(folder, f"20261215-{SHOOT}-{n}.CR3"), "wb") as f:
            f.write(b"raw of an earlier day")

    s.start()
    s.main_window()
    s.connect_named_shoot()
    for shot in (1, 2):
        s.key("space")
        deadline = time.time() + 30
        while len([n for n in shoot_files(folder) if n.endswith(".jpg")]) < shot:
            if time.time() > deadline:
                raise Failed(f"shot {shot} was not kept: {shoot_files(folder)}")
            time.sleep(0.2)
    # The second shot tells that the first came without its RAW.
    bar = s.widget("the snack bar naming what to change", name="snackBarText",
                   text=lambda t: t.startswith("No RAW file came with"), enabled=False, timeout=20)
    print("snack bar: " + bar["text"])
    s.screenshot("shots-jpeg-kept")
    jpegs = [n for n in shoot_files(folder) if n.endswith(".jpg")]
    numbers = [n.rsplit("-", 1)[1] for n in jpegs]
    if numbers != ["0004.jpg", "0005.jpg"]:
        raise Failed(f"expected the shots numbered 0004 and 0005 after 0003, found {shoot_files(folder)}")
    print("kept: " + ", ".join(jpegs))

    s.proc.terminate()
    code = s.proc.wait(20)
    if code != 0:
        raise Failed(f"kiravo_app ended with {code} on SIGTERM")
    # The camera was connected at the quit: its run folder goes at the next start.
    os.remove(s.state)
    s.proc = subprocess.Popen([s.app], env=s.env, stdout=s.log, stderr=subprocess.STDOUT, cwd=s.work)
    s.main_window()
    deadline = time.time() + 15
    while len(run_folders(s)) != 1:
        if time.time() > deadline:
            raise Failed(f"run folders left behind: {run_folders(s)}")
        time.sleep(0.2)
    s.proc.terminate()
    if s.proc.wait(20) != 0:
        raise Failed("kiravo_app did not quit cleanly the second time")
    if run_folders(s):
        raise Failed(f"a quit without a camera left its run folder: {run_folders(s)}")
    print("PASS")


if __name__ == "__main__":
    sys.exit(run_flows(__doc__, (run,), "e2e-shots-*.png", failure_shot="shots-failure"))
