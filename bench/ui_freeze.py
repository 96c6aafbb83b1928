#!/usr/bin/env python3
"""What a person waits for in the real program, measured from outside it:
kiravo_app on a private 1280 x 800 X server under a window manager
(openbox), driven by X input as a user drives it, its main window pinged
through _NET_WM_PING every 4 ms (bench/wm_ping.py) while it works. Each
figure is the longest wait of a ping sent during the action, with how much
of it the UI thread ran and how much it waited for a core (its scheduler
figures), and the UI thread's CPU time over the whole action (from the
input to the pings coming back quickly again, plus half a second), beside
the longest wait of the same window left idle for a few seconds just
before (the same minute, the same load).

Actions, each in a program started afresh with a profile of --presets
presets (12,000 by default, made by preset_profile) and one capture of the
simulated Canon on screen:
  presets   the Develop tab's preset field clicked: the preset list opens
            the first time;
  export    in that list, More → Export presets… (by the keyboard), the
            file dialog's suggested name taken with Enter: the dialog
            closes, the export runs with its progress window, the snack
            bar tells where the file went;
  cube      Load .cube… of a 256-point cube (240 MiB, written by
            lut_load_bench --write-cube), its path typed into the file
            dialog: the dialog closes, the LUT loads with its progress
            window and is applied.

With --before APP, every action runs on that build too, one after the
other with this one in each round, so that both are measured at the same
load.

Usage: ui_freeze.py APP LIBDIR BENCHDIR [--before APP [--before-lib LIBDIR]]
                    [--actions presets,export,cube] [--rounds N] [--presets N] [--display N]
e.g.   bench/ui_freeze.py build/bin/kiravo_app build/lib build/bench
The app must be built with the end-to-end hook (KIRAVO_E2E_HOOK, on with
the tests): the script finds the widgets it clicks through it.
"""

import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "app"))
sys.path.insert(0, HERE)
import e2e  # noqa: E402
from wm_e2e import WmSession  # noqa: E402
from wm_ping import Pinger, load_average  # noqa: E402

IDLE_S = 3.0


class FreezeSession(WmSession):
    """A window-managed session on a display number of the caller's."""

    display_number = None

    def _start_x(self):
        if self.display_number is None:
            return super()._start_x()
        number = self.display_number
        self.xvfb = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", self.screens[0], "-nolisten", "tcp",
                                      "-noreset"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(100):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                self.display = f":{number}"
                self._start_wm()
                return self.display
            if self.xvfb.poll() is not None:
                break
            time.sleep(0.1)
        raise e2e.Failed(f"could not start Xvfb on :{number}")


def seed_presets(s, bench_dir, count):
    config = os.path.join(s.work, "config")
    os.makedirs(config, exist_ok=True)
    subprocess.run([os.path.join(bench_dir, "preset_profile"), str(count)], check=True,
                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=s.home, XDG_CONFIG_HOME=config))


def window_pid(s, wid):
    out = s.x("xprop", "-id", str(wid), "_NET_WM_PID")
    return int(out.split("=")[1]) if "=" in out else None


def window_id(s):
    out = subprocess.run(["xdotool", "search", "--sync", "--name", "^Kiravo$"], env=s.env, capture_output=True,
                         text=True, check=True).stdout.split()
    # The main window is the one the window manager framed.
    for wid in out:
        if "=" in s.x("xprop", "-id", wid, "_NET_FRAME_EXTENTS"):
            return int(wid)
    return int(out[0])


def ready(s, bench_dir, presets):
    """The program up with the presets and one capture, on the Develop tab."""
    seed_presets(s, bench_dir, presets)
    s.start()
    s.main_window()
    s.connect_simulated_canon("Freeze")
    s.click(s.widget("an enabled capture button", name="captureButton"))
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Freeze")
    s.wait_for("the capture in the shoot folder",
               lambda st: any(n.endswith(".jpg") for n in os.listdir(folder)) if os.path.isdir(folder) else False,
               timeout=30)
    s.click(s.widget('the "Develop" tab', name="tabLabel", text="Develop", enabled=False))
    s.widget("the preset field", name="presetField")
    time.sleep(2)  # the photo decodes and shows


class Measure:
    """The idle window, then one action, on one pinger."""

    def __init__(self, s):
        self.s = s
        wid = window_id(s)
        self.pinger = Pinger(s.display, wid, pid=window_pid(s, wid)).start()
        self.pinger.settle()

    def idle(self):
        """The window left alone, asked for its widgets as often as an
        action's end is watched for: the asking is the same on both sides."""
        t0 = time.monotonic()
        while time.monotonic() - t0 < IDLE_S:
            self.s.snapshot()
            time.sleep(0.05)
        return self.pinger.longest_split(t0, time.monotonic()) + (self.pinger.ran(t0, time.monotonic()),)

    def action(self, do, done, what, timeout=120):
        """Runs `do`, waits until `done()` and the pings come back quickly
        again; the longest wait of a ping sent meanwhile."""
        t0 = time.monotonic()
        do()
        deadline = time.time() + timeout
        while not done():
            if time.time() > deadline:
                raise e2e.Failed(f"timed out waiting for {what}")
            time.sleep(0.05)
        self.pinger.settle()
        time.sleep(0.5)
        return self.pinger.longest_split(t0, time.monotonic()) + (self.pinger.ran(t0, time.monotonic()),)

    def stop(self):
        self.pinger.stop()


def shows(s, **match):
    return lambda: any(all(w.get(k) == v for k, v in match.items()) for w in s.snapshot()["widgets"])


def window_shown(s, test):
    return lambda: any(test(w) for w in s.snapshot()["windows"])


