#!/usr/bin/python3
"""Times the energy calls on 1, 8 and the default thread count while K busy processes run.

For each K (default 0, 4 and 8) the script starts K busy processes of its own (each a spinning
loop that ends itself after --busy-seconds, and is ended by the script when its round is done;
with --pin the k-th is pinned to core k), waits a moment for them to start, then times in turn,
each in a fresh process so that the default count is chosen anew:
  - the PME water box: one energy-and-force call through pykestro, median of --calls calls after
    a first untimed one (the pair list and FFT plans made);
  - the HF/6-31G* water-octamer energy and gradient (bench_qm_jobs, one job).
"default" runs with OMP_NUM_THREADS unset; the counts 1 and 8 set it (OPENBLAS_NUM_THREADS and
GOTO_NUM_THREADS are unset in every cell). The whole set of rounds
is repeated --repeat times, K by K in turn, and the fastest time of each cell is printed with
the count the default chose, the medians' ratio (a busy machine's scheduler
sometimes gives one thread a core of its own for a round) and the machine's load average at the start of each K. Not part of
the tests.

    bench/compare_loaded.py [--busy 0,4,8] [--threads 1,8,default] [--pin] [--repeat 1]
"""

import argparse
import json
import math
import os
import pathlib
import statistics
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from busy_processes import start_busy, stop_busy  # noqa: E402
from water_timing import WATER_CALLS  # noqa: E402

# The child that times the water-box call: prints the median call in ms and the thread count.
WATER_CHILD = ("\nimport ctypes" + WATER_CALLS + "util = ctypes.CDLL(sys.argv[5])\n"
               "print(1000 * statistics.median(times), util._ZN6kestro7threads5countEv())\n")


def child_env(threads):
    # The BLAS's own counts are left out too, so that every cell is a run where only
    # OMP_NUM_THREADS was set, or nothing.
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS")}
    if threads != "default":
        env["OMP_NUM_THREADS"] = str(threads)
    return env


def time_water(build, threads, calls):
    out = subprocess.run(
        ["/usr/bin/python3", "-c", WATER_CHILD, str(build / "python"),
         str(ROOT / "bench"), str(DATA), str(calls), str(build / "lib" / "libkestro_util.so")],
        check=True, capture_output=True, text=True, env=child_env(threads)).stdout.split()
    return float(out[0]), int(out[1])


def time_octamer(build, threads):
    # Argument 0 leaves THREADS off the job card: the job runs on the process's count.
    out = subprocess.run(
        [str(build / "bin" / "bench_qm_jobs"), "--benchmark_format=json",
         "--benchmark_filter=^BM_octamer_hf_tight/0/"],
        check=True, capture_output=True, text=True, env=child_env(threads)).stdout
    b = json.loads(out)["benchmarks"][0]
    scale = {"s": 1.0, "ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
    return b["real_time"] * scale, int(b["threads"])






def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=str(ROOT / "build"))
    p.add_argument("--busy", default="0,4,8", help="counts K of busy processes")
    p.add_argument("--threads", default="1,8,default")
    p.add_argument("--pin", action="store_true", help="pin the k-th busy process to core k")
    p.add_argument("--calls", type=int, default=12)
    p.add_argument("--repeat", type=int, default=1)
    p.add_argument("--busy-seconds", type=float, default=900,
                   help="each busy process ends itself after this long at the latest")
    p.add_argument("--no-qm", action="store_true", help="time the water box only")
    args = p.parse_args()
    build = pathlib.Path(args.build)
    busy = [int(k) for k in args.busy.split(",")]
    counts = [t if t == "default" else int(t) for t in args.threads.split(",")]
    jobs = ["water"] + ([] if args.no_qm else ["octamer"])
    best = {}
    every = {}
    chosen = {}
    load = {}
    for _ in range(max(1, args.repeat)):
        for k in busy:
            procs = start_busy(k, args.busy_seconds,
                               sorted(os.sched_getaffinity(0)) if args.pin else None)
            try:
                time.sleep(1.0 if k else 0.0)
                load.setdefault(k, []).append(os.getloadavg()[0])
                for t in counts:
                    for job in jobs:
                        sec, n = (time_water(build, t, args.calls) if job == "water" else
                                  time_octamer(build, t))
                        key = (job, k, t)
                        best[key] = min(best.get(key, math.inf), sec)
                        every.setdefault(key, []).append(sec)
                        chosen.setdefault(key, []).append(n)
                        print(f"# K={k} {job} threads={t} ({n}): "
                              f"{sec:.4g} {'ms' if job == 'water' else 's'}", file=sys.stderr,
                              flush=True)
            finally:
                stop_busy(procs)
    print(f"{os.cpu_count()} cores; load average (1 min) at the start of each K: " +
          ", ".join(f"K={k}: " + "/".join(f"{v:.0f}" for v in load[k]) for k in busy))
    head = "| job | K | " + " | ".join(str(t) for t in counts) + " | default / 1 | default / best | median default / median 1 |"
    print(head)
    print("|" + "---|" * (head.count("|") - 1))
    for job in jobs:
        unit = "ms" if job == "water" else "s"
        for k in busy:
            cells, times = [], {}
            for t in counts:
                v = best[(job, k, t)]
                times[t] = v
                label = f"{v:.1f} {unit}" if job == "water" else f"{v:.2f} {unit}"
                if t == "default":
                    label += " (" + "/".join(str(n) for n in chosen[(job, k, t)]) + ")"
                cells.append(label)
            ratio1 = ratio_best = median1 = ""
            if "default" in times and 1 in times:
                ratio = (statistics.median(every[(job, k, "default")]) /
                         statistics.median(every[(job, k, 1)]))
                median1 = f"{ratio:.2f}"
            if "default" in times:
                if 1 in times:
                    ratio1 = f"{times['default'] / times[1]:.2f}"
                ratio_best = f"{times['default'] / min(times.values()):.2f}"
            print(f"| {'water box' if job == 'water' else 'HF octamer'} | {k} | " +
                  " | ".join(cells) + f" | {ratio1} | {ratio_best} | {median1} |")


if __name__ == "__main__":
    main()
