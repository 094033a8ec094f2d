#!/usr/bin/python3
"""Times whole MD runs of the water box on threads pinned to cores, as runs start on a shared node.

Each round runs the `kestro` program (--steps steps of tests/data/water_box_large, NVE from 300 K
velocities, 1 fs, PME, energies every 100 steps, no trajectory, as compare_gromacs.py --whole-run)
on --threads threads pinned with taskset to --cores, in these starts:
  - idle: the run alone;
  - after: right after another heavy job of the same pipeline ended (a chained pair: a run of
    --heavy-threads threads on every core, then the timed run at once, while the load average
    still holds the first);
  - beside: beside --busy spinning processes pinned to --busy-cores (other cores than the run's,
    as on a shared node or in a batch system's cpusets);
  - loaded: with one spinning process pinned to each of the run's own cores, and the run on the
    count the program chooses itself (OMP_NUM_THREADS unset), against one thread there.
The starts run in turn, --repeat rounds, so that a slow minute of the machine falls on each; the
fastest and the median of each are printed with the ratio to the idle start, the load average at
its start and what the run's log says its waiting threads took and why. Not part of the tests.

    bench/compare_waits.py [--cores 0-7] [--threads 8] [--busy 12] [--busy-cores 13,14]
        [--starts idle,after,beside,loaded] [--steps 1000] [--repeat 3]
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from busy_processes import start_busy, stop_busy  # noqa: E402
from topology_files import DATA  # noqa: E402

ROOT = pathlib.Path(__file__).resolve().parent.parent

PROGRAM_INPUT = """Water box: NVE dynamics, 1 fs steps, PME, no trajectory
 &cntrl
  imin = 0, nstlim = {steps}, dt = 0.001, ntx = 1, irest = 0, tempi = 300.0, ig = 71277,
  ntt = 0, ntc = 1, ntf = 1, cut = 8.0, ntb = 1,
  ntpr = 100, ntwx = 0, ntwv = 0, ntwe = 0, ntwr = {steps},
 /
"""



def cores_of(text):
    out = []
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        out += list(range(int(lo), int(hi or lo) + 1))
    return out


def run(program, folder, steps, threads, cores, name):
    """Wall seconds of one run and its log's line on the waits."""
    mdin = folder / f"{name}.in"
    mdin.write_text(PROGRAM_INPUT.format(steps=steps))
    out = folder / f"{name}.out"
    env = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    cmd = [str(program), "-O", "-i", str(mdin), "-o", str(out),
           "-p", str(DATA / "water_box_large" / "system.top"),
           "-c", str(DATA / "water_box_large" / "system.crd"),
           "-r", str(folder / f"{name}.rst"), "-inf", str(folder / f"{name}.mdinfo")]
    if cores is not None:
        cmd = ["taskset", "-c", ",".join(str(c) for c in cores)] + cmd
    t = time.perf_counter()
    subprocess.run(cmd, check=True, cwd=folder, env=env, capture_output=True)
    wall = time.perf_counter() - t
    m = re.search(r"^\| (Waiting threads .*)$", out.read_text(), re.M)
    return wall, m.group(1) if m else "(one thread: no waits)"




def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--program", default=str(ROOT / "build" / "bin" / "kestro"))
    p.add_argument("--cores", default="0-7", help="the run's cores (taskset list)")
    p.add_argument("--threads", type=int, default=8)
    p.add_argument("--busy", type=int, default=12, help="busy processes beside the run")
    p.add_argument("--busy-cores", default="13,14", help="their cores, none of the run's")
    p.add_argument("--heavy-threads", type=int, default=12)
    p.add_argument("--heavy-steps", type=int, default=1000)
    p.add_argument("--starts", default="idle,after,beside,loaded")
    p.add_argument("--steps", type=int, default=1000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--busy-seconds", type=float, default=600)
    args = p.parse_args()
    cores = cores_of(args.cores)
    busy_cores = cores_of(args.busy_cores)
    starts = args.starts.split(",")
    cells = {}
    notes = {}
    loads = {}

    def timed(key, threads, folder):
        loads.setdefault(key, []).append(os.getloadavg()[0])
        wall, note = run(args.program, folder, args.steps, threads, cores, key)
        cells.setdefault(key, []).append(wall)
        notes.setdefault(key, []).append(note)
        print(f"# {key}: {wall:.3f} s, load {loads[key][-1]:.1f}; {note}", file=sys.stderr,
              flush=True)

    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        for _ in range(max(1, args.repeat)):
            for start in starts:
                if start == "idle":
                    timed("idle", args.threads, folder)
                elif start == "after":
                    run(args.program, folder, args.heavy_steps, args.heavy_threads, None, "heavy")
                    timed("after", args.threads, folder)
                elif start == "beside":
                    procs = start_busy(args.busy, args.busy_seconds, busy_cores)
                    time.sleep(1.0)
                    try:
                        timed("beside", args.threads, folder)
                    finally:
                        stop_busy(procs)
                elif start == "loaded":
                    procs = start_busy(len(cores), args.busy_seconds, cores)
                    time.sleep(1.0)
                    try:
                        timed("loaded, default count", None, folder)
                        timed("loaded, 1 thread", 1, folder)
                        timed("loaded, 8 threads" if args.threads == 8 else "loaded, threads",
                              args.threads, folder)
                    finally:
                        stop_busy(procs)
    idle = min(cells["idle"]) if "idle" in cells else None
    print(f"{os.cpu_count()} cores; the run on cores {args.cores}, {args.threads} threads, "
          f"{args.steps} steps")
    print("| start | fastest | median | fastest / idle fastest | load (1 min) at its start | waits |")
    print("|---|---|---|---|---|---|")
    for key, times in cells.items():
        ratio = f"{min(times) / idle:.2f}" if idle else "-"
        print(f"| {key} | {min(times):.2f} s | {statistics.median(times):.2f} s | {ratio} | "
              + "/".join(f"{v:.0f}" for v in loads[key]) + f" | {notes[key][-1]} |")


if __name__ == "__main__":
    main()
