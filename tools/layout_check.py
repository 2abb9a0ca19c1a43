#!/usr/bin/env python3
"""Fails when a file of src/ includes a header of an area it may not use.

Usage: layout_check.py [ROOT]   (ROOT holds src/; by default the repository
this script belongs to)

Each offending include is printed as path:line, and the exit code is 1; a
folder of src/ that is not in the table below is an offence too (a new area
takes its place in the order before its first file lands). Exit code 2 when
ROOT has no src/ folder.

The areas of src/, bottom to top, and the areas each one uses directly; an
area may also use whatever those use in turn, so no include goes up the
order. Only quoted includes that name an area ("core/core_log.h") are read;
system and library headers are not areas.
"""
import os
import re
import sys

MAY_USE = {
    "platform": [],
    "core": ["platform"],
    "gpu": ["core", "platform"],
    "render": ["gpu", "core"],
    "terrain": ["core"],
    "world": ["terrain", "core"],
    "flight": ["world", "terrain", "core"],
    "net": ["world", "flight", "core", "platform"],
    "view": ["render", "net"],
    "audio": ["core"],
    "ui": ["view", "audio"],
    # The game program carries the updater for its --update run.
    "game": ["ui", "update"],
    "headless": ["game"],
    "update": ["core", "platform"],
    "launcher": ["update", "core", "platform"],
}

# The programs' entry files sit on top of every area.
PROGRAMS = {"src/game/main.cpp", "src/launcher/launcher_main.cpp"}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')


def reachable():
    """Each area and every area below it that it may use."""
    allowed = {}
    for area in MAY_USE:
        seen, todo = set(), list(MAY_USE[area])
        while todo:
            low = todo.pop()
            if low not in seen:
                seen.add(low)
                todo.extend(MAY_USE[low])
        allowed[area] = seen
    return allowed


def offences(root):
    """(path, line, message) for each include against the order under root/src."""
    src = os.path.join(root, "src")
    allowed = reachable()
    found = []
    for dirpath, dirnames, files in os.walk(src):
        dirnames.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            area = os.path.relpath(path, src).split(os.sep)[0]
            if area == name:
                found.append((rel, 0, "a file of src/ belongs in an area folder"))
                continue
            if area not in MAY_USE:
                found.append((rel, 0, f"folder {area}/ is not in the layout table"))
                continue
            if rel in PROGRAMS:
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for number, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m or "/" not in m.group(1):
                        continue
                    target = m.group(1).split("/")[0]
                    if target == area or target not in MAY_USE:
                        continue
                    if target not in allowed[area]:
                        found.append((rel, number, f"{area}/ may not include {m.group(1)}"))
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if not os.path.isdir(os.path.join(root, "src")):
        print(f"layout check: no src/ folder under {root}", file=sys.stderr)
        return 2
    found = offences(root)
    for rel, number, message in found:
        print(f"{rel}:{number}: {message}" if number else f"{rel}: {message}")
    if found:
        print(f"layout check: {len(found)} include(s) or folder(s) against the order")
        return 1
    print("layout check: every include follows the order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
