"""QM/MM through the module: the alanine residue of the capped dipeptide as an MNDO region cut
from its neighbours by two link atoms, its energy and forces against central differences of the
total energy, a constant-energy run, and a second set-up after clean-up; the whole dipeptide as
the QM region of the solvated periodic system, run at constant energy on both QM Ewald roads."""

import math
import random

import pytest

import pykestro
from conftest import DATA, gradient_by_central_difference, restart, set_up

NAME = "ala2_gas"


def qm_options(**members):
    o = pykestro.QmInputOptions()
    o.qmmask = ":2"
    o.qm_theory = "MNDO"
    o.qmcut = 99.0
    o.scfconv = 1e-12
    o.tight_p_conv = 1
    for k, v in members.items():
        setattr(o, k, v)
    return o


def gas(igb=6):
    o = pykestro.gas_input(igb)
    o.ifqnt = 1
    return o


def masses(name=NAME):
    lines = (DATA / name / "system.top").read_text().splitlines()
    start = lines.index("%FLAG MASS") + 2
    values = []
    for line in lines[start:]:
        if line.startswith("%"):
            break
        values += [float(v) for v in line.split()]
    return values


def largest_force_error(x0, forces, h=1e-4):
    """Largest difference between a force and minus the central difference of the total."""
    return max(abs(-gradient_by_central_difference(list(x0), k, h) - forces[k])
               for k in range(len(x0)))


# Vacuum, and a GB model whose radii see the link atoms in place of their MM partners.
@pytest.mark.parametrize("igb", [6, 5])
def test_energy_and_forces_equal_central_differences(capfd, igb):
    x0, _ = restart(NAME)
    set_up(NAME, gas(igb), qm_options(verbosity=0, qmgb=0))
    energy, forces = pykestro.energy_forces()
    assert energy.scf != 0.0
    assert math.isclose(energy.tot, energy.scf + energy.vdw + energy.elec + energy.gb
                        + energy.bond + energy.angle + energy.dihedral + energy.vdw_14
                        + energy.elec_14, rel_tol=1e-12)
    for c in range(3):
        assert abs(sum(forces[c::3])) < 1e-6
    assert largest_force_error(x0, forces) < 1e-4


# The region polarised by the GB solvent (its potential in the Fock matrix, the solvent energy of
# its SCF charges in the GB term): the SCF is stationary in the total, so forces at fixed
# density and charges are its exact derivatives.
@pytest.mark.parametrize("igb, saltcon, alpb", [(1, 0.0, 0), (5, 0.0, 0), (5, 0.5, 0),
                                                (5, 0.5, 1)])
def test_qm_in_gb_solvent_forces_equal_central_differences(capfd, igb, saltcon, alpb):
    x0, _ = restart(NAME)
    options = gas(igb)
    options.saltcon = saltcon
    options.alpb = alpb
    set_up(NAME, options, qm_options(verbosity=0, qmgb=2))
    energy, forces = pykestro.energy_forces()
    assert energy.gb != 0.0
    for c in range(3):
        assert abs(sum(forces[c::3])) < 1e-6
    assert largest_force_error(x0, forces) < 1e-4


def run_nve(steps, dt_fs, seed=7, name=NAME):
    """Velocity Verlet in the module: (total energies, kinetic energies) per step."""
    m = masses(name)
    x, _ = restart(name)
    pykestro.set_positions(x)
    rng = random.Random(seed)
    kt = 0.0019872041 * 300.0
    v = []
    for mi in m:
        s = math.sqrt(kt / mi)
        v += [rng.gauss(0.0, s) for _ in range(3)]
    n = len(m)
    # Remove the centre-of-mass motion.
    total = sum(m)
    for c in range(3):
        p = sum(m[i] * v[3 * i + c] for i in range(n)) / total
        for i in range(n):
            v[3 * i + c] -= p
    dt = dt_fs / 1000.0 * 20.455
    energy, f = pykestro.energy_forces()
    totals, kinetics = [], []
    for _ in range(steps):
        for i in range(n):
            for c in range(3):
                k = 3 * i + c
                v[k] += 0.5 * dt * f[k] / m[i]
                x[k] += dt * v[k]
        pykestro.set_positions(x)
        energy, f = pykestro.energy_forces()
        for i in range(n):
            for c in range(3):
                k = 3 * i + c
                v[k] += 0.5 * dt * f[k] / m[i]
        ek = 0.5 * sum(m[i] * (v[3 * i] ** 2 + v[3 * i + 1] ** 2 + v[3 * i + 2] ** 2)
                       for i in range(n))
        totals.append(energy.tot + ek)
        kinetics.append(ek)
    return totals, kinetics


