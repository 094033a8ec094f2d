#!/usr/bin/python3
"""Writes the capped trialanine (ACE-ALA-ALA-ALA-NME, 42 atoms) of the semi-empirical tests.

The chain is built from internal coordinates: standard peptide bond lengths and angles, trans
peptide bonds and polyproline-II backbone angles (phi -75, psi 145 degrees), L residues,
staggered methyl groups. Output: one line per atom, "Z x y z residue" (Angstrom), to the file named (default
tests/data/trialanine/trialanine.txt).

    scripts/trialanine.py [out]
"""

import math
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parents[1]
PHI, PSI, OMEGA = -75.0, 145.0, 180.0


def sub(a, b):
    return [a[i] - b[i] for i in range(3)]


def cross(a, b):
    return [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]


def unit(a):
    n = math.sqrt(sum(v * v for v in a))
    return [v / n for v in a]


def place(a, b, c, bond, angle, dihedral):
    """The point d with |cd| = bond, angle bcd and dihedral abcd (degrees)."""
    th, ph = math.radians(angle), math.radians(dihedral)
    bc = unit(sub(c, b))
    n = unit(cross(sub(b, a), bc))
    m = cross(n, bc)
    d2 = [-bond * math.cos(th), bond * math.sin(th) * math.cos(ph),
          bond * math.sin(th) * math.sin(ph)]
    return [c[i] + d2[0] * bc[i] + d2[1] * m[i] + d2[2] * n[i] for i in range(3)]


def build():
    atoms = []  # (Z, xyz, residue)

    def add(z, x, res):
        atoms.append((z, x, res))
        return x

    # ACE: methyl carbon, carbonyl carbon; the first nitrogen fixes the plane.
    c0 = add(6, [0.0, 0.0, 0.0], 1)
    c1 = add(6, [1.522, 0.0, 0.0], 1)
    ref = [0.0, 1.0, 0.0]
    n = place(ref, c0, c1, 1.335, 116.6, 180.0)
    for d in (60.0, 180.0, 300.0):
        add(1, place(n, c1, c0, 1.090, 109.5, d), 1)
    add(8, place(n, c0, c1, 1.229, 120.5, 180.0), 1)
    prev_ca, prev_c, psi_prev = c0, c1, 180.0
    for res in (2, 3, 4):
        if res > 2:
            n = place(prev_n, prev_ca, prev_c, 1.335, 116.6, psi_prev)
        add(7, n, res)
        add(1, place(prev_ca, prev_c, n, 1.010, 119.8, 0.0), res)
        ca = add(6, place(prev_ca, prev_c, n, 1.449, 121.9, OMEGA), res)
        c = place(prev_c, n, ca, 1.522, 110.1, PHI)
        add(1, place(c, n, ca, 1.090, 109.5, 118.0), res)
        cb = add(6, place(c, n, ca, 1.526, 110.4, -122.0), res)
        for d in (60.0, 180.0, 300.0):
            add(1, place(n, ca, cb, 1.090, 109.5, d), res)
        add(6, c, res)
        nxt = place(n, ca, c, 1.335, 116.6, PSI)
        add(8, place(nxt, ca, c, 1.229, 120.5, 180.0), res)
        prev_n, prev_ca, prev_c, psi_prev = n, ca, c, PSI
    # NME
    n = place(prev_n, prev_ca, prev_c, 1.335, 116.6, psi_prev)
    add(7, n, 5)
    add(1, place(prev_ca, prev_c, n, 1.010, 119.8, 0.0), 5)
    cm = add(6, place(prev_ca, prev_c, n, 1.449, 121.9, OMEGA), 5)
    for d in (60.0, 180.0, 300.0):
        add(1, place(prev_c, n, cm, 1.090, 109.5, d), 5)
    return atoms


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        ROOT / "tests" / "data" / "trialanine" / "trialanine.txt")
    out.parent.mkdir(parents=True, exist_ok=True)
    lines = [f"{z:3d} {x[0]:12.6f} {x[1]:12.6f} {x[2]:12.6f} {r:3d}" for z, x, r in build()]
    out.write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
