import os
import pickle

import pytest

import _lorimax_live
from nubrix.core import box as box_module
from nubrix.core import c_core
from nubrix.topology import topology as topology_module
from nubrix.topology.topology import ParmFile, Topology

ALA2 = os.path.join(os.environ["KESTRO_TEST_DATA"], "ala2_gas", "system.top")
WATER = os.path.join(os.environ["KESTRO_TEST_DATA"], "ala2_water", "system.top")


def test_read_select_and_strip():
    top = Topology(ALA2)
    assert top.n_atoms == 22
    assert Topology().n_atoms == 0
    mask = top("@CA")
    assert isinstance(mask, c_core.AtomMask) and mask.indices == [8]
    assert top("@C").indices == [4, 14]
    part = top._modify_state_by_mask(top(":ALA"))
    assert isinstance(part, Topology) and part.n_atoms == 10
    top.strip(":NME")
    assert top.n_atoms == 16
    with pytest.raises(ValueError, match="cannot read a topology from"):
        Topology("/no/such/file.top")
    with pytest.raises(TypeError, match=r"Argument 'mask' has incorrect type \(expected "
                                        r"nubrix.core.c_core.AtomMask, got str\)"):
        top._modify_state_by_mask(":ALA")
    with pytest.raises(TypeError, match="incorrect type"):
        top(3)
    with pytest.raises(TypeError, match="no default __reduce__"):
        pickle.dumps(top)
    with pytest.raises(TypeError):
        pickle.dumps(ParmFile())


def test_selections_after_the_topology_changes():
    # A selection made again after a strip in place, or of another text, is the topology's as it
    # is then (a pass over its atoms), not one made before.
    top = Topology(WATER)

    def want(name=None, resname=None):
        return [i for i, a in enumerate(top.atoms)
                if (name is None or a.name == name) and (resname is None or a.resname == resname)]

    for strip in (None, ":2", ":WAT&:5-700", ":1"):
        if strip:
            top.strip(strip)
        for _ in range(2):
            assert top("@CA").indices == want(name="CA")
            assert top("@O").indices == want(name="O")
            assert top(":WAT").indices == want(resname="WAT")
            assert top(":ACE").indices == want(resname="ACE")


@pytest.mark.parametrize("call, first", [
    (lambda top: Topology("/no/such/file.top"), "cannot read a topology from '/no/such/file.top'"),
    (lambda top: top(":1-"), "the mask ':1-' selects nothing it can read"),
    (lambda top: top("@CA & ("), "the mask '@CA & (' selects nothing it can read"),
    (lambda top: top.strip(":-"), "the mask ':-' selects nothing it can read"),
], ids=["missing file", "open range", "open parenthesis", "strip of an empty range"])
def test_refusals_carry_the_library_reason(capfd, call, first):
    top = Topology(ALA2)
    with pytest.raises(ValueError) as e:
        call(top)
    head, reason = str(e.value).split("\n", 1)
    assert head == first and reason.strip()
    assert capfd.readouterr().err == ""  # in the error, not also on standard error
    assert top.n_atoms == 22


def test_box_of_a_periodic_topology():
    b = Topology(WATER).box
    assert isinstance(b, box_module.Box)
    assert b.type != "no_shape" and b.values[0] > 0
    assert Topology(ALA2).box.type == "no_shape"


def test_construct_and_release_without_growth():
    start = _lorimax_live.counts()["topologies"]
    for _ in range(10**4):
        t = Topology()
        t.box
        del t
    for _ in range(200):
        Topology(ALA2)._modify_state_by_mask(c_core.AtomMask())
    assert _lorimax_live.counts()["topologies"] == start


def test_layout():
    assert Topology.__basicsize__ == object.__basicsize__ + 24
    assert topology_module.ParmFile.__basicsize__ == object.__basicsize__ + 8


