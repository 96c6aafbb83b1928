#!/usr/bin/env python3
"""Resident memory of the real program on a private 1280 x 800 X server with
the simulated Canon, in these runs:

  idle      idle, then idle and connected, with an empty profile;
  presets   idle and connected with a profile of --presets N presets (12,000
            by default), written the way the program writes them;
  shoot     --shoot N captures (1,000 by default) taken with Space in one
            run, resident memory every --every captures, then after the
            camera is disconnected;
  gallery   the gallery open over a shoot of GALLERY_SHOOT captures (the
            simulated camera's own JPEGs, written by gallery_bench
            --write-shoot) and scrolled to the end.

For each state it prints the resident total from /proc/PID/smaps_rollup and
where it goes, by mapping: the heap and the anonymous mappings (malloc's
main heap and its per-thread arenas, Qt's image buffers), the libraries'
pages, the GL driver, fonts, shared memory with the X server; what each of
the program's caches holds against its budget; what the photo views hold
(each decoded photo shown and the frame made from it); and what malloc
holds: in use, freed but kept by its heaps, and by arena (the main one and
one per thread that allocated while the others were busy), beside the
pages the cached pictures have mapped for themselves. After the shoot
it says what holds the resident memory beyond connected idle (the caches,
the shown photos, other live heap, freed pages malloc keeps resident,
pages outside malloc), how much it still grows per 100 captures once the
caches are full, and what the disconnect gives back, by mapping, by cache
and by malloc. Targets: idle and connected within 90 MB; a shoot
within connected idle plus the thumbnail and tile budgets, flat once the
caches are full.

Usage: memory_bench.py APP LIBDIR GALLERY_BENCH [GALLERY_SHOOT] [--runs idle,presets,shoot,gallery]
                       [--presets N] [--shoot N] [--every K]
e.g.   bench/memory_bench.py build/bin/kiravo_app build/lib build/bench/gallery_bench --runs idle,shoot
The app is driven as tests/app/e2e.py drives it (its Session class), so it
must be built with the end-to-end hook (KIRAVO_E2E_HOOK, on with the tests).
Profiles with presets are made by preset_profile beside GALLERY_BENCH.
Under Xvfb the GL driver is Mesa's llvmpipe: its LLVM pages count here as
they would not with a hardware driver.
"""

import argparse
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


MALLOC_GROUPS = ("malloc main heap ([heap])", "malloc thread arenas", "anonymous mmap (large buffers, GL)")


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


MB = 2**20


def cache_lines(caches):
    """What each cache holds, from the program's own counters."""
    lines = []
    for name, c in caches.items():
        if "bytes" in c:
            lines.append(f"{name} {c['bytes'] / MB:.1f} of {c['budget'] / MB:.0f} MB"
                         + (f" in {c['entries']}" if "entries" in c else ""))
        elif "entries" in c:
            lines.append(f"{name} {c['entries']} of {c['limit']}")
    return lines


def cached_mb(caches):
    return sum(c.get("bytes", 0) for c in caches.values()) / MB


def budgets_mb(caches, names=("thumbnails", "tilePictures")):
    """The budgets of the caches a shoot fills."""
    return sum(caches[n]["budget"] for n in names if n in caches) / MB


def caches_full(caches, names=("thumbnails", "tilePictures")):
    """The caches a shoot fills are within 2 % of their budgets."""
    return all(n in caches and caches[n]["bytes"] >= 0.98 * caches[n]["budget"] for n in names)


class Figures:
    """One state of the program: resident memory by mapping, what its caches
    hold and what malloc holds."""

    def __init__(self, pid, session):
        r = rollup(pid)
        self.rss = r.get("Rss", 0) / 1024
        self.anonymous = r.get("Anonymous", 0) / 1024
        self.pss = r.get("Pss", 0) / 1024
        self.groups, self.anon = by_mapping(pid)
        self.threads = len(os.listdir(f"/proc/{pid}/task"))
        snapshot = session.snapshot() if session is not None else {}
        self.caches = snapshot.get("caches", {})
        counts = ("mappedBlocks", "pictureMappingCount")
        self.malloc = {k: v / MB for k, v in snapshot.get("malloc", {}).items() if k not in counts}
        self.mapped_blocks = snapshot.get("malloc", {}).get("mappedBlocks", 0)
        self.picture_mappings = snapshot.get("malloc", {}).get("pictureMappingCount", 0)
        self.arenas = snapshot.get("arenas", [])
        self.shown = snapshot.get("shownPhotos", {}).get("bytes", 0) / MB
        self.shown_views = snapshot.get("shownPhotos", {}).get("views", 0)

    def malloc_resident(self):
        """Resident pages of malloc's mappings and the cached pictures' own
        (and the GL driver's other anonymous ones, the same at idle)."""
        return sum(self.groups[g] for g in MALLOC_GROUPS) / 1024

    def live(self):
        """What malloc has handed out, and the pictures' own mappings."""
        return self.malloc.get("inUse", 0) + self.malloc.get("mapped", 0) + self.malloc.get("pictureMappings", 0)


