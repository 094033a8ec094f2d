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
    count the program chooses itself (OMP_NUM_THREADS unset), against one thread there;
  - perbusy: one spinning process pinned to each of the run's cores, the run on --threads;
  - from2s: the same busy processes, started --change-seconds after the run;
  - stops: the same busy processes from the start, ended --change-seconds after it;
  - second: a second run of the same on the same cores started --change-seconds before the timed
    one (the timed run is the later);
  - quota: the run on the count the program chooses itself inside the cgroup v1 folder
    --quota-cgroup (its cpu.cfs_quota_us set to --quota cores), against --quota threads there.
With --held each start is also run with the waits held by hand (GOMP_SPINCOUNT=10000, the long
spin; GOMP_SPINCOUNT=100, the short; OMP_WAIT_POLICY=passive), and the table gives the chosen
waits' time over the best of those. The starts run in turn, --repeat rounds, so that a slow
minute of the machine falls on each; the fastest and the median of each are printed with the
ratio to the idle start, the load average at its start and what the run's log says its waiting
threads took and why.

--library times the library road instead: pykestro's PME water-box call (median of --calls calls
after a first) on 1, 4 and 8 threads (--counts) pinned to the first of --cores, this build against
--old (a build folder of an older commit, which names it), in alternating processes; the table
gives each count's fastest and median and the ratio of the medians of the rounds, round by round.

