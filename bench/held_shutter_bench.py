#!/usr/bin/env python3
"""A held shutter key on the real program: Space held down for --hold
seconds (3 by default) on the simulated Canon, on a private X server, with
the X server's own key repeat. Prints when each frame lands in the shoot
folder against the key's press and release: how many while the key is held,
how many after it is let go and how long after, and the longest wait between
two frames while held.

Side by side in the same run:
  - --presses separate presses of Space (20 by default), --apart s apart
    (0.25 by default): press to saved of one picture, the pace a held key
    should keep;
  - the window's answer while the frames land: the UI thread pinged from
    outside through _NET_WM_PING every 10 ms, against BARE_WINDOW (an empty Qt
    window on the same X server, pinged alongside) and against both windows
    idle just before. Target: the window answers within 50 ms.

Usage: held_shutter_bench.py APP LIBDIR BARE_WINDOW [--hold S] [--presses N] [--apart S]
e.g.   bench/held_shutter_bench.py build/bin/kiravo_app build/lib build/bench/bare_window
The app is driven as tests/app/e2e.py drives it, so it must be built with the
end-to-end hook (KIRAVO_E2E_HOOK, on with the tests). KIRAVO_X_DISPLAYS
("21-23") names the X display numbers to try.
"""

import argparse
import ctypes
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import e2e  # noqa: E402
import wm_ping  # noqa: E402

IDLE_S = 3
QUIET_S = 8  # the shoot is over once no frame has come for this long after the release


class Desktop(e2e.Session):
    # A window manager, as on a user's desktop: it raises and focuses the
    # program's window over the bare one.
    window_manager = True

    def __init__(self, *args):
        super().__init__(*args)
        # The end-to-end hook writes its snapshot every 150 ms from the UI
        # thread, replacing the last one: on a disk that discards freed
        # blocks at once, that unlink alone blocks the thread for tens of ms.
        # In memory it costs what the program's own work costs beside it.
        self.shm = tempfile.mkdtemp(prefix="kiravo-held-", dir="/dev/shm") if os.path.isdir("/dev/shm") else None
        if self.shm:
            self.state = os.path.join(self.shm, "state.json")

    def stop(self):
        super().stop()
        if self.shm:
            shutil.rmtree(self.shm, ignore_errors=True)


class FolderWatch:
    """When each photo appears in a folder (a saved photo is renamed into
    place, so it appears whole), looked at every 2 ms on a thread."""

    def __init__(self, folder):
        self.folder = folder
        self.seen = {}
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._look()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    def _look(self):
        try:
            names = os.listdir(self.folder)
        except OSError:
            return
        now = time.monotonic()
        with self._lock:
            for name in names:
                if not name.startswith(".") and name.lower().endswith(".jpg") and name not in self.seen:
                    self.seen[name] = now

    def _run(self):
        while not self._stop.is_set():
            self._look()
            time.sleep(0.002)

    def times(self):
        with self._lock:
            return sorted(self.seen.values())

    def count(self):
        with self._lock:
            return len(self.seen)

    def stop(self):
        self._stop.set()
        self._thread.join()


def repeat_rate(display):
    """The X server's key repeat: delay and interval in ms."""
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    dpy = x.XOpenDisplay(display.encode())
    delay, interval = ctypes.c_uint(), ctypes.c_uint()
    x.XkbGetAutoRepeatRate.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.POINTER(ctypes.c_uint),
                                       ctypes.POINTER(ctypes.c_uint)]
    ok = x.XkbGetAutoRepeatRate(dpy, 0x100, ctypes.byref(delay), ctypes.byref(interval))  # XkbUseCoreKbd
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay(dpy)
    return (delay.value, interval.value) if ok else None


class Pings:
    """Pings each window from a thread of its own until stopped."""

    def __init__(self, display, windows):
        self.pingers = {name: wm_ping.Pinger(display, window, interval=0.01) for name, window in windows.items()}

    def start(self, seconds):
        del seconds  # until stop()
        for pinger in self.pingers.values():
            pinger.start()

    def stop(self):
        for pinger in self.pingers.values():
            pinger.stop()
        return {name: pinger.pings() for name, pinger in self.pingers.items()}


def ping_line(rows, start=None, end=None):
    rts = [rt * 1000 for sent, rt in rows if (start is None or sent >= start) and (end is None or sent <= end)]
    if not rts:
        return "no pings"
    rts.sort()
    p99 = rts[min(len(rts) - 1, int(len(rts) * 0.99))]
    over = sum(1 for r in rts if r > 50)
    return (f"{len(rts)} pings, median {statistics.median(rts):.1f} ms, 99th {p99:.1f} ms, longest {rts[-1]:.1f} ms"
            f", {over} over 50 ms")


def longest(rows, start=None, end=None):
    rts = [rt * 1000 for sent, rt in rows if (start is None or sent >= start) and (end is None or sent <= end)]
    return max(rts) if rts else 0.0


def window_id(s, name):
    out = subprocess.run(["xdotool", "search", "--sync", "--onlyvisible", "--name", name], env=s.env,
                         capture_output=True, text=True, check=True).stdout.split()
    return int(out[0])


