#!/usr/bin/env python3
"""Checks that folders depend one way: a file includes only its own folder and folders listed
before its folder in the folder order of docs/developing.md (the block after "Folder order").
Folders on one line are peers and include none of each other. Exits 1 naming every include
against the order.

    check_include_order.py [ROOT]
"""

import os
import pathlib
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


ORDER_PAGE = pathlib.Path("docs", "developing.md")


def folder_order(page):
    """The levels of the page's folder-order block: a list of lists of folder paths."""
    lines = page.read_text().splitlines()
    try:
        start = next(i for i, line in enumerate(lines) if line.startswith("Folder order"))
    except StopIteration:
        sys.exit(f"{page}: no \"Folder order\" paragraph")
    levels, seen_block = [], False
    for line in lines[start + 1:]:
        if line.startswith("    "):
            seen_block = True
            levels.append(line.split())
        elif seen_block:
            break
    if not levels:
        sys.exit(f"{page}: the \"Folder order\" paragraph lists no folders")
    return levels


def sources(root):
    """The .h and .cpp files of the tree, leaving out hidden folders and build folders."""
    for folder, subfolders, files in os.walk(root):
        subfolders[:] = sorted(d for d in subfolders if not d.startswith(".")
                               and not (pathlib.Path(folder, d, "CMakeCache.txt")).exists())
        for name in sorted(files):
            if name.endswith((".h", ".cpp")):
                yield pathlib.Path(folder, name)


def main():
    root = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent.parent)
    root = root.resolve()
    levels = folder_order(root / ORDER_PAGE)
    level_of = {f: i for i, names in enumerate(levels) for f in names}
    # Longest folder first, so kestro/core wins over a shorter prefix.
    folders = sorted(level_of, key=len, reverse=True)

    def folder_of(rel):
        for f in folders:
            if rel == f or rel.startswith(f + "/"):
                return f
        return None

    problems = []
    for path in sources(root):
        rel = path.relative_to(root).as_posix()
        source = folder_of(rel)
        top = rel.split("/")[0]
        if source is None:
            if top == "kestro" and rel.count("/") >= 2:
                problems.append(f"{rel}: folder {'/'.join(rel.split('/')[:2])} is not in the "
                                "folder order")
            elif top in level_of or rel.count("/") >= 1:
                problems.append(f"{rel}: folder {top} is not in the folder order")
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            name = m.group(1)
            beside = path.parent / name
            target = (beside.resolve().relative_to(root).as_posix()
                      if beside.exists() else name)
            dest = folder_of(target)
            if dest is None or dest == source:
                continue
            if level_of[dest] > level_of[source]:
                problems.append(f"{rel}:{number}: includes {name} of {dest}, which comes after "
                                f"{source} in the folder order")
            elif level_of[dest] == level_of[source]:
                problems.append(f"{rel}:{number}: includes {name} of {dest}, a peer of {source} "
                                "in the folder order")
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} include(s) against the folder order in {ORDER_PAGE}")
        return 1
    print("every include follows the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
