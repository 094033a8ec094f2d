#!/usr/bin/python3
"""Times double-precision GROMACS MD steps against bench_energy_calls on the PME water box.

Writes a GROMACS topology and run file of our own from the water box's shipped topology (every
water alike: its charges, Lennard-Jones coefficients, harmonic bonds and angle, no constraints),
with the cut-off (8 A, plain), PME coefficient, grid and order our run uses and the dispersion
correction. Runs `gmx_d mdrun` (one rank, the given OpenMP thread counts, energies on every step)
and our benchmark in turn for each thread count, the whole round --repeat times (so that a slow
minute of a shared machine falls on every thread count alike), and prints the fastest time of each
per step or call, with each program's speed-up over its own one-thread time where 1 is among the
thread counts. GROMACS times whole MD steps (forces, energies, update); ours the energy and force
call alone.

--whole-run times whole processes instead: the `kestro` program running --steps MD steps of the
box (NVE from 300 K velocities, or from rest with --from-rest; 1 fs, energies every 100 steps, no
trajectory, the restart written once at the end) against `gmx_d mdrun` on the same system and
settings (velocities of its own at the same temperature, a fixed seed), with the energy call of
bench_energy_calls timed in the same rounds (the case whose positions move as the run's do), so
that the program's time per step can be set against its call's. Each line gives the load
average (1 min) at the start of its rounds; a second table gives how often each program built
and pruned its pair list and the drift of the total energy from step 100 to the last report.

Needs Debian's `gromacs` (gmx_d). Not part of the tests.

    bench/compare_gromacs.py [--bench build/bin/bench_energy_calls] [--threads 1,8] [--repeat 3]
    bench/compare_gromacs.py --whole-run [--from-rest] [--steps 1000] [--threads 1,8] [--repeat 2]
"""

import argparse
import json
import math
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from topology_files import DATA, KCAL, CHARGE_UNIT, read_restart, read_topology  # noqa: E402


def water_parameters(top):
    """One water's charges, masses, Lennard-Jones (sigma nm, epsilon kJ/mol), bonds and angle."""
    ntypes = top["POINTERS"][1]
    iac, ico = top["ATOM_TYPE_INDEX"], top["NONBONDED_PARM_INDEX"]
    acoef, bcoef = top["LENNARD_JONES_ACOEF"], top["LENNARD_JONES_BCOEF"]
    atoms = []
    for a in range(3):
        t = iac[a] - 1
        p = ico[ntypes * t + t] - 1
        if acoef[p] > 0 and bcoef[p] > 0:
            sigma = (acoef[p] / bcoef[p]) ** (1 / 6) / 10
            eps = bcoef[p] ** 2 / (4 * acoef[p]) * KCAL
        else:
            sigma, eps = 0.0, 0.0
        atoms.append((top["ATOM_NAME"][a], top["CHARGE"][a] / CHARGE_UNIT, top["MASS"][a], sigma,
                      eps))
    b = top["BONDS_INC_HYDROGEN"]
    bonds = [(b[n] // 3 + 1, b[n + 1] // 3 + 1, top["BOND_EQUIL_VALUE"][b[n + 2] - 1] / 10,
              2 * top["BOND_FORCE_CONSTANT"][b[n + 2] - 1] * KCAL * 100)
             for n in range(0, 6, 3)]
    g = top["ANGLES_INC_HYDROGEN"]
    angle = (g[0] // 3 + 1, g[1] // 3 + 1, g[2] // 3 + 1,
             math.degrees(top["ANGLE_EQUIL_VALUE"][g[3] - 1]),
             2 * top["ANGLE_FORCE_CONSTANT"][g[3] - 1] * KCAL)
    return atoms, bonds, angle


# The velocities of a run at temperature: the program's seed, and a fixed one for gmx_d.
TEMPERATURE = 300.0
SEED = 71277