def open_presets(s, m):
    field = s.widget("the preset field", name="presetField")
    x, y = field["x"] + field["w"] // 2, field["y"] + field["h"] // 2
    s.xdotool("mousemove", "--sync", str(x), str(y))
    return m.action(lambda: s.xdotool("click", "1"), shows(s, name="presetSearch"), "the preset list")


def run_presets(s, bench_dir, presets):
    ready(s, bench_dir, presets)
    m = Measure(s)
    try:
        idle = m.idle()
        block = open_presets(s, m)
        return {"open the preset list": (idle, block)}
    finally:
        m.stop()


def run_export(s, bench_dir, presets):
    ready(s, bench_dir, presets)
    m = Measure(s)
    try:
        open_presets(s, m)
        more = s.widget('the "More preset options" button', name="presetMore")
        s.xdotool("mousemove", "--sync", str(more["x"] + more["w"] // 2), str(more["y"] + more["h"] // 2))
        idle = m.idle()

        def choose():
            s.xdotool("click", "1")
            s.wait_for("the menu", lambda st: any(w.get("class") == "QMenu" for w in st["windows"]))
            time.sleep(0.2)
            s.xdotool("key", "Down", "Down", "Return")

        dialog = m.action(choose, window_shown(s, lambda w: "QFileDialog" in w.get("class", "")), "the file dialog")
        time.sleep(0.5)
        target = os.path.join(s.home, "Kiravo presets.json")
        told = shows(s, name="snackBarText")
        export = m.action(lambda: s.xdotool("key", "Return"), lambda: os.path.exists(target) and told(),
                          "the snack bar after the export")
        return {"Export presets…: menu to dialog": (idle, dialog), "Export presets…: dialog closed to told": (idle, export)}
    finally:
        m.stop()


def run_cube(s, bench_dir, presets, cube):
    ready(s, bench_dir, presets)
    # The Light group closed, the LUT group comes into sight.
    s.click(s.widget("the Light group", name="groupHeader", text="Light"))
    s.click(s.widget("the LUT group", name="groupHeader", text="LUT"))
    button = s.widget('the "Load .cube…" button', name="lutLoad")
    m = Measure(s)
    try:
        s.xdotool("mousemove", "--sync", str(button["x"] + button["w"] // 2), str(button["y"] + button["h"] // 2))
        idle = m.idle()
        dialog = m.action(lambda: s.xdotool("click", "1"),
                          window_shown(s, lambda w: "QFileDialog" in w.get("class", "")), "the file dialog")
        time.sleep(0.5)
        s.type(cube)
        time.sleep(0.3)
        idle2 = m.idle()
        load = m.action(lambda: s.xdotool("key", "Return"), shows(s, name="lutName", text="Bench look 256"),
                        "the LUT's name", timeout=300)
        return {"Load .cube…: button to dialog": (idle, dialog), "Load .cube… 256-point: dialog closed to applied":
                (idle2, load)}
    finally:
        m.stop()


def split(figure):
    """"120 ms [80 ran, 35 queued; 410 CPU]" of (wait, ran, queued, ran in
    all) in seconds."""
    wait, ran, queued, total = figure
    if ran is None:
        return f"{wait * 1000:.0f} ms"
    return f"{wait * 1000:.0f} ms [{ran * 1000:.0f} ran, {queued * 1000:.0f} queued; {total * 1000:.0f} CPU]"


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("app")
    parser.add_argument("libdir")
    parser.add_argument("bench_dir")
    parser.add_argument("--before")
    parser.add_argument("--before-lib")
    parser.add_argument("--actions", default="presets,export,cube")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--presets", type=int, default=12000)
    parser.add_argument("--display", type=int)
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    args = parser.parse_args()
    builds = [("this build", os.path.abspath(args.app), os.path.abspath(args.libdir))]
    if args.before:
        builds.insert(0, ("before", os.path.abspath(args.before),
                          os.path.abspath(args.before_lib or os.path.join(os.path.dirname(args.before), "..", "lib"))))
    bench_dir = os.path.abspath(args.bench_dir)
    FreezeSession.display_number = args.display
    cube = None
    actions = args.actions.split(",")
    if "cube" in actions:
        cube = os.path.join(os.environ.get("KIRAVO_BENCH_CACHE", "/tmp"), "kiravo-bench-look256.cube")
        if not os.path.exists(cube):
            subprocess.run([os.path.join(bench_dir, "lut_load_bench"), "--write-cube", "256", cube], check=True,
                           env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
    results = {}  # (build, figure) -> [(idle, block, load)]
    for n in range(args.rounds):
        for action in actions:
            for name, app, lib in builds:
                s = FreezeSession(app, lib, None)
                try:
                    if action == "presets":
                        figures = run_presets(s, bench_dir, args.presets)
                    elif action == "export":
                        figures = run_export(s, bench_dir, args.presets)
                    elif action == "cube":
                        figures = run_cube(s, bench_dir, args.presets, cube)
                    else:
                        raise SystemExit(f"no action {action}")
                finally:
                    s.stop()
                load = load_average()
                for figure, (idle, block) in figures.items():
                    results.setdefault((figure, name), []).append((idle, block, load))
                    print(f"round {n + 1}, {name}: {figure}: longest ping {split(block)} "
                          f"(idle {split(idle)}; load {load})", flush=True)
    print(f"\nLongest wait of a ping to the main window, ms, per round [of it the UI thread ran / waited for a "
          f"core; its CPU over the action] (the idle window just before), {args.presets} presets:")
    for (figure, name), rows in results.items():
        blocks = ", ".join(f"{split(b)} ({i[0] * 1000:.0f})" for i, b, _ in rows)
        print(f"  {figure:<50} {name:<11} {blocks}   load {rows[0][2]} … {rows[-1][2]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