def report(title, pid, session=None):
    f = Figures(pid, session)
    print(f"{title}: resident {f.rss:.1f} MB (anonymous {f.anonymous:.1f} MB, "
          f"file-backed {f.rss - f.anonymous:.1f} MB, proportional {f.pss:.1f} MB)")
    for name, kb in f.groups.most_common():
        if kb >= 256:
            print(f"    {kb / 1024:7.1f} MB  {name}" + (f" (anonymous {f.anon[name] / 1024:.1f})" if f.anon[name] else ""))
    print(f"    {f.threads} threads")
    if f.caches:
        print("    caches: " + "; ".join(cache_lines(f.caches)))
    if f.malloc.get("pictureMappings"):
        print(f"    cached pictures in mappings of their own: {f.malloc['pictureMappings']:.1f} MB in "
              f"{f.picture_mappings:.0f}")
    if f.malloc:
        print(f"    malloc: {f.malloc['inUse'] + f.malloc['mapped']:.1f} MB in use ({f.malloc['mapped']:.1f} of it "
              f"in {f.mapped_blocks} blocks mapped on their own), {f.malloc['freeKept']:.1f} MB freed and kept by "
              f"its heaps; its mappings hold {f.malloc_resident() - f.live():.1f} MB resident beyond what it has handed out"
              + (" (and the pictures' own)" if f.malloc.get("pictureMappings") else ""))
    if f.arenas:
        thread = [a for a in f.arenas if a["nr"] != 0]
        print(f"    arenas: main {f.arenas[0]['system'] / MB:.1f} MB taken, {f.arenas[0]['free'] / MB:.1f} free; "
              f"{len(thread)} thread arenas {sum(a['system'] for a in thread) / MB:.1f} MB taken, "
              f"{sum(a['free'] for a in thread) / MB:.1f} free (most free: "
              + ", ".join(f"{a['free'] / MB:.1f}" for a in sorted(thread, key=lambda a: -a["free"])[:5]) + "); "
              f"{sum(a.get('chunks', 0) for a in f.arenas):.0f} free chunks, "
              f"{sum(a.get('small', 0) for a in f.arenas) / MB:.1f} MB in those under a page")
    print(f"    shown photos: {f.shown:.1f} MB in {f.shown_views} views")
    sys.stdout.flush()
    return f


def what_holds(base, f, label):
    """Resident memory beyond `base` (connected, no captures): what the
    caches hold, what else malloc hands out, what malloc keeps freed, and
    what is outside malloc."""
    cached = cached_mb(f.caches)
    lines = [f"{label}: resident {f.rss:.1f} MB = connected idle {base.rss:.1f} + caches {cached:.1f} "
             f"+ the rest {f.rss - base.rss - cached:.1f} MB"]
    if f.malloc and base.malloc:
        # By resident pages: what malloc's mappings hold beyond what it has
        # handed out is freed memory it keeps resident (its freed-and-kept
        # figure also counts pages a trim has already handed back).
        in_use = f.live() - base.live()
        resident = f.malloc_resident() - base.malloc_resident()
        shown = f.shown - base.shown
        lines.append(f"    the rest: the shown photos {shown:+.1f} MB, other live heap {in_use - cached - shown:+.1f} MB, "
                     f"freed pages malloc keeps resident {resident - in_use:+.1f} MB, "
                     f"outside malloc (pages of libraries, stacks, GL, X) {f.rss - base.rss - resident:+.1f} MB")
        lines.append(f"    malloc's freed-and-kept {base.malloc['freeKept']:.1f} -> {f.malloc['freeKept']:.1f} MB, "
                     f"in {len(base.arenas)} -> {len(f.arenas)} arenas")
    budgets = budgets_mb(f.caches)
    if budgets:
        lines.append(f"    idle + the thumbnail and tile budgets: {base.rss + budgets:.1f} MB; resident / that: "
                     f"{f.rss / (base.rss + budgets):.3f}")
    return lines


