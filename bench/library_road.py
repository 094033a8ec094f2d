#!/usr/bin/python3
"""Times pykestro's PME call on the large water box as callers drive it, against other builds.

Each call hands in moved positions through set_positions (the box's own positions moved by up to
--shift A along each axis, new ones every call) and then asks for energy_forces. Every build
named with --build runs in its own process for each thread count (OMP_NUM_THREADS), pinned with
taskset to --cores; builds alternate within each round and the rounds repeat --repeat times.
Prints, for each build and count, the fastest round's medians of set_positions, energy_forces
and the two together (ms), set_positions' share of the whole, and each build's whole against
the first build's; with the machine's load average (1 min) at the start of each round.

    bench/library_road.py --build new=build --build old=/path/to/other/build \\
        [--threads 1,4,8] [--cores 3-10] [--calls 40] [--repeat 3] [--gromacs] [--numpy]

With --gromacs (Debian's gmx_d; bench_energy_calls of the first build gives the PME settings),
each round also times `gmx_d mdrun` on the same water box, cores and thread counts (the second
half of 200 steps of 0.5 fs with energies on every step, compare_gromacs.py's inputs) and the
table gives each build's call against half a gmx_d step.

Not part of the tests.
"""

import argparse
import math
import os
import pathlib
import statistics
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from water_timing import WATER_ROAD  # noqa: E402

CHILD = WATER_ROAD + ("print(*(1000 * statistics.median(v) for v in (moves, times, whole)))\n")


def run_child(build, threads, cores, calls, shift, numpy=False):
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS")}
    env["OMP_NUM_THREADS"] = str(threads)
    out = subprocess.run(
        ["taskset", "-c", cores, "/usr/bin/python3", "-c", CHILD, str(build / "python"),
         str(ROOT / "bench"), str(DATA), str(calls), str(shift)] + (["numpy"] if numpy else []),
        check=True, capture_output=True, text=True, env=env).stdout.split()
    return [float(v) for v in out[-3:]]


def gromacs_folder(build, tmp):
    """The water box's gmx_d inputs, with the PME settings of the build's energy call."""
    from compare_gromacs import read_restart, read_topology, time_ours, write_inputs

    first = time_ours(build / "bin" / "bench_energy_calls", 1)
    top = read_topology(DATA / "water_box_large" / "system.top")
    x, box = read_restart(DATA / "water_box_large" / "system.crd")
    write_inputs(tmp, top, x, box, first["ew_coeff"],
                 [int(first[k]) for k in ("nfft1", "nfft2", "nfft3")], 200)
    subprocess.run(["gmx_d", "grompp", "-f", "grompp.mdp", "-c", "conf.gro", "-p", "topol.top",
                    "-o", "topol.tpr", "-maxwarn", "5"], cwd=tmp, check=True, capture_output=True)


def gromacs_step(tmp, threads, cores):
    """Wall ms a step of the second half of the gmx_d run, pinned with taskset."""
    import re

    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    subprocess.run(["taskset", "-c", cores, "gmx_d", "mdrun", "-s", "topol.tpr", "-ntmpi", "1",
                    "-ntomp", str(threads), "-pin", "off", "-resethway", "-g", "md.log", "-nb",
                    "cpu"], cwd=tmp, check=True, capture_output=True, env=env)
    m = re.search(r"^\s+Time:\s+([\d.]+)\s+([\d.]+)", (tmp / "md.log").read_text(), re.M)
    return 1000.0 * float(m.group(2)) / 100


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", action="append", default=[],
                   help="name=build folder (repeatable); default new=build")
    p.add_argument("--threads", default="1,4,8")
    p.add_argument("--cores", default="3-10")
    p.add_argument("--calls", type=int, default=40)
    p.add_argument("--shift", type=float, default=0.01)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--gromacs", action="store_true", help="time half a gmx_d step as well")
    p.add_argument("--numpy", action="store_true",
                   help="take the forces as a NumPy array (energy_forces(numpy=True))")
    args = p.parse_args()
    builds = [(b.split("=", 1)[0], pathlib.Path(b.split("=", 1)[1]).resolve())
              for b in (args.build or [f"new={ROOT / 'build'}"])]
    counts = [int(t) for t in args.threads.split(",")]
    best = {}
    loads = []
    gmx = {}
    tmp = None
    if args.gromacs:
        import tempfile
        tmp_dir = tempfile.TemporaryDirectory()
        tmp = pathlib.Path(tmp_dir.name)
        gromacs_folder(builds[0][1], tmp)
    for r in range(args.repeat):
        loads.append(os.getloadavg()[0])
        for t in counts:
            if tmp is not None:
                step = gromacs_step(tmp, t, args.cores)
                gmx[t] = min(gmx.get(t, math.inf), step)
                print(f"# round {r + 1} gmx_d threads={t}: {step:.3f} ms a step", file=sys.stderr,
                      flush=True)
            # The builds' order turns round every round.
            for name, build in (builds if r % 2 == 0 else builds[::-1]):
                got = run_child(build, t, args.cores, args.calls, args.shift, args.numpy)
                print(f"# round {r + 1} {name} threads={t}: set_positions {got[0]:.3f} ms, "
                      f"energy_forces {got[1]:.3f} ms, both {got[2]:.3f} ms",
                      file=sys.stderr, flush=True)
                if got[2] < best.get((name, t), [math.inf] * 3)[2]:
                    best[(name, t)] = got
    print(f"{os.cpu_count()} cores, pinned to {args.cores}; load average (1 min) at the start of "
          "each round: " + ", ".join(f"{v:.1f}" for v in loads))
    print(f"{args.calls} calls a process, positions moved by up to {args.shift} A each call, the "
          f"forces as a {'NumPy array' if args.numpy else 'list'}; the fastest round's medians (ms)")
    half = " | both / half a gmx_d step" if gmx else ""
    print("| build | threads | set_positions | energy_forces | both | set_positions / both | "
          f"both / {builds[0][0]}{half} |")
    print("|---|---|---|---|---|---|---|" + ("---|" if gmx else ""))
    for t in counts:
        for name, _ in builds:
            m, e, w = best[(name, t)]
            print(f"| {name} | {t} | {m:.3f} | {e:.3f} | {w:.3f} | {100 * m / w:.1f} % | "
                  f"{w / best[(builds[0][0], t)][2]:.2f}" +
                  (f" | {w / (0.5 * gmx[t]):.2f}" if gmx else "") + " |")
    for t, step in sorted(gmx.items()):
        print(f"gmx_d mdrun -ntomp {t}: {step:.3f} ms a step (fastest round)")


if __name__ == "__main__":
    main()
