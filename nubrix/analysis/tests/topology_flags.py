"""A plain reader of the sections of a topology file, for sums by hand in the tests: names,
charges (e), masses, elements, Lennard-Jones tables and bonds, read without the library."""
import itertools
import re

import numpy as np


def sections(path):
    out, name, fmt = {}, None, None
    for line in open(path).read().splitlines():
        if line.startswith("%FLAG"):
            name = line.split()[1]
            out[name] = []
        elif line.startswith("%FORMAT"):
            fmt = re.match(r"%FORMAT\((\d+)a(\d+)\)", line)
            out[name + ":width"] = int(fmt.group(2)) if fmt else None
        elif name is not None and not line.startswith("%"):
            width = out[name + ":width"]
            if width:
                out[name] += [line[k:k + width].strip() for k in range(0, len(line), width)]
            else:
                out[name] += line.split()
    return out


class Parm:
    def __init__(self, path):
        s = sections(path)
        self.names = s["ATOM_NAME"]
        # The file's charges are in the units whose product over a distance is kcal/mol.
        self.raw_charge = np.array(s["CHARGE"], float)
        self.charge = self.raw_charge / 18.2223
        self.mass = np.array(s["MASS"], float)
        self.z = np.array(s["ATOMIC_NUMBER"], int)
        self.n = len(self.charge)
        starts = [int(v) - 1 for v in s["RESIDUE_POINTER"]] + [self.n]
        self.residue = [label for label, a, b in zip(s["RESIDUE_LABEL"], starts, starts[1:])
                        for _ in range(a, b)]
        self.resnum = [k for k, (a, b) in enumerate(zip(starts, starts[1:])) for _ in range(a, b)]
        nt = int(s["POINTERS"][1])
        types = np.array(s["ATOM_TYPE_INDEX"], int) - 1
        index = np.array(s["NONBONDED_PARM_INDEX"], int).reshape(nt, nt)
        acoef = np.array(s["LENNARD_JONES_ACOEF"], float)
        bcoef = np.array(s["LENNARD_JONES_BCOEF"], float)
        k = index[types[:, None], types[None, :]] - 1
        self.a, self.b = acoef[k], bcoef[k]
        self.bonds = [tuple(int(v) // 3 for v in t[:2])
                      for key in ("BONDS_INC_HYDROGEN", "BONDS_WITHOUT_HYDROGEN")
                      for t in zip(*[iter(s[key])] * 3)]
        self.neighbours = [set() for _ in range(self.n)]
        for i, j in self.bonds:
            self.neighbours[i].add(j)
            self.neighbours[j].add(i)

    def within(self, atom, depth):
        seen, frontier = {atom}, {atom}
        for _ in range(depth):
            frontier = {j for f in frontier for j in self.neighbours[f]} - seen
            seen |= frontier
        return seen

    def pair_energies(self, xyz, first, second=None):
        """(vdw, elec) kcal/mol over the pairs of two atom lists (one: its own pairs), pairs three
        bonds apart or closer left out."""
        pairs = itertools.combinations(first, 2) if second is None else \
            itertools.product(first, second)
        vdw = elec = 0.0
        for i, j in pairs:
            if j in self.within(i, 3):
                continue
            r = np.linalg.norm(xyz[i] - xyz[j])
            vdw += self.a[i, j] / r ** 12 - self.b[i, j] / r ** 6
            elec += self.raw_charge[i] * self.raw_charge[j] / r
        return vdw, elec
