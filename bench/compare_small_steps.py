#!/usr/bin/python3
"""Times the plain MD step of a small system on one thread (or --threads) in two builds of the
engine program.

The 22-atom dipeptide (tests/data/ala2_gas) in vacuum (igb 6, no thermostat, 50,000 steps of
1 fs) and in generalized Born (igb 5, Langevin at 300 K, 20,000 steps of 1 fs), energies every
5,000 steps and no trajectory: the step's own cost, which the energy call hardly outweighs at
this size. The builds run in turn (--old, then --new, --repeat times, each case in a fresh
process on the one core --core gives, OMP_NUM_THREADS=1; with --threads N on the cores --cores
lists, OMP_NUM_THREADS=N and the waits each build chooses), so that a slow minute of a shared
machine falls on both; prints each build's fastest and median wall time per case, the new
build's over the old's, and the same of the processes' CPU time, which a core shared with other
work changes less. Not part of the tests.

    bench/compare_small_steps.py --old ../old/build/bin/kestro [--new build/bin/kestro]
        [--core 3] [--repeat 5] [--cases vacuum,gb]
    bench/compare_small_steps.py --old ../old/build/bin/kestro --threads 4 --cores 10-13 --cases gb
"""

import argparse
import os
import resource
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data" / "ala2_gas"

CASES = {
    "vacuum": ("Dipeptide in vacuum, igb 6, constant energy\n &cntrl\n"
               "  imin = 0, nstlim = 50000, dt = 0.001, ntb = 0, igb = 6, cut = 999.0,\n"
               "  tempi = 300.0, ig = 71277, ntt = 0, ntpr = 5000, ntwx = 0, ntwr = 50000,\n /\n"),
    "gb": ("Dipeptide in generalized Born, igb 5, Langevin at 300 K\n &cntrl\n"
           "  imin = 0, nstlim = 20000, dt = 0.001, ntb = 0, igb = 5, cut = 999.0,\n"
           "  tempi = 300.0, temp0 = 300.0, ig = 71277, ntt = 3, gamma_ln = 1.0,\n"
           "  ntpr = 5000, ntwx = 0, ntwr = 20000,\n /\n"),
}


def run(program, case, folder, cores, threads):
    mdin = folder / f"{case}.in"
    mdin.write_text(CASES[case])
    out = folder / f"{case}.out"
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    env["OMP_NUM_THREADS"] = str(threads)
    cmd = [str(program), "-O", "-i", str(mdin), "-o", str(out), "-p", str(DATA / "system.top"),
           "-c", str(DATA / "system.crd"), "-r", str(folder / f"{case}.rst"),
           "-inf", str(folder / f"{case}.mdinfo")]
    if cores is not None:
        cmd = ["taskset", "-c", cores] + cmd
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(cmd, check=True, cwd=folder, env=env, capture_output=True)
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, after.ru_utime - before.ru_utime + after.ru_stime - before.ru_stime


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--old", required=True, help="the engine program of the earlier build")
    p.add_argument("--new", default=str(ROOT / "build" / "bin" / "kestro"))
    p.add_argument("--core", type=int, default=None, help="pin every run to this core")
    p.add_argument("--repeat", type=int, default=5)
    p.add_argument("--cases", default="vacuum,gb")
    p.add_argument("--threads", type=int, default=1)
    p.add_argument("--cores", default=None, help="pin every run to these cores (taskset list)")
    args = p.parse_args()
    cores = args.cores if args.cores else (str(args.core) if args.core is not None else None)
    cases = args.cases.split(",")
    times = {(b, c): [] for b in ("old", "new") for c in cases}
    cpu = {(b, c): [] for b in ("old", "new") for c in cases}
    loads = []
    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        for _ in range(max(1, args.repeat)):
            loads.append(os.getloadavg()[0])
            for case in cases:
                for build, program in (("old", args.old), ("new", args.new)):
                    sec, used = run(program, case, folder, cores, args.threads)
                    times[(build, case)].append(sec)
                    cpu[(build, case)].append(used)
                    print(f"# {case} {build}: {sec:.3f} s, CPU {used:.3f} s", file=sys.stderr,
                          flush=True)
    print("load average (1 min) at the start of each round: " +
          ", ".join(f"{v:.1f}" for v in loads))
    print("| case | time | old fastest | old median | new fastest | new median "
          "| new / old (fastest) | new / old (median) |")
    print("|---|---|---|---|---|---|---|---|")
    for case in cases:
        for what, table in (("wall", times), ("CPU", cpu)):
            o, n = table[("old", case)], table[("new", case)]
            print(f"| {case} | {what} | {min(o):.3f} s | {statistics.median(o):.3f} s | "
                  f"{min(n):.3f} s | {statistics.median(n):.3f} s | {min(n) / min(o):.3f} | "
                  f"{statistics.median(n) / statistics.median(o):.3f} |")


if __name__ == "__main__":
    main()
