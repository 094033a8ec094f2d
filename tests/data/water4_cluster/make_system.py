#!/usr/bin/env python3
"""Writes the four-site water fixtures: system.top and system.crd here (three waters, no box) and
in ../water4_box (the same waters in a 20 A cube). Run from this folder."""
import math
import os

R_OH, HOH, R_OM = 0.9572, 104.52, 0.125
Q_H, Q_M = 0.52422, -1.04844
SIGMA, EPS = 3.16435, 0.16275
QUNIT = 18.2223


def unit(v):
    n = math.sqrt(sum(c * c for c in v))
    return [c / n for c in v]


def water(o, donor_to, up):
    """A water at o whose first hydrogen points at the oxygen donor_to; the second hydrogen
    leaves the ring's plane upward (up = 1) or downward (-1)."""
    u = unit([donor_to[i] - o[i] for i in range(3)])
    outward = unit([u[1], -u[0], 0.0])
    w = unit([outward[i] * 0.6 + (0.8 * up if i == 2 else 0.0) for i in range(3)])
    d = [w[i] - sum(w[k] * u[k] for k in range(3)) * u[i] for i in range(3)]
    w = unit(d)
    t = math.radians(HOH)
    h1 = [o[i] + R_OH * u[i] for i in range(3)]
    h2 = [o[i] + R_OH * (math.cos(t) * u[i] + math.sin(t) * w[i]) for i in range(3)]
    m = unit([h1[i] + h2[i] - 2 * o[i] for i in range(3)])
    ep = [o[i] + R_OM * m[i] for i in range(3)]
    return [list(o), h1, h2, ep]


# A cyclic trimer, oxygens 2.85 A apart: each water donates its first hydrogen to the next.
OXYGENS = [(0.0, 0.0, 0.0), (2.85, 0.0, 0.05), (1.425, 2.468, -0.05)]
WATERS = [water(OXYGENS[k], OXYGENS[(k + 1) % 3], (1, -1, 1)[k]) for k in range(3)]


def e16(values):
    out = []
    for i in range(0, len(values), 5):
        out.append("".join("%16.8E" % v for v in values[i:i + 5]))
    return out or [""]


def i8(values, per=10):
    out = []
    for i in range(0, len(values), per):
        out.append("".join("%8d" % v for v in values[i:i + per]))
    return out or [""]


def a4(values):
    out = []
    for i in range(0, len(values), 20):
        out.append("".join("%-4s" % v for v in values[i:i + 20]))
    return out or [""]


