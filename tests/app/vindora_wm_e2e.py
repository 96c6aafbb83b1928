#!/usr/bin/env python3
"""End to end under a window manager (openbox) at 1280 x 800: the Vindora
dialog, opened from Settings while signed in (a token in a GNOME Keyring on
the run's own session bus, the account kept from an earlier run), opens in
the same place and at the same height each time, inside the screen's work
area; its bottom edge dragged, it keeps that height; dragged by the user
near the bottom of the screen, it stays there when Sign out swaps the
account for the sign-in form, and moves up only as far as its frame must
when a sign-in that cannot reach the service adds an error line. Its frame,
title bar included, never leaves the work area.

Usage: vindora_wm_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools, no openbox,
no GNOME Keyring or secret-tool, or the library did not load); under
CI=true what would be skipped fails.
"""

import sys
import time

from e2e import Failed, run_flows
from quit_signal_e2e import KeyringSession, write_signed_in_config
from wm_e2e import WmSession, inside


OPENINGS = 8


class SignedInWmSession(KeyringSession, WmSession):
    def extra_env(self):
        # The secret-store client picks GNOME Keyring's Secret Service by the desktop.
        return {"XDG_CURRENT_DESKTOP": "GNOME"}

    def screenshot(self, name):
        return super().screenshot(f"vindora-{name}")


def settled_frame(s, what, area, timeout=20):
    """The dialog's frame once the app and the window manager agree on it:
    after every input the window manager and then the app had so far (a
    drag the window manager has not begun on a busy machine is not yet
    seen on the X server), the dialog's place and size in the app's
    snapshot are those of its window on the X server, twice in a row."""
    deadline = time.time() + timeout
    last = None
    while True:
        s.wm_sync("^Vindora$")
        state = s.sync()
        dialog = next((w for w in state["windows"] if w.get("title") == "Vindora"), None)
        frame, client = s.frame("^Vindora$"), s.client("Vindora")
        now = (frame, client, dialog and (dialog["x"], dialog["y"], dialog["w"], dialog["h"]))
        if frame and dialog and client == now[2] and now == last:
            return frame
        if time.time() > deadline:
            raise Failed(f"{what}: the dialog's frame did not settle (X: {frame}, {client}; app: {now[2]}; "
                         f"work area {area})")
        last = now


def drag(s, x, y, dx, dy):
    """Presses at (x, y) and moves by (dx, dy) in ten steps, as a user drags,
    each step once the window manager has handled the one before: openbox
    that comes to a press, the moves and the release all at once (busy
    elsewhere for the time they took) moves nothing."""
    s.xdotool("mousemove", "--sync", str(x), str(y))
    s.xdotool("mousedown", "1")
    s.wm_sync("^Vindora$")
    for step in range(1, 11):
        s.xdotool("mousemove", "--sync", str(x + dx * step // 10), str(y + dy * step // 10))
        s.wm_sync("^Vindora$")
    s.xdotool("mouseup", "1")


def drag_frame(s, frame, dx, dy):
    """Drags the dialog by its title bar, as a user does."""
    drag(s, frame[0] + frame[2] // 2, frame[1] + 8, dx, dy)


def drag_bottom_edge(s, frame, dy):
    """Drags the dialog's bottom edge, as a user does to resize it, then
    takes the pointer off the dialog."""
    drag(s, frame[0] + frame[2] // 2, frame[1] + frame[3] - 2, 0, dy)
    s.xdotool("mousemove", "--sync", "640", "780")


def check_kept(what, before, after, area):
    """The frame inside the work area, where it was, or moved only as far
    as it had to for the height it gained."""
    if not inside(after, area):
        raise Failed(f"{what}: the dialog's frame {after} lies outside the work area {area}")
    wanted_y = min(before[1], area[1] + area[3] - after[3])
    if (after[0], after[1]) != (before[0], wanted_y):
        raise Failed(f"{what}: the dialog moved from {before[:2]} to {after[:2]} (expected {(before[0], wanted_y)})")


def run_sign_out_keeps_place(s):
    write_signed_in_config(s)
    s.start()
    s.main_window()
    area = s.work_area()
    s.click(s.widget('the "Settings" tab', name="tabLabel", text="Settings", enabled=False))
    # Opened a few times: the dialog fits its content as the window manager
    # frames it, and that race put it at the top-left corner now and then.
    first = None
    for n in range(OPENINGS):
        s.click(s.widget('the "Vindora" tile', text="Vindora", enabled=False))
        s.widget("the Sign out button", name="signOut")
        opened = settled_frame(s, f"opening {n + 1}", area)
        if not inside(opened, area) or (first and opened != first):
            s.screenshot("opened-astray")
            raise Failed(f"opening {n + 1}: the dialog's frame {opened}, not {first or 'inside'} (work area {area})")
        first = first or opened
        if n + 1 < OPENINGS:
            s.key("Escape")
            s.wait_for("the dialog to close", lambda st: not any(w.get("title") == "Vindora" for w in st["windows"]))
            # Off the tile: xdotool's --sync can wait forever for a pointer
            # that is already where it is sent.
            s.xdotool("mousemove", "--sync", "640", "780")
    s.screenshot("signed-in")
    print(f"signed in, opened {OPENINGS} times: the dialog's frame {opened} in the work area {area}")

    # Its height is its content's: a taller one would only stand over a
    # blank band, and the window manager offers no vertical resize.
    drag_bottom_edge(s, opened, 80)
    dragged = settled_frame(s, "bottom edge dragged", area)
    if dragged != opened:
        s.screenshot("resized")
        raise Failed(f"dragging the bottom edge resized the dialog: {opened} -> {dragged}")

    # Moved by the user near the bottom of the screen, where a taller
    # content has no room below.
    drag_frame(s, opened, -200, area[1] + area[3] - opened[1] - opened[3] - 10)
    before = settled_frame(s, "moved", area)
    s.screenshot("moved")
    print(f"moved by the user to {before}")
    if before[1] <= opened[1] or not inside(before, area):
        raise Failed(f"the drag did not move the dialog down inside the work area: {opened} -> {before}")

    s.click(s.widget("the Sign out button", name="signOut"))
    s.widget("the sign-in form's password field", name="vindoraPassword", timeout=20)
    after = settled_frame(s, "signed out", area)
    s.screenshot("signed-out")
    print(f"signed out: the dialog's frame {after}")
    check_kept("after Sign out", before, after, area)

    # A sign-in that cannot reach the service: the error line makes the
    # content taller.
    s.click(s.widget("the password field", name="vindoraPassword"))
    s.type("secret")
    s.key("Return")
    s.widget("the sign-in error", name="signInError", text=lambda t: bool(t), timeout=40)
    failed = settled_frame(s, "sign-in failed", area)
    s.screenshot("sign-in-failed")
    print(f"sign-in failed: the dialog's frame {failed}")
    check_kept("after the failed sign-in", after, failed, area)
    print("PASS (the dialog keeps its place inside the work area)")


if __name__ == "__main__":
    sys.exit(run_flows(__doc__, (run_sign_out_keeps_place,), "e2e-wm-vindora-*.png",
                       failure_shot="failure", session=SignedInWmSession))