--qmmm times QM/MM that starts the QM program every step (qm_theory = 'EXTERN' with zarku, the
dipeptide's ACE methyl by HF/STO-3G, --qm-cycles minimisation cycles) on --qm-threads threads,
this build against --old, in alternating runs, per QM/MM step. Not part of the tests.

    bench/compare_waits.py [--cores 0-7] [--threads 8] [--busy 12] [--busy-cores 13,14]
        [--starts idle,after,beside,loaded] [--held] [--steps 1000] [--repeat 3]
    bench/compare_waits.py --library --old ../old/build [--cores 0-7] [--repeat 5]
    bench/compare_waits.py --qmmm --old ../old/build [--qm-threads 3] [--cores 0-2] [--repeat 5]
"""

import argparse
import os
import pathlib
import re
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from busy_processes import start_busy, stop_busy  # noqa: E402
from water_timing import WATER_CALLS  # noqa: E402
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


def run(program, folder, steps, threads, cores, name, extra=None, cgroup=None, wait=True):
    """Wall seconds of one run and its log's line on the waits (with wait=False: the process)."""
    mdin = folder / f"{name}.in"
    mdin.write_text(PROGRAM_INPUT.format(steps=steps))
    out = folder / f"{name}.out"
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    if threads is not None:
        env["OMP_NUM_THREADS"] = str(threads)
    env.update(extra or {})
    cmd = [str(program), "-O", "-i", str(mdin), "-o", str(out),
           "-p", str(DATA / "water_box_large" / "system.top"),
           "-c", str(DATA / "water_box_large" / "system.crd"),
           "-r", str(folder / f"{name}.rst"), "-inf", str(folder / f"{name}.mdinfo")]
    if cores is not None:
        cmd = ["taskset", "-c", ",".join(str(c) for c in cores)] + cmd

    def into_cgroup():
        (pathlib.Path(cgroup) / "cgroup.procs").write_text(str(os.getpid()))

    t = time.perf_counter()
    p = subprocess.Popen(cmd, cwd=folder, env=env, stdout=subprocess.DEVNULL,
                         stderr=subprocess.DEVNULL, preexec_fn=into_cgroup if cgroup else None)
    if not wait:
        return p
    if p.wait() != 0:
        raise RuntimeError(f"{name}: the run ended with status {p.returncode}")
    wall = time.perf_counter() - t
    m = re.search(r"^\| (Waiting threads .*)$", out.read_text(), re.M)
    return wall, m.group(1) if m else "(one thread: no waits)"


# The waits held by hand, against which each start's own choice is set.
HELD = {"long spin": {"GOMP_SPINCOUNT": "10000"}, "short spin": {"GOMP_SPINCOUNT": "100"},
        "passive": {"OMP_WAIT_POLICY": "passive"}}

# The library road's child: prints the median call in ms.
LIBRARY_CHILD = WATER_CALLS + "print(1000 * statistics.median(times))\n"


def library_call(build, threads, cores, calls):
    env = {k: v for k, v in os.environ.items()
           if k not in ("OMP_NUM_THREADS", "OPENBLAS_NUM_THREADS", "GOTO_NUM_THREADS")}
    env["OMP_NUM_THREADS"] = str(threads)
    # The older build's libraries first: its modules find their own folder's otherwise.
    env["LD_LIBRARY_PATH"] = str(build / "lib")
    out = subprocess.run(
        ["taskset", "-c", ",".join(str(c) for c in cores), "/usr/bin/python3", "-c",
         LIBRARY_CHILD, str(build / "python"), str(ROOT / "bench"), str(DATA), str(calls)],
        check=True, capture_output=True, text=True, env=env).stdout
    return float(out.split()[-1])


def library_road(args, cores):
    counts = [int(n) for n in args.counts.split(",")]
    builds = {"this build": pathlib.Path(args.program).parent.parent,
              "old": pathlib.Path(args.old)}
    times = {}
    for _ in range(max(1, args.repeat)):
        for threads in counts:
            for name, build in builds.items():
                ms = library_call(build, threads, cores[:max(threads, 1)], args.calls)
                times.setdefault((name, threads), []).append(ms)
                print(f"# {name}, {threads} threads: {ms:.3f} ms, load "
                      f"{os.getloadavg()[0]:.1f}", file=sys.stderr, flush=True)
    print(f"pykestro PME water-box call; old = {args.old}; cores {args.cores}")
    print("| threads | this build fastest | median | old fastest | median | "
          "ratio of medians | ratios round by round |")
    print("|---|---|---|---|---|---|---|")
    for threads in counts:
        a, b = times[("this build", threads)], times[("old", threads)]
        rounds = "/".join(f"{x / y:.2f}" for x, y in zip(a, b))
        print(f"| {threads} | {min(a):.2f} ms | {statistics.median(a):.2f} ms | {min(b):.2f} ms | "
              f"{statistics.median(b):.2f} ms | {statistics.median(a) / statistics.median(b):.2f} "
              f"| {rounds} |")


QMMM_INPUT = """QM/MM through the QM program started every step
 &cntrl
  imin = 1, maxcyc = {cycles}, ncyc = 1, ntpr = 1, ntb = 0,
  igb = 6, cut = 999.0, ifqnt = 1,
 /
 &qmmm
  qmmask = '@1-4', qm_theory = 'EXTERN', qmcut = 8.0,
 /
 &zarku
  method = 'HF', basis = 'STO-3G', dipole = 1, ntpr = 1,
 /
"""


def qmmm_run(build, folder, args, cores):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "min.in").write_text(QMMM_INPUT.format(cycles=args.qm_cycles))
    env = {k: v for k, v in os.environ.items() if k not in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT")}
    env.update(OMP_NUM_THREADS=str(args.qm_threads), LD_LIBRARY_PATH=str(build / "lib"),
               PATH=str(build / "bin") + os.pathsep + env.get("PATH", ""),
               ZARKU_BASIS=str(ROOT / "tests" / "data" / "basis"))
    data = DATA / "ala2_gas"
    t = time.perf_counter()
    subprocess.run(["taskset", "-c", ",".join(str(c) for c in cores), str(build / "bin" / "kestro"),
                    "-O", "-i", "min.in", "-o", "min.out", "-p", str(data / "system.top"),
                    "-c", str(data / "system.crd"), "-r", "min.rst"],
                   cwd=folder, env=env, check=True, capture_output=True)
    return (time.perf_counter() - t) / (args.qm_cycles + 1)


def qmmm_road(args, cores):
    builds = {"this build": pathlib.Path(args.program).parent.parent,
              "old": pathlib.Path(args.old)}
    times = {}
    with tempfile.TemporaryDirectory() as d:
        for k in range(max(1, args.repeat)):
            for name, build in builds.items():
                sec = qmmm_run(build, pathlib.Path(d) / f"{k}_{name.replace(' ', '_')}", args, cores)
                times.setdefault(name, []).append(sec)
                print(f"# {name}: {sec:.3f} s a step, load {os.getloadavg()[0]:.1f}",
                      file=sys.stderr, flush=True)
    a, b = times["this build"], times["old"]
    print(f"QM/MM, zarku started every step, {args.qm_threads} threads on cores {args.cores}; "
          f"old = {args.old}")
    print("| build | fastest | median |")
    print("|---|---|---|")
    for name, v in times.items():
        print(f"| {name} | {min(v):.3f} s | {statistics.median(v):.3f} s |")
    print(f"ratio of medians {statistics.median(a) / statistics.median(b):.2f}; round by round "
          + "/".join(f"{x / y:.2f}" for x, y in zip(a, b)))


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
    p.add_argument("--held", action="store_true",
                   help="run each start with the waits held by hand too")
    p.add_argument("--change-seconds", type=float, default=2.0)
    p.add_argument("--quota", type=float, default=2.0)
    p.add_argument("--quota-cgroup", default=None,
                   help="a cgroup v1 cpu folder this user may write (the quota start)")
    p.add_argument("--steps", type=int, default=1000)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--busy-seconds", type=float, default=600)
    p.add_argument("--library", action="store_true", help="time the library road")
    p.add_argument("--qmmm", action="store_true", help="time QM/MM through the QM program")
    p.add_argument("--old", default=None, help="the build folder of the older commit")
    p.add_argument("--calls", type=int, default=30)
    p.add_argument("--counts", default="1,4,8", help="the library road's thread counts")
    p.add_argument("--qm-threads", type=int, default=3)
    p.add_argument("--qm-cycles", type=int, default=10)
    args = p.parse_args()
    cores = cores_of(args.cores)
    if args.library or args.qmmm:
        if not args.old:
            p.error("--library and --qmmm need --old, the build folder of the older commit")
        (library_road if args.library else qmmm_road)(args, cores)
        return
    busy_cores = cores_of(args.busy_cores)
    starts = args.starts.split(",")
    cells = {}
    notes = {}
    loads = {}

    def timed(key, threads, folder, extra=None, cgroup=None):
        loads.setdefault(key, []).append(os.getloadavg()[0])
        wall, note = run(args.program, folder, args.steps, threads, cores, key.replace(" ", "_")
                         .replace(",", ""), extra, cgroup)
        cells.setdefault(key, []).append(wall)
        notes.setdefault(key, []).append(note)
        print(f"# {key}: {wall:.3f} s, load {loads[key][-1]:.1f}; {note}", file=sys.stderr,
              flush=True)

    def variants(start, threads, folder, setup=None, cgroup=None):
        """The start with the waits the program chooses and, with --held, those held by hand;
        `setup` starts what the start needs and gives back what ends it."""
        for label, extra in [("", None)] + (list(HELD.items()) if args.held else []):
            end = setup() if setup else None
            try:
                timed(start + (f", {label}" if label else ""), threads, folder, extra, cgroup)
            finally:
                if end:
                    end()

    def busy_on_cores(delay=0.0, stop_after=None):
        def setup():
            state = {"procs": []}

            def begin():
                state["procs"] = start_busy(len(cores), args.busy_seconds, cores)
            if delay > 0:
                timer = threading.Timer(delay, begin)
                timer.start()
            else:
                begin()
                time.sleep(1.0)
            if stop_after is not None:
                threading.Timer(stop_after, lambda: stop_busy(state["procs"])).start()

            def end():
                if delay > 0:
                    timer.cancel()
                stop_busy(state["procs"])
            return end
        return setup

    with tempfile.TemporaryDirectory() as d:
        folder = pathlib.Path(d)
        for _ in range(max(1, args.repeat)):
            for start in starts:
                if start == "idle":
                    variants("idle", args.threads, folder)
                elif start == "after":
                    def heavy():
                        run(args.program, folder, args.heavy_steps, args.heavy_threads, None,
                            "heavy")
                    variants("after", args.threads, folder, lambda: heavy() or None)
                elif start == "beside":
                    def beside():
                        procs = start_busy(args.busy, args.busy_seconds, busy_cores)
                        time.sleep(1.0)
                        return lambda: stop_busy(procs)
                    variants("beside", args.threads, folder, beside)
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
                elif start == "perbusy":
                    variants("busy loop per core", args.threads, folder, busy_on_cores())
                elif start == "from2s":
                    variants("work from 2 s", args.threads, folder,
                             busy_on_cores(delay=args.change_seconds))
                elif start == "stops":
                    variants("work that stops", args.threads, folder,
                             busy_on_cores(stop_after=args.change_seconds))
                elif start == "second":
                    def first_run():
                        first = run(args.program, folder, 2 * args.steps, args.threads, cores,
                                    "first", wait=False)
                        time.sleep(args.change_seconds)

                        def end():
                            first.terminate()
                            first.wait()
                        return end
                    variants("a second run there first", args.threads, folder, first_run)
                elif start == "quota":
                    if not args.quota_cgroup:
                        p.error("the quota start needs --quota-cgroup")
                    group = pathlib.Path(args.quota_cgroup)
                    (group / "cpu.cfs_period_us").write_text("100000")
                    (group / "cpu.cfs_quota_us").write_text(str(int(args.quota * 100000)))
                    timed("quota, default count", None, folder, cgroup=group)
                    timed(f"quota, {int(args.quota)} threads", int(args.quota), folder,
                          cgroup=group)
                else:
                    p.error(f"unknown start {start}")
    idle = min(cells["idle"]) if "idle" in cells else None
    print(f"{os.cpu_count()} cores; the run on cores {args.cores}, {args.threads} threads, "
          f"{args.steps} steps")
    print("| start | fastest | median | fastest / idle fastest | median / best held median | "
          "load (1 min) at its start | waits |")
    print("|---|---|---|---|---|---|---|")
    for key, times in cells.items():
        ratio = f"{min(times) / idle:.2f}" if idle else "-"
        held = [cells[f"{key}, {h}"] for h in HELD if f"{key}, {h}" in cells]
        against = (f"{statistics.median(times) / min(statistics.median(h) for h in held):.2f}"
                   if held else "-")
        print(f"| {key} | {min(times):.2f} s | {statistics.median(times):.2f} s | {ratio} | "
              f"{against} | " + "/".join(f"{v:.0f}" for v in loads[key]) +
              f" | {notes[key][-1]} |")


if __name__ == "__main__":
    main()
