"""Topologies the library set-up must refuse, as a mutation of the shipped systems makes them: a
section given twice, and values no system has. Each is a RuntimeError whose message names the
section, the entry and the value, and nothing is set up."""

import re

import pytest

import pykestro
from conftest import DATA, VACUUM_BOX, restart


def sections(lines):
    """(flag, index of its %FLAG line, index after its last data line) in file order."""
    starts = [i for i, l in enumerate(lines) if l.startswith("%FLAG ")]
    return [(lines[i][6:].strip(), i, j) for i, j in zip(starts, starts[1:] + [len(lines)])]


def with_values(lines, flag, change):
    """The lines with section `flag`'s values changed by `change`, in the section's layout."""
    _, at, end = next(s for s in sections(lines) if s[0] == flag)
    per_line, kind, width = re.search(r"\((\d+)([aAiIeE])(\d+)", lines[at + 1]).groups()
    per_line, width = int(per_line), int(width)
    values = [l[c : c + width].strip() for l in lines[at + 2 : end] for c in range(0, len(l), width)]
    values = [v for v in values if v]
    change(values)
    body = ["".join(v.rjust(width) for v in values[k : k + per_line])
            for k in range(0, len(values), per_line)]
    return lines[: at + 2] + body + lines[end:]


def entry(k, to):
    def change(v):
        v[k - 1] = to
    return change


def repeated(lines, flag):
    _, at, end = next(s for s in sections(lines) if s[0] == flag)
    return lines + lines[at:end]


def zeros(v):
    v[:] = ["0.0"] * len(v)


def one_fewer(v):
    v[0] = str(int(v[0]) - 1)


BAD = "ERROR: Bad topology file. "
# (case, system, change of the topology's lines, the line that must end the message)
CASES = [
    ("a massless atom", "ala2_gas", lambda l: with_values(l, "MASS", entry(3, "0.0")),
     BAD + "MASS entry 3 = 0 is not a mass above 0"),
    ("an angle over one atom twice", "ala2_gas",
     lambda l: with_values(l, "ANGLES_WITHOUT_HYDROGEN", lambda v: v.__setitem__(2, v[0])),
     BAD + "ANGLES_WITHOUT_HYDROGEN term 1 names atom"),
    ("SCNB factors of 0", "ala2_gas", lambda l: with_values(l, "SCNB_SCALE_FACTOR", zeros),
     BAD + "SCNB_SCALE_FACTOR entry 11 = 0 is not a factor above 0"),
    ("exclusion counts short of NNB", "ala2_gas",
     lambda l: with_values(l, "NUMBER_EXCLUDED_ATOMS", one_fewer),
     BAD + "NUMBER_EXCLUDED_ATOMS entries add up to 98, fewer than the 99 entries"),
    ("molecules that leave out an atom", "ala2_water",
     lambda l: with_values(l, "ATOMS_PER_MOLECULE", one_fewer),
     BAD + "ATOMS_PER_MOLECULE entries 1 to "),
    ("a box kind 5", "ala2_water", lambda l: with_values(l, "POINTERS", entry(28, "5")),
     "ERROR: POINTERS IFBOX = 5 is not a box kind"),
    ("a perturbation flag", "ala2_gas", lambda l: with_values(l, "POINTERS", entry(21, "1")),
     "ERROR: POINTERS IFPERT = 1: perturbation topologies are not read"),
    ("CHARGE twice", "ala2_gas", lambda l: repeated(l, "CHARGE"),
     'ERROR: Flag "CHARGE" given twice in PARM file'),
    # The standard build refuses NPARM 1; the LES part under NPARM 0 would be dropped unseen and
    # every copy run at full weight.
    ("an LES topology under NPARM 0", "les/ala2_gas_les3",
     lambda l: with_values(l, "POINTERS", entry(10, "0")),
     "-- the topology holds an LES_NTYP section (locally enhanced sampling) with NPARM = 0 in "
     "its POINTERS section; an LES topology has NPARM = 1 and runs in the LES build"),
]


