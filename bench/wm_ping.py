"""Asks windows on an X server how soon their UI thread answers, the way a
window manager does: a _NET_WM_PING client message sent to the window, which
the toolkit's event loop sends back to the root window. The round trip is the
time the window's thread took to come back to its event loop, plus the X
server's own delay (measured on an idle window in the same run).

Xlib is reached through ctypes, so nothing beyond libX11 is needed.
"""

import ctypes
import ctypes.util
import select
import time

_ClientMessage = 33
_StructureNotifyMask = 1 << 17
_SubstructureNotifyMask = 1 << 19


class _ClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]


class _Event(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xclient", _ClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _xlib():
    name = ctypes.util.find_library("X11") or "libX11.so.6"
    x = ctypes.CDLL(name)
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(_Event)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XPending.argtypes = [ctypes.c_void_p]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_Event)]
    x.XConnectionNumber.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    return x


class Pinger:
    """Pings several windows together, one ping at a time to each: a window
    is pinged again `every` seconds after its last answer (or its last
    ping, when that was answered sooner)."""

    def __init__(self, display):
        self.x = _xlib()
        self.dpy = self.x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError(f"cannot open the X display {display}")
        self.root = self.x.XDefaultRootWindow(self.dpy)
        self.protocols = self.x.XInternAtom(self.dpy, b"WM_PROTOCOLS", 0)
        self.ping = self.x.XInternAtom(self.dpy, b"_NET_WM_PING", 0)
        # The answer goes to the root window with these masks.
        self.x.XSelectInput(self.dpy, self.root, _StructureNotifyMask | _SubstructureNotifyMask)
        self.x.XFlush(self.dpy)
        self.token = 0

    def close(self):
        self.x.XCloseDisplay(self.dpy)

    def _send(self, window, token):
        e = _Event()
        e.xclient.type = _ClientMessage
        e.xclient.window = window
        e.xclient.message_type = self.protocols
        e.xclient.format = 32
        e.xclient.l[0] = self.ping
        e.xclient.l[1] = token
        e.xclient.l[2] = window
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(e))
        self.x.XFlush(self.dpy)

    def _answers(self, timeout):
        """Tokens of the ping answers that arrive within `timeout` s."""
        out = []
        fd = self.x.XConnectionNumber(self.dpy)
        if not self.x.XPending(self.dpy):
            select.select([fd], [], [], max(0.0, timeout))
        e = _Event()
        while self.x.XPending(self.dpy):
            self.x.XNextEvent(self.dpy, ctypes.byref(e))
            c = e.xclient
            if e.type == _ClientMessage and c.message_type == self.protocols and c.l[0] == self.ping:
                out.append(c.l[1])
        return out

    def run(self, windows, keep_going, every=0.01):
        """Pings each of `windows` ({name: window id}) while `keep_going()`
        is true; returns {name: [(sent_at, round_trip_s)]}, times from
        time.monotonic(). A ping still unanswered at the end counts with its
        time so far."""
        results = {name: [] for name in windows}
        out = {}  # token -> (name, sent_at)
        waiting = {}  # name -> token
        next_at = {name: 0.0 for name in windows}
        while keep_going():
            now = time.monotonic()
            for name, window in windows.items():
                if name not in waiting and now >= next_at[name]:
                    self.token += 1
                    out[self.token] = (name, now)
                    waiting[name] = self.token
                    next_at[name] = now + every
                    self._send(window, self.token)
            for token in self._answers(0.002):
                if token in out:
                    name, sent = out.pop(token)
                    results[name].append((sent, time.monotonic() - sent))
                    waiting.pop(name, None)
        now = time.monotonic()
        for token, (name, sent) in out.items():
            results[name].append((sent, now - sent))
        return results
