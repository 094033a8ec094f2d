#!/usr/bin/env python3
"""Draws the folder layers of docs/developing.md (the list check_include_order.py reads) as
docs/folder_order.svg with graphviz: one row per layer, an arrow from each layer to the one
below it that it may include (and so to everything below), and in each folder's box the
libraries and modules its sources end up in.

    draw_folder_order.py --write [ROOT]   draws the picture again
    draw_folder_order.py --check [ROOT]   exits 1 when the picture is not drawn from the list

The picture carries the digest of the graph it was drawn from, so the check needs no graphviz
and no agreement between graphviz versions on the drawing itself.
"""

import hashlib
import pathlib
import re
import subprocess
import sys

sys.dont_write_bytecode = True  # nothing written into scripts/
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from check_include_order import ORDER_PAGE, folder_order  # noqa: E402

PICTURE = pathlib.Path("docs", "folder_order.svg")

# Where each folder's sources end up, longest prefix first; every listed folder needs one.
PRODUCTS = [
    ("kestro_les", "libkestroles"),
    ("kestro/program", "kestro, kestro-les (programs)"),
    ("kestro/tests", "test programs"),
    ("kestro", "libkestro, libkestroles"),
    ("solvix", "libkestro, libkestroles"),
    ("rism", "libkestro, libkestroles"),
    ("sebomd", "libkestro, libkestroles"),
    ("xjq", "libkestro, libkestroles"),
    ("lib", "libkestro_util"),
    ("braxel", "libbraxel"),
    ("lyd", "liblyd"),
    ("tovk", "libtovk"),
    ("zarku", "libzarku, zarku (program)"),
    ("platform/lorimax", "liblorimax"),
    ("platform/qltmin", "libqltmin"),
    ("platform/plumed", "libplumed_loader"),
    ("platform/zund", "libzund_loader"),
    ("python", "pykestro (module)"),
    ("nubrix", "nubrix (modules)"),
    ("bench", "benchmark programs"),
    ("fuzz", "fuzz programs"),
]


def product(folder):
    for prefix, what in PRODUCTS:
        if folder == prefix or folder.startswith(prefix + "/"):
            return what
    sys.exit(f"draw_folder_order.py: no library known for folder {folder}; add it to PRODUCTS")


def graph(levels):
    """The graph in graphviz's language, the same text for the same list."""
    node = lambda f: re.sub(r"\W", "_", f)  # noqa: E731
    out = ["digraph folder_order {",
           '  graph [rankdir=TB, nodesep=0.15, ranksep=0.35, fontname="Helvetica"];',
           '  node [shape=box, style="rounded,filled", fillcolor="#eef3fb", fontname="Helvetica",'
           ' fontsize=10];',
           '  edge [color="#555555", arrowsize=0.6];']
    for i, names in enumerate(levels):
        out.append(f"  subgraph level{i} {{ rank=same;")
        for f in names:
            out.append(f'    {node(f)} [label="{f}\\n{product(f)}"];')
        out.append("  }")
    # One arrow per layer pair, from the layer's first folder to the first of the layer below:
    # every folder of a layer may include every folder of the layers below.
    for upper, lower in zip(levels[1:], levels[:-1]):
        out.append(f"  {node(upper[0])} -> {node(lower[0])};")
    # Peers on one row stay in their listed order.
    for names in levels:
        for a, b in zip(names, names[1:]):
            out.append(f"  {node(a)} -> {node(b)} [style=invis];")
    out.append("}")
    return "\n".join(out) + "\n"


def digest(text):
    return hashlib.sha256(text.encode()).hexdigest()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    mode = next((a for a in sys.argv[1:] if a.startswith("--")), "--check")
    root = pathlib.Path(args[0] if args else pathlib.Path(__file__).parent.parent).resolve()
    text = graph(folder_order(root / ORDER_PAGE))
    mark = f"<!-- drawn from the folder order, graph sha256 {digest(text)} -->"
    picture = root / PICTURE
    if mode == "--write":
        svg = subprocess.run(["dot", "-Tsvg"], input=text, capture_output=True, text=True,
                             check=True).stdout
        # The mark after the XML declaration, which must stay first.
        head, _, rest = svg.partition("\n")
        picture.write_text(f"{head}\n{mark}\n{rest}" if head.startswith("<?xml")
                           else f"{mark}\n{svg}")
        print(f"drew {PICTURE}")
        return 0
    if mode != "--check":
        sys.exit(__doc__)
    if not picture.exists() or mark not in picture.read_text():
        print(f"{PICTURE} is not drawn from the folder order of {ORDER_PAGE}: run "
              "scripts/draw_folder_order.py --write")
        return 1
    print(f"{PICTURE} is drawn from the folder order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