def spread(values):
    mean = sum(values) / len(values)
    return math.sqrt(sum((v - mean) ** 2 for v in values) / len(values))


def test_constant_energy_run_conserves_the_total(capfd):
    set_up(NAME, gas(), qm_options(verbosity=0, scfconv=1e-10))
    totals, kinetics = run_nve(400, 0.5)
    assert spread(totals) < 0.02 * spread(kinetics)
    # No drift: the two halves average the same to within the fluctuation.
    half = len(totals) // 2
    drift = sum(totals[half:]) / half - sum(totals[:half]) / half
    assert abs(drift) < 0.02 * spread(kinetics)


# 200 steps of 0.5 fs of the solvated dipeptide under PME, its QM-MM reciprocal terms from the
# particle mesh (qm_pme 1) or from the QM k-vector sum (qm_pme 0).
@pytest.mark.parametrize("qm_pme", [1, 0])
def test_periodic_constant_energy_run_conserves_the_total(capfd, qm_pme):
    options = pykestro.pme_input()
    options.ifqnt = 1
    set_up("ala2_water", options,
           qm_options(qmmask=":1-3", qmcut=8.0, verbosity=0, scfconv=1e-9, qm_ewald=1,
                      qm_pme=qm_pme, diag_routine=1))
    totals, kinetics = run_nve(200, 0.5, name="ala2_water")
    assert spread(totals) < 0.02 * spread(kinetics)
    half = len(totals) // 2
    drift = sum(totals[half:]) / half - sum(totals[:half]) / half
    assert abs(drift) < 0.02 * spread(kinetics)


def test_cleanup_then_setup_again_gives_identical_energies(capfd):
    # One eigensolver named: the default choice times the solvers at set-up and may pick another
    # one the second time.
    results = []
    for _ in range(2):
        set_up(NAME, gas(), qm_options(verbosity=0, diag_routine=1))
        energy, forces = pykestro.energy_forces()
        results.append((energy.scf, energy.tot, list(forces)))
        pykestro.cleanup()
    assert results[0] == results[1]


def test_element_without_parameters_raises_and_releases(capfd):
    # Helium link atoms have no MNDO parameters: the first energy call stops the engine.
    set_up(NAME, gas(), qm_options(verbosity=0, lnk_atomic_no=2))
    with pytest.raises(RuntimeError, match="UNSUPPORTED ELEMENT"):
        pykestro.energy_forces()
    assert not pykestro.is_setup()
    set_up(NAME, gas(), qm_options(verbosity=0))
    assert pykestro.energy_forces()[0].scf != 0.0


def test_sebomd_as_qm_theory_gives_the_heat_and_its_forces(capfd):
    # SEBOMD treats the whole system: no QM region, the defaults of its own options, and an energy
    # call that returns the heat of formation (kcal/mol) with the forces of that heat alone, which
    # sum to zero.
    o = pykestro.QmInputOptions()
    o.qm_theory = "SEBOMD"
    set_up(NAME, gas(), o)
    energy, forces = pykestro.energy_forces()
    assert -100.0 < energy.tot < -80.0
    f = list(forces)
    assert all(math.isfinite(v) for v in f)
    for q in range(3):
        assert abs(sum(f[q::3])) < 1e-8
    assert max(abs(v) for v in f) > 1.0


# The QM k-vector sum keeps the vectors with kx^2 + ky^2 + kz^2 up to ksqmaxq (100): a limit of
# 99999999 along an axis adds none beyond 10 and gives the same energy at once; k-vector tables
# beyond the machine are refused before they are counted.
def test_qm_ewald_limits_past_ksqmaxq_add_nothing(capfd):
    options = pykestro.pme_input()
    options.ifqnt = 1
    energies = []
    for kmax in (10, 99999999):
        set_up("ala2_water", options,
               qm_options(qmmask=":2", qmcut=8.0, verbosity=0, qm_ewald=1, qm_pme=0,
                          diag_routine=1, kmaxqx=kmax, kmaxqy=kmax, kmaxqz=kmax))
        energies.append(pykestro.energy_forces()[0].tot)
        pykestro.cleanup()
    assert energies[0] == energies[1]
    with pytest.raises(RuntimeError, match="QMMM: the Ewald tables of at least"):
        set_up("ala2_water", options,
               qm_options(qmmask=":2", qmcut=8.0, verbosity=0, qm_ewald=1, qm_pme=0,
                          kmaxqx=99999999, kmaxqy=99999999, kmaxqz=99999999,
                          ksqmaxq=2000000000))
        pykestro.energy_forces()
    # The refusal releases the system.
    assert not pykestro.is_setup()
