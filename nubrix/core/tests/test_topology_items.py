import copy
import gc
import pickle

import numpy as np
import pytest

import _lorimax_live
from nubrix.core import c_core
from nubrix.core import topology_items_ext as ti
from nubrix.core.topology_items_ext import Atom, Molecule, Residue
from nubrix.core.vocabulary_ext import AtomicElementDict


# Atomic numbers and symbols from the periodic table, with the element names of the library's
# numbering; the atom name's first letter (or a two-letter symbol) chooses the element.
@pytest.mark.parametrize("name, element, z", [
    ("CA", "carbon", 6), ("HB2", "hydrogen", 1), ("N", "nitrogen", 7), ("OXT", "oxygen", 8),
    ("SG", "sulfur", 16), ("P", "phosphorus", 15), ("Cl", "chlorine", 17), ("Na", "sodium", 11),
    ("1HG", "hydrogen", 1), ("Fe", "iron", 26), ("Zn", "zinc", 30)])
def test_element_and_atomic_number_from_the_name(name, element, z):
    a = Atom(name=name)
    assert (a.element, a.atomic_number) == (element, z)


def test_construction_from_keywords_and_defaults():
    plain, made = Atom(), Atom(name='CA', type='CT', charge=-0.1, mass=12.01, resid=5)
    for a in (plain, made):
        assert a.index == 0 and a.resname is None and a.n_bonds == 0
    assert (made.name, made.type, made.charge, made.mass, made.resid) == ("CA", "CT", -0.1,
                                                                          12.01, 5)
    assert (plain.name, plain.type, plain.charge, plain.mass, plain.atomic_number) == ("", "", 0.0,
                                                                                        0.0, 0)
    assert Atom(name='CA ').name == "CA"
    # Any keyword, even an unknown one, takes the four-value road: resid is then set to 0.
    assert Atom(foo=1).resid == 0 and plain.resid == -1
    assert Atom(name='CB', type='CT ').type == "CT"


@pytest.mark.parametrize("call, error, text", [
    (lambda: Atom(1), TypeError, "Atom() takes exactly 0 positional arguments (1 given)"),
    (lambda: Atom(charge='0.0'), TypeError, "must be real number, not str"),
    (lambda: Atom(mass=None), TypeError, "must be real number, not NoneType"),
    (lambda: Atom(name=5), TypeError,
     "Argument 'name' has incorrect type (expected str, got int)"),
    (lambda: Atom(type=b"CT"), TypeError,
     "Argument 'name' has incorrect type (expected str, got bytes)"),
    (lambda: Atom(resid="x"), TypeError, "an integer is required"),
    (lambda: Atom(resid=2 ** 31), OverflowError, "value too large to convert to int"),
    (lambda: Atom(**{1: 2}), TypeError, "keywords must be strings"),
])
def test_construction_refusals_release_the_atom(call, error, text):
    before = _lorimax_live.counts()["atoms"]
    with pytest.raises(error) as e:
        call()
    assert text in str(e.value)
    gc.collect()
    assert _lorimax_live.counts()["atoms"] == before


def test_properties_write_read_and_refuse():
    a = Atom(name='OW', mass=15.999)
    a.index = 2.9
    a.resid = 7
    a.charge = -0.834
    a.gb_radius = 1.5
    a.resname = 'ALA'
    assert (a.index, a.resid, a.charge, a.gb_radius, a.resname) == (2, 7, -0.834, 1.5, 'ALA')
    del a.resname
    assert a.resname is None
    a.set_mol(4)
    assert a.molnum == a.chain == 4
    for name in ("index", "resid", "charge", "gb_radius"):
        with pytest.raises(NotImplementedError):
            delattr(a, name)
    for name in ("mass", "element", "atomic_number", "name", "type", "molnum", "chain",
                 "n_bonds"):
        with pytest.raises(AttributeError):
            setattr(a, name, 1.0)
    with pytest.raises(OverflowError):
        a.index = 2 ** 31
    with pytest.raises(TypeError):
        a.charge = "1"
    with pytest.raises(TypeError):
        a.set_mol("x")
    with pytest.raises(OverflowError):
        a.is_bonded_to(-2 ** 31 - 1)
    assert Atom.resname.__doc__ == "resname: object"


@pytest.mark.parametrize("make, text", [
    (lambda: Atom(), "Atom()"),
    (lambda: Atom(name='X1'), "Atom()"),          # no element: atomic number 0
    (lambda: Atom(name='  '), "Atom()"),
    (lambda: Atom(name='CA', type='CT', resid=3),
     "Atom(name=CA, type=CT, atomic_number=6, index=7, resid=3)"),
])
def test_text_forms(make, text):
    a = make()
    a.index = 7
    assert str(a) == repr(a) == text


