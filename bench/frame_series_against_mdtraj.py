#!/usr/bin/python3
"""Times nubrix.distances (500 atom pairs) and nubrix.rmsd (CA atoms, fitted) over 200 frames of
villin against MDTraj's compute_distances and rmsd on the same frames and thread count (MDTraj
only when installed; no test needs it).

The frames: villin_md's 10 frames each used 20 times with Gaussian noise of 0.05 Å (seeded), in a
60 Å cube; the pairs drawn at random (seeded). Each figure is the fastest of --repeat calls; the
thread count is OMP_NUM_THREADS (nubrix's count is set to it as well) and the load average is
printed with the figures.

    OMP_NUM_THREADS=1 taskset -c 3 bench/frame_series_against_mdtraj.py
    OMP_NUM_THREADS=8 taskset -c 0-7 bench/frame_series_against_mdtraj.py
"""
import argparse
import os
import pathlib
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"


def fastest(call, repeat):
    best, out = float("inf"), None
    for _ in range(repeat):
        t = time.perf_counter()
        out = call()
        best = min(best, time.perf_counter() - t)
    return best, out


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=str(ROOT / "build"))
    p.add_argument("--repeat", type=int, default=20)
    args = p.parse_args()
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    import nubrix
    from nubrix.trajectory.trajectory import Trajectory

    threads = int(os.environ.get("OMP_NUM_THREADS", "1"))
    nubrix.set_threads(threads)
    villin = nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")
    rng = np.random.default_rng(274)
    xyz = np.concatenate([villin.xyz + rng.normal(0, 0.05, villin.xyz.shape) for _ in range(20)])
    traj = Trajectory(xyz=xyz, top=villin.top)
    traj.unitcells = np.repeat([[60.0, 60.0, 60.0, 90.0, 90.0, 90.0]], len(xyz), axis=0)
    pairs = rng.integers(0, traj.n_atoms, (500, 2))
    ca = np.array(list(villin.top("@CA").indices))
    print(f"{os.cpu_count()} cores, {threads} threads; load average (1 min) "
          f"{os.getloadavg()[0]:.1f}; {traj.n_frames} frames of {traj.n_atoms} atoms")
    t_dist, ours_d = fastest(lambda: nubrix.distances(traj, pairs), args.repeat)
    t_rmsd, ours_r = fastest(lambda: nubrix.rmsd(traj, "@CA", ref=0), args.repeat)
    print(f"nubrix distances, 500 pairs: {1000 * t_dist:8.3f} ms")
    print(f"nubrix rmsd of {len(ca)} CA atoms: {1000 * t_rmsd:8.3f} ms")
    try:
        import mdtraj as md
    except ImportError:
        print("MDTraj is not installed: no comparison")
        return
    top = md.Topology()
    chain = top.add_chain()
    residue = top.add_residue("X", chain)
    for _ in range(traj.n_atoms):
        top.add_atom("C", md.element.carbon, residue)
    # MDTraj holds nm.
    theirs = md.Trajectory(xyz / 10.0, top, unitcell_lengths=np.full((len(xyz), 3), 6.0),
                           unitcell_angles=np.full((len(xyz), 3), 90.0))
    m_dist, their_d = fastest(lambda: md.compute_distances(theirs, pairs), args.repeat)
    m_rmsd, their_r = fastest(lambda: md.rmsd(theirs, theirs, 0, atom_indices=ca), args.repeat)
    print(f"MDTraj {md.version.version} compute_distances: {1000 * m_dist:8.3f} ms "
          f"(largest difference {np.abs(10 * their_d - ours_d).max():.1e} Å, single precision)")
    print(f"MDTraj rmsd: {1000 * m_rmsd:8.3f} ms "
          f"(largest difference {np.abs(10 * their_r - ours_r).max():.1e} Å)")
    print(f"nubrix / MDTraj: distances {t_dist / m_dist:.2f}, rmsd {t_rmsd / m_rmsd:.2f}")


if __name__ == "__main__":
    main()
