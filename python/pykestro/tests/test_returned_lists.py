"""The lists of forces and positions the module hands out: whatever a caller does with one it got
(keeps it, keeps some of its floats or a slice, changes it, lets it go), every later call returns
the right values and nothing the caller can still reach changes."""

import gc
import os
import subprocess
import sys
import textwrap
import warnings
import weakref

import numpy as np
import pytest

import pykestro
from conftest import DATA, VACUUM_BOX, bits, restart, set_up, topology
from test_hostile_numbers import argon_pair_at

NATOM = 22  # ala2_gas


def moved(k):
    x, _ = restart("ala2_gas")
    rng = np.random.default_rng(k)
    return (np.asarray(x) + rng.uniform(-0.05, 0.05, len(x))).tolist()


def forces_list():
    return pykestro.energy_forces()[1]


def forces_array():
    return pykestro.energy_forces(numpy=True)[1]


def positions_list():
    return pykestro.get_positions()


def positions_array():
    return pykestro.get_positions(numpy=True)


ROADS = {"forces": (forces_list, forces_array), "positions": (positions_list, positions_array)}


class Tagged(float):
    pass


class Marker:
    pass


# What a caller does with a list it got; each returns what it keeps, as (read it later, its
# values now).
def keep_nothing(got):
    return []


def keep_list(got):
    return [(lambda: got, list(got))]


def keep_floats(got):
    a, b, c = got[0], got[-1], got[7]
    return [(lambda: [a, b, c], [a, b, c])]


def keep_slice(got):
    part = got[3:9]
    return [(lambda: part, list(part))]


def keep_copy(got):
    copy = list(got)
    return [(lambda: copy, list(got))]


def keep_iterator(got):
    it = iter(got)
    next(it)
    return [(lambda: list(it), got[1:])]


def keep_in_tuple(got):
    held = (got,)
    return [(lambda: held[0], list(got))]


def grow(got):
    got.append(1.5)
    return []


def shrink(got):
    del got[0]
    return []


def empty(got):
    got.clear()
    return []


def put_text(got):
    got[4] = "text"
    return []


def put_subclass(got):
    kept = Tagged(2.5)
    got[5] = kept
    return [(lambda: [kept], [2.5])]


def put_subclass_alone(got):
    got[8] = Tagged(3.5)
    return []


def put_object(got):
    got[6] = Marker()
    return []


def put_constant(got):
    # The constant is one object with the lambda's (constants are shared within a module).
    got[9] = 2.75
    return [(lambda: [2.75], [2.75])]


def repeat_a_float(got):
    got[1] = got[2]
    got[3] = got[2]
    return []


def repeat_and_keep(got):
    got[1] = got[2]
    one = got[1]
    return [(lambda: [one], [one])]


def mix_rows(got):
    got[0], got[1] = got[1], got[0]
    got.reverse()
    return []


BEHAVIOURS = [keep_nothing, keep_list, keep_floats, keep_slice, keep_copy, keep_iterator,
              keep_in_tuple, grow, shrink, empty, put_text, put_subclass, put_subclass_alone,
              put_object, put_constant, repeat_a_float, repeat_and_keep, mix_rows]


@pytest.mark.parametrize("road", ROADS)
def test_every_call_returns_its_values_and_leaves_what_the_caller_holds_alone(road):
    as_list, as_array = ROADS[road]
    set_up("ala2_gas")
    kept = []
    # Each behaviour twice in a row, then all of them in turn: the module keeps the last two.
    order = [b for b in BEHAVIOURS for _ in range(2)] + BEHAVIOURS
    for k, behaviour in enumerate(order):
        pykestro.set_positions(moved(k))
        expected = as_array().ravel().tolist()
        got = as_list()
        assert type(got) is list and len(got) == 3 * NATOM
        assert all(type(v) is float for v in got)
        assert bits(got) == bits(expected), behaviour.__name__
        if k % 5 == 0:
            gc.collect()
        kept += [(behaviour.__name__, read, bits(now)) for read, now in behaviour(got)]
        del got
    for name, read, then in kept:
        assert bits(list(read())) == then, name