def data_line(flag, k, change):
    """Data line k of section `flag` changed by `change` (a function of the line)."""
    def edit(lines):
        _, at, _ = next(s for s in sections(lines) if s[0] == flag)
        out = list(lines)
        out[at + 2 + k] = change(out[at + 2 + k])
        return out
    return edit


def names_in_10a8(lines, flag="ATOM_NAME"):
    """Section `flag`'s names written in the self-described (10a8) layout."""
    _, at, end = next(s for s in sections(lines) if s[0] == flag)
    names = [l[c : c + 4].ljust(4) for l in lines[at + 2 : end] for c in range(0, len(l), 4)]
    body = ["".join(n + "    " for n in names[k : k + 10]) for k in range(0, len(names), 10)]
    return lines[:at + 1] + ["%FORMAT(10a8)"] + body + lines[end:]


CASES += [
    # Text sections by their fields: a column lost or added would shift every later name.
    ("a name line a column short", "ala2_water",
     data_line("ATOM_NAME", 1, lambda l: l[:10] + l[11:]),
     "Section ATOM_NAME line 14 is 79 columns long where its 4-column texts make it 80"),
    ("a five-character first residue label", "ala2_water",
     data_line("RESIDUE_LABEL", 0, lambda l: "ACEX" + " " + l[4:]),
     "Section RESIDUE_LABEL line"),
    ("a 0 among an atom's exclusions", "ala2_gas",
     lambda l: with_values(l, "EXCLUDED_ATOMS_LIST", entry(2, "0")),
     BAD + "EXCLUDED_ATOMS_LIST entry 2 = 0 stands among the"),
    ("a bond length of -1", "ala2_gas",
     lambda l: with_values(l, "BOND_EQUIL_VALUE", entry(1, "-1.0")),
     BAD + "BOND_EQUIL_VALUE entry 1 = -1 is not a bond length of 0 or more"),
]


def test_names_in_a_wider_layout_select_the_same_atoms(tmp_path, capfd):
    """Atom names in (10a8) read as the same names: a QM region chosen by atom names holds the
    same atoms and gives the same energy as with the (20a4) file."""
    x, _ = restart("ala2_gas")
    options = pykestro.gas_input(6)
    options.ifqnt = 1
    qm = pykestro.QmInputOptions()
    qm.qmmask = "@CA,HA,CB,HB1,HB2,HB3"
    qm.qm_theory = "MNDO"
    qm.qmcut = 99.0
    qm.verbosity = 0
    # One diagonaliser for both: the default times them at set-up and takes the fastest, and two
    # of them give eigenvectors a few bits apart.
    qm.diag_routine = 1
    energies = []
    for change in (lambda l: l, names_in_10a8):
        lines = (DATA / "ala2_gas" / "system.top").read_text().splitlines()
        path = tmp_path / "system.top"
        path.write_text("\n".join(change(lines)) + "\n")
        pykestro.setup(str(path), x, VACUUM_BOX, options, qm)
        try:
            energy, forces = pykestro.energy_forces()
            energies.append((energy.tot, energy.scf, list(forces)))
        finally:
            pykestro.cleanup()
    assert energies[0][1] != 0.0
    assert energies[1] == energies[0]
    capfd.readouterr()


@pytest.mark.parametrize("case, system, change, message", CASES, ids=[c[0] for c in CASES])
def test_refused_topology(case, system, change, message, tmp_path, capfd):
    lines = (DATA / system / "system.top").read_text().splitlines()
    path = tmp_path / "system.top"
    path.write_text("\n".join(change(lines)) + "\n")
    x, box = restart(system)
    options = pykestro.pme_input() if box else pykestro.gas_input()
    with pytest.raises(RuntimeError) as info:
        pykestro.setup(str(path), x, box or VACUUM_BOX, options, None)
    notes = "\n".join(getattr(info.value, "__notes__", []))
    assert message in notes
    assert not pykestro.is_setup()
    capfd.readouterr()
