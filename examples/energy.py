#!/usr/bin/env python3
"""Energy terms and the largest force of one system, through pykestro.

    energy.py SYSTEM_DIR [--igb N]

SYSTEM_DIR holds system.top (topology) and system.crd (restart coordinates, with a box line when
the system is periodic). A periodic system runs with the PME defaults; any other with the
gas-phase defaults and the generalized-Born model N (default 6: none, plain vacuum).
"""

import argparse
import math
import pathlib
import sys

import pykestro

ENERGY_UNIT = "kcal/mol"
FORCE_UNIT = "kcal/(mol*A)"


def read_restart(path):
    """Coordinates (x1, y1, z1, x2, ...) in A and the box (a, b, c, alpha, beta, gamma) or None."""
    lines = path.read_text().splitlines()
    natom = int(lines[1].split()[0])
    values, rest = [], lines[2:]
    while len(values) < 3 * natom:
        line = rest.pop(0)
        values += [float(line[c:c + 12]) for c in range(0, len(line) - 11, 12)]
    box = [float(v) for v in rest[0].split()[:6]] if rest and rest[0].strip() else None
    return values[:3 * natom], box


def topology_section(path, flag):
    """The fixed-width words of a 20a4 or the integers of a 10I8 section."""
    lines = path.read_text().splitlines()
    start = lines.index(f"%FLAG {flag}") + 2
    words = []
    for line in lines[start:]:
        if line.startswith("%"):
            break
        if "a4" in lines[start - 1]:
            words += [line[c:c + 4].strip() for c in range(0, len(line), 4)]
        else:
            words += [int(v) for v in line.split()]
    return words


def atom_labels(path):
    names = topology_section(path, "ATOM_NAME")
    residues = topology_section(path, "RESIDUE_LABEL")
    first = topology_section(path, "RESIDUE_POINTER") + [len(names) + 1]
    labels = []
    for r, residue in enumerate(residues):
        for atom in range(first[r], first[r + 1]):
            labels.append(f"{names[atom - 1]} of {residue} {r + 1}")
    return labels


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("system", type=pathlib.Path)
    parser.add_argument("--igb", type=int, default=6)
    args = parser.parse_args()
    topology = args.system / "system.top"
    coordinates, box = read_restart(args.system / "system.crd")

    options = pykestro.pme_input() if box else pykestro.gas_input(args.igb)
    pykestro.setup(str(topology), coordinates, box or [0.0, 0.0, 0.0, 90.0, 90.0, 90.0],
                   options, None)
    try:
        energy, forces = pykestro.energy_forces()
        natom = pykestro.natom()
    finally:
        pykestro.cleanup()

    print(f"{args.system.name}: {natom} atoms, "
          + ("periodic (PME)" if box else f"igb = {options.igb}"))
    for name, member in vars(pykestro.EnergyTerms).items():
        if name.startswith("__"):
            continue
        value = getattr(energy, name)
        if value != 0.0:
            print(f"  {name:<10} {value:16.6f} {ENERGY_UNIT:<9} {member.__doc__}")

    sizes = [math.dist(forces[3 * i:3 * i + 3], (0.0, 0.0, 0.0)) for i in range(natom)]
    i = max(range(natom), key=sizes.__getitem__)
    fx, fy, fz = forces[3 * i:3 * i + 3]
    print(f"Largest force: {sizes[i]:.6f} {FORCE_UNIT} on atom {i + 1} "
          f"({atom_labels(topology)[i]}), components {fx:.6f} {fy:.6f} {fz:.6f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