def test_text_reads_a_subclass_overrides():
    class Named(Atom):
        @property
        def index(self):
            return 42
    assert str(Named(name='N')) == "Atom(name=N, type=, atomic_number=7, index=42, resid=0)"


def test_copy_keeps_the_library_atom_not_the_python_fields():
    a = Atom(name='C', type='C', charge=0.5, mass=12.0, resid=9)
    _lorimax_live.add_bonds(a, [7, 3, 12])
    a.index, a.resname = 7, 'GLY'
    c = a.copy()
    assert (c.index, c.resname) == (0, None)
    assert (c.name, c.type, c.charge, c.mass, c.resid) == ('C', 'C', 0.5, 12.0, 9)
    assert c.bonded_indices().tolist() == [3, 7, 12]
    c.charge = 1.0
    assert a.charge == 0.5


def test_bonds():
    a = Atom(name='CA')
    empty = a.bonded_indices()
    assert empty.dtype == np.int32 and empty.shape == (0,) and a.n_bonds == 0
    _lorimax_live.add_bonds(a, [4, 1, 9])
    b = a.bonded_indices()
    assert b.dtype == np.int32 and b.tolist() == [1, 4, 9] and a.n_bonds == 3
    assert [a.is_bonded_to(i) for i in (1, 2, 9, 9.7)] == [True, False, True, True]
    b[0] = 100  # a fresh array, not the library's list
    assert a.bonded_indices()[0] == 1


# Typical bond lengths (Angstrom) of the pairs the library tabulates; any other pair 1.6.
@pytest.mark.parametrize("e1, e2, length", [
    ("carbon", "HYDROGEN", 1.09), ("Carbon", "carbon", 1.54), ("oxygen", "hydrogen", 0.96),
    ("NITROGEN", "carbon", 1.47), ("sulfur", "Sulfur", 2.05), ("iron", "helium", 1.6)])
def test_bond_length_is_symmetric_and_case_blind(e1, e2, length):
    values = {Atom._get_bond_length(e1, e2), Atom._get_bond_length(e2, e1),
              Atom()._get_bond_length(id1=e1.upper(), id2=e2.lower()),
              Atom(name='CA')._get_bond_length(e2.swapcase(), e1)}
    assert values == {length}
    assert type(values.pop()) is float


@pytest.mark.parametrize("args, error, text", [
    (("C", "H"), KeyError, "'C'"),
    (("carbon", "hyd"), KeyError, "'HYD'"),
    ((6, "carbon"), AttributeError, "'int' object has no attribute 'upper'"),
    (("carbon",), TypeError,
     "_get_bond_length() takes exactly 2 positional arguments (1 given)"),
])
def test_bond_length_refusals(args, error, text):
    with pytest.raises(error) as e:
        Atom._get_bond_length(*args)
    assert text in str(e.value)


def test_members_read_the_module_globals_at_every_call(monkeypatch):
    a = Atom(name='CA')
    monkeypatch.setitem(ti.__dict__, "get_key", lambda value, table: "ELEMENT%d" % value)
    assert a.element == "element3"
    monkeypatch.setitem(ti.__dict__, "get_key", lambda value, table: None)
    with pytest.raises(AttributeError):
        a.element
    monkeypatch.setitem(ti.__dict__, "AtomicElementDict", {"X": 1, "Y": 3, "Z": 500})
    assert Atom._get_bond_length("x", "y") == 1.09
    with pytest.raises(ValueError, match="element number 500 is outside 0 to 76"):
        Atom._get_bond_length("x", "z")


def test_invalid_utf8_in_a_cut_name():
    # The library keeps 15 bytes: the cut falls inside a two-byte character.
    a = Atom(name='\u03b1' * 8)
    with pytest.raises(UnicodeDecodeError):
        a.name


def test_module_names():
    assert ti.AtomicElementDict is AtomicElementDict and ti.np is np and ti.__test__ == {}
    assert ti.Element.__module__ == "nubrix.core.elements"
    assert not hasattr(ti, "__all__")
    assert [Atom.copy.__doc__, Atom.set_mol.__doc__, Atom.bonded_indices.__doc__] == [
        "Atom.copy(self)", "Atom.set_mol(self, int mol_num)",
        "Atom.bonded_indices(self)\nget bond indices that `self` bonds to\n        "]
    assert "get_bond_length(id1, id2)" in Atom._get_bond_length.__doc__


