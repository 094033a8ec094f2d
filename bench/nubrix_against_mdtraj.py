#!/usr/bin/env python3
"""Times nubrix's rdf, hbonds, sasa and dssp on 100 frames of about 20,000 atoms, on one thread
and on N, against MDTraj and MDAnalysis on one core (they only time here; no test needs them).

    taskset -c 0-9 /usr/bin/python3 bench/nubrix_against_mdtraj.py --build build --threads 8

The water: water_box_large (7160 waters, 21480 atoms, a 61 Å cube), 100 frames of its positions
each moved by Gaussian noise of 0.1 Å (seeded). The protein: villin_gas (582 atoms, 35 residues)
35 times over on a 7 x 5 grid 45 Å apart (20370 atoms, 1225 residues, no box), its topology
written here from villin's, the 10 frames of villin_md each used 10 times with noise of
0.02 Å. Each figure is the best of --repeat runs of the whole call over the 100 frames (MDTraj's
hydrogen bonds of every water take seconds a frame: they run on --mdtraj-hbond-frames frames and
are scaled to 100; MDAnalysis's InterRDF of the 7160 oxygens runs on --mdanalysis-rdf-frames
frames, scaled the same way). MDAnalysis 2.4 has no surface or secondary structure, and its
hydrogen bonds take a donor-acceptor distance where nubrix and MDTraj take the hydrogen's, so
only g(r) is compared with it. The machine's load average is printed with each figure: cores
10-14 may be another developer's timing runs, so run under taskset -c 0-9.
"""
import argparse
import os
import pathlib
import sys
import tempfile
import time

# One core for MDTraj and NumPy; nubrix takes its own count (set_threads) below.
os.environ["OMP_NUM_THREADS"] = "1"
os.environ.setdefault("OPENBLAS_NUM_THREADS", "1")

import numpy as np  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
DATA = HERE.parent / "tests" / "data"
FRAMES = 100


def best(call, repeat):
    times = []
    out = None
    for _ in range(repeat):
        t = time.perf_counter()
        out = call()
        times.append(time.perf_counter() - t)
    return min(times), out


def load():
    return "%.1f" % os.getloadavg()[0]


def water(nubrix):
    base = nubrix.load(DATA / "water_box_large" / "system.crd",
                       DATA / "water_box_large" / "system.top")
    rng = np.random.default_rng(266)
    xyz = base.xyz[0][None] + rng.normal(0.0, 0.1, (FRAMES,) + base.xyz.shape[1:])
    from nubrix.trajectory.trajectory import Trajectory

    traj = Trajectory(xyz, top=base.top)
    traj.unitcells = np.repeat(np.asarray(base.unitcells[:1]), FRAMES, axis=0)
    return traj


# Sections of one entry an atom or a residue, repeated for each copy; atom numbers (from 1) in
# RESIDUE_POINTER and EXCLUDED_ATOMS_LIST (0: none); coordinate offsets (3 x (atom - 1), signed
# in the dihedral lists) before the parameter number in the bond, angle and dihedral lists.
PER_ATOM = {"ATOM_NAME", "CHARGE", "ATOMIC_NUMBER", "MASS", "ATOM_TYPE_INDEX",
            "NUMBER_EXCLUDED_ATOMS", "VELMO_ATOM_TYPE", "TREE_CHAIN_CLASSIFICATION",
            "JOIN_ARRAY", "IROTAT", "RADII", "SCREEN", "RESIDUE_LABEL"}
TUPLES = {"BONDS_INC_HYDROGEN": 3, "BONDS_WITHOUT_HYDROGEN": 3, "ANGLES_INC_HYDROGEN": 4,
          "ANGLES_WITHOUT_HYDROGEN": 4, "DIHEDRALS_INC_HYDROGEN": 5,
          "DIHEDRALS_WITHOUT_HYDROGEN": 5}