def test_forces_filled_on_threads():
    """The water box's 64,440 forces are long enough to be filled on the threads."""
    x, box = restart("water_box_large")
    pykestro.setup(topology("water_box_large"), x, box, pykestro.pme_input(), None)
    try:
        pykestro.set_threads(4)
        kept = []
        for k, behaviour in enumerate([keep_nothing, keep_nothing, keep_floats, keep_nothing,
                                       keep_list, keep_slice, put_object, keep_nothing,
                                       keep_nothing]):
            shifted = (np.asarray(x) + 0.001 * k).tolist()
            pykestro.set_positions(shifted)
            expected = pykestro.energy_forces(numpy=True)[1].ravel().tolist()
            got = pykestro.energy_forces()[1]
            assert bits(got) == bits(expected), behaviour.__name__
            kept += [(behaviour.__name__, read, bits(now)) for read, now in behaviour(got)]
            del got
        for name, read, then in kept:
            assert bits(list(read())) == then, name
    finally:
        pykestro.set_threads(1)


def test_forces_and_positions_lists_never_share_objects():
    set_up("ala2_gas")
    for k in range(6):
        pykestro.set_positions(moved(k))
        energy, forces = pykestro.energy_forces()
        positions = pykestro.get_positions()
        assert forces is not positions
        assert not {id(v) for v in forces} & {id(v) for v in positions}
        assert bits(positions) == bits(moved(k))
        if k % 2:
            del forces, positions  # let go every other pair


def test_a_list_reached_through_the_collector_stays_as_it_was():
    set_up("ala2_gas")
    for k in range(3):
        pykestro.set_positions(moved(k))
        pykestro.energy_forces()
        pykestro.get_positions()
    # Lists nobody holds any more, seen through the collector, are held by that from now on.
    seen = [o for o in gc.get_objects()
            if type(o) is list and len(o) == 3 * NATOM and all(type(v) is float for v in o)]
    then = [bits(o) for o in seen]
    assert seen
    for k in range(3, 8):
        pykestro.set_positions(moved(k))
        forces = pykestro.energy_forces()[1]
        assert bits(forces) == bits(pykestro.energy_forces(numpy=True)[1].ravel().tolist())
        assert all(forces is not o for o in seen)
        pykestro.get_positions()
    assert [bits(o) for o in seen] == then


def test_lists_across_a_new_system_of_another_size():
    set_up("ala2_gas")
    pykestro.energy_forces()
    old = pykestro.energy_forces()[1]
    before = bits(old)
    pykestro.get_positions()
    pykestro.cleanup()
    x = argon_pair_at(3.8)
    pykestro.setup(topology("argon/argon256"), x, VACUUM_BOX, pykestro.gas_input(), None)
    for _ in range(3):
        forces = pykestro.energy_forces()[1]
        assert len(forces) == 3 * 256
        assert bits(forces) == bits(pykestro.energy_forces(numpy=True)[1].ravel().tolist())
        positions = pykestro.get_positions()
        assert bits(positions) == bits(x)
        del forces, positions
    assert bits(old) == before


def test_cleanup_lets_the_kept_lists_go():
    set_up("ala2_gas")
    marker = Marker()
    gone = weakref.ref(marker)
    forces = pykestro.energy_forces()[1]
    positions = pykestro.get_positions()
    forces.append(marker)
    positions.append(marker)
    del marker, forces, positions
    gc.collect()
    assert gone() is not None  # the module still keeps the lists it handed out last
    pykestro.cleanup()
    gc.collect()
    assert gone() is None


def argon_apart():
    pykestro.setup(topology("argon/argon256"), argon_pair_at(3.8), VACUUM_BOX,
                   pykestro.gas_input(), None)


def ala2_water_plain_bonds():
    x, box = restart("ala2_water")
    options = pykestro.pme_input()
    options.jfastw = 4
    options.ntc = 1
    pykestro.setup(topology("ala2_water"), x, box, options, None)


def energy_warning_made_an_error():
    pykestro.set_positions(argon_pair_at(0.3))
    with warnings.catch_warnings():
        warnings.simplefilter("error", pykestro.EnergyWarning)
        pykestro.energy_forces()


def positions_refused():
    pykestro.set_positions(argon_pair_at(1e-30))


def cell_smaller_than_the_cut_off():
    pykestro.set_box(12.0, 12.0, 12.0, 90.0, 90.0, 90.0)
    pykestro.energy_forces()


# (case, set-up, the call that fails, what it raises, whether the system stays set up)
FAILURES = [
    ("an energy warning made an error after the engine's call", argon_apart,
     energy_warning_made_an_error, pykestro.EnergyWarning, True),
    ("positions refused", argon_apart, positions_refused, ValueError, True),
    ("the engine stops in the call", ala2_water_plain_bonds, cell_smaller_than_the_cut_off,
     RuntimeError, False),
]


@pytest.mark.parametrize("case, set_up_system, fail, raised, stays", FAILURES,
                         ids=[f[0] for f in FAILURES])
