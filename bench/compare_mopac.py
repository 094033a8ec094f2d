#!/usr/bin/python3
"""Times the semi-empirical engines against MOPAC on the same systems and thread count.

Writes, from the shipped topologies, the inputs of both programs: water clusters of N molecules
(the N waters of the large water box whose oxygens lie nearest its centre, with a topology cut
from the box's), the capped dipeptide and the villin headpiece. For each system and road it runs
our program (SEBOMD's full SCF, SEBOMD's divide and conquer, the NDDO QM/MM engine with every
atom in the QM region) and MOPAC (1SCF GRAD PRECISE OLDFPC NOMM; MOZYME for the linear-scaling
road) in turn, --repeat times, and prints the heats, the largest gradient difference and the
fastest wall time of each with the ratio ours/MOPAC. Both programs get the same thread count
(OMP_NUM_THREADS for ours; THREADS= and the BLAS thread variables for MOPAC); on a shared machine the interleaved runs and the
fastest of each are what can be compared. Needs Debian's mopac. Not part of the tests.

    bench/compare_mopac.py [--kestro build/bin/kestro] [--threads 3] [--repeat 2]
                           [--systems w10,w100,w200,w400,w800,ala2,villin]
                           [--roads full,dc,nddo]
                           [--method PM3] [--keep DIR]
                           [--nddo-options "vshift=10.0"]

--nddo-options adds keys to the NDDO engine's &qmmm group (a comma-separated list of key=value),
e.g. the level shift its SCF needs on the villin headpiece (docs/qmmm.md, large QM regions); an
scfconv given there replaces the default 1.0e-8.
"""

import argparse
import os
import pathlib
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import time

import numpy as np

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from topology_files import DATA, ROOT, read_restart, read_topology  # noqa: E402

SYMBOLS = {1: "H", 6: "C", 7: "N", 8: "O", 16: "S"}
# Road -> (our input groups, MOPAC's extra keyword).
ROADS = ("full", "dc", "nddo")


def raw_sections(path):
    """Sections of a topology as (name, format line, value lines), in file order."""
    out, cur = [], None
    lines = pathlib.Path(path).read_text().splitlines()
    head = lines[0]
    for line in lines[1:]:
        if line.startswith("%FLAG"):
            cur = [line.split()[1], None, []]
            out.append(cur)
        elif line.startswith("%FORMAT"):
            cur[1] = line
        else:
            cur[2].append(line)
    return head, out


def fortran_lines(values, fmt):
    m = re.match(r"%FORMAT\((\d+)([aIE])(\d+)(?:\.(\d+))?\)", fmt)
    per, kind, width = int(m.group(1)), m.group(2), int(m.group(3))
    cells = []
    for v in values:
        if kind == "I":
            cells.append(f"{v:{width}d}")
        elif kind == "E":
            cells.append(f"{v:{width}.{m.group(4)}E}")
        else:
            cells.append(f"{v:<{width}}")
    return ["".join(cells[i:i + per]) for i in range(0, len(cells), per)] or [""]


def water_cluster(n):
    """Coordinates (3n x 3) of the n waters nearest the box centre, in the box's order."""
    x, _ = read_restart(DATA / "water_box_large" / "system.crd")
    w = x.reshape(-1, 3, 3)
    pick = np.sort(np.argsort(np.einsum("ij,ij->i", w[:, 0], w[:, 0]), kind="stable")[:n])
    return w[pick].reshape(-1, 3)


def write_water_topology(n, path):
    """The box topology cut to its first n waters, without the periodic sections."""
    head, secs = raw_sections(DATA / "water_box_large" / "system.top")
    full = read_topology(DATA / "water_box_large" / "system.top")
    natom = 3 * n
    nex = full["NUMBER_EXCLUDED_ATOMS"][:natom]
    out = [head]
    for name, fmt, lines in secs:
        if name in ("SOLVENT_POINTERS", "ATOMS_PER_MOLECULE", "BOX_DIMENSIONS"):
            continue
        v = full[name]
        if name == "POINTERS":
            v = list(v)
            v[0], v[2], v[4], v[10], v[11] = natom, 2 * n, n, sum(nex), n
            v[27] = 0  # no box
        elif name in ("ATOM_NAME", "CHARGE", "ATOMIC_NUMBER", "MASS", "ATOM_TYPE_INDEX",
                      "NUMBER_EXCLUDED_ATOMS", "VELMO_ATOM_TYPE", "TREE_CHAIN_CLASSIFICATION",
                      "JOIN_ARRAY", "IROTAT", "RADII", "SCREEN"):
            v = v[:natom]
        elif name in ("RESIDUE_LABEL", "RESIDUE_POINTER"):
            v = v[:n]
        elif name == "BONDS_INC_HYDROGEN":
            v = v[:3 * 2 * n]
        elif name == "ANGLES_INC_HYDROGEN":
            v = v[:4 * n]
        elif name == "EXCLUDED_ATOMS_LIST":
            v = v[:sum(nex)]
        out += ["%FLAG " + name, fmt]
        out += [lines[0]] if name in ("TITLE", "RADIUS_SET") else fortran_lines(v, fmt)
    pathlib.Path(path).write_text("\n".join(out) + "\n")


