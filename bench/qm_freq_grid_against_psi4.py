#!/usr/bin/python3
"""B3LYP/6-31G* finite-difference wavenumbers of acetaldehyde at psi4's SG1 minimum, on the
standard grid and on uniform grids, against the psi4 values of the fixture
tests/data/qm_reference/acetaldehyde_631gs_b3lyp_freq_psi4.txt (its provenance is in the
README beside it). Prints one row per vibration, ascending.

Run from the source tree after a build with -DKESTRO_BENCH=ON:
    /usr/bin/python3 bench/qm_freq_grid_against_psi4.py [--threads N] [GRID ...]
GRID is SG1 (the standard grid) or SHELLSxORDER (SHELLS Euler-Maclaurin shells, ORDER Lebedev
directions each), default: SG1 75x302 99x590. On 2 threads SG1 takes about 40 s, 75x302 about
2 minutes and 99x590 about 8 minutes.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from qm_cases_against_psi4 import wavenumbers  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAM = os.path.join(ROOT, "build", "bin", "qm_job_on_grid")
BASIS = os.path.join(ROOT, "tests", "data", "basis")
FIXTURE = os.path.join(ROOT, "tests", "data", "qm_reference",
                       "acetaldehyde_631gs_b3lyp_freq_psi4.txt")
CARD = ("B3LYP BASIS=6-31G* CHARGE=0 MULT=1 FREQ THREADS=%d DENSERMS=1.0E-10 CUTOFF=1.0E-12 "
        "GRADCUTOFF=1.0E-12")


def fixture():
    """(atoms in angstrom, {label: wavenumbers}) of the fixture."""
    atoms, columns, rows = [], [], []
    for line in open(FIXTURE):
        f = line.split()
        if line.startswith("# columns:"):
            columns = f[2:]
        elif line.startswith("#") or not f:
            continue
        elif f[0].isalpha():
            atoms.append((f[0],) + tuple(float(v) for v in f[1:4]))
        else:
            rows.append([float(v) for v in f])
    return atoms, {c: [r[i] for r in rows] for i, c in enumerate(columns)}


def ours(grid, atoms, threads, work):
    shells, order = (0, 0) if grid == "SG1" else tuple(int(v) for v in grid.split("x"))
    d = os.path.join(work, grid)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "job.in"), "w") as f:
        f.write(CARD % threads + "\n\n")
        for s, x, y, z in atoms:
            f.write("%s %.10f %.10f %.10f\n" % (s, x, y, z))
        f.write("\n")
    env = dict(os.environ, ZARKU_BASIS=BASIS, OMP_NUM_THREADS=str(threads))
    rc = subprocess.run([PROGRAM, str(shells), str(order), "job.in"], cwd=d, env=env,
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    out = open(os.path.join(d, "job.out")).read() if rc == 0 else ""
    v = wavenumbers(out)
    # The six translations and rotations are the printed values nearest zero.
    return sorted(sorted(v, key=abs)[6:]) if len(v) == 21 else []


def main():
    args = sys.argv[1:]
    threads = 2
    if args[:1] == ["--threads"]:
        threads, args = int(args[1]), args[2:]
    grids = args or ["SG1", "75x302", "99x590"]
    if not os.path.exists(PROGRAM):
        sys.exit("build with -DKESTRO_BENCH=ON first: " + PROGRAM + " is missing")
    atoms, psi4 = fixture()
    reference = psi4["psi4_SG1"]
    with tempfile.TemporaryDirectory(prefix="qm_freq_grid_") as work:
        results = {g: ours(g, atoms, threads, work) for g in grids}
    labels = list(psi4) + ["ours_" + g for g in grids]
    print("wavenumbers (1/cm); in brackets the difference from psi4_SG1")
    print(" ".join("%-22s" % c for c in labels))
    for i, r in enumerate(reference):
        cells = ["%-22.2f" % psi4[c][i] if c == "psi4_SG1" else
                 "%-22s" % ("%.2f (%+.2f)" % (psi4[c][i], psi4[c][i] - r)) for c in psi4]
        for g in grids:
            v = results[g]
            cells.append("%-22s" % ("%.2f (%+.2f)" % (v[i], v[i] - r) if v else "failed"))
        print(" ".join(cells))
    for g in grids:
        v = results[g]
        if v:
            worst = max(abs(a - b) for a, b in zip(v, reference))
            close = sum(abs(a - b) <= 1.0 for a, b in zip(v, reference))
            print("ours %-8s: %2d of %d within 1 cm-1 of psi4_SG1, largest difference %.2f" %
                  (g, close, len(reference), worst))


if __name__ == "__main__":
    main()
