"""Every refusal of the module: its exception type and exact message. A refused set-up never
reaches the engine: the cases name a topology file that does not exist, so an engine call would
report it (and it would write on the standard streams)."""

import gc

import numpy as np
import pytest

import pykestro
from conftest import VACUUM_BOX, restart, set_up, topology

MISSING = "/nonexistent/kestro/system.top"
NO_SYSTEM = "No kestro system is currently set up!"
COORDS = restart("ala2_gas")[0]


def options(**members):
    o = pykestro.gas_input()
    for k, v in members.items():
        setattr(o, k, v)
    return o


def qm(**members):
    o = pykestro.QmInputOptions()
    for k, v in members.items():
        setattr(o, k, v)
    return o


def deleted(o, member):
    delattr(o, member)
    return o


def setup_call(coordinates=COORDS, box=VACUUM_BOX, opts=None, qm_options=None, prmtop=MISSING):
    return lambda: pykestro.setup(prmtop, coordinates, box,
                                  options() if opts is None else opts, qm_options)


# (case, call, exception type, exact message)
SETUP_REFUSALS = [
    ("coordinates not a list", setup_call(coordinates=tuple(COORDS)), TypeError,
     "2nd argument must be a list"),
    ("coordinates float32 array", setup_call(coordinates=np.asarray(COORDS, np.float32)),
     TypeError, "coordinates must hold float64 values"),
    ("coordinates transposed", setup_call(coordinates=np.reshape(COORDS, (-1, 3)).T.copy()),
     ValueError, "coordinates must be an (natom, 3) array or a flat one of 3*natom values, not "
     "one of shape (3, 22)"),
    ("coordinates of three dimensions", setup_call(coordinates=np.reshape(COORDS, (2, 11, 3))),
     ValueError, "coordinates must be an (natom, 3) array or a flat one of 3*natom values, not "
     "one of shape (2, 11, 3)"),
    ("rows of two", setup_call(coordinates=[[0.0, 1.0]] * 33), ValueError,
     "coordinates given as rows must have 3 numbers in every row; row 1 has 2"),
    ("a row that is no list", setup_call(coordinates=[[0.0, 1.0, 2.0], 3.0]), ValueError,
     "coordinates given as rows must have 3 numbers in every row; row 2 has none (it is no list "
     "or tuple)"),
    ("a row entry that is no number", setup_call(coordinates=[[0.0, "1", 2.0]]), TypeError,
     "coordinates entries must be numbers"),
    ("box not a list", setup_call(box=tuple(VACUUM_BOX)), TypeError, "3rd argument must be a list"),
    ("box of 5", setup_call(box=VACUUM_BOX[:5]), ValueError, "3rd argument must have 6 elements"),
    ("options of another type", setup_call(opts=pykestro.EnergyTerms()), TypeError,
     "4th argument must be of type InputOptions"),
    ("qm options of another type", setup_call(qm_options=options()), TypeError,
     "5th argument must be of type QmInputOptions"),
    # numbers: type, 32-bit range, deleted members
    ("igb a str", setup_call(opts=options(igb="1")), TypeError, "igb must be an integer"),
    ("ntf a float", setup_call(opts=options(ntf=1.0)), TypeError, "ntf must be an integer"),
    ("igb 2**31", setup_call(opts=options(igb=2**31)), OverflowError,
     "igb must fit in a 32-bit integer"),
    ("ntb -2**31-1", setup_call(opts=options(ntb=-(2**31) - 1)), OverflowError,
     "ntb must fit in a 32-bit integer"),
    ("ntc 2**80", setup_call(opts=options(ntc=2**80)), OverflowError,
     "ntc must fit in a 32-bit integer"),
    ("cut a str", setup_call(opts=options(cut="8")), TypeError, "cut must be a number"),
    ("saltcon None", setup_call(opts=options(saltcon=None)), TypeError,
     "saltcon must be a number"),
    ("extdiel 10**400", setup_call(opts=options(extdiel=10**400)), OverflowError,
     "extdiel is too large for a float"),
    ("igb deleted", setup_call(opts=deleted(options(), "igb")), AttributeError,
     "'kestro.pykestro.InputOptions' object has no attribute 'igb'"),
    ("rgbmax deleted", setup_call(opts=deleted(options(), "rgbmax")), AttributeError,
     "'kestro.pykestro.InputOptions' object has no attribute 'rgbmax'"),
    ("refc deleted", setup_call(opts=deleted(options(), "refc")), AttributeError,
     "'kestro.pykestro.InputOptions' object has no attribute 'refc'"),
    ("qmcharge a float", setup_call(qm_options=qm(qmcharge=0.5)), TypeError,
     "qmcharge must be an integer"),
    ("qmcut a list", setup_call(qm_options=qm(qmcut=[1.0])), TypeError, "qmcut must be a number"),
    ("spin deleted", setup_call(qm_options=deleted(qm(), "spin")), AttributeError,
     "'kestro.pykestro.QmInputOptions' object has no attribute 'spin'"),
    ("iqmatoms deleted", setup_call(qm_options=deleted(qm(), "iqmatoms")), AttributeError,
     "'kestro.pykestro.QmInputOptions' object has no attribute 'iqmatoms'"),
    # input record texts
    *[(f"{m} not a str", setup_call(opts=options(**{m: b"x"})), ValueError,
       f"{m} must be a string") for m in ("restraintmask", "bellymask", "refc")],
    *[(f"{m} of 256", setup_call(opts=options(**{m: "x" * 256})), ValueError,
       f"{m} must be smaller than 256 characters") for m in ("restraintmask", "bellymask", "refc")],
    ("refc of 128 two-byte characters", setup_call(opts=options(refc="\u00e9" * 128)), ValueError,
     "refc must be smaller than 256 characters"),
    ("refc with a NUL", setup_call(opts=options(refc="ref\0.crd")), ValueError,
     "refc must not contain NUL characters"),
    # QM record texts
    *[(f"{m} not a str", setup_call(qm_options=qm(**{m: 1})), ValueError,
       f"{m} must be a string")
      for m in ("qmmask", "coremask", "buffermask", "centermask", "dftb_3rd_order", "qm_theory")],
    *[(f"{m} of {n}", setup_call(qm_options=qm(**{m: "x" * n})), ValueError,
       f"{m} must be smaller than {n} characters")
      for m, n in (("qmmask", 8192), ("coremask", 8192), ("buffermask", 8192),
                   ("centermask", 8192), ("dftb_3rd_order", 256), ("qm_theory", 12))],
    # QM atom lists
    ("iqmatoms a tuple", setup_call(qm_options=qm(iqmatoms=(1, 2))), ValueError,
     "iqmatoms must be a list of integers"),
    ("core_iqmatoms a tuple", setup_call(qm_options=qm(core_iqmatoms=(1,))), ValueError,
     "core_iqmatoms must be a list"),
    ("buffer_iqmatoms None", setup_call(qm_options=qm(buffer_iqmatoms=None)), ValueError,
     "buffer_iqmatoms must be a list"),
    *[(f"{m} of 10001", setup_call(qm_options=qm(**{m: [1] * 10001})), ValueError,
       f"{m} is too large") for m in ("iqmatoms", "core_iqmatoms", "buffer_iqmatoms")],
    ("iqmatoms entry a str", setup_call(qm_options=qm(iqmatoms=[1, "2"])), TypeError,
     "iqmatoms entries must be integers"),
    ("buffer_iqmatoms entry 2**40", setup_call(qm_options=qm(buffer_iqmatoms=[2**40])),
     OverflowError, "buffer_iqmatoms entries must fit in 32-bit integers"),
    # coordinates, box, name
    ("coordinate entry a str", setup_call(coordinates=COORDS[:-1] + ["x"]), TypeError,
     "coordinates entries must be numbers"),
    ("box entry None", setup_call(box=[1.0, 2.0, 3.0, 90.0, 90.0, None]), TypeError,
     "box entries must be numbers"),
    ("prmtop of 256", setup_call(prmtop="/" + "x" * 255), ValueError,
     "prmtop must be smaller than 256 characters"),
    ("prmtop with a NUL", setup_call(prmtop="a\0b"), ValueError, "embedded null character"),
    ("prmtop not a str", setup_call(prmtop=b"system.top"), TypeError,
     "argument 1 must be str, not bytes"),
]


