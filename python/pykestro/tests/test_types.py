"""The three types: new instances, the mapping of members to the engine's records, and what
Python code may do with the members."""

import pytest

import pykestro
from conftest import QM_INTS, QM_REALS, KestroInput

INPUT_NUMBERS = [n for n, _ in KestroInput._fields_[:26] if n != "plj1264"]


def members(t):
    return [n for n in t.__dict__ if not n.startswith("__")]


def test_member_rows():
    assert members(pykestro.InputOptions) == (
        INPUT_NUMBERS[9:] + INPUT_NUMBERS[:9] + ["restraintmask", "bellymask", "refc"])
    assert len(members(pykestro.EnergyTerms)) == 27
    assert members(pykestro.QmInputOptions) == (
        ["iqmatoms"] + QM_INTS + ["core_iqmatoms", "buffer_iqmatoms"] + QM_REALS
        + ["qmmask", "coremask", "buffermask", "centermask", "dftb_3rd_order", "qm_theory"])
    assert pykestro.InputOptions.ew_type.__doc__ == (
        "Determines whether to use PME or Ewald for long-range electrostatics\n"
        "0 - Use PME\n1 - Use Ewald")
    assert pykestro.QmInputOptions.min_heavy_mass.__doc__ == (
        'Smallest atomic mass to consider as a "heavy" atom')


@pytest.mark.parametrize("igb", [None, 0, 1, 2, 5, 6, 7, 8, 10])
def test_gas_input_holds_the_engine_defaults(engine, igb):
    options = pykestro.gas_input() if igb is None else pykestro.gas_input(igb)
    record = engine.gas_input(6 if igb is None else igb)
    for name in INPUT_NUMBERS:
        value = getattr(options, name)
        assert type(value) is type(getattr(record, name)), name
        assert value == getattr(record, name), name
    assert (options.restraintmask, options.bellymask, options.refc) == ("", "", "")


def test_pme_input_holds_the_engine_defaults(engine):
    options = pykestro.pme_input()
    record = KestroInput()
    engine.lib.ext_pme_kestro_input_(__import__("ctypes").byref(record))
    assert [getattr(options, n) for n in INPUT_NUMBERS] == [getattr(record, n)
                                                             for n in INPUT_NUMBERS]


def test_new_instances(engine):
    o = pykestro.InputOptions()
    assert all(getattr(o, n) == 0 and type(getattr(o, n)) is (int if i < 16 else float)
               for i, n in enumerate(members(pykestro.InputOptions)[:25]))
    assert vars_equal(pykestro.InputOptions(1, 2, key=3), o)
    e = pykestro.EnergyTerms()
    assert all(getattr(e, n) == 0.0 and type(getattr(e, n)) is float
               for n in members(pykestro.EnergyTerms))
    q = pykestro.QmInputOptions()
    defaults = engine.qm_input()
    for name in QM_INTS + QM_REALS:
        assert getattr(q, name) == getattr(defaults, name), name
    for name in ("iqmatoms", "core_iqmatoms", "buffer_iqmatoms"):
        assert getattr(q, name) == [0] * 10000
    assert q.iqmatoms is not pykestro.QmInputOptions().iqmatoms
    assert [q.qmmask, q.coremask, q.buffermask, q.centermask, q.dftb_3rd_order, q.qm_theory] == [
        "", "", "", "", "NONE", ""]


def vars_equal(a, b):
    return all(getattr(a, n) == getattr(b, n) for n in members(type(a)))


def test_members_take_any_object_and_can_be_deleted():
    o = pykestro.InputOptions()
    o.igb = "anything"
    assert o.igb == "anything"
    del o.igb
    with pytest.raises(AttributeError):
        o.igb
    o.igb = 5
    assert o.igb == 5
    with pytest.raises(AttributeError):
        o.not_a_member = 1


def test_types_take_no_subclasses():
    for t in (pykestro.InputOptions, pykestro.EnergyTerms, pykestro.QmInputOptions):
        with pytest.raises(TypeError):
            type("Derived", (t,), {})


def test_module_face():
    assert pykestro.__doc__ == "Python interface into kestro energy and force evaluation"
    assert pykestro.InputOptions.__name__ == "InputOptions"
    assert pykestro.InputOptions.__module__ == "kestro.pykestro"
    assert pykestro.setup.__doc__.splitlines()[0] == "Sets up kestro calc (private)"
    assert pykestro.is_setup() is False


# Each public function's help opens with its one-line summary and then says how it is called,
# in which units, and what it raises.
@pytest.mark.parametrize("name, words", [
    ("setup", ["prmtop", "coordinates", "Angstrom", "degrees", "InputOptions", "RuntimeError"]),
    ("cleanup", ["RuntimeError"]),
    ("natom", ["RuntimeError"]),
    ("gas_input", ["igb", "ValueError"]),
    ("pme_input", ["Angstrom"]),
    ("energy_forces", ["kilocalories", "numpy", "RuntimeError"]),
    ("set_positions", ["Angstrom", "3 * natom", "ValueError", "RuntimeError"]),
    ("get_positions", ["Angstrom", "RuntimeError"]),
    ("set_box", ["Angstrom", "degrees", "ValueError", "RuntimeError"]),
    ("get_box", ["Angstrom", "degrees", "RuntimeError"]),
    ("is_setup", ["bool"]),
    ("read_coordinates", ["Angstrom", "OSError", "ValueError"]),
    ("set_threads", ["OMP_NUM_THREADS", "ValueError"]),
])
def test_public_functions_say_their_arguments_units_and_errors(name, words):
    doc = getattr(pykestro, name).__doc__
    assert doc and len(doc.splitlines()) > 1, name
    missing = [w for w in words if w not in doc]
    assert not missing, f"{name}: help lacks {missing}"
