#!/usr/bin/python3
"""Times OpenMM's CPU platform on one thread against bench_energy_calls.

Builds OpenMM systems from the shipped topology files (read here section by section): the
large water box with PME at the coefficient and grid our run uses (cut 8 A, dispersion
correction), and villin with OBC generalized Born (no cut-off, no surface term). The positions
follow the same step pattern as the benchmark program (0.01 A per call along a fixed direction
per atom, out and back). Prints the energies of both programs at the start positions, the time
per evaluation of each and the ratio ours/OpenMM. With --repeat N both programs run N times in
turn and the fastest run of each counts (the machine may be shared).

Both run on one thread; wall and CPU time are printed (on a shared machine CPU time leaves
out the time other processes take). Needs Debian's OpenMM Python bindings (python3-openmm;
python3-simtk on Debian 12). Not part of the tests.

    bench/compare_openmm.py [--bench build/bin/bench_energy_calls] [--calls-pme 40] [--repeat 3]
                            [--gb-only]

With --gb-only only the villin rows run (ours and OpenMM's).
"""

import argparse
import json
import math
import os
import pathlib
import subprocess
import sys
import time

import numpy as np

try:
    import openmm as mm
    from openmm import unit
except ImportError:
    try:
        from simtk import openmm as mm
        from simtk import unit
    except ImportError:
        sys.exit("compare_openmm.py: the OpenMM Python bindings are not installed")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from topology_files import DATA, KCAL, CHARGE_UNIT, ROOT, read_restart, read_topology  # noqa: E402


def directions(natom):
    """The benchmark program's fixed direction of every atom."""
    i = np.arange(1, natom + 1, dtype=float)
    u = np.fmod(0.6180339887498949 * i, 1.0)
    v = np.fmod(0.4142135623730951 * i + 0.5, 1.0)
    z = 1.0 - 2.0 * u
    s = np.sqrt(np.maximum(0.0, 1.0 - z * z))
    phi = 2.0 * 3.141592653589793 * v
    return np.stack([s * np.cos(phi), s * np.sin(phi), z], axis=1)