def write_inputs(folder, top, x, box, ew_coeff, nfft, steps, whole_run=False, kelvin=0.0):
    atoms, bonds, angle = water_parameters(top)
    nwater = len(x) // 3
    lines = ["[ defaults ]", "1 2 no 1.0 1.0", "", "[ atomtypes ]"]
    for k, (name, _, mass, sigma, eps) in enumerate(atoms):
        lines.append(f"T{k} {mass:.6f} 0.0 A {sigma:.10f} {eps:.10f}")
    lines += ["", "[ moleculetype ]", "SOL 2", "", "[ atoms ]"]
    for k, (name, q, mass, _, _) in enumerate(atoms):
        lines.append(f"{k + 1} T{k} 1 SOL {name} {k + 1} {q:.8f} {mass:.6f}")
    lines += ["", "[ bonds ]"] + [f"{i} {j} 1 {b0:.8f} {kb:.4f}" for i, j, b0, kb in bonds]
    lines += ["", "[ angles ]", "{} {} {} 1 {:.6f} {:.6f}".format(*angle), "",
              "[ system ]", "water box", "", "[ molecules ]", f"SOL {nwater}", ""]
    (folder / "topol.top").write_text("\n".join(lines))
    gro = ["water box", str(len(x))]
    for a, p in enumerate(x):
        name = atoms[a % 3][0]
        gro.append(f"{(a // 3 + 1) % 100000:5d}{'SOL':<5}{name:>5}{(a + 1) % 100000:5d}"
                   f"{p[0] / 10:8.3f}{p[1] / 10:8.3f}{p[2] / 10:8.3f}")
    gro.append(f"{box[0] / 10:10.5f}{box[1] / 10:10.5f}{box[2] / 10:10.5f}")
    (folder / "conf.gro").write_text("\n".join(gro) + "\n")
    rc = 0.8
    rtol = math.erfc(ew_coeff * 10 * rc)
    # A whole run: 1 fs steps, energies every 100 (as the program's ntpr); else energies on every
    # step, as every energy call computes them.
    every = 100 if whole_run else 1
    mdp = f"""integrator = md
dt = {0.001 if whole_run else 0.0005}
nsteps = {steps}
nstcalcenergy = {every}
nstenergy = {every}
nstlog = {every if whole_run else 0}
cutoff-scheme = Verlet
coulombtype = PME
rcoulomb = {rc}
vdwtype = Cut-off
vdw-modifier = None
rvdw = {rc}
DispCorr = EnerPres
fourier-nx = {nfft[0]}
fourier-ny = {nfft[1]}
fourier-nz = {nfft[2]}
pme-order = 4
ewald-rtol = {rtol:.6e}
constraints = none
tcoupl = no
pcoupl = no
"""
    mdp += (f"gen-vel = yes\ngen-temp = {kelvin}\ngen-seed = {SEED}\n" if kelvin > 0 else
            "gen-vel = no\n")
    (folder / "grompp.mdp").write_text(mdp)


def time_gromacs(folder, threads, steps):
    """Wall and CPU (core) time per step (ms) of the second half of the run (mdrun -resethway)."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    subprocess.run(["gmx_d", "mdrun", "-s", "topol.tpr", "-ntmpi", "1", "-ntomp", str(threads),
                    "-pin", "off", "-resethway", "-g", "md.log", "-nb", "cpu"], cwd=folder,
                   check=True, capture_output=True, env=env)
    log = (folder / "md.log").read_text()
    m = re.search(r"^\s+Time:\s+([\d.]+)\s+([\d.]+)", log, re.M)
    timed = steps - steps // 2
    return 1000.0 * float(m.group(2)) / timed, 1000.0 * float(m.group(1)) / timed


PROGRAM_INPUT = """Water box: NVE dynamics, 1 fs steps, PME, no trajectory
 &cntrl
  imin = 0, nstlim = {steps}, dt = 0.001, ntx = 1, irest = 0, tempi = {kelvin}, ig = {seed},
  ntt = 0, ntc = 1, ntf = 1, cut = 8.0, ntb = 1,
  ntpr = 100, ntwx = 0, ntwv = 0, ntwe = 0, ntwr = {steps},
 /
"""


def timed_process(command, cwd, threads):
    """Wall seconds of a whole process, the CPU seconds of all its threads, its standard error."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    before = os.times()
    start = time.perf_counter()
    p = subprocess.run(command, cwd=cwd, check=True, capture_output=True, text=True, env=env)
    wall = time.perf_counter() - start
    after = os.times()
    return wall, (after.children_user - before.children_user +
                  after.children_system - before.children_system), p.stderr


def program_drift(log):
    """Etot (kcal/mol) change from step 100 to the last energy report of the program's run log."""
    log = log.split("A V E R A G E S")[0]
    etot = {int(s): float(e) for s, e in
            re.findall(r"NSTEP =\s+(\d+).*?\n\s*Etot\s+=\s+(-?[\d.]+)", log)}
    last = max(etot, default=0)
    return etot[last] - etot[100] if 100 in etot and last > 100 else math.nan