# POINTERS entries that count atoms, residues, bonds, angles, dihedrals or exclusions.
SUMMED = {0, 2, 3, 4, 5, 6, 7, 10, 11, 12, 13, 14}


def sections(text):
    """[(flag, format line, fixed-width fields, width)] of a sectioned topology."""
    out, flag, fmt, lines = [], None, None, []
    head = []

    def close():
        if flag is None:
            return
        count, kind, width = _format(fmt)
        fields = [line[k:k + width] for line in lines
                  for k in range(0, len(line.rstrip("\n")), width)]
        out.append((flag, fmt, [f for f in fields if f.strip() or kind == "a"], width, count,
                    kind))

    for line in text.splitlines():
        if line.startswith("%FLAG"):
            close()
            flag, fmt, lines = line.split()[1], None, []
        elif line.startswith("%FORMAT"):
            fmt = line
        elif flag is None:
            head.append(line)
        else:
            lines.append(line)
    close()
    return head, out


def _format(fmt):
    inner = fmt[fmt.index("(") + 1:fmt.index(")")].lower()
    for kind in ("a", "i", "e"):
        if kind in inner:
            count, rest = inner.split(kind)
            return int(count), kind, int(rest.split(".")[0])
    raise ValueError(fmt)


def replicated_topology(path, copies, out):
    """villin_gas's topology `copies` times over: atoms, residues and every list repeated, the
    atom numbers of each copy after the last copy's."""
    head, secs = sections(path.read_text())
    pointers = [int(v) for v in next(f for n, _, f, *_ in secs if n == "POINTERS")]
    natom = pointers[0]
    lines = list(head)
    for flag, fmt, fields, width, count, kind in secs:
        if flag == "POINTERS":
            values = [v * copies if k in SUMMED else v for k, v in enumerate(pointers)]
        elif flag in PER_ATOM:
            values = fields * copies
        elif flag in ("RESIDUE_POINTER", "EXCLUDED_ATOMS_LIST"):
            v = [int(x) for x in fields]
            values = [x + c * natom if x > 0 else x for c in range(copies) for x in v]
        elif flag in TUPLES:
            v = [int(x) for x in fields]
            n = TUPLES[flag]
            values = []
            for c in range(copies):
                shift = 3 * natom * c
                for k, x in enumerate(v):
                    last = k % n == n - 1
                    values.append(x if last else (x + shift if x >= 0 else x - shift))
        else:
            values = fields
        lines += ["%FLAG " + flag, fmt]
        if kind == "a":
            texts = [str(x).ljust(width)[:width] for x in values]
        elif kind == "i":
            texts = [("%" + str(width) + "d") % int(x) for x in values]
        else:
            texts = [x if isinstance(x, str) else "%16.8E" % x for x in values]
        for k in range(0, len(texts), count):
            lines.append("".join(texts[k:k + count]))
        if not texts:
            lines.append("")
    out.write_text("\n".join(lines) + "\n")


