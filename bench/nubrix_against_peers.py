#!/usr/bin/python3
"""Times nubrix beside MDTraj and MDAnalysis on the same frames and threads, each case's calls
in turn (nubrix, MDTraj, MDAnalysis) for --rounds rounds, the fastest of each printed.

Cases:
  - distances: 500 atom pairs (drawn at random, seeded) over 200 frames of villin (villin_md's
    10 frames each used 20 times with Gaussian noise of 0.05 Å, seeded, in a 60 Å cube);
    MDTraj's compute_distances, MDAnalysis's calc_bonds over every frame's pairs in one call;
  - rmsd: the 35 CA atoms of those frames from the first after a fit; MDTraj's rmsd,
    MDAnalysis's RMSD analysis;
  - closest: the 100 of the 732 waters of the solvated dipeptide (tests/data/ala2_water_md, 10
    frames of 2,218 atoms) nearest the dipeptide, a frame; neither peer has the action, so their
    road is every water-solute atom distance (MDTraj's compute_distances, MDAnalysis's
    distance_array a frame), the least of each water and a sort;
  - rdf: g(r) of the 732 water oxygens of those frames to 10 Å in 0.1 Å bins; MDTraj's
    compute_rdf over every oxygen pair, MDAnalysis's InterRDF;
  - pca: the first 2 modes of the 10 frames' 2,218 atoms, fitted on the first; MDTraj's
    superpose and NumPy's SVD of the frames (MDTraj has no PCA of its own); MDAnalysis's PCA
    diagonalises the 6,654-square covariance (minutes), so it runs on the 22 dipeptide atoms, a
    row of its own beside nubrix's.

The thread count is OMP_NUM_THREADS (nubrix's count is set to it), or each program's default when
it is unset; MDAnalysis's distance calls take its OpenMP road on more than one thread. The
peers share nubrix's OpenMP run-time in this process, and with more than one thread nubrix's
waits (the short spin on a busy machine) are theirs too: --programs MDTraj,MDAnalysis times
them with the run-time as nubrix's import leaves it. The load average is printed with the
figures. Not part of the tests.

    OMP_NUM_THREADS=1 taskset -c 3 bench/nubrix_against_peers.py
    taskset -c 0-7 bench/nubrix_against_peers.py [--programs MDTraj,MDAnalysis]
"""
import argparse
import os
import pathlib
import sys
import time

import numpy as np