def returned(before, after):
    """What a step gave back: resident by mapping, by cache and by malloc."""
    lines = [f"a disconnect returns {before.rss - after.rss:.1f} MB resident"]
    for name in sorted(set(before.groups) | set(after.groups), key=lambda n: after.groups[n] - before.groups[n]):
        kb = before.groups[name] - after.groups[name]
        if abs(kb) >= 256:
            lines.append(f"    {kb / 1024:+7.1f} MB  {name}")
    for name, c in before.caches.items():
        if "bytes" in c:
            lines.append(f"    {(c['bytes'] - after.caches[name]['bytes']) / MB:+7.1f} MB  cache {name}")
        elif "entries" in c:
            lines.append(f"    {c['entries'] - after.caches[name]['entries']:+7d}     cache {name} (entries)")
    if before.malloc and after.malloc:
        lines.append(f"    {(before.malloc['inUse'] + before.malloc['mapped']) - (after.malloc['inUse'] + after.malloc['mapped']):+7.1f}"
                     " MB  malloc in use")
        lines.append(f"    {before.malloc['freeKept'] - after.malloc['freeKept']:+7.1f} MB  malloc's freed-and-kept")
    lines.append(f"    {before.malloc.get('pictureMappings', 0) - after.malloc.get('pictureMappings', 0):+7.1f} MB  "
                 "the cached pictures' own mappings")
    lines.append(f"    {before.shown - after.shown:+7.1f} MB  the shown photos")
    return lines


def settle(seconds=SETTLE_S):
    time.sleep(seconds)


def seed_presets(session, preset_profile, count):
    """A profile holding `count` presets before the program starts."""
    config = os.path.join(session.work, "config")
    os.makedirs(config, exist_ok=True)
    subprocess.run([preset_profile, str(count)], check=True,
                   env=dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=session.home, XDG_CONFIG_HOME=config))


def idle_run(app, libdir, preset_profile=None, presets=0):
    s = e2e.Session(app, libdir, None)
    what = f" with {presets} presets" if presets else ""
    try:
        if presets:
            seed_presets(s, preset_profile, presets)
        s.start()
        s.main_window()
        settle()
        report(f"idle, not connected{what}", s.proc.pid, s)
        s.connect_simulated_canon("Memory")
        settle()
        return report(f"idle and connected{what}", s.proc.pid, s).rss
    finally:
        s.stop()


def photos_in(folder):
    try:
        return sum(1 for name in os.listdir(folder) if name.lower().endswith(".jpg") and not name.startswith("."))
    except OSError:
        return 0