def test_a_failed_call_leaves_the_lists_alone(case, set_up_system, fail, raised, stays):
    set_up_system()
    x = pykestro.get_positions(numpy=True).ravel().tolist()
    held, held_positions = pykestro.energy_forces()[1], pykestro.get_positions()
    then = bits(held), bits(held_positions)
    marker = Marker()
    gone = weakref.ref(marker)
    for given_back in (pykestro.energy_forces()[1], pykestro.get_positions()):
        given_back.append(marker)
    del given_back, marker
    with pytest.raises(raised):
        fail()
    assert (bits(held), bits(held_positions)) == then
    assert pykestro.is_setup() == stays
    if not stays:
        gc.collect()
        assert gone() is None  # a released system's lists go with it
        set_up_system()
    pykestro.set_positions(x)
    for _ in range(3):
        forces, positions = pykestro.energy_forces()[1], pykestro.get_positions()
        assert bits(forces) == bits(pykestro.energy_forces(numpy=True)[1].ravel().tolist())
        assert bits(positions) == bits(x)
        del forces, positions
    assert (bits(held), bits(held_positions)) == then


def test_letting_an_item_go_may_call_into_the_module():
    """A list given back holding an object whose finaliser asks for forces: the finaliser runs
    within the next call, and both calls get their own right forces."""
    set_up("ala2_gas")
    inner = []

    class Asks:
        def __del__(self):
            if pykestro.is_setup():  # the last one goes at cleanup
                inner.append(pykestro.energy_forces()[1])

    for k in range(4):
        pykestro.set_positions(moved(k))
        expected = bits(pykestro.energy_forces(numpy=True)[1].ravel().tolist())
        before = len(inner)
        forces = pykestro.energy_forces()[1]
        assert bits(forces) == expected
        for f in inner[before:]:
            assert bits(f) == expected and f is not forces
        forces[3] = Asks()
        del forces
    assert len(inner) >= 2


@pytest.mark.parametrize("hook_keeps", [True, False])
def test_a_call_from_the_warning_hook_leaves_the_outer_list_alone(hook_keeps):
    x0 = argon_pair_at(0.3)
    pykestro.setup(topology("argon/argon256"), x0, VACUUM_BOX, pykestro.gas_input(), None)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        alone = bits(pykestro.energy_forces()[1])
        pykestro.energy_forces()  # both kept lists let go
    inner = []

    def hook(message, category, filename, lineno, file=None, line=None):
        pykestro.set_positions(argon_pair_at(3.8))
        f = pykestro.energy_forces()[1]
        inner.append((bits(f), f if hook_keeps else None))

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = hook
        pykestro.set_positions(x0)
        _, forces = pykestro.energy_forces()
    assert bits(forces) == alone
    pykestro.set_positions(argon_pair_at(3.8))
    apart = bits(pykestro.energy_forces(numpy=True)[1].ravel().tolist())
    assert inner[0][0] == apart
    if hook_keeps:
        assert inner[0][1] is not forces and bits(inner[0][1]) == apart


SHUTDOWN = textwrap.dedent("""
    import os, sys
    sys.path.insert(0, sys.argv[1])
    import pykestro
    data = sys.argv[2]
    lines = open(data + "/ala2_gas/system.crd").read().splitlines()
    x = []
    for line in lines[2:]:
        x += [float(line[c:c + 12]) for c in range(0, len(line) - 11, 12)]
    pykestro.setup(data + "/ala2_gas/system.top", x[:66], [0, 0, 0, 90, 90, 90],
                   pykestro.gas_input(), None)

    # Text that a file writes out when it is freed (its type keeps nothing of this script alive).
    def told():
        out = open(1, "w", closefd=False)
        out.write("released\\n")
        return out

    # An object whose class holds this script's globals, and with them the module.
    class Says:
        def __del__(self):
            print("released", flush=True)

    f = pykestro.energy_forces()[1]
    f += [told(), Says()]
    p = pykestro.get_positions()
    p += [told(), Says()]
    del f, p
    if sys.argv[3] == "cleanup":
        pykestro.cleanup()
        os.write(1, b"cleaned\\n")
""")


@pytest.mark.parametrize("how", ["cleanup", "exit"])
def test_the_kept_lists_go_with_the_interpreter(how):
    module_dir = os.path.dirname(pykestro.__file__)
    run = subprocess.run([sys.executable, "-c", SHUTDOWN, module_dir, str(DATA), how],
                         capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    assert run.stdout.split() == ["released"] * 4 + (["cleaned"] if how == "cleanup" else []), \
        run.stderr
    assert run.stderr == ""
