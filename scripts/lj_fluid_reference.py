#!/usr/bin/python3
"""Mean volume of the argon-like Lennard-Jones fluid of the engine's barostat test, from OpenMM's
Monte Carlo barostat on the same fluid, cut-off and long-range correction.

Run once (OpenMM 7.7, Debian's python3-simtk); the printed lines go into
tests/data/lj_fluid/openmm_volume.txt:

    /usr/bin/python3 scripts/lj_fluid_reference.py > tests/data/lj_fluid/openmm_volume.txt
"""
import math
import sys

import openmm
from openmm import unit

# The fluid: 256 atoms on an fcc lattice of 4 x 4 x 4 cells.
NATOM_SIDE = 4
MASS = 39.948            # amu
SIGMA = 3.405            # A
EPSILON = 0.238          # kcal/mol
CUTOFF = 8.0             # A
TEMPERATURE = 150.0      # K
PRESSURE = 200.0         # bar
START_BOX = 24.6         # A
DT = 0.005               # ps
GAMMA = 5.0              # 1/ps
BAROSTAT_EVERY = 10      # steps
EQUILIBRATION = 20000    # steps
PRODUCTION = 400000      # steps
SAMPLE_EVERY = 10        # steps
SEED = 4711


def lattice(box):
    a = box / NATOM_SIDE
    basis = [(0.0, 0.0, 0.0), (0.5, 0.5, 0.0), (0.5, 0.0, 0.5), (0.0, 0.5, 0.5)]
    sites = []
    for i in range(NATOM_SIDE):
        for j in range(NATOM_SIDE):
            for k in range(NATOM_SIDE):
                for b in basis:
                    sites.append(((i + b[0] + 0.25) * a, (j + b[1] + 0.25) * a,
                                  (k + b[2] + 0.25) * a))
    return sites


def main():
    system = openmm.System()
    nb = openmm.NonbondedForce()
    nb.setNonbondedMethod(openmm.NonbondedForce.CutoffPeriodic)
    nb.setCutoffDistance(CUTOFF / 10.0)
    nb.setUseDispersionCorrection(True)
    nb.setUseSwitchingFunction(False)
    sites = lattice(START_BOX)
    for _ in sites:
        system.addParticle(MASS)
        nb.addParticle(0.0, SIGMA / 10.0, EPSILON * 4.184)
    system.addForce(nb)
    L = START_BOX / 10.0
    system.setDefaultPeriodicBoxVectors(openmm.Vec3(L, 0, 0), openmm.Vec3(0, L, 0),
                                        openmm.Vec3(0, 0, L))
    barostat = openmm.MonteCarloBarostat(PRESSURE * unit.bar, TEMPERATURE * unit.kelvin,
                                         BAROSTAT_EVERY)
    barostat.setRandomNumberSeed(SEED)
    system.addForce(barostat)
    integrator = openmm.LangevinIntegrator(TEMPERATURE * unit.kelvin, GAMMA / unit.picosecond,
                                           DT * unit.picosecond)
    integrator.setRandomNumberSeed(SEED)
    platform = openmm.Platform.getPlatformByName("CPU")
    context = openmm.Context(system, integrator, platform, {"Threads": "1"})
    context.setPositions([openmm.Vec3(x / 10.0, y / 10.0, z / 10.0) for x, y, z in sites])
    context.setVelocitiesToTemperature(TEMPERATURE * unit.kelvin, SEED)
    integrator.step(EQUILIBRATION)
    volumes = []
    for _ in range(PRODUCTION // SAMPLE_EVERY):
        integrator.step(SAMPLE_EVERY)
        box = context.getState().getPeriodicBoxVectors(asNumpy=False)
        volumes.append(box[0][0].value_in_unit(unit.angstrom) *
                       box[1][1].value_in_unit(unit.angstrom) *
                       box[2][2].value_in_unit(unit.angstrom))
    n = len(volumes)
    mean = sum(volumes) / n
    blocks = 20
    size = n // blocks
    means = [sum(volumes[b * size:(b + 1) * size]) / size for b in range(blocks)]
    spread = math.sqrt(sum((m - mean) ** 2 for m in means) / (blocks - 1))
    error = spread / math.sqrt(blocks)
    print("# Mean volume (A^3) and its standard error from 20 blocks: OpenMM %s, "
          "MonteCarloBarostat" % openmm.__version__)
    print("# (every %d steps) with LangevinIntegrator (%.1f/ps, %.3f ps), CPU platform; 256 atoms"
          % (BAROSTAT_EVERY, GAMMA, DT))
    print("# of mass %.3f, sigma %.3f A, epsilon %.3f kcal/mol, NonbondedForce CutoffPeriodic at "
          "%.1f A with" % (MASS, SIGMA, EPSILON, CUTOFF))
    print("# the dispersion correction, no switch; T %.1f K, P %.1f bar; %d + %d steps from an fcc"
          % (TEMPERATURE, PRESSURE, EQUILIBRATION, PRODUCTION))
    print("# lattice in a %.1f A box; input: scripts/lj_fluid_reference.py." % START_BOX)
    print("%.3f %.3f" % (mean, error))
    return 0


if __name__ == "__main__":
    sys.exit(main())
