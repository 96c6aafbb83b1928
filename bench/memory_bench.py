#!/usr/bin/env python3
"""Resident memory of the real program on a private 1280 x 800 X server with
the simulated Canon: idle and connected, and with the gallery open over a
shoot of 5,000 captures (the simulated camera's own JPEGs, written by
gallery_bench --write-shoot) and scrolled to the end. For each state it
prints the resident total from /proc/PID/smaps_rollup and where it goes, by
mapping: the heap and the anonymous mappings (malloc's main heap and its
per-thread arenas, Qt's image buffers), the libraries' pages, the GL
driver, fonts, shared memory with the X server. Target: idle and connected
within 90 MB.

Usage: memory_bench.py APP LIBDIR GALLERY_BENCH [CAPTURES]
e.g.   bench/memory_bench.py build/bin/kiravo_app build/lib build/bench/gallery_bench
The app is driven as tests/app/e2e.py drives it (its Session class), so it
must be built with the end-to-end hook (KIRAVO_E2E_HOOK, on with the tests).
Under Xvfb the GL driver is Mesa's llvmpipe: its LLVM pages count here as
they would not with a hardware driver.
"""

import collections
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "app"))
import e2e  # noqa: E402

SETTLE_S = 6


def rollup(pid):
    fields = {}
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            m = re.match(r"(\w+):\s+(\d+) kB", line)
            if m:
                fields[m.group(1)] = int(m.group(2))
    return fields


def kind(path, start, size_kb):
    """The group a mapping's resident pages are counted under."""
    if path == "[heap]":
        return "malloc main heap ([heap])"
    if path in ("[stack]", "[vvar]", "[vdso]", "[vsyscall]"):
        return "stacks and kernel pages"
    if not path:
        # glibc's thread arenas are 64 MB reservations aligned to 64 MB
        # (HEAP_MAX_SIZE); what they have in use is their first mapping.
        # Thread stacks are 8 MB; other anonymous mappings are allocations
        # that malloc served by mmap (decoded pictures) and the GL driver's.
        if start % (64 << 20) == 0:
            return "malloc thread arenas"
        if size_kb == 8192:
            return "thread stacks"
        return "anonymous mmap (large buffers, GL)"
    if path.startswith("/memfd:") or path.startswith("/SYSV") or "shm" in path:
        return "shared memory (X, memfd)"
    if "/dri/" in path or "libLLVM" in path or "libgallium" in path or "mesa" in path.lower() or "libGL" in path:
        return "GL driver and LLVM (Mesa)"
    if "Qt6" in path or "libQCoro" in path:
        return "Qt libraries"
    if path.endswith((".ttf", ".otf", ".pcf", ".pcf.gz")) or "/fonts/" in path or "fontconfig" in path:
        return "fonts and font caches"
    if "kiravo" in path:
        return "Kiravo's own code"
    if ".so" in path:
        return "other libraries"
    return "other files"


def by_mapping(pid):
    groups = collections.Counter()
    anon_total = collections.Counter()
    current = None
    size = 0
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            head = re.match(r"^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$", line)
            if head:
                start, end = int(head.group(1), 16), int(head.group(2), 16)
                size = (end - start) // 1024
                current = (head.group(3).strip(), start, size)
                continue
            m = re.match(r"^Rss:\s+(\d+) kB", line)
            if m and current is not None:
                groups[kind(*current)] += int(m.group(1))
            m = re.match(r"^Anonymous:\s+(\d+) kB", line)
            if m and current is not None:
                anon_total[kind(*current)] += int(m.group(1))
    return groups, anon_total


def report(title, pid):
    r = rollup(pid)
    groups, anon = by_mapping(pid)
    print(f"{title}: resident {r.get('Rss', 0) / 1024:.1f} MB (anonymous {r.get('Anonymous', 0) / 1024:.1f} MB, "
          f"file-backed {(r.get('Rss', 0) - r.get('Anonymous', 0)) / 1024:.1f} MB, "
          f"proportional {r.get('Pss', 0) / 1024:.1f} MB)")
    for name, kb in groups.most_common():
        if kb >= 256:
            print(f"    {kb / 1024:7.1f} MB  {name}" + (f" (anonymous {anon[name] / 1024:.1f})" if anon[name] else ""))
    threads = len(os.listdir(f"/proc/{pid}/task"))
    print(f"    {threads} threads")
    return r.get("Rss", 0) / 1024


def settle(seconds=SETTLE_S):
    time.sleep(seconds)


def idle_run(app, libdir):
    s = e2e.Session(app, libdir, None)
    try:
        s.start()
        s.main_window()
        settle()
        report("idle, not connected", s.proc.pid)
        s.connect_simulated_canon("Memory")
        settle()
        return report("idle and connected", s.proc.pid)
    finally:
        s.stop()


def gallery_run(app, libdir, gallery_bench, captures):
    s = e2e.Session(app, libdir, None)
    try:
        # The shoot is there before the program starts, as after a long day.
        shoot = os.path.join(s.home, "Pictures", "Kiravo", "Memory")
        subprocess.run([gallery_bench, "--write-shoot", shoot, str(captures)], check=True,
                       env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        s.start()
        s.main_window()
        s.connect_simulated_canon("Memory")
        settle()
        report(f"connected, {captures} captures in the shoot", s.proc.pid)
        s.xdotool("search", "--sync", "--name", "^Kiravo$", "windowfocus", "--sync")
        s.key("g")
        grid = s.widget("the gallery grid", name="galleryGrid", enabled=False, timeout=30)
        settle()
        report("gallery open", s.proc.pid)
        s.xdotool("mousemove", "--sync", str(grid["x"] + grid["w"] // 2), str(grid["y"] + grid["h"] // 2))
        for _ in range(60):
            s.xdotool("click", "--repeat", "10", "--delay", "15", "5")
            time.sleep(0.2)
        settle()
        return report("gallery scrolled 600 wheel notches", s.proc.pid)
    finally:
        s.stop()


def main():
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    app, libdir, gallery_bench = (os.path.abspath(a) for a in sys.argv[1:4])
    captures = int(sys.argv[4]) if len(sys.argv) > 4 else 5000
    try:
        idle = idle_run(app, libdir)
        gallery = gallery_run(app, libdir, gallery_bench, captures)
    except e2e.Failed as e:
        print(f"FAILED: {e}")
        return 1
    print(f"idle and connected: {idle:.1f} MB (target 90 MB); gallery at {captures}: {gallery:.1f} MB")
    return 0


if __name__ == "__main__":
    sys.exit(main())