def build_system(top, gb):
    """Bonds, angles, torsions, nonbonded with exclusions and scaled 1-4 pairs; OBC GB if gb."""
    natom = top["POINTERS"][0]
    ntypes = top["POINTERS"][1]
    system = mm.System()
    for m in top["MASS"]:
        system.addParticle(m)
    bonds = mm.HarmonicBondForce()
    for key in ("BONDS_INC_HYDROGEN", "BONDS_WITHOUT_HYDROGEN"):
        b = top[key]
        for n in range(0, len(b), 3):
            t = b[n + 2] - 1
            bonds.addBond(b[n] // 3, b[n + 1] // 3, top["BOND_EQUIL_VALUE"][t] / 10,
                          2 * top["BOND_FORCE_CONSTANT"][t] * KCAL * 100)
    angles = mm.HarmonicAngleForce()
    for key in ("ANGLES_INC_HYDROGEN", "ANGLES_WITHOUT_HYDROGEN"):
        a = top[key]
        for n in range(0, len(a), 4):
            t = a[n + 3] - 1
            angles.addAngle(a[n] // 3, a[n + 1] // 3, a[n + 2] // 3,
                            top["ANGLE_EQUIL_VALUE"][t], 2 * top["ANGLE_FORCE_CONSTANT"][t] * KCAL)
    torsions = mm.PeriodicTorsionForce()
    pairs14 = []
    for key in ("DIHEDRALS_INC_HYDROGEN", "DIHEDRALS_WITHOUT_HYDROGEN"):
        d = top[key]
        for n in range(0, len(d), 5):
            i, j, k, l, t = d[n] // 3, d[n + 1] // 3, d[n + 2], d[n + 3], d[n + 4] - 1
            torsions.addTorsion(i, j, abs(k) // 3, abs(l) // 3,
                                int(round(top["DIHEDRAL_PERIODICITY"][t])),
                                top["DIHEDRAL_PHASE"][t],
                                top["DIHEDRAL_FORCE_CONSTANT"][t] * KCAL)
            if k >= 0 and l >= 0:
                pairs14.append((i, abs(l) // 3, top["SCEE_SCALE_FACTOR"][t],
                                top["SCNB_SCALE_FACTOR"][t]))
    for f in (bonds, angles, torsions):
        system.addForce(f)

    charge = [q / CHARGE_UNIT for q in top["CHARGE"]]
    iac = top["ATOM_TYPE_INDEX"]
    ico = top["NONBONDED_PARM_INDEX"]
    acoef, bcoef = top["LENNARD_JONES_ACOEF"], top["LENNARD_JONES_BCOEF"]
    sigma, epsilon = [], []
    for a in range(natom):
        t = iac[a] - 1
        p = ico[ntypes * t + t] - 1
        if acoef[p] > 0 and bcoef[p] > 0:
            sigma.append((acoef[p] / bcoef[p]) ** (1 / 6) / 10)
            epsilon.append(bcoef[p] ** 2 / (4 * acoef[p]) * KCAL)
        else:
            sigma.append(0.1)
            epsilon.append(0.0)
    nb = mm.NonbondedForce()
    for a in range(natom):
        nb.addParticle(charge[a], sigma[a], epsilon[a])
    excl = top["EXCLUDED_ATOMS_LIST"]
    pos = 0
    for a, count in enumerate(top["NUMBER_EXCLUDED_ATOMS"]):
        for j in excl[pos : pos + count]:
            if j > 0:
                nb.addException(a, j - 1, 0.0, 0.1, 0.0, True)
        pos += count
    for i, l, scee, scnb in pairs14:
        nb.addException(i, l, charge[i] * charge[l] / scee, 0.5 * (sigma[i] + sigma[l]),
                        math.sqrt(epsilon[i] * epsilon[l]) / scnb, True)
    system.addForce(nb)
    if gb:
        obc = mm.GBSAOBCForce()
        obc.setSoluteDielectric(1.0)
        obc.setSolventDielectric(78.5)
        obc.setSurfaceAreaEnergy(0.0)
        obc.setNonbondedMethod(mm.GBSAOBCForce.NoCutoff)
        for a in range(natom):
            obc.addParticle(charge[a], top["RADII"][a] / 10, top["SCREEN"][a])
        system.addForce(obc)
    return system, nb


def time_openmm(system, x0, turn, calls, box=None):
    platform = mm.Platform.getPlatformByName("CPU")
    context = mm.Context(system, mm.VerletIntegrator(0.001), platform, {"Threads": "1"})
    if box is not None:
        context.setPeriodicBoxVectors(mm.Vec3(box[0] / 10, 0, 0), mm.Vec3(0, box[1] / 10, 0),
                                      mm.Vec3(0, 0, box[2] / 10))
    dirs = directions(len(x0))
    context.setPositions(x0 / 10)
    e0 = context.getState(getEnergy=True).getPotentialEnergy().value_in_unit(
        unit.kilocalories_per_mole)
    spent = cpu = 0.0
    for n in range(calls):
        m = n % (2 * turn)
        step = 0.01 * (m if m <= turn else 2 * turn - m)
        context.setPositions((x0 + step * dirs) / 10)
        t, c = time.perf_counter(), time.process_time()
        state = context.getState(getEnergy=True, getForces=True)
        spent += time.perf_counter() - t
        cpu += time.process_time() - c
        state.getPotentialEnergy()
    return e0, 1000.0 * spent / calls, 1000.0 * cpu / calls


def run_ours(bench, names):
    # One thread, as OpenMM's platform is given.
    env = dict(os.environ, OMP_NUM_THREADS="1")
    out = subprocess.run([str(bench), "--benchmark_format=json",
                          "--benchmark_filter=^(" + "|".join(names) + ")/"], check=True,
                         capture_output=True, text=True, env=env).stdout
    runs = {}
    for b in json.loads(out)["benchmarks"]:
        runs[b["name"].split("/")[0]] = b
    return runs


