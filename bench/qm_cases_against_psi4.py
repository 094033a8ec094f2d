#!/usr/bin/python3
"""Optimisations, frequencies and Hessian timings of the QM engine against psi4 on molecules
outside the test suite, printed as one table.

Run from the source tree after a build:  /usr/bin/python3 bench/qm_cases_against_psi4.py
(with --hessian-times only the analytic-Hessian timings).
Needs build/bin/zarku and psi4 on PATH (rows needing psi4 say so without it).
Both programs read the same basis sets: the psi4 inputs carry the repository's basis blocks
(Cartesian d functions, conventional integrals, tight convergence).
"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ZARKU = os.path.join(ROOT, "build", "bin", "zarku")
BASIS = os.path.join(ROOT, "tests", "data", "basis")
REFERENCE = os.path.join(ROOT, "tests", "data", "qm_reference")
BOHR = 0.529177210903
WORK = tempfile.mkdtemp(prefix="qm_cases_")


def basis_block(fixture):
    """The basis block of a psi4 input of tests/data/qm_reference."""
    text = open(os.path.join(REFERENCE, fixture)).read()
    start = text.index("basis {")
    return text[start:text.index("\n}\n", start) + 3]


BASIS_631GS = basis_block("formaldehyde_631gs_hessian.psi4.in")  # H, C, O
BASIS_STO3G = basis_block("hcn_sto3g_ts.psi4.in")  # H, C, N


def run_zarku(name, card, atoms, threads=1, timeout=900):
    """atoms: (symbol, x, y, z) in angstrom. Returns (status, output, seconds)."""
    d = os.path.join(WORK, name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "job.in"), "w") as f:
        f.write(card + "\n\n")
        for s, x, y, z in atoms:
            f.write("%s %.10f %.10f %.10f\n" % (s, x, y, z))
        f.write("\n")
    env = dict(os.environ, ZARKU_BASIS=BASIS, OMP_NUM_THREADS=str(threads))
    t = time.time()
    try:
        rc = subprocess.run([ZARKU, "job.in"], cwd=d, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, timeout=timeout).returncode
    except subprocess.TimeoutExpired:
        rc = "timeout"
    seconds = time.time() - t
    out = open(os.path.join(d, "job.out")).read() if os.path.exists(
        os.path.join(d, "job.out")) else ""
    return rc, out, seconds


def run_psi4(name, body, threads=2, timeout=900):
    """Returns (output text, seconds), or (None, 0) without psi4."""
    if not shutil.which("psi4"):
        return None, 0.0
    d = os.path.join(WORK, "psi4_" + name)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "in.dat"), "w") as f:
        f.write(body)
    t = time.time()
    subprocess.run(["psi4", "-n", str(threads), "in.dat", "out.dat"], cwd=d,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=timeout)
    seconds = time.time() - t
    return open(os.path.join(d, "out.dat")).read(), seconds


def psi4_input(atoms, basis, tail, charge_mult="0 1"):
    lines = ["memory 1000 mb", "molecule {", "units angstrom", charge_mult]
    lines += ["%s %.10f %.10f %.10f" % a for a in atoms]
    lines += ["symmetry c1", "no_reorient", "no_com", "}", basis,
              "set puream false", "set scf_type pk", "set e_convergence 1e-12",
              "set d_convergence 1e-10", "set ints_tolerance 0.0"]
    return "\n".join(lines) + "\n" + tail + "\n"


def last_geometry(out):
    """The closing Cartesian geometry of an optimisation (angstrom)."""
    at = out.rfind(" OPTIMIZED GEOMETRY IN CARTESIAN")
    if at < 0:
        return []
    rows = []
    for line in out[at:].split("\n")[2:]:
        f = line.split()
        if len(f) != 4:
            break
        rows.append([float(v) for v in f[1:]])
    return rows


def distance(a, b):
    return math.dist(a, b)


def angle(a, c, b):
    u = [x - y for x, y in zip(a, c)]
    v = [x - y for x, y in zip(b, c)]
    cosine = sum(p * q for p, q in zip(u, v)) / (math.hypot(*u) * math.hypot(*v))
    return math.degrees(math.acos(max(-1.0, min(1.0, cosine))))


def wavenumbers(out):
    at = out.find(" THE HARMONIC FREQUENCIES (1/cm): \n\n")
    if at < 0:
        return []
    v = []
    for line in out[at + 37:].split("\n"):
        if not line.strip():
            break
        v.append(float(line))
    return v


def value(out, label):
    m = re.search(re.escape(label) + r"\s*(-?\d+\.\d+)", out)
    return float(m.group(1)) if m else float("nan")


def fixture_atoms(name):
    """The geometry lines (symbol x y z, bohr) of a tests/data/qm_reference file, in angstrom."""
    atoms = []
    for line in open(os.path.join(REFERENCE, name)).read().split("\n"):
        f = line.split()
        if len(f) == 4 and f[0].isalpha():
            atoms.append((f[0],) + tuple(float(v) * BOHR for v in f[1:]))
    return atoms


def co2(degrees, r=1.19):
    t = math.radians(degrees)
    return [("C", 0.0, 0.0, 0.0), ("O", 0.0, 0.0, r), ("O", 0.0, r * math.sin(t), r * math.cos(t))]


ROWS = []


def row(case, ours, reference, verdict):
    ROWS.append((case, ours, reference, verdict))
    print("%-44s | %-34s | %-26s | %s" % ROWS[-1], flush=True)


def co2_rows():
    out, _ = run_psi4("co2", psi4_input(co2(180.0), BASIS_631GS,
                                        "set g_convergence gau_verytight\noptimize('scf')"))
    psi4_r = float("nan")
    if out:
        m = re.findall(r"^\s*O\s+\S+\s+\S+\s+(-?\d+\.\d+)\s*$", out, re.M)
        psi4_r = abs(float(m[-1])) if m else float("nan")
    for icoord, degrees in ((3, 180.0), (3, 175.0), (3, 150.0), (1, 180.0), (1, 150.0),
                            (2, 180.0), (2, 150.0), (4, 180.0), (4, 150.0)):
        rc, o, _ = run_zarku("co2_%d_%g" % (icoord, degrees),
                             "HF BASIS=6-31G* OPT ICOORD=%d" % icoord, co2(degrees))
        g = last_geometry(o)
        ok = rc == 0 and len(g) == 3
        r = (distance(g[0], g[1]) + distance(g[0], g[2])) / 2 if ok else float("nan")
        theta = angle(g[1], g[0], g[2]) if ok else float("nan")
        row("CO2 %g deg, OPT ICOORD=%d" % (degrees, icoord),
            "rc %s, C-O %.4f A, %.2f deg" % (rc, r, theta), "psi4 C-O %.4f A" % psi4_r,
            "ok" if ok and abs(r - 1.1433) < 2e-4 and theta > 179.5 else "NO")


def methyl_row():
    methyl = [("C", 0, 0, 0.1), ("H", 1.05, 0, -0.1), ("H", -0.54, 0.95, -0.1),
              ("H", -0.53, -0.92, -0.1)]
    rc, o, _ = run_zarku("ch3_nr", "UHF MULT=2 BASIS=6-31G* OPT VANTOR=20 OPTIMIZE=200", methyl)
    cycles = o.count("GEOMETRY FOR OPTIMIZATION STEP")
    grads = o.count(" TOTAL ENERGY")
    stopped = "breakdown in 5 cycles in a row" in o
    row("CH3 UHF, VANTOR=20 (internals)",
        "rc %s after %d cycles, %d energies%s" % (rc, cycles, grads, ", stops naming it" if
                                                 stopped else ""),
        "converge or stop !=0 in 20", "ok" if cycles <= 20 and (rc == 0 or stopped) else "NO")


def basis_from_file(name, elements):
    """A psi4 basis block of the repository's basis file for the given elements."""
    lines = open(os.path.join(BASIS, name)).read().split("\n")
    blocks = []
    for element in elements:
        start = next(k for k, line in enumerate(lines) if line.split()[:2] == [element, "0"])
        end = lines.index("****", start)
        blocks.append("\n".join(lines[start:end + 1]))
    return "basis {\nassign repo\n[repo]\ncartesian\n****\n" + "\n".join(blocks) + "\n}\n"


