#!/usr/bin/env python3
"""End to end: a full shoot disk loses no photo. The shoot folder lies on a
small disk (a tmpfs in a mount namespace of the run's own). After one photo
the disk is filled; the next Space keeps the photo privately in the state
folder, under the name it would have had, shows it, and a snack bar says so
in the program's words. Once there is room the next Space saves in the shoot
folder and the kept photo moves there too, copied across file systems with
the time it was taken (its place in the filmstrip) and the mode of the
shoot's other photos, and the snack bar tells the move in place of the full
disk. Filled again, a kept photo outlives a quit, and the next start moves
it into the shoot folder once the disk has room.

Usage: full_disk_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Needs root for the mount namespace; re-runs itself under `unshare -m`.
Exit codes: 0 passed, 1 failed, 77 skipped (not root, no unshare, no X
server tools, or the library did not load); under CI=true what would be
skipped fails.
"""

import glob
import os
import re
import shutil
import subprocess
import sys
import time

from e2e import Failed, run_flows, skip

SHOOT = "Full"
INSIDE = "KIRAVO_FULL_DISK_E2E_NAMESPACE"


def photos(folder):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*")))


def wait_for_files(folder, count, what):
    """The folder's photos once it holds `count` (a shot of the simulated
    camera is one JPEG)."""
    deadline = time.time() + 30
    while len(photos(folder)) < count:
        if time.time() > deadline:
            raise Failed(f"{what}: {folder} holds {photos(folder)}")
        time.sleep(0.2)
    return photos(folder)


def fill(disk):
    """Takes up every byte left, big blocks first, then single bytes."""
    fd = os.open(os.path.join(disk, ".filler"), os.O_WRONLY | os.O_CREAT | os.O_APPEND, 0o600)
    try:
        for size in (65536, 1):
            try:
                while os.write(fd, b"f" * size) == size:
                    pass
            except OSError:
                pass
    finally:
        os.close(fd)


def make_room(disk):
    os.remove(os.path.join(disk, ".filler"))


