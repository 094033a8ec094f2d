"""The topology's excluded pairs are the pair list's on every road: an exclusion added to a
topology (between atoms no bond joins) or removed from it (a bonded pair left in) changes the van
der Waals and electrostatic energies by exactly that pair's Lennard-Jones and Coulomb energy,
summed here by hand. With particle-mesh Ewald the pair's whole Coulomb energy goes, its direct
part and its share of the reciprocal sum alike, at the nearest image."""

import math

import pytest

import pykestro
from conftest import VACUUM_BOX, restart, topology

# An argon-like fluid of 256 atoms on an fcc lattice in a 24.6 A box, charged +-0.3 e in turn.
NATOM, EDGE, CHARGE = 256, 24.6, 0.3
SIGMA, EPSILON, MASS = 3.405, 0.238, 39.948
# The engine's charge unit: charges times this squared over r give kcal/mol.
CHARGE_UNIT = 18.2223


def fixed(values, fmt):
    """Values in a topology section's fixed format (10I8, 5E16.8 or 20a4)."""
    count, kind, width = {"10I8": (10, "i", 8), "5E16.8": (5, "e", 16), "20a4": (20, "a", 4),
                          "3I8": (3, "i", 8), "1a80": (1, "a", 80)}[fmt]
    cell = {"i": lambda v: f"{int(v):8d}", "e": lambda v: f"{float(v):16.8E}",
            "a": lambda v: f"{v:<{width}}"}[kind]
    lines = ["".join(cell(v) for v in values[k:k + count]) for k in range(0, len(values), count)]
    return "\n".join(lines or [""]) + "\n"


class Topology:
    """The sections of a topology file in order, each as its format and values."""

    def __init__(self, text):
        self.head, self.sections = "", {}
        name = None
        for line in text.splitlines():
            if line.startswith("%FLAG"):
                name = line.split()[1]
                self.sections[name] = [None, []]
            elif line.startswith("%FORMAT"):
                self.sections[name][0] = line[line.index("(") + 1:line.index(")")]
            elif name is None:
                self.head += line + "\n"
            else:
                self.sections[name][1].append(line)

    def values(self, name):
        fmt, lines = self.sections[name]
        width = {"I": 8, "E": 16, "a": 4}[fmt.lstrip("0123456789")[0]]
        if fmt == "1a80":
            return lines
        raw = [line[c:c + width] for line in lines for c in range(0, len(line), width)]
        if fmt.endswith("a4"):
            return [v for v in raw]
        cast = int if "I" in fmt else float
        return [cast(v) for v in raw if v.strip()]

    def set(self, name, values):
        fmt = self.sections[name][0]
        self.sections[name][1] = fixed(values, fmt).splitlines()

    def text(self):
        out = self.head
        for name, (fmt, lines) in self.sections.items():
            out += f"%FLAG {name}\n%FORMAT({fmt})\n" + "\n".join(lines) + "\n"
        return out

    def exclusions(self):
        """Each atom's excluded partners (0 entries left out)."""
        counts = self.values("NUMBER_EXCLUDED_ATOMS")
        flat = self.values("EXCLUDED_ATOMS_LIST")
        out, at = [], 0
        for n in counts:
            out.append([j for j in flat[at:at + n] if j != 0])
            at += n
        return out

    def set_exclusions(self, partners):
        """Each atom's partners; an atom without any holds one 0, as the topology files do."""
        blocks = [p or [0] for p in partners]
        flat = [j for b in blocks for j in b]
        self.set("NUMBER_EXCLUDED_ATOMS", [len(b) for b in blocks])
        self.set("EXCLUDED_ATOMS_LIST", flat)
        pointers = self.values("POINTERS")
        pointers[10] = len(flat)
        self.set("POINTERS", pointers)

    def pair(self, i, j):
        """Lennard-Jones A and B and the charge product (kcal/mol A) of atoms i and j (1-based)."""
        types = self.values("ATOM_TYPE_INDEX")
        ntypes = self.values("POINTERS")[1]
        index = self.values("NONBONDED_PARM_INDEX")[ntypes * (types[i - 1] - 1) + types[j - 1] - 1]
        charges = self.values("CHARGE")
        return (self.values("LENNARD_JONES_ACOEF")[index - 1],
                self.values("LENNARD_JONES_BCOEF")[index - 1], charges[i - 1] * charges[j - 1])