BASIS_HNO = basis_from_file("6-31GS.BAS", ("H", "N", "O"))


def fresh_energy(name, card, atoms):
    """The energy of a fresh SCF at atoms (angstrom); NaN when it fails."""
    rc, out, _ = run_zarku(name, card + " DENSERMS=1e-10 CUTOFF=1.0E-12", atoms)
    return value(out, " TOTAL ENERGY         =") if rc == 0 else float("nan")


def hno_row():
    hno = [("N", 0.0, 0.0, 0.0), ("O", 0.0, 0.0, 1.25), ("H", 0.0, 1.0, 0.62)]
    out, _ = run_psi4("hno_ts", psi4_input(hno, BASIS_HNO, "set opt_type ts\n"
                                           "set full_hess_every 0\n"
                                           "set g_convergence gau_verytight\n"
                                           "E, wfn = optimize('scf', return_wfn=True)\n"
                                           "m = wfn.molecule()\n"
                                           "open('ts.txt', 'w').write(''.join("
                                           "'%s %.12f %.12f %.12f\\n' % (m.symbol(i), "
                                           "m.x(i), m.y(i), m.z(i)) for i in range(3)))\n"
                                           "frequency('scf')"))
    pe, imaginary, ours_at_psi4 = float("nan"), "?", float("nan")
    if out:
        pe = value(out, "Final energy is")
        last = out.split("Harmonic Vibrational")[-1].split("Thermochemistry")[0]
        freq_lines = [line for line in last.split("\n") if "Freq [cm^-1]" in line]
        imaginary = "%d" % sum(len(re.findall(r"\d+\.\d+i", line)) for line in freq_lines)
        ts = os.path.join(WORK, "psi4_hno_ts", "ts.txt")
        if os.path.exists(ts):
            atoms = [(f[0].upper(),) + tuple(float(v) * BOHR for v in f[1:])
                     for f in (line.split() for line in open(ts)) if len(f) == 4]
            ours_at_psi4 = fresh_energy("hno_at_psi4", "HF BASIS=6-31G*", atoms)
    for road, keywords in (("Cartesian", " ICOORD=0"), ("delocalised", " ICOORD=3")):
        rc, o, s = run_zarku("hno_prfo" + keywords.strip(),
                             "HF BASIS=6-31G* OPT VANTOR=10 OPTIMIZE=60 GTOL=1e-5 "
                             "DENSERMS=1e-8 CUTOFF=1.0E-12" + keywords, hno, timeout=900)
        # The saddles are compared by fresh tight SCFs there (the default integral cut-off
        # moves HF/6-31G* energies of N compounds by ~2e-7 Eh).
        g = last_geometry(o)
        e = float("nan")
        if rc == 0 and len(g) == 3:
            e = fresh_energy("hno_sp" + keywords.strip(), "HF BASIS=6-31G*",
                             [(a[0],) + tuple(x) for a, x in zip(hno, g)])
        at = o.rfind("Eigenvalues of the Hessian:")
        negative = len([v for v in o[at:].split("\n")[1].split() if float(v) < -1e-4]) \
            if at >= 0 else -1
        row("HNO<->HON saddle, VANTOR=10, %s" % road,
            "rc %s, %.0f s, %d cycles, E %.9f, %d negative" % (
                rc, s, o.count("GEOMETRY FOR OPTIMIZATION STEP"), e, negative),
            "psi4 %.9f (ours there %.9f), %s imaginary" % (pe, ours_at_psi4, imaginary),
            "ok (%.1e)" % (e - pe) if rc == 0 and abs(e - pe) < 1e-8 and negative == 1
            else "NO (%.1e)" % (e - pe))