def write_restart(x, path):
    vals = [f"{c:12.7f}" for c in x.ravel()]
    rows = ["".join(vals[i:i + 6]) for i in range(0, len(vals), 6)]
    pathlib.Path(path).write_text("cluster\n" + f"{len(x):6d}  0.0000000E+00\n" +
                                  "\n".join(rows) + "\n")


def system_files(name, work):
    """(topology, restart, elements, coordinates) of one system, written into work."""
    if name.startswith("w"):
        n = int(name[1:])
        top, crd = work / f"{name}.top", work / f"{name}.crd"
        write_water_topology(n, top)
        x = water_cluster(n)
        write_restart(x, crd)
        return top, crd, [8, 1, 1] * n, x
    folder = {"ala2": "ala2_gas", "villin": "villin_gas"}[name]
    top, crd = DATA / folder / "system.top", DATA / folder / "system.crd"
    z = read_topology(top)["ATOMIC_NUMBER"]
    x, _ = read_restart(crd)
    return top, crd, z, x


def our_input(road, method, charge, natom, nddo_options=""):
    cntrl = (" &cntrl\n  imin=0, nstlim=0, ntb=0, igb=6, cut=999.0, ntc=1, ifqnt=1, ntpr=1,\n"
             "  ntwf=1, ioutfm=0,\n /\n")
    if road == "nddo":
        # An scfconv among the extra keys takes the place of the default's.
        conv = "" if "scfconv" in nddo_options else " scfconv=1.0e-8,"
        return ("nddo\n" + cntrl + f" &qmmm\n  qmmask='@1-{natom}', qm_theory='{method}', "
                f"qmcharge={charge}, qmcut=999.0,{conv}"
                + (f"\n  {nddo_options}," if nddo_options else "") + "\n /\n")
    dc = ", method=2, ncore=1, dbuff1=6.0" if road == "dc" else ""
    return ("sebomd\n" + cntrl + " &qmmm\n  qm_theory='SEBOMD',\n /\n" +
            f" &sebomd\n  hamiltonian='{method}', charge={charge}{dc},\n /\n")