def mdrun_drift(log):
    """The same from gmx_d's md.log (kJ/mol there), in kcal/mol."""
    lines = log.split("A V E R A G E S")[0].splitlines()
    etot, step = {}, None
    for n, line in enumerate(lines):
        if re.match(r"^\s+Step\s+Time\s*$", line) and n + 1 < len(lines):
            step = int(lines[n + 1].split()[0])
        elif step is not None and "Total Energy" in line and n + 1 < len(lines):
            names, values = line, lines[n + 1]
            cols = [names[k:k + 15].strip() for k in range(0, len(names), 15)]
            etot[step] = float(values[15 * cols.index("Total Energy"):][:15])
    last = max(etot, default=0)
    return (etot[last] - etot[100]) / KCAL if 100 in etot and last > 100 else math.nan


def mdrun_lists(log, steps):
    """gmx_d's list builds (its neighbour searches) and prunes (dynamic pruning of the inner list
    between searches, none when it reports no inner list)."""
    m = re.search(r"^\s*Neighbor search\s+\d+\s+\d+\s+(\d+)", log, re.M)
    builds = int(m.group(1)) if m else -1
    inner = re.search(r"inner list: updated every\s+(\d+)\s+steps", log)
    outer = re.search(r"updated every\s+(\d+)\s+steps", log)
    prunes = 0
    if inner and outer:
        n_in, n_out = int(inner.group(1)), int(outer.group(1))
        prunes = sum(1 for s in range(steps) if s % n_out != 0 and s % n_in == 0)
    return builds, prunes


def time_program(program, folder, threads):
    data = DATA / "water_box_large"
    wall, cpu, err = timed_process(
        [str(program), "-O", "-i", "nve.in", "-o", "nve.out", "-p", str(data / "system.top"),
         "-c", str(data / "system.crd"), "-r", "nve.rst"], folder, threads)
    # The MD loop's own time, from the speed on the program's summary line (ns/day of 1 fs
    # steps), and its pair-list builds and prunes from the line after it.
    m = re.search(r"kestro: (\d+) steps .* ([\d.]+) ns/day", err)
    loop = int(m.group(1)) * 1e-6 * 86400 / float(m.group(2)) if m else math.nan
    m = re.search(r"kestro: pair list built (\d+) times, pruned (\d+) times", err)
    lists = (int(m.group(1)), int(m.group(2))) if m else (-1, -1)
    return (wall, cpu, loop), lists, program_drift((folder / "nve.out").read_text())


def time_mdrun(folder, threads, steps):
    wall, cpu, _ = timed_process(["gmx_d", "mdrun", "-s", "topol.tpr", "-ntmpi", "1", "-ntomp",
                                  str(threads), "-pin", "off", "-nb", "cpu", "-g", "md.log"],
                                 folder, threads)
    log = (folder / "md.log").read_text()
    return (wall, cpu), mdrun_lists(log, steps), mdrun_drift(log)


def whole_runs(args, threads, folder, kelvin):
    (folder / "nve.in").write_text(PROGRAM_INPUT.format(steps=args.steps, kelvin=kelvin,
                                                        seed=SEED))
    call_case = "BM_pme_water_box_300K" if kelvin > 0 else "BM_pme_water_box"
    best = {}
    load = {t: [] for t in threads}
    lists = {}
    for _ in range(max(1, args.repeat)):
        for t in threads:
            load[t].append(os.getloadavg()[0])
            program, lists[(t, "program")], lists[(t, "program drift")] = time_program(
                args.program, folder, t)
            mdrun, lists[(t, "gmx_d")], lists[(t, "gmx_d drift")] = time_mdrun(
                folder, t, args.steps)
            cells = {"program": program, "gmx_d": mdrun,
                     "call": (time_ours(args.bench, t, call_case)["real_time"] / 1000,)}
            for k, v in cells.items():
                best[(t, k)] = min(best.get((t, k), (math.inf,)), v)
            print(f"# threads {t}: program {cells['program'][0]:.2f} s, gmx_d "
                  f"{cells['gmx_d'][0]:.2f} s, call {1000 * cells['call'][0]:.2f} ms", flush=True,
                  file=sys.stderr)
    steps = args.steps
    start = f"{kelvin:.0f} K velocities" if kelvin > 0 else "rest"
    print(f"{os.cpu_count()} cores, {steps} steps from {start}; times are the fastest of "
          f"{args.repeat} interleaved rounds; the call: {call_case}")
    print("| threads | program (s) | gmx_d mdrun (s) | program / gmx_d | program ms/step "
          "(loop) | energy call (ms) | step / call | program cpu / gmx_d cpu | load |")
    print("|---|---|---|---|---|---|---|---|---|")
    for t in threads:
        pw, pc, loop = best[(t, "program")]
        gw, gc = best[(t, "gmx_d")]
        call = best[(t, "call")][0]
        per_step = 1000 * loop / steps
        print(f"| {t} | {pw:.2f} | {gw:.2f} | {pw / gw:.2f} | {1000 * pw / steps:.2f} "
              f"({per_step:.2f}) | {1000 * call:.2f} | {per_step / (1000 * call):.2f} | "
              f"{pc / gc:.2f} | {'/'.join(f'{v:.0f}' for v in load[t])} |")
    print()
    print("| threads | program list builds / prunes | gmx_d list builds / prunes | "
          "program Etot drift (kcal/mol) | gmx_d Etot drift (kcal/mol) |")
    print("|---|---|---|---|---|")
    for t in threads:
        pb, pp = lists[(t, "program")]
        gb, gp = lists[(t, "gmx_d")]
        print(f"| {t} | {pb} / {pp} | {gb} / {gp} | {lists[(t, 'program drift')]:.2f} | "
              f"{lists[(t, 'gmx_d drift')]:.2f} |")