def saddle_thermo_row():
    atoms = fixture_atoms("hcn_sto3g_ts_psi4.txt")
    rc, o, _ = run_zarku("hcn_ts", "HF BASIS=STO-3G FREQ HESSIAN DENSERMS=1.0E-10", atoms)
    u, h = value(o, "INTERNAL ENERGY      ="), value(o, "INTERNAL ENTHALPY    =")
    out, _ = run_psi4("hcn_ts", psi4_input(atoms, BASIS_STO3G, "frequency('scf')"))
    pu = ph = float("nan")
    if out:
        pu = value(out, "Total E, Electronic energy at  298.15 [K]")
        ph = value(out, "Total H, Enthalpy at  298.15 [K]")
    ok = abs(u - pu) < 1e-5 and abs(h - ph) < 1e-5
    row("HCN saddle (STO-3G) U and H", "U %.6f H %.6f" % (u, h), "psi4 U %.6f H %.6f" % (pu, ph),
        "ok (%.1e, %.1e)" % (u - pu, h - ph) if ok else "NO (%.1e, %.1e)" % (u - pu, h - ph))


def freq_rows():
    atoms = fixture_atoms("formaldehyde_631gs_freq_psi4.txt")
    _, fd, _ = run_zarku("h2co_fd", "HF BASIS=6-31G* FREQ", atoms)
    _, an, seconds = run_zarku("h2co_an2", "HF BASIS=6-31G* FREQ HESSIAN THREADS=2", atoms,
                               threads=2)
    a, b = wavenumbers(fd), wavenumbers(an)
    worst = max(abs(x - y) for x, y in zip(a[6:], b[6:])) if a and b else float("nan")
    row("H2CO 6-31G* FREQ (default card) vs HESSIAN", "vibrations within %.3f cm-1" % worst,
        "within 1 cm-1", "ok" if worst < 1.0 else "NO")
    rigid = max(abs(x) for x in a[:6]) if a else float("nan")
    row("H2CO 6-31G* FREQ rigid-motion values", "up to %.1f cm-1" % rigid, "-", "-")
    out, ps = run_psi4("h2co_hess", psi4_input(atoms, BASIS_631GS, "hessian('scf')"))
    ratio = seconds / ps if ps else float("nan")
    row("H2CO 6-31G* FREQ HESSIAN time, 2 threads", "%.1f s" % seconds, "psi4 %.1f s" % ps,
        "ok" if ratio < 3 else "NO (%.0fx)" % ratio)