@pytest.mark.parametrize("case, call, error, message", SETUP_REFUSALS,
                         ids=[c[0] for c in SETUP_REFUSALS])
def test_setup_refusals_stop_before_the_engine(capfd, engine, case, call, error, message):
    with pytest.raises(error) as info:
        call()
    assert info.type is error
    assert str(info.value) == message
    assert capfd.readouterr() == ("", "")
    assert not pykestro.is_setup() and engine.is_setup() == 0


def test_setup_checks_come_in_order():
    # a system is set up, then the arguments, each before the next
    set_up("ala2_gas")
    with pytest.raises(RuntimeError, match="^A kestro system is already set up!$"):
        pykestro.setup(MISSING, None, None, None, None)
    pykestro.cleanup()
    with pytest.raises(TypeError, match="^2nd argument must be a list$"):
        pykestro.setup(MISSING, None, None, None, None)
    with pytest.raises(TypeError, match="^3rd argument must be a list$"):
        pykestro.setup(MISSING, COORDS, None, None, None)
    with pytest.raises(TypeError, match="^4th argument must be of type InputOptions$"):
        pykestro.setup(MISSING, COORDS, VACUUM_BOX, None, 1)
    # input numbers before input texts before any QM member
    bad = options(igb="x", refc=1)
    with pytest.raises(TypeError, match="^igb must be an integer$"):
        pykestro.setup(MISSING, COORDS, VACUUM_BOX, bad, qm(spin="x"))
    with pytest.raises(ValueError, match="^refc must be a string$"):
        pykestro.setup(MISSING, COORDS, VACUUM_BOX, options(refc=1), qm(spin="x"))
    # QM numbers, then texts, then lists
    with pytest.raises(TypeError, match="^spin must be an integer$"):
        pykestro.setup(MISSING, COORDS, VACUUM_BOX, options(), qm(spin="x", qmmask=1,
                                                                  iqmatoms=None))
    with pytest.raises(ValueError, match="^qmmask must be a string$"):
        pykestro.setup(MISSING, COORDS, VACUUM_BOX, options(), qm(qmmask=1, iqmatoms=None))
    with pytest.raises(TypeError, match="^coordinates entries must be numbers$"):
        pykestro.setup(MISSING, ["x"], VACUUM_BOX, options(), qm())


