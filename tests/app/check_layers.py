#!/usr/bin/env python3
"""Checks that the app's folders include one another only downwards.

Reads every `#include "..."` of the sources under app/ (the path given, or
the app/ folder beside this script's checkout) and fails, naming the file,
the line and the rule, when a folder includes a header of a folder that is
not below it. The layers and what each one may include are the table below;
the libraries in app/CMakeLists.txt link in the same order. A folder that is
not in the table fails too, so that a new folder gets its place.

Usage: check_layers.py [APP_FOLDER]
"""
import os
import re
import sys

# What each folder may include besides itself: the layers right below it.
# Whatever those may include is allowed too, so the table reads bottom-up.
BELOW = {
    "base": [],
    "bridge": [],  # the camera library: its C header and interface file
    "bridge_client": ["bridge"],
    "l10n": ["bridge_client"],
    "vindora": ["l10n", "base"],
    "develop": ["base"],
    "presets/readers": [],
    "presets": ["presets/readers", "develop"],
    "display": ["develop", "l10n"],
    "state": ["display", "vindora", "bridge_client", "develop", "l10n", "base"],
    "kit": ["l10n", "base"],
    "ui/photos": ["state", "kit"],
    "display/window": ["display", "ui/photos"],
    # The screens, by feature. Each may include what lies below the screens;
    # a screen that hosts another one's widget may include that screen, and
    # only the shell puts them all together.
    "ui/tether": ["ui/photos", "presets"],
    "ui/presets": ["ui/photos", "presets"],
    "ui/gallery": ["ui/photos", "presets"],
    "ui/vindora": ["ui/photos", "presets"],
    "ui/develop": ["ui/presets"],
    "ui/settings": ["ui/tether", "ui/vindora"],
    "ui/shell": ["ui/develop", "ui/gallery", "ui/settings"],
    # The executable: the shell and the preview-window process.
    "main.cpp": ["ui/shell", "display/window"],
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".h", ".cpp")


def below(folder, seen=()):
    """Every folder that lies below `folder`; fails on a circle in the table."""
    if folder in seen:
        raise SystemExit("check_layers: the table has a circle: " + " -> ".join(seen + (folder,)))
    out = set()
    for lower in BELOW[folder]:
        out.add(lower)
        out |= below(lower, seen + (folder,))
    return out


def folder_of(path):
    """The table's folder of an app-relative path: the longest that holds it."""
    if path in BELOW:
        return path
    parts = path.split("/")[:-1]
    while parts:
        key = "/".join(parts)
        if key in BELOW:
            return key
        parts.pop()
    return None


def resolve(app, including, name):
    """The app-relative path of an included file, or None outside app/."""
    for candidate in (os.path.join(os.path.dirname(including), name), name, os.path.join("bridge/include", name)):
        candidate = os.path.normpath(candidate)
        if os.path.isfile(os.path.join(app, candidate)):
            return candidate
    return None


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    app = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "app"))
    allowed = {folder: below(folder) for folder in BELOW}
    faults = []
    checked = 0
    for dirpath, _, files in os.walk(app):
        for name in sorted(files):
            if not name.endswith(SOURCES):
                continue
            path = os.path.relpath(os.path.join(dirpath, name), app)
            folder = folder_of(path)
            if folder is None:
                faults.append(f"app/{path}: the folder {os.path.dirname(path) or '.'} has no place in the "
                              "layer table of tests/app/check_layers.py")
                continue
            checked += 1
            with open(os.path.join(app, path), encoding="utf-8") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE.match(line)
                    if not match:
                        continue
                    target = resolve(app, path, match.group(1))
                    if target is None:
                        continue  # not one of the app's files (the camera core's, generated)
                    lower = folder_of(target)
                    if lower == folder or lower in allowed[folder]:
                        continue
                    may = ", ".join(sorted(allowed[folder])) or "nothing else"
                    faults.append(f"app/{path}:{number}: includes \"{match.group(1)}\" of {lower}/, but "
                                  f"{folder} may include only {may}")
    for fault in faults:
        print(fault)
    if faults:
        print(f"{len(faults)} place(s) against the layers")
        return 1
    print(f"{checked} files include only the layers below them")
    return 0


if __name__ == "__main__":
    sys.exit(main())
