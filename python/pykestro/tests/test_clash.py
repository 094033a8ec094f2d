"""A structure that starts in a clash: two argon atoms 0.3 A apart. Through pykestro an outside
minimiser (scipy's) starts from it, gets its finite energy and forces with an EnergyWarning, and
reaches the pair's Lennard-Jones minimum; the program's energy evaluation of the same structure
prints its report and then ends with status 1, naming the term."""

import math
import os
import subprocess
import warnings

import pytest

import pykestro
from conftest import DATA, VACUUM_BOX, topology
from test_hostile_numbers import argon_coefficients, argon_pair_at, lennard_jones_by_hand

scipy_optimize = pytest.importorskip("scipy.optimize")

CLASH = 0.3


def test_outside_minimiser_leaves_a_clash_for_the_pair_minimum():
    a, b = argon_coefficients()
    x0 = argon_pair_at(CLASH)
    pykestro.setup(topology("argon/argon256"), x0, VACUUM_BOX, pykestro.gas_input(), None)
    calls = []

    def energy_and_gradient(pair):
        """The energy and gradient of the pair's six coordinates, the other atoms held."""
        x = list(pair) + x0[6:]
        pykestro.set_positions(x)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            energy, forces = pykestro.energy_forces()
        calls.append((energy.tot, [w for w in caught if w.category is pykestro.EnergyWarning]))
        return energy.tot, [-f for f in forces[:6]]

    start, _ = energy_and_gradient(x0[:6])
    start_warnings = calls[0][1]
    assert math.isfinite(start) and start > 1e8
    assert start == pytest.approx(lennard_jones_by_hand(x0, a, b), rel=1e-9)
    assert len(start_warnings) == 1
    assert "the energy term VDWAALS = " in str(start_warnings[0].message)

    result = scipy_optimize.minimize(energy_and_gradient, x0[:6], jac=True, method="L-BFGS-B",
                                     options={"gtol": 1e-8, "ftol": 1e-15, "maxiter": 1000})
    assert result.success, result.message
    x = list(result.x) + x0[6:]
    # The pair's minimum by hand: r = (2A/B)^(1/6), E = -B^2/(4A); the other atoms, held 300 A
    # off, add what the sum by hand gives.
    r = math.dist(x[0:3], x[3:6])
    assert r == pytest.approx((2 * a / b) ** (1 / 6), rel=1e-4)
    assert result.fun == pytest.approx(lennard_jones_by_hand(x, a, b), rel=1e-9)
    assert result.fun == pytest.approx(-b * b / (4 * a), rel=1e-3)
    # Past the clash, the calls warn no more.
    assert calls[-1][1] == []
    assert pykestro.is_setup()


def test_a_call_made_while_the_call_warns_leaves_its_forces_alone():
    """A warning hook that moves the pair apart and asks for its forces inside the call that
    warns: the warning call still returns the clash's forces, those a call of its own gives."""
    x0 = argon_pair_at(CLASH)
    pykestro.setup(topology("argon/argon256"), x0, VACUUM_BOX, pykestro.gas_input(), None)
    inner = []

    def hook(message, category, filename, lineno, file=None, line=None):
        pykestro.set_positions(argon_pair_at(3.8))
        inner.append(pykestro.energy_forces()[1])

    with warnings.catch_warnings():
        warnings.simplefilter("always")
        warnings.showwarning = hook
        _, forces = pykestro.energy_forces()
    assert len(inner) == 1
    pykestro.set_positions(x0)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        _, alone = pykestro.energy_forces()
    assert forces == alone
    assert abs(forces[0]) > 1e8 and abs(inner[0][0]) < 1.0


def crd_text(x):
    """A fixed-column coordinate file: a title, the atom count, six numbers a line."""
    lines = ["argon pair 0.3 A apart", f"{len(x) // 3:6d}"]
    for k in range(0, len(x), 6):
        lines.append("".join(f"{v:12.7f}" for v in x[k:k + 6]))
    return "\n".join(lines) + "\n"


def test_program_energy_evaluation_of_the_clash_reports_then_stops(tmp_path):
    (tmp_path / "clash.crd").write_text(crd_text(argon_pair_at(CLASH)))
    (tmp_path / "sp.in").write_text(
        "single point\n &cntrl\n  imin = 0, nstlim = 0, ntb = 0, igb = 6, cut = 999.0,\n /\n")
    run = subprocess.run(
        [os.environ["KESTRO_PROGRAM"], "-O", "-i", "sp.in", "-o", "sp.out", "-p",
         topology("argon/argon256"), "-c", "clash.crd", "-r", "sp.rst"],
        cwd=tmp_path, capture_output=True, text=True)
    assert run.returncode == 1
    log = (tmp_path / "sp.out").read_text()
    report = log.find(" NSTEP =        0")
    stop = log.find(" Error: step 0 of the energy evaluation: the energy term VDWAALS = ")
    assert 0 <= report < stop, log[-3000:]
    assert "VDWAALS" in log[report:stop]
    assert "kcal/mol is beyond 100000000 kcal/mol" in run.stderr
