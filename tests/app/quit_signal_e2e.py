#!/usr/bin/env python3
"""End to end: a quit by signal is a quit like any other. kiravo_app starts
signed in to the online gallery (a token in a GNOME Keyring on the run's own
session bus, the account and the gallery kept from an earlier run) with
saving on this computer switched off, so that a capture is held only for its
upload, which cannot finish here (the service is not reachable, or refuses
the made-up token). One capture with Space, then SIGTERM, as at logout: the
program must end with exit code 0 and the capture must be kept in the
output folder's "Not uploaded" folder, not lost with the temporary folder.
A first flow, without the online gallery, holds two captures with saving
off for viewing only: SIGTERM keeps them in the shoot folder. A second one
holds three and ends with SIGKILL, as a crash does: the next start keeps
them in the shoot folder just the same, and says so on screen.

Usage: quit_signal_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools, no GNOME
Keyring or secret-tool, or the library did not load); under CI=true what
would be skipped fails.
"""

import glob
import os
import shutil
import subprocess
import sys
import time

import e2e
from e2e import Failed, run_flows, skip

SERVICE = "https://vindora.app"
TOKEN = "tok-e2e-quit"


class KeyringSession(e2e.Session):
    """A session whose bus also offers a Secret Service (GNOME Keyring, its
    keyring in the run's folder) holding a saved sign-in token."""

    def _start_bus(self):
        for tool in ("gnome-keyring-daemon", "secret-tool", "dbus-daemon", "dbus-send"):
            if not shutil.which(tool):
                skip(f"{tool} is not installed")
        address = super()._start_bus()
        keyring_home = os.path.join(self.work, "keyring")
        os.makedirs(os.path.join(keyring_home, "data"), exist_ok=True)
        os.makedirs(os.path.join(keyring_home, "run"), mode=0o700, exist_ok=True)
        self.keyring_env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=address, HOME=keyring_home,
                                XDG_DATA_HOME=os.path.join(keyring_home, "data"),
                                XDG_CONFIG_HOME=os.path.join(keyring_home, "config"),
                                XDG_RUNTIME_DIR=os.path.join(keyring_home, "run"))
        self.keyring_log = open(os.path.join(keyring_home, "daemon.log"), "w+")
        self.keyring = subprocess.Popen(["gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"],
                                        env=self.keyring_env, stdin=subprocess.PIPE, stdout=self.keyring_log,
                                        stderr=subprocess.STDOUT)
        self.keyring.stdin.write(b"kiravo-test-keyring")
        self.keyring.stdin.close()
        # The bus would start a keyring of its own for the first client that
        # asks: this one must own the name first.
        deadline = time.time() + 15
        while not self._secrets_owned(address):
            if time.time() > deadline or self.keyring.poll() is not None:
                self.keyring_log.seek(0)
                skip("gnome-keyring-daemon offers no Secret Service: " + self.keyring_log.read())
            time.sleep(0.1)
        # Stored as earlier versions stored it: under the service "Kiravo",
        # the key "vindora.token" that every settings folder shared. A folder
        # whose settings say it was signed in takes it over as its own.
        while True:
            stored = subprocess.run(["secret-tool", "store", "--label=Kiravo", "server", "Kiravo", "user",
                                     "vindora.token", "type", "plaintext"], input=TOKEN.encode(),
                                    env=self.keyring_env, capture_output=True)
            if stored.returncode == 0:
                break
            if time.time() > deadline or self.keyring.poll() is not None:
                self.keyring_log.seek(0)
                skip("no Secret Service to keep the token in: " + stored.stderr.decode(errors="replace") +
                     self.keyring_log.read())
            # The login keyring is made a moment after the daemon is up.
            time.sleep(0.5)
        return address

    def _secrets_owned(self, address):
        asked = subprocess.run(["dbus-send", f"--bus={address}", "--print-reply", "--dest=org.freedesktop.DBus",
                                "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                                "string:org.freedesktop.secrets"], capture_output=True, text=True)
        return "boolean true" in asked.stdout

    def stop(self):
        keyring = getattr(self, "keyring", None)
        if keyring and keyring.poll() is None:
            keyring.terminate()
            keyring.wait()
        super().stop()


def held_captures(s):
    # In the user's state folder, which a restart of the computer leaves alone.
    return [p for p in glob.glob(os.path.join(s.home, ".local", "state", "Kiravo", "kiravo-unsaved-*", "*"))
            if not os.path.basename(p).startswith(".")]


def hold_with_saving_off(s, shoot, count):
    """Starts with saving on this computer off and no online gallery, and
    takes `count` captures, each held for viewing only; gives their names."""
    config = os.path.join(s.work, "config", "Kiravo")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Kiravo.conf"), "w") as f:
        f.write(f"[General]\nsaveLocally=false\nshootName={shoot}\n")
    s.start()
    s.main_window()
    s.connect_named_shoot()
    e2e.space_until(s, count, lambda: held_captures(s), "held for viewing", timeout=30)
    held = sorted(os.path.basename(p) for p in held_captures(s))
    print("held with saving off: " + ", ".join(held))
    return held


def kept_captures(s):
    return sorted(p for p in glob.glob(os.path.join(s.home, "**", "Not uploaded", "*"), recursive=True))


def write_signed_in_config(s, more=""):
    """The account and gallery of an earlier run (its token is the
    keyring's), with `more` preference lines."""
    config = os.path.join(s.work, "config", "Kiravo")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Kiravo.conf"), "w") as f:
        f.write("[General]\n" + more +
                "vindora.email=ann@example.com\n"
                "vindora.accountName=Ann\n"
                f"vindora.server={SERVICE}\n"
                "vindora.galleryId=g1\n"
                "vindora.galleryName=Wedding\n")


def terminate_as_at_logout(s):
    """SIGTERM, as at logout: the program must end as a normal quit."""
    s.proc.terminate()
    try:
        code = s.proc.wait(20)
    except subprocess.TimeoutExpired:
        raise Failed("kiravo_app did not end on SIGTERM within 20 s")
    if code != 0:
        raise Failed(f"kiravo_app ended with {code} on SIGTERM, not as a normal quit")


def run(s):
    write_signed_in_config(s, "saveLocally=false\n"
                              "shootName=Quit\n"
                              "vindora.autoUpload=true\n")
    # The secret-store client picks GNOME Keyring's Secret Service by the desktop.
    os.environ["XDG_CURRENT_DESKTOP"] = "GNOME"
    s.start()
    s.main_window()
    # Signed in from the keychain: the upload options are in the Save section.
    s.widget("the upload switch", name="vindoraUpload", enabled=False)
    s.connect_named_shoot()
    s.key("space")
    deadline = time.time() + 30
    while not held_captures(s):
        if time.time() > deadline:
            raise Failed("the capture was not held for its upload (not signed in from the keychain?)")
        time.sleep(0.2)
    held = held_captures(s)
    print("held for upload: " + ", ".join(os.path.basename(p) for p in held))
    s.screenshot("quit-before-sigterm")

    terminate_as_at_logout(s)
    kept = kept_captures(s)
    names = sorted(os.path.basename(p) for p in held)
    if sorted(os.path.basename(p) for p in kept) != names:
        raise Failed(f"expected {names} in the \"Not uploaded\" folder, found {kept}")
    print("kept after SIGTERM: " + ", ".join(kept))
    print("PASS")


def run_saving_off(s):
    """Saving on this computer off and no online gallery: two captures are
    held for viewing only. SIGTERM cannot ask whether to keep them, so the
    quit keeps them in the shoot folder."""
    held = hold_with_saving_off(s, "Held", 2)
    terminate_as_at_logout(s)
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Held")
    kept = sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*")))
    if kept != held:
        raise Failed(f"expected {held} in {folder}, found {kept}")
    if held_captures(s):
        raise Failed(f"left in the temporary folder: {held_captures(s)}")
    print("kept in the shoot folder after SIGTERM: " + ", ".join(kept))
    print("PASS (saving off)")


def run_killed(s):
    """Saving off, no online gallery, three captures, then kill -9: no quit
    ran, so the next start finds the run's folder and keeps what it held
    for viewing in the shoot folder, telling so in a snack bar."""
    held = hold_with_saving_off(s, "Crash", 3)
    s.proc.kill()
    s.proc.wait(20)
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Crash")
    if glob.glob(os.path.join(folder, "*")):
        raise Failed(f"something was kept before the next start: {glob.glob(os.path.join(folder, '*'))}")
    os.remove(s.state)
    s.proc = subprocess.Popen([s.app], env=s.env, stdout=s.log, stderr=subprocess.STDOUT, cwd=s.work)
    s.main_window()
    said = "Kept 3 captures taken with saving locally off in ~/Pictures/Kiravo/Crash"
    bar = s.widget("the snack bar that says where they are", name="snackBarText",
                   text=lambda t: t.startswith("Kept 3 captures"), enabled=False, timeout=20)
    print("snack bar: " + bar["text"])
    if not bar["text"].startswith(said):
        raise Failed(f"the snack bar does not say where: {bar['text']}")
    s.screenshot("quit-kill-kept")
    kept = sorted(os.path.basename(p) for p in glob.glob(os.path.join(folder, "*")))
    if kept != held:
        raise Failed(f"expected {held} in {folder}, found {kept}")
    for name in kept:
        mode = os.stat(os.path.join(folder, name)).st_mode & 0o777
        if mode & 0o044 != 0o044:
            raise Failed(f"{name} was kept private ({oct(mode)}), unlike the shoot's other photos")
    if held_captures(s):
        raise Failed(f"left in the temporary folder: {held_captures(s)}")
    print("kept in the shoot folder after kill -9: " + ", ".join(kept))
    terminate_as_at_logout(s)
    print("PASS (kill -9)")


if __name__ == "__main__":
    sys.exit(run_flows(__doc__, ((run_saving_off, e2e.Session), (run_killed, e2e.Session), run), "e2e-quit-*.png",
                       failure_shot="quit-failure", session=KeyringSession))