ROOT = pathlib.Path(__file__).resolve().parent.parent
DATA = ROOT / "tests" / "data"


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--build", default=str(ROOT / "build"))
    p.add_argument("--rounds", type=int, default=20)
    p.add_argument("--cases", default="distances,rmsd,closest,rdf,pca")
    p.add_argument("--programs", default="nubrix,MDTraj,MDAnalysis",
                   help="those timed; without nubrix its thread count is never chosen, so that "
                        "its waits leave the OpenMP run-time the peers share as it was")
    args = p.parse_args()
    programs = args.programs.split(",")
    sys.path.insert(0, str(pathlib.Path(args.build) / "python"))
    import nubrix
    from nubrix.trajectory.trajectory import Trajectory

    given = os.environ.get("OMP_NUM_THREADS")
    if "nubrix" in programs:
        if given:
            nubrix.set_threads(int(given))
        threads = nubrix.threads()
    else:
        threads = int(given) if given else len(os.sched_getaffinity(0))
    try:
        import mdtraj as md
    except ImportError:
        md = None
    try:
        import MDAnalysis as mda
        from MDAnalysis.analysis import pca as mda_pca, rdf as mda_rdf, rms as mda_rms
        from MDAnalysis.coordinates.memory import MemoryReader
        from MDAnalysis.lib import distances as mda_dist
    except ImportError:
        mda = None
    backend = "OpenMP" if threads > 1 else "serial"

    def md_traj(xyz, cells):
        # MDTraj holds nm; atoms by number only.
        top = md.Topology()
        res = top.add_residue("X", top.add_chain())
        for _ in range(xyz.shape[1]):
            top.add_atom("C", md.element.carbon, res)
        return md.Trajectory(xyz / 10.0, top, unitcell_lengths=cells[:, :3] / 10.0,
                             unitcell_angles=cells[:, 3:])

    def mda_universe(xyz, cells):
        u = mda.Universe.empty(xyz.shape[1], trajectory=False)
        u.add_TopologyAttr("masses", np.ones(xyz.shape[1]))
        u.load_new(xyz.astype(np.float32), format=MemoryReader, order="fac",
                   dimensions=cells.astype(np.float32))
        return u

    villin = nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")
    rng = np.random.default_rng(274)
    xyz = np.concatenate([villin.xyz + rng.normal(0, 0.05, villin.xyz.shape) for _ in range(20)])
    series = Trajectory(xyz=xyz, top=villin.top)
    series.unitcells = np.repeat([[60.0, 60.0, 60.0, 90.0, 90.0, 90.0]], len(xyz), axis=0)
    pairs = rng.integers(0, series.n_atoms, (500, 2))
    ca = np.array(list(villin.top("@CA").indices))
    ala2 = nubrix.load(DATA / "ala2_water_md" / "md.xtc", DATA / "ala2_water" / "system.top")
    solute = np.array(list(ala2.top(":1-3").indices))
    waters = np.array(list(ala2.top(":WAT").indices))
    oxygens = np.array(list(ala2.top(":WAT@O").indices))
    cases = args.cases.split(",")
    print(f"{os.cpu_count()} cores, {len(os.sched_getaffinity(0))} in the affinity mask; "
          f"threads: {given or 'unset'} (nubrix {threads if 'nubrix' in programs else '-'}); "
          f"load average (1 min) "
          f"{os.getloadavg()[0]:.1f}")
    print(f"MDTraj {md.version.version if md else 'not installed'}, "
          f"MDAnalysis {mda.__version__ if mda else 'not installed'} (distance backend {backend})")

    # name: [(program, call)]; values[name], where given, turns nubrix's result into what the
    # peers' calls return, after the timing.
    runs, values = {}, {}
    if "distances" in cases:
        runs["distances, 500 pairs, 200 frames"] = [("nubrix", lambda: nubrix.distances(series,
                                                                                      pairs))]
        if md:
            t = md_traj(series.xyz, series.unitcells)
            runs["distances, 500 pairs, 200 frames"].append(
                ("MDTraj", lambda: 10 * md.compute_distances(t, pairs)))
        if mda:
            a = np.ascontiguousarray(series.xyz[:, pairs[:, 0]].reshape(-1, 3), dtype=np.float32)
            b = np.ascontiguousarray(series.xyz[:, pairs[:, 1]].reshape(-1, 3), dtype=np.float32)
            box = np.array([60, 60, 60, 90, 90, 90], dtype=np.float32)
            runs["distances, 500 pairs, 200 frames"].append(
                ("MDAnalysis", lambda: mda_dist.calc_bonds(a, b, box, backend=backend)
                 .reshape(len(series.xyz), -1)))
    if "rmsd" in cases:
        name = f"rmsd, {len(ca)} CA atoms, 200 frames"
        runs[name] = [("nubrix", lambda: nubrix.rmsd(series, "@CA", ref=0))]
        if md:
            t_r = md_traj(series.xyz, series.unitcells)
            runs[name].append(("MDTraj", lambda: 10 * md.rmsd(t_r, t_r, 0, atom_indices=ca)))
        if mda:
            u_r = mda_universe(series.xyz, series.unitcells)
            group = u_r.atoms[ca]
            runs[name].append(("MDAnalysis", lambda: mda_rms.RMSD(group, ref_frame=0)
                               .run().results.rmsd[:, 2]))
    some = ala2[:10]
    if "closest" in cases:
        name = f"closest 100 of {len(waters) // 3} waters, 10 frames"
        per_water = waters.reshape(-1, 3)

        def picked(near):
            return np.argsort(near, axis=1, kind="stable")[:, :100]

        def kept(cut):
            # The waters kept in the first frame, by their oxygen's place.
            where = {tuple(x): k for k, x in enumerate(some.xyz[0][per_water[:, 0]])}
            return np.array([where[tuple(x)] for x in cut.xyz[0, len(solute)::3]])

        runs[name] = [("nubrix", lambda: nubrix.closest(some, 100, ":WAT", ":1-3"))]
        values[name] = kept
        if md:
            t_c = md_traj(some.xyz, some.unitcells)
            atom_pairs = np.array([(w, a) for w in waters for a in solute])

            def md_closest():
                d = md.compute_distances(t_c, atom_pairs).reshape(len(some), len(per_water), -1)
                return picked(d.min(axis=2))[0]

            runs[name].append(("MDTraj", md_closest))
        if mda:
            u_c = mda_universe(some.xyz, some.unitcells)
            g_solute, g_waters = u_c.atoms[solute], u_c.atoms[waters]

            def mda_closest():
                near = []
                for ts in u_c.trajectory:
                    d = mda_dist.distance_array(g_waters.positions, g_solute.positions,
                                                box=ts.dimensions, backend=backend)
                    near.append(d.reshape(len(per_water), -1).min(axis=1))
                return picked(np.array(near))[0]

            runs[name].append(("MDAnalysis", mda_closest))
    if "rdf" in cases:
        name = f"rdf of {len(oxygens)} water oxygens, 10 frames"
        runs[name] = [("nubrix", lambda: nubrix.rdf(some, ":WAT@O", bin_width=0.1,
                                                    r_max=10.0)[1])]
        if md:
            t_g = md_traj(some.xyz, some.unitcells)
            o_pairs = t_g.topology.select_pairs(oxygens, oxygens)
            runs[name].append(("MDTraj", lambda: md.compute_rdf(t_g, o_pairs, (0.0, 1.0),
                                                                 0.01)[1]))
        if mda:
            u_g = mda_universe(some.xyz, some.unitcells)
            g_o = u_g.atoms[oxygens]
            runs[name].append(("MDAnalysis", lambda: mda_rdf.InterRDF(
                g_o, g_o, nbins=100, range=(0.0, 10.0), exclusion_block=(1, 1))
                .run().results.rdf))
    if "pca" in cases:
        for label, mask, atoms in (("2,218 atoms", "*", np.arange(some.n_atoms)),
                                   (f"{len(solute)} atoms", ":1-3", solute)):
            name = f"pca, {label}, 2 modes, 10 frames"
            runs[name] = [("nubrix", lambda mask=mask: nubrix.pca(some, mask, n_vecs=2)[0])]
            if md and len(atoms) == some.n_atoms:
                t_p = md_traj(some.xyz, some.unitcells)

                def md_pca(t_p=t_p):
                    fitted = t_p.slice(range(len(some)), copy=True).superpose(t_p, 0)
                    x = 10 * fitted.xyz.reshape(len(some), -1).astype(np.float64)
                    s = np.linalg.svd(x - x.mean(axis=0), compute_uv=False)
                    return (s ** 2 / (len(some) - 1))[:2]

                runs[name].append(("MDTraj", md_pca))
            if mda and len(atoms) < some.n_atoms:
                u_p = mda_universe(some.xyz, some.unitcells)
                select = f"index {atoms[0]}:{atoms[-1]}"
                runs[name].append(("MDAnalysis", lambda u_p=u_p, select=select: mda_pca.PCA(
                    u_p, select=select, align=True, n_components=2).run()
                    .results.variance[:2]))

    for name, calls in runs.items():
        calls = [(prog, call) for prog, call in calls if prog in programs]
        best = {prog: float("inf") for prog, _ in calls}
        out = {}
        for _ in range(args.rounds):
            for prog, call in calls:
                t0 = time.perf_counter()
                out[prog] = call()
                best[prog] = min(best[prog], time.perf_counter() - t0)
        ours = values.get(name, lambda x: x)(out["nubrix"]) if "nubrix" in out else None
        line = f"{name:40s}"
        for prog, _ in calls:
            line += f" {prog} {1000 * best[prog]:9.3f} ms"
            if prog != "nubrix" and ours is not None:
                diff = np.abs(np.asarray(out[prog], dtype=float) - np.asarray(ours, dtype=float))
                line += f" (differs by {diff.max():.1e})"
        if "MDTraj" in best and "nubrix" in best:
            line += f"; nubrix / MDTraj {best['nubrix'] / best['MDTraj']:.2f}"
        print(line, flush=True)


if __name__ == "__main__":
    main()