def argon():
    """The fluid's topology and positions, written here: each atom its own residue and molecule,
    no exclusions."""
    a, b = 4 * EPSILON * SIGMA**12, 4 * EPSILON * SIGMA**6
    pointers = [0] * 31
    pointers[0], pointers[1], pointers[10], pointers[11] = NATOM, 1, NATOM, NATOM
    pointers[18], pointers[27], pointers[28] = 1, 1, 1
    charges = [(CHARGE if i % 2 == 0 else -CHARGE) * CHARGE_UNIT for i in range(NATOM)]
    s = [("POINTERS", "10I8", pointers), ("ATOM_NAME", "20a4", ["AR"] * NATOM),
         ("CHARGE", "5E16.8", charges), ("ATOMIC_NUMBER", "10I8", [18] * NATOM),
         ("MASS", "5E16.8", [MASS] * NATOM), ("ATOM_TYPE_INDEX", "10I8", [1] * NATOM),
         ("NUMBER_EXCLUDED_ATOMS", "10I8", [1] * NATOM), ("NONBONDED_PARM_INDEX", "10I8", [1]),
         ("RESIDUE_LABEL", "20a4", ["AR"] * NATOM),
         ("RESIDUE_POINTER", "10I8", list(range(1, NATOM + 1)))]
    s += [(n, "5E16.8", []) for n in (
        "BOND_FORCE_CONSTANT", "BOND_EQUIL_VALUE", "ANGLE_FORCE_CONSTANT", "ANGLE_EQUIL_VALUE",
        "DIHEDRAL_FORCE_CONSTANT", "DIHEDRAL_PERIODICITY", "DIHEDRAL_PHASE", "SCEE_SCALE_FACTOR",
        "SCNB_SCALE_FACTOR")]
    s += [("SOLTY", "5E16.8", [0.0]), ("LENNARD_JONES_ACOEF", "5E16.8", [a]),
          ("LENNARD_JONES_BCOEF", "5E16.8", [b])]
    s += [(n, "10I8", []) for n in (
        "BONDS_INC_HYDROGEN", "BONDS_WITHOUT_HYDROGEN", "ANGLES_INC_HYDROGEN",
        "ANGLES_WITHOUT_HYDROGEN", "DIHEDRALS_INC_HYDROGEN", "DIHEDRALS_WITHOUT_HYDROGEN")]
    s += [("EXCLUDED_ATOMS_LIST", "10I8", [0] * NATOM), ("HBOND_ACOEF", "5E16.8", []),
          ("HBOND_BCOEF", "5E16.8", []), ("HBCUT", "5E16.8", []),
          ("VELMO_ATOM_TYPE", "20a4", ["AR"] * NATOM),
          ("TREE_CHAIN_CLASSIFICATION", "20a4", ["M"] * NATOM),
          ("JOIN_ARRAY", "10I8", [0] * NATOM), ("IROTAT", "10I8", [0] * NATOM),
          ("SOLVENT_POINTERS", "3I8", [1, NATOM, 2]),
          ("ATOMS_PER_MOLECULE", "10I8", [1] * NATOM),
          ("BOX_DIMENSIONS", "5E16.8", [90.0, EDGE, EDGE, EDGE]),
          ("RADIUS_SET", "1a80", ["none"]), ("RADII", "5E16.8", [1.5] * NATOM),
          ("SCREEN", "5E16.8", [0.8] * NATOM)]
    text = "%VERSION  VERSION_STAMP = V0001.000  DATE = 01/01/25  00:00:00\n"
    text += "%FLAG TITLE\n%FORMAT(20a4)\nargon-like fluid\n"
    for name, fmt, values in s:
        text += f"%FLAG {name}\n%FORMAT({fmt})\n" + fixed(values, fmt)
    cell = EDGE / 4
    basis = [(0, 0, 0), (0.5, 0.5, 0), (0.5, 0, 0.5), (0, 0.5, 0.5)]
    x = [(n + b[k] + 0.25) * cell for i in range(4) for j in range(4) for l in range(4)
         for b in basis for k, n in enumerate((i, j, l))]
    return Topology(text), x, [EDGE] * 3 + [90.0] * 3