def run(s):
    disk = os.path.join(s.home, "Pictures", "Kiravo")
    os.makedirs(disk)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=8m", "tmpfs", disk], check=True)
    shoot = os.path.join(disk, SHOOT)
    kept = os.path.join(s.home, ".local", "state", "Kiravo", "Kept", SHOOT)
    try:
        s.start()
        s.main_window()
        s.connect_simulated_canon(SHOOT)
        s.click(s.widget("the photo area", name="photoArea", enabled=False))
        s.key("space")
        first = wait_for_files(shoot, 1, "the first photo was not saved")
        print("saved: " + ", ".join(first))

        fill(disk)
        s.key("space")
        refused = wait_for_files(kept, 1, "the photo the full disk refused was not kept")
        bar = s.widget("the snack bar that says where it is kept", name="snackBarText",
                       text=lambda t: t.startswith("The disk is full: "), enabled=False, timeout=20)
        print("snack bar: " + bar["text"])
        # The photo as it is kept, not the camera's file; the folder with "~".
        told = re.match(rf"^The disk is full: (\S+) could not be saved in {SHOOT}\. It is kept in "
                        rf"~/\.local/state/Kiravo/Kept/{SHOOT} and moved there when there is room\.$", bar["text"])
        if not told:
            raise Failed(f"the snack bar does not say where: {bar['text']}")
        if told.group(1) not in refused:
            raise Failed(f"the snack bar names {told.group(1)}, not a kept photo of {refused}")
        for name in refused:
            if not re.match(rf"^\d{{8}}-{SHOOT}-0002\.", name):
                raise Failed(f"kept under the camera's name, not its own: {name}")
            mode = os.stat(os.path.join(kept, name)).st_mode & 0o777
            if mode != 0o600:
                raise Failed(f"{name} is kept with mode {oct(mode)}")
        s.screenshot("full-disk-kept")
        taken = {name: os.stat(os.path.join(kept, name)).st_mtime_ns for name in refused}
        shoot_mode = os.stat(os.path.join(shoot, first[0])).st_mode & 0o777

        make_room(disk)
        s.key("space")
        deadline = time.time() + 30
        while not all(name in photos(shoot) for name in refused):
            if time.time() > deadline:
                raise Failed(f"the kept photo did not move back: shoot {photos(shoot)}, kept {photos(kept)}")
            time.sleep(0.2)
        print("moved back: " + ", ".join(refused) + "; shoot folder: " + ", ".join(photos(shoot)))
        for name in refused:
            st = os.stat(os.path.join(shoot, name))
            if st.st_mode & 0o777 != shoot_mode:
                raise Failed(f"{name} moved back with mode {oct(st.st_mode & 0o777)}, not the shoot's {oct(shoot_mode)}")
            if st.st_mtime_ns != taken[name]:
                raise Failed(f"{name} moved back with the copy's time, not the time it was taken")
        moved = s.widget("the snack bar that tells the move", name="snackBarText",
                         text=lambda t: t.startswith("Moved "), enabled=False, timeout=20)
        print("snack bar: " + moved["text"])
        if not moved["text"].endswith(f"could not be saved before into ~/Pictures/Kiravo/{SHOOT}"):
            raise Failed(f"the move is told as: {moved['text']}")
        still = [w.get("text") for w in s.snapshot()["widgets"]
                 if w.get("name") == "snackBarText" and w.get("text", "").startswith("The disk is full")]
        if still:
            raise Failed(f"the full disk is still told after the move: {still}")
        # In the order they were taken: the kept ones between the first shot
        # and the one that made room, which stays shown.
        want = sorted(photos(shoot), key=lambda n: (os.stat(os.path.join(shoot, n)).st_mtime_ns, n))
        if not (max(want.index(n) for n in first) < min(want.index(n) for n in refused)
                and max(want.index(n) for n in refused) < len(want) - 1):
            raise Failed(f"the kept photos did not keep their place: {want}")
        strip = s.wait_for(f"{len(want)} photos in the filmstrip",
                           lambda st: next((w for w in st["widgets"] if w.get("name") == "filmstripList"
                                            and w.get("rows") == len(want)), None), timeout=20)
        shown = [item.get("text") for item in strip.get("items", [])]
        if shown not in (want[:len(shown)], want[-len(shown):]):
            raise Failed(f"the filmstrip shows {shown}, the photos were taken as {want}")
        s.widget("the newest photo, still shown", name="viewerPhotoName",
                 text=lambda t: t.startswith(want[-1]) and t.endswith(f"{len(want)} / {len(want)}"), enabled=False)
        s.screenshot("full-disk-moved-back")

        fill(disk)
        before = set(photos(kept))
        s.key("space")
        deadline = time.time() + 30
        while not set(photos(kept)) - before:
            if time.time() > deadline:
                raise Failed(f"the second refused photo was not kept: {photos(kept)}")
            time.sleep(0.2)
        # Quit at once: what the quit finds kept must stay kept.
        waiting = sorted(set(photos(kept)) - before)
        s.proc.terminate()
        if s.proc.wait(20) != 0:
            raise Failed("kiravo_app did not quit cleanly")
        if not all(name in photos(kept) for name in waiting):
            raise Failed(f"the quit lost a kept photo: {photos(kept)}")
        make_room(disk)
        os.remove(s.state)
        s.proc = subprocess.Popen([s.app], env=s.env, stdout=s.log, stderr=subprocess.STDOUT, cwd=s.work)
        s.main_window()
        deadline = time.time() + 15
        while not all(name in photos(shoot) for name in waiting):
            if time.time() > deadline:
                raise Failed(f"the next start did not move the kept photo: shoot {photos(shoot)}")
            time.sleep(0.2)
        print("moved at the next start: " + ", ".join(waiting))
        s.proc.terminate()
        s.proc.wait(20)
        print("PASS")
    finally:
        if s.proc and s.proc.poll() is None:
            s.proc.kill()
            s.proc.wait()
        subprocess.run(["umount", "-l", disk])


if __name__ == "__main__":
    if os.environ.get(INSIDE) != "1":
        if os.geteuid() != 0:
            skip("a mount namespace needs root")
        if not shutil.which("unshare"):
            skip("unshare is not installed")
        env = dict(os.environ, **{INSIDE: "1"})
        sys.exit(subprocess.run(["unshare", "-m", "--propagation", "private", sys.executable, *sys.argv],
                                env=env).returncode)
    sys.exit(run_flows(__doc__, (run,), "e2e-full-disk-*.png", failure_shot="full-disk-failure"))
