"""A solvated, periodic system with the particle-mesh defaults, through the module."""

import ctypes

import numpy as np
import pytest

import pykestro
from conftest import KestroInput, bits, gradient_by_central_difference, restart, set_up

TERMS = [name for name in pykestro.EnergyTerms.__dict__ if not name.startswith("__")]


def pme_record(engine):
    record = KestroInput()
    engine.lib.ext_pme_kestro_input_(ctypes.byref(record))
    return record


def test_periodic_results_equal_the_c_interface_to_the_bit(engine):
    set_up("ala2_water", pykestro.pme_input())
    energy, forces = pykestro.energy_forces()
    pykestro.cleanup()

    reference = engine.energy("ala2_water", pme_record(engine))
    assert reference is not None
    ref_energy, ref_forces = reference
    assert bits([getattr(energy, name) for name in TERMS]) == bits(ref_energy)
    assert bits(forces) == bits(ref_forces)


def test_periodic_forces_are_minus_the_gradient_and_sum_to_zero():
    set_up("ala2_water", pykestro.pme_input())
    x0 = np.array(pykestro.get_positions())
    _, forces = pykestro.energy_forces(numpy=True)
    # The net force is removed from the reciprocal sum's forces.
    assert np.abs(forces.sum(axis=0)).max() < 1e-6 * np.abs(forces).max()
    h = 1e-4
    for k in (0, 7, 100, 3000, 6653):
        assert -gradient_by_central_difference(x0, k, h) == pytest.approx(
            forces.ravel()[k], rel=2e-3, abs=2e-3)