def test_atoms_and_residues_from_the_topology():
    top = Topology(ALA2)
    assert top.n_residues == 3
    assert [r.name for r in top.residues] == ["ACE", "ALA", "NME"]
    assert [(r.first, r.n_atoms) for r in top.residues] == [(0, 6), (6, 10), (16, 6)]
    atoms = top.atoms
    assert len(atoms) == 22 and [a.index for a in atoms] == list(range(22))
    ca = top.atom(8)
    assert (ca.name, ca.resname, ca.resid, ca.atomic_number) == ("CA", "ALA", 1, 6)
    assert [a.name for a in atoms] == [top.atom(i).name for i in range(22)]
    # Each mask selects the atoms whose names and residues the items give.
    assert [a.index for a in atoms if a.name == "C"] == top("@C").indices
    assert [a.index for a in atoms if a.resname == "NME"] == top(":NME").indices
    assert {a.atomic_number for a in atoms} == {1, 6, 7, 8}
    assert top.atom(-1).name == atoms[21].name and top.residue(-1).name == "NME"
    # Copies: changing one leaves the topology as it was.
    ca.resname = "XYZ"
    assert top.atom(8).resname == "ALA"
    water = Topology(WATER)
    assert water.n_residues == 3 + (water.n_atoms - 22) // 3
    assert water.residue(3).name == "WAT" and water.atom(22).name == "O"


@pytest.mark.parametrize("call, error, message", [
    (lambda t: t.atom(22), IndexError, "atom 22 is outside the topology's 22 atoms"),
    (lambda t: t.atom(-23), IndexError, "atom -23 is outside"),
    (lambda t: t.residue(3), IndexError, "residue 3 is outside the topology's 3 residues"),
    (lambda t: t.atom("CA"), TypeError, ""),
])
def test_atom_and_residue_numbers_out_of_range(call, error, message):
    with pytest.raises(error, match=message):
        call(Topology(ALA2))


def edited(path, tmp_path, edit):
    """The topology at `path` with each section changed by edit(name, format line, data lines),
    which gives the format line and data lines back."""
    with open(path) as f:
        parts = f.read().split("%FLAG ")
    out = [parts[0]]
    for part in parts[1:]:
        head, fmt, *data = part.split("\n")
        fmt, data = edit(head.strip(), fmt, data)
        out.append("\n".join([head, fmt] + data))
    p = tmp_path / "edited.top"
    p.write_text("%FLAG ".join(out))
    return str(p)


def blanks_after(n):
    return lambda name, fmt, data: (fmt, [line + " " * n if line else line for line in data])


def pointers_in_8i10(name, fmt, data):
    if name != "POINTERS":
        return fmt, data
    v = [int(line[c:c + 8]) for line in data for c in range(0, len(line), 8)
         if line[c:c + 8].strip()]
    return "%FORMAT(8I10)", ["".join("%10d" % x for x in v[k:k + 8])
                             for k in range(0, len(v), 8)] + [""]


MASKS = ["@CA", "@C", "@H1", "@HH31", ":ALA", ":NME", "@N"]


@pytest.mark.parametrize("edit", [blanks_after(1), blanks_after(2), pointers_in_8i10],
                         ids=["a blank after every line", "two blanks after every line",
                              "POINTERS in (8I10)"])
def test_what_editors_leave_reads_as_the_file(tmp_path, edit):
    top, clean = Topology(edited(ALA2, tmp_path, edit)), Topology(ALA2)
    assert top.n_atoms == clean.n_atoms == 22
    assert [top(m).indices for m in MASKS] == [clean(m).indices for m in MASKS]


def test_a_charge_line_that_lost_a_column_is_refused(tmp_path):
    def lose(name, fmt, data):
        return fmt, ([data[0][:40] + data[0][41:]] + data[1:] if name == "CHARGE" else data)
    with pytest.raises(ValueError, match=r"Section CHARGE value .* at column 66 is cut by the end "
                                         r"of its line"):
        Topology(edited(ALA2, tmp_path, lose))
