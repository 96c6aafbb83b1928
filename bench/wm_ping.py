#!/usr/bin/env python3
"""How long a window's UI thread takes to answer, seen from outside the
program: the window manager's _NET_WM_PING, sent to the window every few
milliseconds from a thread of this process, and the time until the program
sends it back to the root window. Qt answers it on the UI thread, between
two events, so a ping waits for whatever the thread is busy with: the
longest wait of the pings sent in a stretch of time is the longest block
the thread had then (plus at most one interval).

Needs only libxcb (it comes with the X server's clients and Qt's xcb
platform); the program must run on that display and name _NET_WM_PING in
its WM_PROTOCOLS, as Qt does.

With the program's process id, it also reads the UI thread's scheduler
figures (/proc/PID/task/PID/schedstat: time run, time waiting for a core)
at every ping, so that the longest wait can be split into the thread's own
work and the time the machine kept it from running.

As a module:  p = Pinger(":61", window_id, pid=pid); p.start(); ...; p.longest(t0, t1);
              p.longest_split(t0, t1); p.stop()
As a program: wm_ping.py DISPLAY WINDOW_ID SECONDS   prints the longest and
              the median wait of that many seconds of pings.
"""

import ctypes
import ctypes.util
import os
import select
import struct
import sys
import threading
import time

XCB_CLIENT_MESSAGE = 33
XCB_CW_EVENT_MASK = 0x800
XCB_EVENT_MASK_STRUCTURE_NOTIFY = 0x20000
XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY = 0x80000


class _Cookie(ctypes.Structure):
    _fields_ = [("sequence", ctypes.c_uint)]


class _ScreenIterator(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("rem", ctypes.c_int), ("index", ctypes.c_int)]


def _xcb():
    lib = ctypes.CDLL(ctypes.util.find_library("xcb") or "libxcb.so.1")
    lib.xcb_connect.restype = ctypes.c_void_p
    lib.xcb_connect.argtypes = [ctypes.c_char_p, ctypes.POINTER(ctypes.c_int)]
    lib.xcb_connection_has_error.argtypes = [ctypes.c_void_p]
    lib.xcb_disconnect.argtypes = [ctypes.c_void_p]
    lib.xcb_get_setup.restype = ctypes.c_void_p
    lib.xcb_get_setup.argtypes = [ctypes.c_void_p]
    lib.xcb_setup_roots_iterator.restype = _ScreenIterator
    lib.xcb_setup_roots_iterator.argtypes = [ctypes.c_void_p]
    lib.xcb_screen_next.argtypes = [ctypes.POINTER(_ScreenIterator)]
    lib.xcb_intern_atom.restype = _Cookie
    lib.xcb_intern_atom.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint16, ctypes.c_char_p]
    lib.xcb_intern_atom_reply.restype = ctypes.c_void_p
    lib.xcb_intern_atom_reply.argtypes = [ctypes.c_void_p, _Cookie, ctypes.c_void_p]
    lib.xcb_change_window_attributes.restype = _Cookie
    lib.xcb_change_window_attributes.argtypes = [ctypes.c_void_p, ctypes.c_uint32, ctypes.c_uint32,
                                                 ctypes.POINTER(ctypes.c_uint32)]
    lib.xcb_send_event.restype = _Cookie
    lib.xcb_send_event.argtypes = [ctypes.c_void_p, ctypes.c_uint8, ctypes.c_uint32, ctypes.c_uint32, ctypes.c_char_p]
    lib.xcb_flush.argtypes = [ctypes.c_void_p]
    lib.xcb_get_file_descriptor.argtypes = [ctypes.c_void_p]
    lib.xcb_poll_for_event.restype = ctypes.c_void_p
    lib.xcb_poll_for_event.argtypes = [ctypes.c_void_p]
    return lib


_libc = ctypes.CDLL(None)
_libc.free.argtypes = [ctypes.c_void_p]