def protein(nubrix, folder):
    from nubrix.trajectory.trajectory import Trajectory

    copies = 35
    top = folder / "villin_35.top"
    replicated_topology(DATA / "villin_gas" / "system.top", copies, top)
    one = nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")
    rng = np.random.default_rng(2266)
    shifts = np.array([[45.0 * (k % 7), 45.0 * (k // 7), 0.0] for k in range(copies)])
    base = np.asarray(one.xyz)  # (10, 582, 3)
    xyz = (base[:, None] + shifts[None, :, None]).reshape(len(base), -1, 3)
    xyz = np.concatenate([xyz] * (FRAMES // len(base)))
    xyz = xyz + rng.normal(0.0, 0.02, xyz.shape)
    from nubrix.topology.topology import Topology
    return Trajectory(xyz, top=Topology(str(top))), top


def agreement(name, ours, theirs, traj):
    """How our results compare with MDTraj's, where they are alike."""
    if name == "rdf":
        return "; g(r) within %.1e of MDTraj's" % np.max(np.abs(ours[1] - theirs))
    if name == "sasa":
        # MDTraj takes no box: atoms near the faces are exposed there. Those 8 Å inside the
        # outermost atoms (their spheres and neighbours away from the faces) compare.
        x = np.asarray(traj.xyz)
        lo, hi = x.min(axis=1, keepdims=True), x.max(axis=1, keepdims=True)
        inside = np.all((x > lo + 8.0) & (x < hi - 8.0), axis=2)
        mine = (np.asarray(ours) * inside).sum(axis=1)
        other = 100.0 * (theirs * inside).sum(axis=1)
        return ("; the atoms 8 A inside: totals within %.3f %% of MDTraj's"
                % (100 * np.max(np.abs(mine / other - 1))))
    if name == "dssp":
        same = np.asarray(ours) == np.where(theirs == " ", "C", theirs)
        # MDTraj takes the copies for one chain and joins their ends.
        inner = (np.arange(same.shape[1]) % 35 >= 2) & (np.arange(same.shape[1]) % 35 < 33)
        return ("; %.2f %% of residue-frames MDTraj's code, %.2f %% but the copies' two end "
                "residues" % (100 * np.mean(same), 100 * np.mean(same[:, inner])))
    return ""


def as_mdtraj(md, traj, top):
    cells = np.asarray(traj.unitcells)
    lengths = cells[:, :3] / 10.0 if cells[0, 0] > 0 else None
    angles = cells[:, 3:] if cells[0, 0] > 0 else None
    return md.Trajectory(np.asarray(traj.xyz, dtype=np.float32) / 10.0, top,
                         unitcell_lengths=lengths, unitcell_angles=angles)


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--build", default="build", help="the build folder (its python/ is imported)")
    p.add_argument("--threads", type=int, default=8, help="nubrix's threads for the second run")
    p.add_argument("--repeat", type=int, default=1, help="runs of each call; the best is kept")
    p.add_argument("--mdtraj-hbond-frames", type=int, default=3)
    p.add_argument("--only", default="rdf,hbonds,sasa,dssp")
    p.add_argument("--mdanalysis-rdf-frames", type=int, default=10)
    p.add_argument("--no-mdtraj", action="store_true", help="time nubrix alone")
    a = p.parse_args()
    sys.path.insert(0, str(pathlib.Path(a.build).resolve() / "python"))
    import nubrix

    md = None
    if not a.no_mdtraj:
        try:
            import mdtraj as md
        except ImportError:
            print("MDTraj is not installed: nubrix alone (--no-mdtraj)")
    mda = None
    if not a.no_mdtraj:
        try:
            import MDAnalysis as mda
            from MDAnalysis.analysis.rdf import InterRDF
            from MDAnalysis.coordinates.memory import MemoryReader
        except ImportError:
            print("MDAnalysis is not installed: no column of its own")
    only = set(a.only.split(","))
    rows = []
    with tempfile.TemporaryDirectory() as tmp:
        w = water(nubrix) if only & {"rdf", "hbonds", "sasa"} else None
        v, pdb = protein(nubrix, pathlib.Path(tmp)) if "dssp" in only else (None, None)
        wm = vm = None
        if md is not None:
            if w is not None:
                wm = as_mdtraj(md, w, md.load_prmtop(str(DATA / "water_box_large" / "system.top")))
            if v is not None:
                vm = as_mdtraj(md, v, md.load_prmtop(str(pdb)))

        def theirs_rdf():
            pairs = wm.top.select_pairs("name O", "name O")
            g = 0.0
            for k in range(0, FRAMES, 4):  # 25.6 M pairs: the distances of 4 frames at a time
                r, gk = md.compute_rdf(wm[k:k + 4], pairs, r_range=(0.0, 1.0), bin_width=0.01)
                g = g + gk * len(wm[k:k + 4])
            return g / FRAMES

        def mda_rdf():
            n = a.mdanalysis_rdf_frames
            u = mda.Universe.empty(w.n_atoms, trajectory=False)
            u.load_new(w.xyz[:n].astype(np.float32), format=MemoryReader, order="fac",
                       dimensions=np.asarray(w.unitcells[:n], dtype=np.float32))
            o = u.atoms[list(w.top(":WAT@O").indices)]
            return InterRDF(o, o, nbins=100, range=(0.0, 10.0), exclusion_block=(1, 1)).run() \
                .results.rdf

        peers = {"rdf": (mda_rdf, FRAMES / a.mdanalysis_rdf_frames)} if mda is not None else {}

        cases = {
            "rdf": (w, lambda: nubrix.rdf(w, ":WAT@O", bin_width=0.1, r_max=10.0),
                    theirs_rdf, 1.0),
            "hbonds": (w, lambda: nubrix.hbonds(w, exclude_water=False),
                       lambda: md.baker_hubbard(wm[:a.mdtraj_hbond_frames], exclude_water=False),
                       FRAMES / a.mdtraj_hbond_frames),
            "sasa": (w, lambda: nubrix.sasa(w),
                     lambda: md.shrake_rupley(wm, probe_radius=0.14, n_sphere_points=960), 1.0),
            "dssp": (v, lambda: nubrix.dssp(v),
                     lambda: md.compute_dssp(vm, simplified=False), 1.0),
        }
        for name in ("rdf", "hbonds", "sasa", "dssp"):
            if name not in only:
                continue
            traj, ours, theirs, scale = cases[name]
            nubrix.set_threads(1)
            one, out1 = best(ours, a.repeat)
            l1 = load()
            nubrix.set_threads(a.threads)
            many, outn = best(ours, a.repeat)
            ln = load()
            same = all(np.array_equal(np.asarray(x), np.asarray(y))
                       for x, y in zip(out1 if isinstance(out1, tuple) else (out1,),
                                       outn if isinstance(outn, tuple) else (outn,)))
            them = lt = None
            agree = ""
            if md is not None:
                them, other = best(theirs, a.repeat)
                them *= scale
                lt = load()
                agree = agreement(name, out1, other, traj)
            peer = lp = None
            if name in peers:
                peer, g = best(peers[name][0], a.repeat)
                peer *= peers[name][1]
                lp = load()
                same_frames = nubrix.rdf(w[:a.mdanalysis_rdf_frames], ":WAT@O", bin_width=0.1,
                                         r_max=10.0)[1]
                agree += (f"; MDAnalysis's g(r) of its {a.mdanalysis_rdf_frames} frames within "
                          f"{np.abs(g - same_frames).max():.1e} of nubrix's")
            rows.append((name, traj.n_atoms, one, l1, many, ln, them, lt, peer, lp, same))
            print(f"{name}: {traj.n_atoms} atoms, {FRAMES} frames: nubrix 1 thread {one:.3f} s "
                  f"(load {l1}), {a.threads} threads {many:.3f} s (load {ln}), same results "
                  f"{same}" + ("" if them is None else f"; MDTraj {them:.3f} s (load {lt})")
                  + ("" if peer is None else f"; MDAnalysis {peer:.3f} s (load {lp})") + agree,
                  flush=True)
    print()
    print(f"| analysis | atoms | nubrix, 1 thread | nubrix, {a.threads} threads | MDTraj, 1 core "
          "| MDAnalysis, 1 core |")
    print("|---|---|---|---|---|---|")
    for name, n, one, l1, many, ln, them, lt, peer, lp, _ in rows:
        mine = f"{one:.2f} s (load {l1})", f"{many:.2f} s (load {ln})"
        other = "-" if them is None else f"{them:.2f} s (load {lt})"
        third = "-" if peer is None else f"{peer:.2f} s (load {lp})"
        print(f"| {name} | {n} | {mine[0]} | {mine[1]} | {other} | {third} |")
    return 0 if all(r[-1] for r in rows) else 1


if __name__ == "__main__":
    sys.exit(main())