def methanol_row():
    m = [("C", -0.046, 0.663, 0.0), ("O", -0.046, -0.756, 0.0), ("H", -1.086, 0.975, 0.0),
         ("H", 0.43, 1.08, 0.89), ("H", 0.43, 1.08, -0.89), ("H", 0.86, -1.06, 0.0)]
    c, s = math.cos(0.7), math.sin(0.7)
    turned = [(a, c * x - s * y, s * x + c * y, z) for a, x, y, z in m]
    e = []
    for name, atoms in (("ch3oh", m), ("ch3oh_turned", turned)):
        _, o, _ = run_zarku(name, "B3LYP BASIS=6-31G* DENSERMS=1.0E-10", atoms)
        e.append(value(o, " TOTAL ENERGY         ="))
    row("CH3OH B3LYP, turned by 40 deg", "energy moves %.1e Eh" % (e[1] - e[0]), "psi4 ~1e-15",
        "NO (grid turns with the axes)" if abs(e[1] - e[0]) > 1e-10 else "ok")


HESSIAN_MOLECULES = [
    ("H2CO", None),
    ("CH3OH", [("C", -0.046, 0.663, 0.0), ("O", -0.046, -0.756, 0.0), ("H", -1.086, 0.975, 0.0),
               ("H", 0.43, 1.08, 0.89), ("H", 0.43, 1.08, -0.89), ("H", 0.86, -1.06, 0.0)]),
    ("HCOOH", [("C", 0.0, 0.418, 0.0), ("O", 1.18, 0.203, 0.0), ("O", -0.926, -0.552, 0.0),
               ("H", -0.464, 1.412, 0.0), ("H", -0.45, -1.40, 0.0)]),
]


def hessian_time_rows(threads=2):
    """FREQ HESSIAN against FREQ (finite differences) and psi4's analytic Hessian, each run in
    turn on the same molecule so that the machine's load falls on all three alike."""
    for name, atoms in HESSIAN_MOLECULES:
        if atoms is None:
            atoms = fixture_atoms("formaldehyde_631gs_freq_psi4.txt")
        card = "HF BASIS=6-31G* DENSERMS=1.0E-10 THREADS=%d" % threads
        load = os.getloadavg()[0]
        rc, out, ours = run_zarku(name + "_an", card + " FREQ HESSIAN", atoms, threads=threads)
        _, fd_out, fd = run_zarku(name + "_fd", card + " FREQ", atoms, threads=threads)
        p_out, ps = run_psi4(name + "_hess", psi4_input(atoms, BASIS_631GS, "hessian('scf')"),
                             threads=threads)
        a, b = wavenumbers(out), wavenumbers(fd_out)
        worst = max(abs(x - y) for x, y in zip(a[6:], b[6:])) if a and b else float("nan")
        row("%s 6-31G* FREQ HESSIAN, %d threads" % (name, threads),
            "%.1f s (FREQ %.1f s; %.2f cm-1)" % (ours, fd, worst),
            "psi4 %.1f s" % ps if p_out else "psi4 absent",
            ("ok" if ours < 3 * ps and ours < fd else "NO (%.1fx)" % (ours / ps))
            + " load %.0f" % load if p_out else "-")


def main():
    if not os.path.exists(ZARKU):
        sys.exit("build first: " + ZARKU + " is missing")
    print("%-44s | %-34s | %-26s | %s" % ("case", "ours", "reference", "verdict"))
    print("-" * 130)
    parts = (co2_rows, methyl_row, hno_row, saddle_thermo_row, freq_rows, methanol_row,
             hessian_time_rows)
    if sys.argv[1:] == ["--hessian-times"]:
        parts = (hessian_time_rows,)
    for part in parts:
        part()
    shutil.rmtree(WORK, ignore_errors=True)


if __name__ == "__main__":
    main()