class Pinger:
    """Pings `window` on `display` every `interval` seconds from a thread
    of its own, and keeps each ping's send and answer times."""

    def __init__(self, display, window, interval=0.004, pid=None):
        self.display = display
        self._schedstat = f"/proc/{pid}/task/{pid}/schedstat" if pid else None
        self._sched = []  # (time, ns run, ns waiting to run)
        self.window = int(window, 0) if isinstance(window, str) else int(window)
        self.interval = interval
        self._xcb = _xcb()
        screen = ctypes.c_int(0)
        self._conn = self._xcb.xcb_connect(display.encode(), ctypes.byref(screen))
        if not self._conn or self._xcb.xcb_connection_has_error(self._conn):
            raise RuntimeError(f"cannot connect to the X server {display}")
        it = self._xcb.xcb_setup_roots_iterator(self._xcb.xcb_get_setup(self._conn))
        for _ in range(screen.value):
            self._xcb.xcb_screen_next(ctypes.byref(it))
        # xcb_screen_t begins with its root window.
        self._root = ctypes.c_uint32.from_address(it.data).value
        self._protocols = self._atom(b"WM_PROTOCOLS")
        self._ping = self._atom(b"_NET_WM_PING")
        # The answers are sent to the root window for the window manager's
        # redirect and anyone listening to its structure (Qt) or its
        # substructure (as the window manager hints standard words it).
        mask = (ctypes.c_uint32 * 1)(XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY)
        self._xcb.xcb_change_window_attributes(self._conn, self._root, XCB_CW_EVENT_MASK, mask)
        self._xcb.xcb_flush(self._conn)
        self._lock = threading.Lock()
        self._sent = {}      # number -> time sent
        self._answers = []   # (sent, answered)
        self._stop = threading.Event()
        self._thread = None
        self._stopped_at = None

    def _atom(self, name):
        cookie = self._xcb.xcb_intern_atom(self._conn, 0, len(name), name)
        reply = self._xcb.xcb_intern_atom_reply(self._conn, cookie, None)
        if not reply:
            raise RuntimeError(f"no atom {name!r}")
        atom = ctypes.c_uint32.from_address(reply + 8).value
        _libc.free(reply)
        return atom

    def _send(self, number):
        # xcb_client_message_event_t: type, format 32, sequence, window,
        # message type, then five 32-bit words: the protocol, a time (here
        # the ping's number), the window.
        event = struct.pack("=BBHII5I", XCB_CLIENT_MESSAGE, 32, 0, self.window, self._protocols,
                            self._ping, number, self.window, 0, 0)
        self._xcb.xcb_send_event(self._conn, 0, self.window, 0, event)
        self._xcb.xcb_flush(self._conn)

    def _read(self):
        while True:
            ev = self._xcb.xcb_poll_for_event(self._conn)
            if not ev:
                return
            raw = ctypes.string_at(ev, 32)
            _libc.free(ev)
            if raw[0] & 0x7F != XCB_CLIENT_MESSAGE:
                continue
            _, _, _, window, kind, protocol, number, client, _, _ = struct.unpack("=BBHII5I", raw)
            # The answers of every window pinged on this server reach every
            # listener: only this window's count.
            if kind != self._protocols or protocol != self._ping or window != self._root or client != self.window:
                continue
            now = time.monotonic()
            with self._lock:
                sent = self._sent.pop(number, None)
                if sent is not None:
                    self._answers.append((sent, now))

    def _run(self):
        fd = self._xcb.xcb_get_file_descriptor(self._conn)
        number = 1
        next_at = time.monotonic()
        while not self._stop.is_set():
            now = time.monotonic()
            if now >= next_at:
                self._sample(now)
                with self._lock:
                    self._sent[number] = now
                self._send(number)
                number += 1
                next_at = now + self.interval
            ready, _, _ = select.select([fd], [], [], max(0.0, next_at - time.monotonic()))
            if ready:
                self._read()
        self._read()

    def _sample(self, now):
        if not self._schedstat:
            return
        try:
            with open(self._schedstat) as f:
                run, wait = (int(v) for v in f.read().split()[:2])
        except (OSError, ValueError):
            return
        self._sched.append((now, run, wait))

    def _sched_at(self, t):
        """The scheduler figures of the first sample at or after `t`."""
        import bisect
        i = bisect.bisect_left(self._sched, (t, -1, -1))
        return self._sched[min(i, len(self._sched) - 1)] if self._sched else None

    def start(self):
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()
        return self

    def stop(self):
        self._stop.set()
        if self._thread:
            self._thread.join()
        self._stopped_at = time.monotonic()
        self._xcb.xcb_disconnect(self._conn)

    def waits(self, since, until):
        """The waits (s) of the pings sent from `since` to `until`; a ping
        still unanswered counts as waiting until now (or the stop)."""
        now = self._stopped_at or time.monotonic()
        with self._lock:
            out = [answered - sent for sent, answered in self._answers if since <= sent <= until]
            out += [now - sent for sent in self._sent.values() if since <= sent <= until]
        return out

    def pings(self, since=float("-inf"), until=float("inf")):
        """(sent, wait) of each ping sent from `since` to `until`, in the
        order sent; a ping still unanswered waits until now (or the stop)."""
        now = self._stopped_at or time.monotonic()
        with self._lock:
            out = [(sent, answered - sent) for sent, answered in self._answers if since <= sent <= until]
            out += [(sent, now - sent) for sent in self._sent.values() if since <= sent <= until]
        return sorted(out)

    def longest(self, since, until):
        waits = self.waits(since, until)
        return max(waits) if waits else float("nan")

    def longest_split(self, since, until):
        """The longest wait of the pings sent from `since` to `until`, and
        of it the UI thread's own running and its waiting for a core (s;
        None without a process id), each to the nearest ping."""
        now = self._stopped_at or time.monotonic()
        with self._lock:
            spans = [(answered - sent, sent, answered) for sent, answered in self._answers if since <= sent <= until]
            spans += [(now - sent, sent, now) for sent in self._sent.values() if since <= sent <= until]
        if not spans:
            return float("nan"), None, None
        wait, sent, answered = max(spans)
        a, b = self._sched_at(sent), self._sched_at(answered)
        if not a or not b:
            return wait, None, None
        return wait, (b[1] - a[1]) / 1e9, (b[2] - a[2]) / 1e9

    def ran(self, since, until):
        """How long the UI thread ran from `since` to `until` (s; None
        without a process id), to the nearest ping."""
        a, b = self._sched_at(since), self._sched_at(until)
        return (b[1] - a[1]) / 1e9 if a and b else None

    def answered_since(self, since):
        """Whether a ping sent after `since` has come back."""
        with self._lock:
            return any(sent >= since for sent, _ in self._answers)

    def settle(self, quiet=0.05, timeout=30):
        """Waits until pings come back within `quiet` s again."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            time.sleep(0.1)
            now = time.monotonic()
            waits = self.waits(now - 0.3, now - 0.05)
            if waits and max(waits) < quiet:
                return True
        return False


def load_average():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    p = Pinger(sys.argv[1], sys.argv[2]).start()
    t0 = time.monotonic()
    time.sleep(float(sys.argv[3]))
    t1 = time.monotonic()
    p.stop()
    waits = sorted(p.waits(t0, t1))
    if not waits:
        print("no ping was answered")
        return 1
    print(f"{len(waits)} pings: longest {waits[-1] * 1000:.1f} ms, median {waits[len(waits) // 2] * 1000:.2f} ms "
          f"(load average {load_average()})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
