#!/usr/bin/env python3
"""Fails when a file of src/ includes a header of an area it may not use,
or when includes go round in a circle.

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

Circles are offences too, each printed once at the include that leaves its
first member: headers that include each other round a circle, in every area;
and, in the areas of NO_CIRCLE, modules that do (a module is stem.h with
stem.cpp; it uses another when any of its files includes the other's header).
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
    # The running game's state and rules; CMake declares the area with its
    # first file (a library needs a source).
    "session": ["net"],
    "view": ["render", "session"],
    "audio": ["core"],
    "ui": ["view", "audio"],
    "update": ["core", "platform"],
    # The game program carries the updater for its --update run.
    "game": ["ui", "update"],
    "headless": ["game"],
    "launcher": ["update", "core", "platform"],
}

# The areas whose modules may not use each other round a circle.
NO_CIRCLE = {"session", "game"}

# The programs' entry files sit on top of every area.
PROGRAMS = {"src/game/main.cpp", "src/launcher/launcher_main.cpp"}

SOURCE_SUFFIXES = (".h", ".hpp", ".c", ".cc", ".cpp", ".inc")
HEADER_SUFFIXES = (".h", ".hpp", ".inc")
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


def source_files(root):
    """(rel, area) of each source file under root/src, in a fixed order;
    area is None for a file lying in src/ itself."""
    src = os.path.join(root, "src")
    for dirpath, dirnames, files in os.walk(src):
        dirnames.sort()
        for name in sorted(files):
            if not name.endswith(SOURCE_SUFFIXES):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            area = os.path.relpath(path, src).split(os.sep)[0]
            yield rel, (None if area == name else area)


def quoted_includes(root, rel):
    """(line number, included name) of each quoted include naming an area."""
    with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m and "/" in m.group(1):
                yield number, m.group(1)


def offences(root):
    """(path, line, message) for each include against the order under root/src."""
    allowed = reachable()
    found = []
    for rel, area in source_files(root):
        if area is None:
            found.append((rel, 0, "a file of src/ belongs in an area folder"))
            continue
        if area not in MAY_USE:
            found.append((rel, 0, f"folder {area}/ is not in the layout table"))
            continue
        if rel in PROGRAMS:
            continue
        for number, included in quoted_includes(root, rel):
            target = included.split("/")[0]
            if target == area or target not in MAY_USE:
                continue
            if target not in allowed[area]:
                found.append((rel, number, f"{area}/ may not include {included}"))
    return found


def strong_components(graph):
    """The strongly connected components of graph (node -> set of nodes),
    by Tarjan's algorithm, without recursion."""
    index, low, on_stack, stack, components = {}, {}, set(), [], []
    for start in sorted(graph):
        if start in index:
            continue
        work = [(start, iter(sorted(graph[start])))]
        index[start] = low[start] = len(index)
        stack.append(start)
        on_stack.add(start)
        while work:
            node, edges = work[-1]
            pushed = False
            for nxt in edges:
                if nxt not in index:
                    index[nxt] = low[nxt] = len(index)
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph[nxt]))))
                    pushed = True
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            if pushed:
                continue
            work.pop()
            if work:
                low[work[-1][0]] = min(low[work[-1][0]], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                components.append(sorted(component))
    return components


def path_within(graph, members, start, goals):
    """The shortest path from start (left out) to the nearest of goals (the
    last node), inside members; goals may hold start itself."""
    before, todo = {start: None}, [start]
    for node in todo:
        for nxt in sorted(graph[node] & members):
            if nxt in goals:
                path = [nxt]
                while node != start:
                    path.append(node)
                    node = before[node]
                return list(reversed(path))
            if nxt not in before:
                before[nxt] = node
                todo.append(nxt)
    return []


def circle_walk(graph, members):
    """A walk along the includes that visits every member of a component
    and comes back: from the first member (sorted) always on to the nearest
    one not yet seen, so a plain ring reads as itself."""
    members = set(members)
    walk = [min(members)]
    left = members - {walk[0]}
    while left:
        step = path_within(graph, members, walk[-1], left)
        walk.extend(step)
        left -= set(step)
    walk.extend(path_within(graph, members, walk[-1], {walk[0]}))
    return walk


def circles(root):
    """(path, line, message) for each include circle under root/src: one per
    circle, at the include that leaves its first member."""
    headers = {}   # "area/name.h" -> {included header: (rel, line)}
    modules = {}   # "area/dir/stem" -> {used module: (rel, line)}
    files = {}
    for rel, area in source_files(root):
        if area is None or area not in MAY_USE:
            continue
        files[rel] = area
    for rel, area in files.items():
        name = rel[len("src/"):]
        stem = os.path.splitext(name)[0]
        own_header = name.endswith(HEADER_SUFFIXES)
        if own_header:
            headers.setdefault(name, {})
        if area in NO_CIRCLE:
            modules.setdefault(stem, {})
        for number, included in quoted_includes(root, rel):
            if "src/" + included not in files:
                continue
            if own_header and included.endswith(HEADER_SUFFIXES):
                headers[name].setdefault(included, (rel, number))
            used = os.path.splitext(included)[0]
            if area in NO_CIRCLE and files["src/" + included] in NO_CIRCLE and used != stem:
                modules[stem].setdefault(used, (rel, number))
    found = []
    told = set()  # the modules of each header circle, not told again as modules
    for edges in (headers, modules):
        graph = {node: set(out) for node, out in edges.items()}
        for component in strong_components(graph):
            if len(component) == 1 and component[0] not in graph[component[0]]:
                continue
            stems = frozenset(os.path.splitext(node)[0] for node in component)
            if edges is modules and stems in told:
                continue
            told.add(stems)
            walk = circle_walk(graph, component)
            rel, number = edges[walk[0]][walk[1]]
            found.append((rel, number, "include circle: " + " -> ".join(walk)))
    return found


def main(argv):
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    if not os.path.isdir(os.path.join(root, "src")):
        print(f"layout check: no src/ folder under {root}", file=sys.stderr)
        return 2
    found = offences(root)
    knots = circles(root)
    for rel, number, message in found + knots:
        print(f"{rel}:{number}: {message}" if number else f"{rel}: {message}")
    if found:
        print(f"layout check: {len(found)} include(s) or folder(s) against the order")
    if knots:
        print(f"layout check: {len(knots)} include circle(s)")
    if found or knots:
        return 1
    print("layout check: every include follows the order")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