def test_residue_defaults_and_atoms():
    r = Residue()
    assert (r.name, r.first, r.last, r.first_atom_index, r.last_atom_index, r.n_atoms,
            r.original_resid, r.index) == ("", -1, -1, -1, -1, 0, 0, -1)
    assert str(r) == repr(r) == "<Emtpy Residue>"
    ala = Residue('ALA', 5)
    ala.set_last_atom(9)
    assert (ala.n_atoms, ala.index, str(ala)) == (10, 4, "<ALA4, 10 atoms>")
    ala.original_resid = 7
    assert (ala.index, repr(ala)) == (6, "<ALA6, 10 atoms>")
    ala.set_last_atom(-1)
    assert str(ala) == "<Emtpy Residue>"
    assert str(Residue(name='HIE ', resid=12, icode=0, chainID=66)) == "<Emtpy Residue>"
    named = Residue('LYS  ', 1)
    named.set_last_atom(3)
    assert str(named) == "<LYS0, 4 atoms>" and named.name == "LYS"
    empty = Residue('', 3)
    empty.set_last_atom(2)
    with pytest.raises(IndexError):
        str(empty)


def test_residue_text_reads_a_subclass_overrides():
    class Ten(Residue):
        n_atoms = 10
    assert str(Ten('GLU', 3)) == "<GLU2, 10 atoms>"


def test_residue_codes_and_refusals():
    codes = _lorimax_live.residue_codes
    assert codes(Residue('ALA', 1, 65, 66)) == (ord('A'), ord('B'))
    assert codes(Residue('ALA', icode=65 + 256, chainID=2.9)) == (ord('A'), 2)
    assert codes(Residue()) == (0, 0)
    for call, error, text in [
            (lambda: Residue('ALA', 1, 'A'), TypeError, "an integer is required"),
            (lambda: Residue('ALA', 2 ** 31), OverflowError, "value too large to convert to int"),
            (lambda: Residue('ALA', 1, 0, 0, 0), TypeError,
             "Residue() takes at most 4 positional arguments (5 given)"),
            (lambda: Residue(chain=1), TypeError,
             "Residue() got an unexpected keyword argument 'chain'"),
            (lambda: Residue(5), TypeError,
             "Argument 'name' has incorrect type (expected str, got int)")]:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == text
    r = Residue('ALA', 1)
    with pytest.raises(NotImplementedError):
        del r.original_resid
    with pytest.raises(TypeError):
        r.original_resid = "x"
    for name in ("first", "last", "n_atoms", "index", "name", "first_atom_index"):
        with pytest.raises(AttributeError):
            setattr(r, name, 1)


@pytest.mark.parametrize("name, solvent", [
    ("WAT", True), ("WAT ", True), ("HOH", True), ("TIP3", True), ("SOL", True),
    ("TIP4", False), ("wat", False), ("WATX", False), ("", False), ("ALA", False)])
def test_residue_solvent_names(name, solvent):
    assert Residue(name).is_solvent() is solvent


def test_residue_ntype_is_a_new_name():
    r = Residue('ARG', 2)
    first, second = r.ntype(), r.ntype()
    assert type(first) is c_core.NameType and first is not second
    assert _lorimax_live.name_text(first) == b"ARG"


@pytest.mark.parametrize("args, n_atoms", [((), 0), ((10, 25), 15), ((5, 2), -3),
                                           ((0.9, 4.2), 4)])
def test_molecule_atoms(args, n_atoms):
    m = Molecule(*args)
    assert m.n_atoms == n_atoms and m.is_solvent() is False
    m.set_solvent()
    assert m.is_solvent() is True
    m.set_no_solvent()
    assert m.is_solvent() is False


@pytest.mark.parametrize("call, error, text", [
    (lambda: Molecule(3), ValueError, "Must have None or 2 integers"),
    (lambda: Molecule(1, 2, 3), ValueError, "Must have None or 2 integers"),
    (lambda: Molecule(begin=1, end=2), TypeError,
     "Molecule() got an unexpected keyword argument 'begin'"),
    (lambda: Molecule(1, "2"), TypeError, "an integer is required"),
    (lambda: Molecule(0, 2 ** 31), OverflowError, "value too large to convert to int"),
])
def test_molecule_refusals_make_no_record(call, error, text):
    before = _lorimax_live.counts()["molecules"]
    with pytest.raises(error) as e:
        call()
    assert str(e.value) == text
    assert _lorimax_live.counts()["molecules"] == before


def test_molecule_read_only_and_default_text():
    m = Molecule(1, 3)
    with pytest.raises(AttributeError):
        m.n_atoms = 4
    assert repr(m).startswith("<nubrix.core.topology_items_ext.Molecule object at")


@pytest.mark.parametrize("make", [Atom, lambda: Residue('ALA'), lambda: Molecule(1, 2)],
                         ids=["Atom", "Residue", "Molecule"])
def test_no_pickling_or_standard_copies(make):
    obj = make()
    for duplicate in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError):
            duplicate(obj)


def test_released_atoms_and_cycles_through_resname():
    before = _lorimax_live.counts()["atoms"]
    for _ in range(1000):
        a = Atom(name='CA')
        a.resname = a  # a cycle only the collector can break
        a.copy()
    del a
    gc.collect()
    assert _lorimax_live.counts()["atoms"] == before