def timed(args, **kw):
    """Wall and CPU seconds (user + system of the child and its threads) of one run."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t = time.perf_counter()
    subprocess.run(args, check=True, capture_output=True, **kw)
    wall = time.perf_counter() - t
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def run_ours(exe, road, method, top, crd, z, work, threads, nddo_options=""):
    tag = work / f"ours_{road}"
    charge = round(sum(read_topology(top)["CHARGE"]) / 18.2223)
    tag.with_suffix(".in").write_text(our_input(road, method, charge, len(z), nddo_options))
    args = [str(exe), "-O", "-i", f"{tag}.in", "-o", f"{tag}.out", "-p", str(top), "-c",
            str(crd), "-r", f"{tag}.rst", "-x", f"{tag}.crd", "-e", f"{tag}.en",
            "-inf", f"{tag}.info", "-frc", f"{tag}.frc"]
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    wall = timed(args, cwd=work, env=env)
    out = pathlib.Path(f"{tag}.out").read_text()
    if road == "nddo":
        heat = float(re.findall(r"ESCF\s*=\s*(-?[\d.]+)", out)[-1])
    else:
        heat = float(re.findall(r"ESEBOMD =\s*(-?[\d.]+)", out)[-1])
    grad = None
    frc = pathlib.Path(f"{tag}.frc")
    if frc.exists():
        vals = [float(v) for line in frc.read_text().splitlines()[1:]
                for v in re.findall(r"-?\d+\.\d+", line)]
        if len(vals) >= 3 * len(z):
            grad = -np.array(vals[:3 * len(z)])
    return heat, grad, wall


def run_mopac(road, method, z, x, charge, work, threads):
    tag = work / f"mopac_{road}"
    keys = f"{method} 1SCF GRAD PRECISE OLDFPC NOMM THREADS={threads} CHARGE={charge}"
    if road == "dc":
        keys += " MOZYME"
    lines = [keys, "comparison", ""]
    lines += [f"{SYMBOLS[e]:2s} {p[0]:12.7f} 1 {p[1]:12.7f} 1 {p[2]:12.7f} 1"
              for e, p in zip(z, x)]
    tag.with_suffix(".mop").write_text("\n".join(lines) + "\n\n")
    # MOPAC's threads are its BLAS's: held to the same count.
    n = str(threads)
    env = dict(os.environ, OMP_NUM_THREADS=n, OPENBLAS_NUM_THREADS=n, MKL_NUM_THREADS=n)
    wall = timed(["mopac", tag.name + ".mop"], cwd=work, env=env)
    out = tag.with_suffix(".out").read_text()
    heat = float(re.search(r"FINAL HEAT OF FORMATION =\s*(-?[\d.]+)", out).group(1))
    block = out.split("FINAL  POINT  AND  DERIVATIVES")[-1]
    grad = [float(m) for m in re.findall(r"CARTESIAN [XYZ]\s+-?[\d.]+\s+(-?[\d.]+)", block)]
    if not grad:  # MOZYME's table: atom, element, three gradients, three coordinates, norm
        row = r"^\s+\d+\s+[A-Z][a-z]?" + r"\s+(-?\d+\.\d+)" * 3 + r"(?:\s+-?\d+\.\d+){4}\s*$"
        for m in re.finditer(row, block, re.M):
            grad += [float(v) for v in m.groups()]
    return heat, np.array(grad), wall


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--kestro", default=str(ROOT / "build" / "bin" / "kestro"))
    p.add_argument("--threads", type=int, default=3)
    p.add_argument("--repeat", type=int, default=2)
    p.add_argument("--systems", default="w10,w100,w200,w400,w800,ala2,villin")
    p.add_argument("--roads", default="full,dc,nddo")
    p.add_argument("--method", default="PM3")
    p.add_argument("--keep", help="write the inputs and outputs here and keep them")
    p.add_argument("--nddo-options", default="",
                   help="extra key=value items of the NDDO engine's &qmmm group")
    a = p.parse_args()
    if shutil.which("mopac") is None:
        sys.exit("compare_mopac.py: mopac is not installed")
    roads = [r for r in a.roads.split(",") if r]
    for r in roads:
        if r not in ROADS:
            sys.exit(f"compare_mopac.py: unknown road {r} (one of {', '.join(ROADS)})")
    base = pathlib.Path(a.keep or tempfile.mkdtemp(prefix="compare_mopac_"))
    print(f"{a.method}, {a.threads} thread(s), fastest of {a.repeat} interleaved runs; "
          "seconds of whole program runs, wall and CPU (user + system, all threads)")
    if a.nddo_options and "nddo" in roads:
        print(f"NDDO engine with {a.nddo_options}")
    print(f"{'system':>8} {'road':>5} {'atoms':>6} {'heat ours':>13} {'heat MOPAC':>13} "
          f"{'diff':>9} {'max dg':>8} {'ours wall':>9} {'MOPAC':>8} {'ratio':>6} "
          f"{'ours CPU':>9} {'MOPAC':>8} {'ratio':>6}")
    for name in [s for s in a.systems.split(",") if s]:
        work = base / name
        work.mkdir(parents=True, exist_ok=True)
        top, crd, z, x = system_files(name, work)
        charge = round(sum(read_topology(top)["CHARGE"]) / 18.2223)
        for road in roads:
            best_o = best_m = (float("inf"), float("inf"))
            try:
                for _ in range(a.repeat):
                    ho, go, to = run_ours(a.kestro, road, a.method, top, crd, z, work, a.threads,
                                          a.nddo_options.strip().strip(","))
                    hm, gm, tm = run_mopac(road, a.method, z, x, charge, work, a.threads)
                    best_o = tuple(min(p, q) for p, q in zip(best_o, to))
                    best_m = tuple(min(p, q) for p, q in zip(best_m, tm))
            except subprocess.CalledProcessError as e:
                log = work / (f"ours_{road}.out" if e.cmd[0] != "mopac" else f"mopac_{road}.out")
                lines = log.read_text(errors="replace").splitlines() if log.exists() else []
                why = next((l.strip() for l in reversed(lines) if "ERROR" in l.upper()), "")
                who = "MOPAC" if e.cmd[0] == "mopac" else "ours"
                print(f"{name:>8} {road:>5} {len(z):6d} {who} failed: {why}", flush=True)
                continue
            dg = (f"{np.max(np.abs(go - gm)):8.4f}" if go is not None and len(gm) == len(go)
                  else f"{'-':>8}")
            print(f"{name:>8} {road:>5} {len(z):6d} {ho:13.4f} {hm:13.4f} {ho - hm:9.4f} {dg} "
                  f"{best_o[0]:9.2f} {best_m[0]:8.2f} {best_o[0] / best_m[0]:6.2f} "
                  f"{best_o[1]:9.2f} {best_m[1]:8.2f} {best_o[1] / best_m[1]:6.2f}", flush=True)
    if not a.keep:
        shutil.rmtree(base)


if __name__ == "__main__":
    main()
