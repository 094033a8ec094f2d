#!/usr/bin/env python3
"""Times nubrix.load against MDTraj's load per frame, on DCD and XTC files of the water
box (water_box_large: 21480 atoms), 200 frames each moved by Gaussian noise of 0.1 Å (seeded),
written by MDTraj (MDTraj only writes and times here; no test needs it).

    taskset -c 0-9 /usr/bin/python3 bench/nubrix_load_against_mdtraj.py --build build

Each figure is the best of --repeat whole loads; the ratio is nubrix's time over MDTraj's.
"""
import argparse
import os
import pathlib
import sys
import tempfile
import time

os.environ["OMP_NUM_THREADS"] = "1"
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent / "tests" / "data"


def read_restart(path):
    lines = pathlib.Path(path).read_text().splitlines()
    n = int(lines[1].split()[0])
    values = []
    for line in lines[2:]:
        values += [float(line[k:k + 12]) for k in range(0, len(line.rstrip()), 12)]
    return np.array(values[:3 * n]).reshape(n, 3), np.array(values[3 * n:3 * n + 6])


def best(fn, repeat):
    times = []
    for _ in range(repeat):
        t = time.perf_counter()
        fn()
        times.append(time.perf_counter() - t)
    return min(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--frames", type=int, default=200)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build).resolve() / "python"))
    import mdtraj
    import nubrix

    top_file = DATA / "water_box_large" / "system.top"
    xyz, box = read_restart(DATA / "water_box_large" / "system.crd")
    rng = np.random.default_rng(273)
    frames = xyz[None] + rng.normal(0.0, 0.1, (args.frames,) + xyz.shape)
    mtop = mdtraj.load_prmtop(str(top_file))
    t = mdtraj.Trajectory(frames / 10.0, mtop, time=np.arange(args.frames, dtype=float),
                          unitcell_lengths=np.tile(box[:3] / 10.0, (args.frames, 1)),
                          unitcell_angles=np.tile(box[3:6], (args.frames, 1)))
    top = nubrix.load(DATA / "water_box_large" / "system.crd", top_file).top
    print(f"{args.frames} frames of {xyz.shape[0]} atoms; load average "
          f"{os.getloadavg()[0]:.1f}")
    with tempfile.TemporaryDirectory() as d:
        for ext in ("dcd", "xtc"):
            path = os.path.join(d, "water." + ext)
            t.save(path)
            ours = best(lambda: nubrix.load(path, top), args.repeat)
            theirs = best(lambda: mdtraj.load(path, top=mtop), args.repeat)
            print(f"{ext:4s} nubrix {1e3 * ours / args.frames:6.2f} ms/frame  MDTraj "
                  f"{1e3 * theirs / args.frames:6.2f} ms/frame  ratio {ours / theirs:5.2f}")


if __name__ == "__main__":
    main()