def test_engine_failure_of_setup(capfd):
    capfd.readouterr()
    with pytest.raises(RuntimeError) as info:
        pykestro.setup(MISSING, COORDS, VACUUM_BOX, options(), None)
    assert str(info.value) == "Problem setting up kestro"
    # written on both streams by the engine, given once: in the exception, not on the streams
    assert "\n".join(info.value.__notes__).count(MISSING) == 1
    out, err = capfd.readouterr()
    assert MISSING not in out + err, (out, err)
    # the coordinate count goes to the checked set-up, which refuses it as a value
    with pytest.raises(ValueError) as info:
        set_up("ala2_gas", coordinates=COORDS[:-3])
    assert str(info.value) == ("Error: the coordinate array holds 63 values; the topology needs "
                               "3*natom = 66")
    with pytest.raises(ValueError, match="holds 69 values"):
        set_up("ala2_gas", coordinates=COORDS + [0.0, 0.0, 0.0])
    assert not pykestro.is_setup()


# (case, call, exception type, exact message) with no system set up
NO_SYSTEM_REFUSALS = [
    ("cleanup", pykestro.cleanup, RuntimeError, NO_SYSTEM),
    ("natom", pykestro.natom, RuntimeError, "Cannot query number of atoms -- no system set up"),
    ("energy_forces", pykestro.energy_forces, RuntimeError,
     "Cannot compute energies and forces -- no system set up"),
    ("set_positions of a list", lambda: pykestro.set_positions(COORDS), RuntimeError, NO_SYSTEM),
    ("set_positions of a non-list", lambda: pykestro.set_positions(1), RuntimeError, NO_SYSTEM),
    ("get_positions", pykestro.get_positions, RuntimeError,
     "Cannot get positions when no system is set up."),
    ("set_box", lambda: pykestro.set_box(1, 2, 3, 90, 90, 90), RuntimeError, NO_SYSTEM),
    ("set_box of a str", lambda: pykestro.set_box("x", 2, 3, 90, 90, 90), TypeError,
     "must be real number, not str"),
    ("get_box", pykestro.get_box, RuntimeError, NO_SYSTEM),
    *[(f"gas_input({igb})", lambda igb=igb: pykestro.gas_input(igb), ValueError,
       "igb must be 0, 1, 2, 5, 6, 7, 8, or 10") for igb in (3, 4, 9, 11, -1)],
    ("gas_input of a str", lambda: pykestro.gas_input("1"), TypeError,
     "'str' object cannot be interpreted as an integer"),
    ("energy_forces positional", lambda: pykestro.energy_forces(True), TypeError,
     "energy_forces() takes no positional arguments"),
]


@pytest.mark.parametrize("case, call, error, message", NO_SYSTEM_REFUSALS,
                         ids=[c[0] for c in NO_SYSTEM_REFUSALS])
def test_refusals_without_a_system(case, call, error, message):
    with pytest.raises(error) as info:
        call()
    assert info.type is error
    assert str(info.value) == message
    assert not pykestro.is_setup()