def energy_ours(system, gb):
    sys.path.insert(0, str(ROOT / "build" / "python"))
    import pykestro

    x, box = read_restart(DATA / system / "system.crd")
    inp = pykestro.gas_input(5) if gb else pykestro.pme_input()
    pykestro.setup(str(DATA / system / "system.top"), x.ravel().tolist(),
                   box or [0.0, 0.0, 0.0, 90.0, 90.0, 90.0], inp, None)
    e, _ = pykestro.energy_forces()
    pykestro.cleanup()
    return e.tot


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--bench", default=str(ROOT / "build" / "bin" / "bench_energy_calls"))
    p.add_argument("--calls-pme", type=int, default=40)
    p.add_argument("--calls-gb", type=int, default=200)
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--gb-only", action="store_true", help="time villin only, no water box")
    args = p.parse_args()

    top_w = read_topology(DATA / "water_box_large" / "system.top")
    x_w, box = read_restart(DATA / "water_box_large" / "system.crd")
    top_v = read_topology(DATA / "villin_gas" / "system.top")
    x_v, _ = read_restart(DATA / "villin_gas" / "system.crd")
    pme = gb = None
    t_pme = t_gb = c_pme = c_gb = math.inf
    names = ["BM_gb_obc_villin"] if args.gb_only else ["BM_pme_water_box", "BM_gb_obc_villin"]
    cpu = {name: math.inf for name in names}
    for _ in range(max(1, args.repeat)):
        ours = run_ours(args.bench, names)
        if not args.gb_only and (pme is None or
                                 ours["BM_pme_water_box"]["real_time"] < pme["real_time"]):
            pme = ours["BM_pme_water_box"]
        if gb is None or ours["BM_gb_obc_villin"]["real_time"] < gb["real_time"]:
            gb = ours["BM_gb_obc_villin"]
        for name in cpu:
            cpu[name] = min(cpu[name], ours[name]["cpu_time"])

        if not args.gb_only:
            system, nb = build_system(top_w, gb=False)
            system.setDefaultPeriodicBoxVectors(mm.Vec3(box[0] / 10, 0, 0),
                                                mm.Vec3(0, box[1] / 10, 0),
                                                mm.Vec3(0, 0, box[2] / 10))
            nb.setNonbondedMethod(mm.NonbondedForce.PME)
            nb.setCutoffDistance(0.8)
            nb.setUseDispersionCorrection(True)
            nb.setPMEParameters(pme["ew_coeff"] * 10, int(pme["nfft1"]), int(pme["nfft2"]),
                                int(pme["nfft3"]))
            e_pme, t, c = time_openmm(system, x_w, 120, args.calls_pme, box)
            t_pme, c_pme = min(t_pme, t), min(c_pme, c)

        system, nb = build_system(top_v, gb=True)
        nb.setNonbondedMethod(mm.NonbondedForce.NoCutoff)
        e_gb, t, c = time_openmm(system, x_v, 10, args.calls_gb)
        t_gb, c_gb = min(t_gb, t), min(c_gb, c)

    print(f"OpenMM {mm.__version__}, CPU platform, 1 thread")
    rows = [("OBC villin", gb, e_gb, t_gb, c_gb, "villin_gas", True)]
    if not args.gb_only:
        rows.insert(0, ("PME water box", pme, e_pme, t_pme, c_pme, "water_box_large", False))
    for label, run, e_omm, t_omm, c_omm, system_name, is_gb in rows:
        t_ours = run["real_time"]
        c_ours = cpu[run["name"].split("/")[0]]
        try:
            e_ours = f"{energy_ours(system_name, is_gb):.4f}"
        except Exception as e:  # the module is optional here
            e_ours = f"n/a ({e})"
        print(f"{label}: energy ours {e_ours} OpenMM {e_omm:.4f} kcal/mol; "
              f"ms per call ours {t_ours:.2f} OpenMM {t_omm:.2f} (ratio {t_ours / t_omm:.3f}), "
              f"CPU ms ours {c_ours:.2f} OpenMM {c_omm:.2f} (ratio {c_ours / c_omm:.3f}); "
              f"builds per call {run['builds_per_call']:.3f}; {run.get('label', '')}")


if __name__ == "__main__":
    main()
