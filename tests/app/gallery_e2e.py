#!/usr/bin/env python3
"""End to end through the window system for the gallery: starts kiravo_app
on a private X server with a black-and-white look kept from an earlier run,
connects the simulated Canon camera, shoots four photos with the Space key
and checks that each appears in the filmstrip and, after G, in the gallery
grid, drawn in that look (grey where the camera's picture has colour). A
click on a tile opens the photo in the viewer and the arrow keys step.
Screenshots of each stage are kept.

The app tells where its widgets (and the tiles in sight of its grid and
strip) are through KIRAVO_E2E_STATE; everything it does comes from the X
input here.

Usage: gallery_e2e.py APP LIBDIR [SCREENSHOT_DIR]
Exit codes: 0 passed, 1 failed, 77 skipped (no X server tools, or the app
stopped at start because the library did not load); under CI=true what
would be skipped fails.
"""

import os
import sys

from e2e import Failed, run_flows, shoot_photos

# The look of an earlier run, as the preference store keeps it.
LOOK = '{\\"saturation\\": -100}'


def grey(rgb):
    r, g, b = rgb
    return max(r, g, b) - min(r, g, b) <= 14


def tiles(s, name):
    w = s.widget(f"the {name}", name=name, enabled=False)
    return w.get("items", []), w.get("rows", 0)


def wait_rows(s, name, count):
    return s.wait_for(f"{count} photos in the {name}",
                      lambda st: next((w for w in st["widgets"] if w.get("name") == name
                                       and w.get("rows") == count and len(w.get("items", [])) == count), None),
                      timeout=30)


def check_grey(s, items, what, name):
    """Waits until every tile's picture is drawn (a tile waiting for its
    thumbnail is black) in the black-and-white look; gives the screenshot."""
    found = {}

    def drawn_grey(shot):
        found.clear()
        for item in items:
            # The middle of the tile's picture (above a grid tile's name line).
            x = item["x"] + item["w"] // 2
            y = item["y"] + item["h"] * 2 // 5
            found[item.get("text")] = s.pixel(shot, x, y)
        return all(max(rgb) > 30 and grey(rgb) for rgb in found.values())

    try:
        return s.screen_until(f"{what} drawn in the black-and-white look", drawn_grey, name)
    except Failed:
        raise Failed(f"{what} not drawn in the black-and-white look: {found}")


def run(s):
    config = os.path.join(s.work, "config", "Kiravo")
    os.makedirs(config, exist_ok=True)
    with open(os.path.join(config, "Kiravo.conf"), "w") as f:
        f.write(f'[General]\ndevelopSettings="{LOOK}"\n')
    s.start()
    s.main_window()
    s.connect_simulated_canon("Gallery")

    area = s.widget("the photo area", name="photoArea", enabled=False)
    s.click(area)  # the keys belong to the page again
    folder = os.path.join(s.home, "Pictures", "Kiravo", "Gallery")
    for n in range(1, 5):
        s.key("space")
        wait_rows(s, "filmstripList", n)
        s.widget(f"the viewer's badge of photo {n}", name="viewerPhotoName",
                 text=lambda t, n=n: t.endswith(f"{n} / {n}"), enabled=False)
    photos = shoot_photos(folder)
    if len(photos) != 4:
        raise Failed(f"expected four photos in {folder}, found {photos}")
    names = [os.path.basename(p) for p in photos]
    print("captured " + ", ".join(names))

    items, _ = tiles(s, "filmstripList")
    if [i["text"] for i in items] != names:
        raise Failed(f"the filmstrip shows {[i['text'] for i in items]}, not {names}")
    check_grey(s, items, "the filmstrip", "gallery-filmstrip")
    print("filmstrip: four thumbnails in the look")

    s.key("g")
    wait_rows(s, "galleryGrid", 4)
    items, _ = tiles(s, "galleryGrid")
    if [i["text"] for i in items] != list(reversed(names)):
        raise Failed(f"the grid shows {[i['text'] for i in items]}, not the newest first")
    check_grey(s, items, "the gallery grid", "gallery-grid")
    print("gallery: four tiles, newest first, in the look")

    # The oldest photo, opened in the viewer; then a step to the right.
    s.click(items[-1])
    s.wait_for("the grid to close", lambda st: not any(w.get("name") == "galleryGrid" for w in st["widgets"]))
    s.widget("the viewer showing the first photo", name="viewerPhotoName",
             text=lambda t: t.startswith(names[0]) and t.endswith("1 / 4"), enabled=False)
    s.key("Right")
    s.widget("the viewer showing the second photo", name="viewerPhotoName",
             text=lambda t: t.startswith(names[1]) and t.endswith("2 / 4"), enabled=False)
    s.screenshot("gallery-viewer")
    print("opened from the grid, stepped with the arrow key")
    print("PASS")


if __name__ == "__main__":
    sys.exit(run_flows(__doc__, (run,), "e2e-gallery-*.png", failure_shot="gallery-failure"))
