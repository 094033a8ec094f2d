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
        [--threads 1,4,8] [--cores 3-10] [--calls 40] [--repeat 3]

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


def run_child(build, threads, cores, calls, shift):
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS")}
    env["OMP_NUM_THREADS"] = str(threads)
    out = subprocess.run(
        ["taskset", "-c", cores, "/usr/bin/python3", "-c", CHILD, str(build / "python"),
         str(ROOT / "bench"), str(DATA), str(calls), str(shift)],
        check=True, capture_output=True, text=True, env=env).stdout.split()
    return [float(v) for v in out[-3:]]


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", action="append", default=[],
                   help="name=build folder (repeatable); default new=build")
    p.add_argument("--threads", default="1,4,8")
    p.add_argument("--cores", default="3-10")
    p.add_argument("--calls", type=int, default=40)
    p.add_argument("--shift", type=float, default=0.01)
    p.add_argument("--repeat", type=int, default=3)
    args = p.parse_args()
    builds = [(b.split("=", 1)[0], pathlib.Path(b.split("=", 1)[1]).resolve())
              for b in (args.build or [f"new={ROOT / 'build'}"])]
    counts = [int(t) for t in args.threads.split(",")]
    best = {}
    loads = []
    for r in range(args.repeat):
        loads.append(os.getloadavg()[0])
        for t in counts:
            # The builds' order turns round every round.
            for name, build in (builds if r % 2 == 0 else builds[::-1]):
                got = run_child(build, t, args.cores, args.calls, args.shift)
                print(f"# round {r + 1} {name} threads={t}: set_positions {got[0]:.3f} ms, "
                      f"energy_forces {got[1]:.3f} ms, both {got[2]:.3f} ms",
                      file=sys.stderr, flush=True)
                if got[2] < best.get((name, t), [math.inf] * 3)[2]:
                    best[(name, t)] = got
    print(f"{os.cpu_count()} cores, pinned to {args.cores}; load average (1 min) at the start of "
          "each round: " + ", ".join(f"{v:.1f}" for v in loads))
    print(f"{args.calls} calls a process, positions moved by up to {args.shift} A each call; the "
          "fastest round's medians (ms)")
    print("| build | threads | set_positions | energy_forces | both | set_positions / both | "
          f"both / {builds[0][0]} |")
    print("|---|---|---|---|---|---|---|")
    for t in counts:
        for name, _ in builds:
            m, e, w = best[(name, t)]
            print(f"| {name} | {t} | {m:.3f} | {e:.3f} | {w:.3f} | {100 * m / w:.1f} % | "
                  f"{w / best[(builds[0][0], t)][2]:.2f} |")


if __name__ == "__main__":
    main()