ROADS = {
    "PME": lambda: pykestro.pme_input(),
    "GB": lambda: pykestro.gas_input(5),
    "vacuum": lambda: pykestro.gas_input(6),
}


def energies(tmp_path, top, x, box, road, name):
    path = tmp_path / f"{name}.top"
    path.write_text(top.text())
    periodic = road == "PME"
    pykestro.setup(str(path), x, box if periodic else VACUUM_BOX, ROADS[road](), None)
    energy, _ = pykestro.energy_forces()
    pykestro.cleanup()
    return energy.vdw, energy.elec


def separation(x, i, j, box):
    """The distance of atoms i and j (1-based), to the nearest image in a rectangular box."""
    d = [x[3 * (j - 1) + k] - x[3 * (i - 1) + k] for k in range(3)]
    if box:
        d = [v - box[k] * round(v / box[k]) for k, v in enumerate(d)]
    return math.sqrt(sum(v * v for v in d))


def molecule(name):
    x, box = restart(name)
    return Topology(open(topology(name)).read()), x, box


# The systems of each road: the fluid of this file, the dipeptide, four-site waters.
SYSTEMS = {
    "argon": {road: None for road in ROADS},
    "dipeptide": {"PME": "ala2_water", "GB": "ala2_gas", "vacuum": "ala2_gas"},
    "four-site water": {"PME": "water4_box", "vacuum": "water4_cluster"},
}

# (case, road, system, change, pair, whether the pair's energy comes or goes). In the fluid
# atoms 1 and 2 are 4.35 A apart; in the dipeptide atom 1 (the acetyl methyl carbon) is 1-3 to
# atom 6 (its carbonyl oxygen) and 1-4 to atom 8 (the amide hydrogen), whose scaled 1-4 term
# stays; in the first water atoms 2 and 3 are its hydrogens, atom 4 its extra point, whose
# exclusions the set-up gives it from its frame whatever the topology lists.
CASES = [
    (f"{change} {pair[0]}-{pair[1]} in {system}, {road}", road, system, change, pair, effect)
    for system, change, pair, effect in [
        ("argon", "add", (1, 2), True),
        ("dipeptide", "remove", (1, 6), True),
        ("dipeptide", "remove", (1, 8), True),
        ("four-site water", "remove", (2, 3), True),
        ("four-site water", "remove", (2, 4), False),
    ]
    for road in SYSTEMS[system]
]


@pytest.mark.parametrize("case, road, system, change, pair, effect", CASES,
                         ids=[c[0] for c in CASES])
def test_an_exclusion_changes_the_energy_by_its_pair(case, road, system, change, pair, effect,
                                                     tmp_path):
    if system == "argon":
        top, x, box = argon()
    else:
        top, x, box = molecule(SYSTEMS[system][road])
    i, j = pair
    before = energies(tmp_path, top, x, box, road, "before")
    partners = top.exclusions()
    if change == "add":
        assert j not in partners[i - 1]
        partners[i - 1].append(j)
    else:
        assert j in partners[i - 1]
        partners[i - 1].remove(j)
    top.set_exclusions(partners)
    after = energies(tmp_path, top, x, box, road, "after")
    a, b, qq = top.pair(i, j)
    r = separation(x, i, j, box if road == "PME" else None)
    assert r < 8.0  # inside the cut-off of every road
    sign = 0 if not effect else -1 if change == "add" else 1
    assert after[0] - before[0] == pytest.approx(sign * (a / r**12 - b / r**6), abs=1e-6)
    assert after[1] - before[1] == pytest.approx(sign * qq / r, abs=2e-5)