def topology(box):
    nw = len(WATERS)
    natom = 4 * nw
    names = ["O", "H1", "H2", "EP"] * nw
    charge = [0.0, Q_H * QUNIT, Q_H * QUNIT, Q_M * QUNIT] * nw
    bonh, bona, angh, excl, nexcl = [], [], [], [], []
    for w in range(nw):
        o = 3 * 4 * w
        bonh += [o, o + 3, 1, o, o + 6, 1]
        bona += [o, o + 9, 2]
        angh += [o + 3, o, o + 6, 1]
        a = 4 * w + 1
        for first, rest in ((a, [a + 1, a + 2, a + 3]), (a + 1, [a + 2, a + 3]),
                            (a + 2, [a + 3]), (a + 3, [0])):
            nexcl.append(len(rest))
            excl += rest
    acoef = 4 * EPS * SIGMA ** 12
    bcoef = 4 * EPS * SIGMA ** 6
    pointers = [natom, 2, 2 * nw, nw, nw, 0, 0, 0, 0, 0,
                len(excl), nw, nw, 0, 0, 2, 1, 0, 1, 0,
                0, 0, 0, 0, 0, 0, 0, 1 if box else 0, 4, 0,
                nw, 0]
    title = "water4_cluster three four-site waters" + (" in a 20 A cube" if box else "")
    s = [("TITLE", "(20a4)", [title]),
         ("POINTERS", "(10I8)", i8(pointers)),
         ("ATOM_NAME", "(20a4)", a4(names)),
         ("CHARGE", "(5E16.8)", e16(charge)),
         ("ATOMIC_NUMBER", "(10I8)", i8([8, 1, 1, 0] * nw)),
         ("MASS", "(5E16.8)", e16([15.9994, 1.008, 1.008, 0.0] * nw)),
         ("ATOM_TYPE_INDEX", "(10I8)", i8([1, 2, 2, 2] * nw)),
         ("NUMBER_EXCLUDED_ATOMS", "(10I8)", i8(nexcl)),
         ("NONBONDED_PARM_INDEX", "(10I8)", i8([1, 2, 2, 3])),
         ("RESIDUE_LABEL", "(20a4)", a4(["WAT"] * nw)),
         ("RESIDUE_POINTER", "(10I8)", i8([4 * w + 1 for w in range(nw)])),
         ("BOND_FORCE_CONSTANT", "(5E16.8)", e16([553.0, 553.0])),
         ("BOND_EQUIL_VALUE", "(5E16.8)", e16([R_OH, R_OM])),
         ("ANGLE_FORCE_CONSTANT", "(5E16.8)", e16([100.0])),
         ("ANGLE_EQUIL_VALUE", "(5E16.8)", e16([math.radians(HOH)])),
         ("DIHEDRAL_FORCE_CONSTANT", "(5E16.8)", [""]),
         ("DIHEDRAL_PERIODICITY", "(5E16.8)", [""]),
         ("DIHEDRAL_PHASE", "(5E16.8)", [""]),
         ("SCEE_SCALE_FACTOR", "(5E16.8)", [""]),
         ("SCNB_SCALE_FACTOR", "(5E16.8)", [""]),
         ("SOLTY", "(5E16.8)", e16([0.0])),
         ("LENNARD_JONES_ACOEF", "(5E16.8)", e16([acoef, 0.0, 0.0])),
         ("LENNARD_JONES_BCOEF", "(5E16.8)", e16([bcoef, 0.0, 0.0])),
         ("BONDS_INC_HYDROGEN", "(10I8)", i8(bonh)),
         ("BONDS_WITHOUT_HYDROGEN", "(10I8)", i8(bona)),
         ("ANGLES_INC_HYDROGEN", "(10I8)", i8(angh)),
         ("ANGLES_WITHOUT_HYDROGEN", "(10I8)", [""]),
         ("DIHEDRALS_INC_HYDROGEN", "(10I8)", [""]),
         ("DIHEDRALS_WITHOUT_HYDROGEN", "(10I8)", [""]),
         ("EXCLUDED_ATOMS_LIST", "(10I8)", i8(excl)),
         ("HBOND_ACOEF", "(5E16.8)", [""]),
         ("HBOND_BCOEF", "(5E16.8)", [""]),
         ("HBCUT", "(5E16.8)", [""]),
         ("VELMO_ATOM_TYPE", "(20a4)", a4(["OW", "HW", "HW", "EP"] * nw)),
         ("TREE_CHAIN_CLASSIFICATION", "(20a4)", a4(["BLA"] * natom)),
         ("JOIN_ARRAY", "(10I8)", i8([0] * natom)),
         ("IROTAT", "(10I8)", i8([0] * natom))]
    if box:
        s += [("SOLVENT_POINTERS", "(3I8)", i8([0, nw, 1], 3)),
              ("ATOMS_PER_MOLECULE", "(10I8)", i8([4] * nw)),
              ("BOX_DIMENSIONS", "(5E16.8)", e16([90.0, 20.0, 20.0, 20.0]))]
    s += [("RADIUS_SET", "(1a80)", ["%-80s" % "H(N)-modified Bondi radii (mbondi2)"]),
          ("RADII", "(5E16.8)", e16([1.5, 1.2, 1.2, 0.0] * nw)),
          ("SCREEN", "(5E16.8)", e16([0.85, 0.85, 0.85, 0.0] * nw)),
          ("IPOL", "(1I8)", i8([0]))]
    text = "%VERSION  VERSION_STAMP = V0001.000  DATE = 12/30/26  20:40:00\n"
    for name, fmt, lines in s:
        text += "%FLAG " + name + "\n%FORMAT" + fmt + "\n" + "\n".join(lines) + "\n"
    return text


def coordinates(box):
    flat = [c for w in WATERS for p in w for c in p]
    if box:
        flat = [c + 10.0 for c in flat]
    lines = ["water4_cluster three four-site waters", "%6d%15.7e" % (len(flat) // 3, 0.0)]
    for i in range(0, len(flat), 6):
        lines.append("".join("%12.7f" % v for v in flat[i:i + 6]))
    if box:
        lines.append("%12.7f%12.7f%12.7f%12.7f%12.7f%12.7f" % (20, 20, 20, 90, 90, 90))
    return "\n".join(lines) + "\n"


for folder, box in ((".", False), ("../water4_box", True)):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "system.top"), "w") as f:
        f.write(topology(box))
    with open(os.path.join(folder, "system.crd"), "w") as f:
        f.write(coordinates(box))
