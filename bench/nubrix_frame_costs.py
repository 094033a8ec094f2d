#!/usr/bin/python3
"""Times nubrix analyses whose cost should follow their work, not their grid or their frames.

On the solvated dipeptide's trajectory (tests/data/ala2_water_md, 2,218 atoms, 732 waters):
  - gist over the same 30 Å region at 20^3, 60^3 and 150^3 cubes (spacing 1.5, 0.5, 0.2 Å),
    the time a frame of a run of --frames frames;
  - spam at one site with bulk = -20 and without bulk (the waters at no site give it);
  - closest: the 100 waters nearest the dipeptide (bench/nubrix_against_peers.py times it beside
    MDTraj and MDAnalysis), and the 1000 waters of the 61 Å box nearest 200 of its waters;
  - cluster (average, complete and single linkage, 2 clusters) of 400, 800 and 1,600 frames of
    villin (tests/data/villin_md's 10 frames repeated with noise), fitted over the CA atoms.
Each case is timed --repeat times in this process and the fastest is printed, with the thread
count (OMP_NUM_THREADS, else nubrix's default) and the load average. Not part of the tests.

    OMP_NUM_THREADS=8 taskset -c 0-7 bench/nubrix_frame_costs.py [--frames 10] [--repeat 3]
"""

import argparse
import os
import pathlib
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"


def fastest(run, repeat):
    best = float("inf")
    for _ in range(repeat):
        t = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - t)
    return best


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=str(ROOT / "build"))
    p.add_argument("--frames", type=int, default=10)
    p.add_argument("--repeat", type=int, default=3)
    p.add_argument("--cases", default="gist,spam,cluster,closest")
    args = p.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    import nubrix

    traj = nubrix.load(DATA / "ala2_water_md" / "md.xtc", DATA / "ala2_water" / "system.top")
    some = traj[:args.frames]
    cases = args.cases.split(",")
    print(f"{os.cpu_count()} cores, {nubrix.threads()} threads; load average (1 min) "
          f"{os.getloadavg()[0]:.1f}; {some.n_frames} frames of {some.n_atoms} atoms")
    if "gist" in cases:
        for n, spacing in ((20, 1.5), (60, 0.5), (150, 0.2)):
            sec = fastest(lambda: nubrix.gist(some, counts=(n, n, n), spacing=spacing),
                          args.repeat)
            print(f"gist {n ** 3:>9,} cubes: {1000 * sec / some.n_frames:8.2f} ms a frame")
    if "cluster" in cases:
        import numpy as np
        from nubrix.trajectory.trajectory import Trajectory

        villin = nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")
        rng = np.random.default_rng(5)
        for n in (400, 800, 1600):
            xyz = np.concatenate([villin.xyz + rng.normal(0, 0.3, villin.xyz.shape)
                                  for _ in range(n // villin.n_frames)])
            frames = Trajectory(xyz=xyz, top=villin.top)
            for method in ("average", "complete", "single"):
                sec = fastest(lambda: nubrix.cluster(frames, "@CA", 2, method), args.repeat)
                print(f"cluster {n:>5} frames {method:>8}: {sec:8.3f} s")
    if "closest" in cases:
        sec = fastest(lambda: nubrix.closest(some, 100, ":WAT", ":1-3"), args.repeat)
        print(f"closest 100 of 732 waters: {1000 * sec / some.n_frames:8.2f} ms a frame")
        import numpy as np
        from nubrix.trajectory.trajectory import Trajectory

        box = nubrix.load(DATA / "water_box_large" / "system.crd",
                          DATA / "water_box_large" / "system.top")
        rng = np.random.default_rng(9)
        moved = Trajectory(xyz=box.xyz + rng.normal(0, 0.1, (10,) + box.xyz.shape[1:]),
                           top=box.top)
        moved.unitcells = np.repeat(box.unitcells[:1], 10, axis=0)
        sec = fastest(lambda: nubrix.closest(moved, 1000, ":201-7160", ":1-200"), args.repeat)
        print(f"closest 1000 of 6960 waters to 200 waters (the 61 Å box): "
              f"{1000 * sec / 10:8.2f} ms a frame")
    if "spam" in cases:
        site = [some.xyz[0][30]]
        for bulk in (-20.0, None):
            sec = fastest(lambda: nubrix.spam(some, site, bulk=bulk), args.repeat)
            print(f"spam {'bulk -20' if bulk is not None else 'no bulk':>9}: "
                  f"{1000 * sec / some.n_frames:8.2f} ms a frame")


if __name__ == "__main__":
    main()