def test_refusals_with_a_system():
    set_up("ala2_gas")
    cases = [
        (lambda: pykestro.set_positions(tuple(COORDS)), TypeError,
         "set_positions expects a list of coordinates"),
        (lambda: pykestro.set_positions(COORDS[:-1]), ValueError,
         "coordinate list must have length 3*natom (natom 22: 66 values, flat or as (natom, 3)), "
         "not shape (65,)"),
        (lambda: pykestro.set_positions(np.zeros((23, 3))), ValueError,
         "coordinate list must have length 3*natom (natom 22: 66 values, flat or as (natom, 3)), "
         "not shape (23, 3)"),
        (lambda: pykestro.set_positions(np.zeros((3, 22))), ValueError,
         "coordinate list must have length 3*natom (natom 22: 66 values, flat or as (natom, 3)), "
         "not shape (3, 22)"),
        (lambda: pykestro.set_positions([[0.0, 0.0, 0.0]] * 21), ValueError,
         "coordinate list must have length 3*natom (natom 22: 66 values, flat or as (natom, 3)), "
         "not shape (21, 3)"),
        (lambda: pykestro.set_positions(np.zeros(66, np.int64)), TypeError,
         "coordinates must hold float64 values"),
        (lambda: pykestro.set_positions(COORDS[:-1] + [None]), TypeError,
         "coordinates entries must be numbers"),
    ]
    for call, error, message in cases:
        with pytest.raises(error) as info:
            call()
        assert (info.type, str(info.value)) == (error, message)
    # nothing reached the engine
    assert pykestro.get_positions() == COORDS


def hostile_rows(action, row_type=list):
    """COORDS as rows whose first entry, when read, does `action` to the rows."""
    rows = [row_type(COORDS[i:i + 3]) for i in range(0, len(COORDS), 3)]

    class Hostile:
        def __float__(self):
            action(rows)
            gc.collect()
            return COORDS[0]

    rows[0] = row_type([Hostile()] + list(COORDS[1:3]))
    return rows


# (case, what the first entry does to the rows, row type); the first row is read as it was.
HOSTILE_ROWS = [
    ("clears its row", lambda rows: rows[0].clear(), list),
    ("frees its row", lambda rows: rows.__setitem__(0, None), list),
    ("frees its tuple row", lambda rows: rows.__setitem__(0, None), tuple),
    ("lengthens its row", lambda rows: rows[0].extend([1.0] * 100), list),
    ("frees the later rows for copies",
     lambda rows: rows.__setitem__(slice(1, None), [list(r) for r in rows[1:]]), list),
]


@pytest.mark.parametrize("case, action, row_type", HOSTILE_ROWS, ids=[c[0] for c in HOSTILE_ROWS])
def test_rows_changed_while_they_are_read(case, action, row_type):
    set_up("ala2_gas")
    flat, _ = pykestro.energy_forces()
    pykestro.cleanup()
    set_up("ala2_gas", coordinates=hostile_rows(action, row_type))
    assert pykestro.energy_forces()[0].tot == flat.tot
    pykestro.set_positions(hostile_rows(action, row_type))
    assert pykestro.get_positions() == COORDS
    pykestro.cleanup()


def test_rows_emptied_while_they_are_read():
    with pytest.raises(ValueError, match="holds 3 values; the topology needs 3\\*natom = 66"):
        set_up("ala2_gas", coordinates=hostile_rows(lambda rows: rows.clear()))
    set_up("ala2_gas")
    with pytest.raises(ValueError, match="coordinate list must have length 3\\*natom"):
        pykestro.set_positions(hostile_rows(lambda rows: rows.clear()))
    assert pykestro.get_positions() == COORDS


def test_accepted_limits():
    qm_options = qm(qmmask="@" * 8191, coremask="", qm_theory="x" * 11,
                    dftb_3rd_order="y" * 255, iqmatoms=list(range(1, 10001)), core_iqmatoms=[])
    o = options(restraintmask=":" * 255, bellymask="", refc="r" * 255)
    pykestro.setup(topology("ala2_gas"), COORDS, VACUUM_BOX, o, qm_options)
    assert pykestro.is_setup()


def test_positions_as_rows_give_the_flat_energy_and_a_wrong_count_is_a_value_error():
    set_up("ala2_gas")
    flat, _ = pykestro.energy_forces()
    pykestro.set_positions([list(COORDS[i:i + 3]) for i in range(0, len(COORDS), 3)])
    rows, _ = pykestro.energy_forces()
    assert rows.tot == flat.tot
    pykestro.cleanup()
    set_up("ala2_gas", coordinates=[tuple(COORDS[i:i + 3]) for i in range(0, len(COORDS), 3)])
    assert pykestro.energy_forces()[0].tot == flat.tot
    pykestro.cleanup()
    # The count is the topology's to check: a refused value, not an engine failure.
    with pytest.raises(ValueError, match="holds 63 values; the topology needs 3\\*natom = 66"):
        set_up("ala2_gas", coordinates=np.reshape(COORDS, (-1, 3))[:21])
    assert not pykestro.is_setup()
