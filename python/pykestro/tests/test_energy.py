"""Energies, forces, positions and box through the module, against the library's C interface."""

import sys

import numpy as np
import pytest

import pykestro
from conftest import (VACUUM_BOX, bits, gradient_by_central_difference, restart, set_up,
                      topology)

GAS_SYSTEMS = ["ala2_gas", "villin_gas"]
GB_MODELS = [0, 1, 2, 5, 6, 7, 8]
TERMS = [name for name in pykestro.EnergyTerms.__dict__ if not name.startswith("__")]


def terms_of(energy):
    return [getattr(energy, name) for name in TERMS]


@pytest.mark.parametrize("igb", GB_MODELS)
@pytest.mark.parametrize("name", GAS_SYSTEMS)
def test_results_equal_the_c_interface_to_the_bit(engine, name, igb):
    set_up(name, pykestro.gas_input(igb))
    energy, forces = pykestro.energy_forces()
    _, forces_array = pykestro.energy_forces(numpy=True)
    pykestro.cleanup()

    reference = engine.energy(name, engine.gas_input(igb))
    assert reference is not None
    ref_energy, ref_forces = reference
    assert len(TERMS) == 27
    assert bits(terms_of(energy)) == bits(ref_energy)
    assert bits(forces) == bits(ref_forces)
    assert forces_array.shape == (len(forces) // 3, 3)
    assert bits(forces_array.ravel().tolist()) == bits(ref_forces)


def test_pb_model_gives_energies_and_forces_and_repeats_them_after_clean_up():
    set_up("ala2_gas", pykestro.gas_input(10))
    first, forces = pykestro.energy_forces()
    pykestro.cleanup()
    set_up("ala2_gas", pykestro.gas_input(10))
    again, forces_again = pykestro.energy_forces()
    assert first.pb < 0
    assert first.surf > 0
    assert first.disp == 0
    assert bits(terms_of(again)) == bits(terms_of(first))
    assert bits(forces_again) == bits(forces)
    assert all(np.isfinite(forces))


def test_forces_are_minus_the_gradient_through_set_positions():
    set_up("ala2_gas", pykestro.gas_input(5))
    x0 = np.array(pykestro.get_positions())
    _, forces = pykestro.energy_forces(numpy=True)
    h = 1e-5
    for k in (0, 4, 13, 40, 65):
        assert -gradient_by_central_difference(x0, k, h) == pytest.approx(
            forces.ravel()[k], rel=1e-5, abs=1e-6)


def test_positions_in_every_accepted_form_give_the_same_energy():
    x, _ = restart("ala2_gas")
    set_up("ala2_gas", pykestro.gas_input(1))
    reference = bits(terms_of(pykestro.energy_forces()[0]))
    shifted = np.asarray(x).reshape(-1, 3) + 0.01
    wide = np.zeros((len(x) // 3, 6))
    wide[:, ::2] = shifted  # a strided view of the same values
    forms = {
        "list": shifted.ravel().tolist(),
        "flat array": shifted.ravel(),
        "(natom, 3) array": shifted,
        "strided view": wide[:, ::2],
        "Fortran order": np.asfortranarray(shifted),
    }
    energies = {}
    for label, positions in forms.items():
        pykestro.set_positions(positions)
        assert bits(pykestro.get_positions()) == bits(shifted.ravel().tolist()), label
        energies[label] = bits(terms_of(pykestro.energy_forces()[0]))
    assert len(set(energies.values())) == 1
    assert energies["list"] != reference

    pykestro.cleanup()
    pykestro.setup(topology("ala2_gas"), shifted, VACUUM_BOX, pykestro.gas_input(1), None)
    assert bits(terms_of(pykestro.energy_forces()[0])) == energies["list"]


def test_box_and_positions_round_trip():
    x, _ = restart("ala2_gas")
    set_up("ala2_gas")
    assert pykestro.natom() == len(x) // 3
    assert pykestro.get_box() == tuple(VACUUM_BOX)
    pykestro.set_box(30.0, 31.0, 32.0, 80.0, 90.0, 100.0)
    a, b, c, alpha, beta, gamma = pykestro.get_box()
    assert (a, b, c) == (30.0, 31.0, 32.0)
    assert (alpha, beta, gamma) == pytest.approx((80.0, 90.0, 100.0), abs=1e-12)
    assert bits(pykestro.get_positions()) == bits(x)
    array = pykestro.get_positions(numpy=True)
    assert array.dtype == np.float64 and array.shape == (len(x) // 3, 3)
    assert bits(array.ravel().tolist()) == bits(x)


def test_each_call_returns_its_own_objects_and_the_module_lets_them_go():
    set_up("ala2_gas", pykestro.gas_input(2))
    first = pykestro.energy_forces()
    second = pykestro.energy_forces()
    assert first[0] is not second[0] and first[1] is not second[1]
    assert bits(terms_of(first[0])) == bits(terms_of(second[0]))
    assert bits(first[1]) == bits(second[1])
    energy, forces = second
    del second
    # Only the local name and the call's argument hold the terms; the module keeps the last two
    # lists it handed out (to fill again once their callers let go of them) and lets go of one
    # when two newer ones were handed out.
    assert sys.getrefcount(energy) == 2
    assert sys.getrefcount(forces) == 3
    newer = [pykestro.energy_forces() for _ in range(2)]
    assert sys.getrefcount(forces) == 2
    assert all(n[1] is not forces for n in newer)


def test_set_up_again_after_clean_up_matches_a_first_set_up():
    set_up("villin_gas", pykestro.gas_input(5))
    villin = bits(terms_of(pykestro.energy_forces()[0]))
    pykestro.cleanup()
    set_up("ala2_gas", pykestro.gas_input(5))
    ala2 = pykestro.energy_forces()
    pykestro.cleanup()
    set_up("villin_gas", pykestro.gas_input(5))
    assert bits(terms_of(pykestro.energy_forces()[0])) == villin
    pykestro.cleanup()
    set_up("ala2_gas", pykestro.gas_input(5))
    again = pykestro.energy_forces()
    assert bits(terms_of(again[0])) == bits(terms_of(ala2[0]))
    assert bits(again[1]) == bits(ala2[1])


def test_engine_output_still_reaches_standard_output(capfd):
    options = pykestro.gas_input(1)
    options.gbsa = 3
    set_up("ala2_gas", options)
    assert "pwSASA" in capfd.readouterr().out
    assert pykestro.energy_forces()[0].surf > 0


def test_set_threads_gives_the_same_results_to_rounding_and_refuses_zero():
    set_up("villin_gas", pykestro.gas_input(5))
    try:
        pykestro.set_threads(1)
        one, forces_one = pykestro.energy_forces(numpy=True)
        pykestro.set_threads(4)
        four, forces_four = pykestro.energy_forces(numpy=True)
        _, forces_again = pykestro.energy_forces(numpy=True)
        with pytest.raises(ValueError, match="at least 1"):
            pykestro.set_threads(0)
    finally:
        pykestro.set_threads(1)
        pykestro.cleanup()
    assert four.gb == pytest.approx(one.gb, rel=1e-11)
    assert four.tot == pytest.approx(one.tot, rel=1e-11, abs=1e-9)
    scale = np.abs(forces_one).max()
    assert np.abs(forces_four - forces_one).max() <= 1e-10 * scale
    assert bits(forces_again.ravel().tolist()) == bits(forces_four.ravel().tolist())