def main():
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("app")
    parser.add_argument("libdir")
    parser.add_argument("bare_window")
    parser.add_argument("--hold", type=float, default=3.0)
    parser.add_argument("--presses", type=int, default=20)
    parser.add_argument("--apart", type=float, default=0.25)
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    args = parser.parse_args()
    app, libdir, bare = (os.path.abspath(a) for a in (args.app, args.libdir, args.bare_window))
    s = Desktop(app, libdir, None)
    bare_proc = None
    try:
        s.start()
        s.main_window()
        s.connect_simulated_canon("Held")
        folder = os.path.join(s.home, "Pictures", "Kiravo", "Held")
        bare_env = dict(s.env)
        bare_env.pop("KIRAVO_E2E_STATE", None)
        bare_proc = subprocess.Popen([bare], env=bare_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        windows = {"Kiravo": window_id(s, "^Kiravo$"), "bare window": window_id(s, "^Bare$")}
        s.xdotool("windowactivate", "--sync", str(windows["Kiravo"]))
        s.xdotool("windowfocus", "--sync", str(windows["Kiravo"]))
        s.click(s.widget("the photo area", name="photoArea", enabled=False))
        rate = repeat_rate(s.display)
        if rate:
            print(f"key repeat of the X server: after {rate[0]} ms, every {rate[1]} ms")
        time.sleep(2)

        # Both windows idle: what the X server and the machine add.
        pings = Pings(s.display, windows)
        pings.start(IDLE_S)
        time.sleep(IDLE_S)
        idle = pings.stop()

        # Separate presses: press to saved of one picture.
        watch = FolderWatch(folder)
        latencies = []
        for n in range(args.presses):
            before = watch.count()
            pressed = time.monotonic()
            s.xdotool("key", "space")
            deadline = pressed + 10
            while watch.count() <= before and time.monotonic() < deadline:
                time.sleep(0.001)
            if watch.count() > before:
                latencies.append((watch.times()[before] - pressed) * 1000)
            time.sleep(max(0.0, pressed + args.apart - time.monotonic()))
        watch.stop()
        time.sleep(2)

        # The held key.
        watch = FolderWatch(folder)
        before = watch.count()
        pings = Pings(s.display, windows)
        pings.start(600)
        time.sleep(0.5)
        pressed = time.monotonic()
        s.xdotool("keydown", "space")
        time.sleep(max(0.0, pressed + args.hold - time.monotonic()))
        s.xdotool("keyup", "space")
        released = time.monotonic()
        last_count, last_change = watch.count(), released
        while time.monotonic() - last_change < QUIET_S and time.monotonic() - released < 120:
            time.sleep(0.05)
            if watch.count() != last_count:
                last_count, last_change = watch.count(), time.monotonic()
        held = pings.stop()
        frames = watch.times()[before:]
        watch.stop()

        print(f"held Space {args.hold:.1f} s (press at 0 ms, release at {(released - pressed) * 1000:.0f} ms); "
              "each frame saved at:")
        for n, t in enumerate(frames, 1):
            at = (t - pressed) * 1000
            tail = f"  ({(t - released) * 1000:.0f} ms after the release)" if t > released else ""
            print(f"    frame {n:3d} {at:8.0f} ms{tail}")
        during = [t for t in frames if t <= released]
        after = [t for t in frames if t > released]
        print(f"frames while held: {len(during)}; after the release: {len(after)}"
              + (f", the last {(after[-1] - released) * 1000:.0f} ms after it" if after else ""))
        intervals = []
        if during:
            print(f"the first frame {(during[0] - pressed) * 1000:.0f} ms after the press; the key repeats "
                  f"from {rate[0] if rate else '?'} ms on")
        if len(during) >= 3:
            # From the second frame on: the wait for the first repeat is the X server's.
            intervals = [(b - a) * 1000 for a, b in zip(during[1:], during[2:])]
            print(f"while the key repeats: one frame every {statistics.median(intervals):.0f} ms (median), "
                  f"longest wait between two {max(intervals):.0f} ms")
        if latencies:
            one = statistics.median(latencies)
            print(f"separate presses {args.apart * 1000:.0f} ms apart: {len(latencies)} of {args.presses} saved, "
                  f"press to saved median {one:.0f} ms, longest {max(latencies):.0f} ms")
            if intervals:
                print(f"held frame interval / separate press to saved: "
                      f"{statistics.median(intervals) / one:.2f}")
        end = frames[-1] if frames else released
        print("window answer while the frames land (press to last frame):")
        for name in windows:
            print(f"    {name:12s} {ping_line(held[name], pressed, end)}")
        print("both idle, just before:")
        for name in windows:
            print(f"    {name:12s} {ping_line(idle[name])}")
        slow = [(sent, rt) for sent, rt in held["Kiravo"] if pressed <= sent <= end and rt > 0.05]
        if slow:
            print("    Kiravo's answers over 50 ms, sent at: " + ", ".join(
                f"{(sent - pressed) * 1000:.0f} ms ({rt * 1000:.0f} ms)" for sent, rt in slow))
        k, b = longest(held["Kiravo"], pressed, end), longest(held["bare window"], pressed, end)
        print(f"longest answer while landing: Kiravo {k:.1f} ms, bare window {b:.1f} ms (target 50 ms)")
        print(f"load average at the end: {' '.join(open('/proc/loadavg').read().split()[:3])}")
        return 0
    except e2e.Failed as e:
        print(f"FAILED: {e}")
        return 1
    finally:
        if bare_proc:
            bare_proc.terminate()
            bare_proc.wait()
        s.stop()


if __name__ == "__main__":
    sys.exit(main())