def shoot_run(app, libdir, captures, every):
    """Captures one after the other, each taken once the one before is in
    the shoot folder; then the camera is disconnected."""
    s = e2e.Session(app, libdir, None)
    figures = []
    try:
        s.start()
        s.main_window()
        s.connect_simulated_canon("Memory")
        settle()
        figures.append((0, report("connected, no captures yet", s.proc.pid, s)))
        folder = os.path.join(s.home, "Pictures", "Kiravo", "Memory")
        s.xdotool("search", "--sync", "--name", "^Kiravo$", "windowfocus", "--sync")
        started = time.time()
        again = 0
        for n in range(1, captures + 1):
            # A press that brings no photo within 10 s is made again, at
            # most twice, and counted.
            for attempt in range(3):
                s.xdotool("key", "space")
                deadline = time.time() + 10
                while photos_in(folder) < n and time.time() < deadline:
                    time.sleep(0.02)
                if photos_in(folder) >= n:
                    break
                again += 1
            else:
                raise e2e.Failed(f"capture {n} did not reach the shoot folder after 3 presses")
            if n % every == 0 or n == captures:
                # Once the capture is shown and its decode buffers are gone,
                # so that each sample is of the same moment of a capture.
                settle(1)
                figures.append((n, report(f"after {n} captures ({time.time() - started:.0f} s)", s.proc.pid, s)))
        settle()
        if again:
            print(f"{again} presses brought no photo within 10 s and were made again")
        figures.append((captures, report(f"{captures} captures, settled", s.proc.pid, s)))
        s.click(s.widget("the Disconnect button", name="connectButton"))
        s.widget("the \"Connect\" label", name="buttonText", text="Connect", enabled=False)
        settle()
        after = report("after Disconnect", s.proc.pid, s)
        return figures, after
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
        report(f"connected, {captures} captures in the shoot", s.proc.pid, s)
        s.xdotool("search", "--sync", "--name", "^Kiravo$", "windowfocus", "--sync")
        s.key("g")
        grid = s.widget("the gallery grid", name="galleryGrid", enabled=False, timeout=30)
        settle()
        report("gallery open", s.proc.pid, s)
        s.xdotool("mousemove", "--sync", str(grid["x"] + grid["w"] // 2), str(grid["y"] + grid["h"] // 2))
        for _ in range(60):
            s.xdotool("click", "--repeat", "10", "--delay", "15", "5")
            time.sleep(0.2)
        settle()
        return report("gallery scrolled 600 wheel notches", s.proc.pid, s)
    finally:
        s.stop()


def main():
    # The snapshot then carries what malloc holds.
    os.environ["KIRAVO_E2E_MALLOC"] = "1"
    parser = argparse.ArgumentParser(usage=__doc__)
    parser.add_argument("app")
    parser.add_argument("libdir")
    parser.add_argument("gallery_bench")
    parser.add_argument("gallery_shoot", nargs="?", type=int, default=5000)
    parser.add_argument("--runs", default="idle,presets,shoot,gallery")
    parser.add_argument("--presets", type=int, default=12000)
    parser.add_argument("--shoot", type=int, default=1000)
    parser.add_argument("--every", type=int, default=100)
    if len(sys.argv) < 4:
        print(__doc__)
        return 2
    args = parser.parse_args()
    app, libdir, gallery_bench = (os.path.abspath(a) for a in (args.app, args.libdir, args.gallery_bench))
    preset_profile = os.path.join(os.path.dirname(gallery_bench), "preset_profile")
    runs = args.runs.split(",")
    summary = []
    try:
        if "idle" in runs:
            summary.append(f"idle and connected: {idle_run(app, libdir):.1f} MB (target 90 MB)")
        if "presets" in runs:
            mb = idle_run(app, libdir, preset_profile, args.presets)
            summary.append(f"idle and connected at {args.presets} presets: {mb:.1f} MB")
        if "shoot" in runs:
            figures, after = shoot_run(app, libdir, args.shoot, args.every)
            summary.append("over the shoot: " + ", ".join(f"{n}: {f.rss:.1f}" for n, f in figures)
                           + f" MB; after Disconnect: {after.rss:.1f} MB")
            base, settled = figures[0][1], figures[-1][1]
            full = [(n, f) for n, f in figures[1:-1] if caches_full(f.caches)]
            if len(full) >= 2:
                (n0, f0), (n1, f1) = full[0], full[-1]
                summary.append(f"caches full from {n0} captures; from there to {n1}: "
                               f"{(f1.rss - f0.rss) / (n1 - n0) * 100:+.1f} MB resident per 100 captures, "
                               f"malloc's freed-and-kept {f0.malloc.get('freeKept', 0):.1f} -> "
                               f"{f1.malloc.get('freeKept', 0):.1f} MB")
            budgets = budgets_mb(settled.caches)
            if budgets:
                summary.append("resident / (connected idle + the thumbnail and tile budgets), every 500 captures: "
                               + ", ".join(f"{n}: {f.rss / (base.rss + budgets):.3f}"
                                           for n, f in figures[1:-1] if n % 500 == 0))
            summary += what_holds(base, settled, f"after {args.shoot} captures, settled")
            summary += returned(settled, after)
        if "gallery" in runs:
            gallery = gallery_run(app, libdir, gallery_bench, args.gallery_shoot)
            summary.append(f"gallery at {args.gallery_shoot}: {gallery.rss:.1f} MB")
    except e2e.Failed as e:
        print(f"FAILED: {e}")
        return 1
    print(f"load average at the end: {' '.join(open('/proc/loadavg').read().split()[:3])}")
    for line in summary:
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
