#!/usr/bin/env python3
"""Wall time of B3LYP/6-31G* gradient jobs of two builds of the QM program, one thread each.

Writes one job per molecule into a scratch folder, runs the two programs in turn (the least of
`--runs` alternating runs each) and prints a Markdown table of seconds and their ratio.

    taskset -c 0-9 python3 bench/qm_frame_cost.py OLD/bin/zarku NEW/bin/zarku [--runs 3]
"""

import argparse
import math
import os
import shutil
import subprocess
import sys
import tempfile
import time

KEYWORDS = "B3LYP BASIS=6-31G* GRADIENT THREADS=1"


def benzene(stretch_x=1.0):
    atoms = []
    for k in range(6):
        a = math.radians(60.0 * k)
        for symbol, r in (("C", 1.39), ("H", 2.48)):
            atoms.append((symbol, stretch_x * r * math.cos(a), r * math.sin(a), 0.0))
    return atoms


def octamer():
    atoms = []
    for k in range(8):
        x, y, z = 3.0 * (k % 2), 3.0 * (k // 2 % 2), 3.0 * (k // 4)
        atoms += [("O", x, y, z), ("H", x + 0.757, y, z + 0.587), ("H", x - 0.757, y, z + 0.587)]
    return atoms


def ammonia():
    # N-H 1.012 A, H-N-H 106.7 degrees.
    r, hnh = 1.012, math.radians(106.7)
    rho = r * math.sqrt(2.0 * (1.0 - math.cos(hnh)) / 3.0)
    h = -math.sqrt(r * r - rho * rho)
    atoms = [("N", 0.0, 0.0, 0.0)]
    for k in range(3):
        a = math.radians(120.0 * k)
        atoms.append(("H", rho * math.cos(a), rho * math.sin(a), h))
    return atoms


def methane():
    s = 1.09 / math.sqrt(3.0)
    return [("C", 0.0, 0.0, 0.0)] + [
        ("H", s * x, s * y, s * z) for x, y, z in ((1, 1, 1), (1, -1, -1), (-1, 1, -1), (-1, -1, 1))
    ]


def bf3():
    atoms = [("B", 0.0, 0.0, 0.0)]
    for k in range(3):
        a = math.radians(120.0 * k)
        atoms.append(("F", 1.31 * math.cos(a), 1.31 * math.sin(a), 0.0))
    return atoms


def sf6():
    d = 1.56
    return [("S", 0.0, 0.0, 0.0)] + [
        ("F", d * x, d * y, d * z)
        for x, y, z in ((1, 0, 0), (-1, 0, 0), (0, 1, 0), (0, -1, 0), (0, 0, 1), (0, 0, -1))
    ]


def moved(atoms, k, by):
    # Atom k moved by `by` (angstrom, x y z).
    out = list(atoms)
    s, x, y, z = out[k]
    out[k] = (s, x + by[0], y + by[1], z + by[2])
    return out


def regular_ring(n, bond, symbol, outer=None):
    # A ring of n atoms of the given bond about z, at 11 degrees, and (symbol, distance) of
    # atoms outside each.
    r = bond / (2.0 * math.sin(math.pi / n))
    atoms = []
    for k in range(n):
        a = math.radians(360.0 * k / n + 11.0)
        atoms.append((symbol, r * math.cos(a), r * math.sin(a), 0.0))
    if outer:
        for k in range(n):
            a = math.radians(360.0 * k / n + 11.0)
            atoms.append((outer[0], (r + outer[1]) * math.cos(a), (r + outer[1]) * math.sin(a), 0.0))
    return atoms


def radially(atoms, k, by):
    # Atom k moved by `by` angstrom away from the z axis.
    s, x, y, z = atoms[k]
    rho = math.hypot(x, y)
    return moved(atoms, k, (by * x / rho, by * y / rho, 0.0))


def adamantane(z_scale=1.0):
    # C-C 1.54, C-H 1.09 A; scaled along z, one of its S4 axes.
    a, b, ch, phi = 0.89, 1.78, 1.09, math.radians(54.75)
    atoms = []
    for m in ((a, a, a), (a, -a, -a), (-a, a, -a), (-a, -a, a)):
        s = ch / math.sqrt(3.0)
        atoms.append(("C",) + m)
        atoms.append(("H",) + tuple(x + math.copysign(s, x) for x in m))
    t = ch * math.sin(phi) / math.sqrt(2.0)
    for k in range(3):
        for s in (1.0, -1.0):
            p = [0.0, 0.0, 0.0]
            p[k] = s * b
            atoms.append(("C",) + tuple(p))
            for side in (1.0, -1.0):
                q = [0.0, 0.0, 0.0]
                q[k] = s * (b + ch * math.cos(phi))
                q[(k + 1) % 3] = side * t
                q[(k + 2) % 3] = -side * s * t
                atoms.append(("H",) + tuple(q))
    return [(e, x, y, z * z_scale) for e, x, y, z in atoms]


def stretched(atoms, u, by, z_by=0.0):
    # Stretched by `by` along the unit vector u (x, y) and by `z_by` along z, about the origin.
    out = []
    for e, x, y, z in atoms:
        along = by * (x * u[0] + y * u[1])
        out.append((e, x + along * u[0], y + along * u[1], z * (1.0 + z_by)))
    return out


def flattened_methane(angle):
    s, c = 1.09 * math.sin(math.radians(angle)), 1.09 * math.cos(math.radians(angle))
    return [("C", 0, 0, 0), ("H", s, 0, c), ("H", -s, 0, c), ("H", 0, s, -c), ("H", 0, -s, -c)]


def s_triazine():
    # C-N 1.338 A; the hydrogens 1.084 A out from the carbons.
    atoms = []
    for k in range(6):
        a = math.radians(60.0 * k + 5.0)
        atoms.append(("C" if k % 2 == 0 else "N", 1.338 * math.cos(a), 1.338 * math.sin(a), 0.0))
    for k in range(3):
        a = math.radians(120.0 * k + 5.0)
        atoms.append(("H", 2.422 * math.cos(a), 2.422 * math.sin(a), 0.0))
    return atoms


def so3():
    atoms = [("S", 0.0, 0.0, 0.0)]
    for k in range(3):
        a = math.radians(120.0 * k + 5.0)
        atoms.append(("O", 1.43 * math.cos(a), 1.43 * math.sin(a), 0.0))
    return atoms


def along(atoms, k, by, degrees):
    # Atom k moved by `by` angstrom in the xy plane, `degrees` from the x axis.
    a = math.radians(degrees)
    return moved(atoms, k, (by * math.cos(a), by * math.sin(a), 0.0))


def para_out(atoms, by):
    # Carbons 0 and 6 (across the ring, on the x axis) moved out along it by `by` angstrom.
    return moved(moved(atoms, 0, (by, 0.0, 0.0)), 6, (-by, 0.0, 0.0))


# A distortion that leaves no symmetry: 1.3e-3 angstrom in the direction (0.6, -0.3, 0.74).
OBLIQUE = (0.6 * 1.31e-3, -0.3 * 1.31e-3, 0.74 * 1.31e-3)

MOLECULES = [
    ("water octamer (eight waters on a cube)", octamer()),
    ("benzene stretched 5 % along x", benzene(1.05)),
    ("BF3", bf3()),
    ("benzene", benzene()),
    ("BF3, a fluorine moved 0.1 % of its bond", moved(bf3(), 1, OBLIQUE)),
    ("benzene, a hydrogen moved by 1.3e-3 A", moved(benzene(), 1, OBLIQUE)),
    ("ammonia", ammonia()),
    ("methane", methane()),
    ("SF6", sf6()),
    ("N5-", regular_ring(5, 1.33, "N"), "CHARGE=-1"),
    ("N5-, one atom 0.005 A out", radially(regular_ring(5, 1.33, "N"), 0, 0.005), "CHARGE=-1"),
    ("C5H5-, a carbon 0.01 A out", radially(regular_ring(5, 1.41, "C", ("H", 1.08)), 0, 0.01),
     "CHARGE=-1"),
    ("adamantane stretched 3 % along z", adamantane(1.03)),
    ("methane flattened to 55.5 degrees", flattened_methane(55.5)),
    ("methane stretched 3 % along (1, 0.1, 0)",
     stretched(methane(), (1 / math.sqrt(1.01), 0.1 / math.sqrt(1.01)), 0.03, 0.005)),
    ("ammonia, a hydrogen moved 0.03 A", moved(ammonia(), 1, (0.03, 0.0, 0.0))),
    ("s-triazine", s_triazine()),
    ("s-triazine, a carbon moved by 1.3e-3 A", moved(s_triazine(), 0, OBLIQUE)),
    ("SO3", so3()),
    ("SO3, an oxygen moved by 1.3e-3 A", moved(so3(), 1, OBLIQUE)),
    ("benzene, two carbons 0.02 A out", para_out(benzene(), 0.02)),
    ("benzene, two carbons 0.05 A out", para_out(benzene(), 0.05)),
    ("benzene, two carbons 0.1 A out", para_out(benzene(), 0.1)),
    ("benzene, two carbons 0.07 A out", para_out(benzene(), 0.07)),
    ("benzene, two carbons 0.06 A along 30 degrees from their line",
     along(along(benzene(), 0, 0.06, 30.0), 6, -0.06, 30.0)),
    ("benzene, a carbon 0.1 A along 20 degrees", along(benzene(), 0, 0.1, 20.0)),
]


def job_text(atoms, extra=""):
    lines = [(KEYWORDS + " " + extra).strip(), ""]
    lines += ["%-2s %14.8f %14.8f %14.8f" % a for a in atoms]
    return "\n".join(lines) + "\n"


def run_once(program, folder, name):
    env = dict(os.environ, OMP_NUM_THREADS="1")
    start = time.perf_counter()
    r = subprocess.run([program, name + ".in"], cwd=folder, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if r.returncode != 0:
        sys.exit("%s failed on %s (status %d): %s" % (program, name, r.returncode, r.stderr))
    return seconds


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("before")
    p.add_argument("now")
    p.add_argument("--runs", type=int, default=3)
    p.add_argument("--only", default="", help="the molecules whose label holds this text")
    a = p.parse_args()
    # The jobs run in a scratch folder.
    a.before, a.now = (os.path.abspath(x) if os.sep in x else x for x in (a.before, a.now))
    folder = tempfile.mkdtemp(prefix="qm_frame_cost_")
    try:
        print("| molecule | seconds before | seconds now | ratio |")
        print("|---|---|---|---|")
        for k, (label, atoms, *extra) in enumerate(MOLECULES):
            if a.only not in label:
                continue
            name = "job%d" % k
            with open(os.path.join(folder, name + ".in"), "w") as f:
                f.write(job_text(atoms, *extra))
            best = {a.before: math.inf, a.now: math.inf}
            for _ in range(a.runs):
                for program in (a.before, a.now):
                    best[program] = min(best[program], run_once(program, folder, name))
            print("| %s | %.3f | %.3f | %.2f |" % (label, best[a.before], best[a.now],
                                                   best[a.now] / best[a.before]), flush=True)
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