def time_ours(bench, threads, case="BM_pme_water_box"):
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    out = subprocess.run([str(bench), f"--benchmark_filter=^{case}/",
                          "--benchmark_format=json"], check=True, capture_output=True, text=True,
                         env=env).stdout
    return json.loads(out)["benchmarks"][0]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = pathlib.Path(__file__).resolve().parents[1]
    p.add_argument("--bench", default=str(root / "build" / "bin" / "bench_energy_calls"))
    p.add_argument("--threads", default="1")
    p.add_argument("--steps", type=int, default=None,
                   help="MD steps (default 200; 1000 with --whole-run)")
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--whole-run", action="store_true",
                   help="time the kestro program's MD run against gmx_d mdrun, whole processes")
    p.add_argument("--from-rest", action="store_true",
                   help="with --whole-run: start from rest instead of 300 K velocities")
    p.add_argument("--program", default=str(root / "build" / "bin" / "kestro"))
    args = p.parse_args()
    if args.steps is None:
        args.steps = 1000 if args.whole_run else 200
    threads = [int(t) for t in args.threads.split(",")]

    top = read_topology(DATA / "water_box_large" / "system.top")
    x, box = read_restart(DATA / "water_box_large" / "system.crd")
    first = time_ours(args.bench, threads[0])
    kelvin = TEMPERATURE if args.whole_run and not args.from_rest else 0.0
    with tempfile.TemporaryDirectory() as tmp:
        folder = pathlib.Path(tmp)
        write_inputs(folder, top, x, box, first["ew_coeff"],
                     [int(first[k]) for k in ("nfft1", "nfft2", "nfft3")], args.steps,
                     args.whole_run, kelvin)
        subprocess.run(["gmx_d", "grompp", "-f", "grompp.mdp", "-c", "conf.gro", "-p",
                        "topol.top", "-o", "topol.tpr", "-maxwarn", "5"], cwd=folder, check=True,
                       capture_output=True)
        if args.whole_run:
            whole_runs(args, threads, folder, kelvin)
            return
        # Wall time and CPU time (ours: the calling thread's; GROMACS: all its threads'). On a
        # shared machine CPU time is the fairer figure for one thread, as preemption is left out.
        print(f"{'threads':>7} {'ours wall':>10} {'gmx_d wall':>11} {'ratio':>6} "
              f"{'ours cpu':>9} {'gmx_d cpu':>10} {'ratio':>6}  (ms per call or step)  target")
        best = {t: [math.inf] * 4 for t in threads}  # ours, gmx_d wall; ours, gmx_d cpu
        labels = {}
        for _ in range(max(1, args.repeat)):
            for t in threads:
                run = time_ours(args.bench, t)
                wall, cpu = time_gromacs(folder, t, args.steps)
                b = best[t]
                best[t] = [min(b[0], run["real_time"]), min(b[1], wall),
                           min(b[2], run["cpu_time"]), min(b[3], cpu)]
                labels[t] = run.get("label", "")
        for t in threads:
            ours, gmx, ours_cpu, gmx_cpu = best[t]
            print(f"{t:7d} {ours:10.2f} {gmx:11.2f} {ours / gmx:6.2f} {ours_cpu:9.2f} "
                  f"{gmx_cpu:10.2f} {ours_cpu / gmx_cpu:6.2f}  {labels[t]}")
        if 1 in best:
            print(f"\n{'threads':>7} {'ours speed-up':>14} {'gmx_d speed-up':>15}  "
                  "(wall, over one thread)")
            for t in threads:
                print(f"{t:7d} {best[1][0] / best[t][0]:14.2f} {best[1][1] / best[t][1]:15.2f}")


if __name__ == "__main__":
    main()
