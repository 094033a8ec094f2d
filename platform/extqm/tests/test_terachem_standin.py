"""The TeraChem stand-in: the gradients it prints on the QM atoms and on the point charges are
the derivatives of the energy it prints, the dipole lines follow the point charges, a guess
line needs its file, and its faults break what they name."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.dirname(HERE)
BOHR = 1.8897261328727875

WATER = [("O", [0.0, 0.0, 0.1173]), ("H", [0.0, 0.7572, -0.4692]), ("H", [0.0, -0.7572, -0.4692])]
CHARGES = [[2.5, 0.3, -0.4, -0.8], [-1.9, 1.2, 2.2, 0.4]]


def terachem(tmp_path, atoms, charges, gradient=True, extra="", fault=None):
    (tmp_path / "in.xyz").write_text(
        f"{len(atoms)}\n\n" + "".join(f"{s} {x} {y} {z}\n" for s, (x, y, z) in atoms))
    lines = ["charge 0", "spinmult 1", extra, "run " + ("gradient" if gradient else "energy"),
             "coordinates in.xyz"]
    if charges:
        (tmp_path / "pc.xyz").write_text(
            f"{len(charges)}\n\n" + "".join(f"{q} {x} {y} {z}\n" for x, y, z, q in charges))
        lines.append("pointcharges pc.xyz")
    (tmp_path / "job.inp").write_text("\n".join(lines + ["end"]) + "\n")
    env = dict(os.environ)
    env.pop("KESTRO_STANDIN_FAULT", None)
    if fault:
        env["KESTRO_STANDIN_FAULT"] = fault
    return subprocess.run([os.path.join(BIN, "terachem"), "--gpus=01", "job.inp"], cwd=tmp_path,
                          capture_output=True, text=True, env=env)


def results(out, natom, ncharge):
    lines = out.splitlines()
    e = next(float(l[14:].split()[0]) for l in lines if l.startswith("FINAL ENERGY: "))
    at = next(n for n, l in enumerate(lines) if l[8:13] == "dE/dX")
    row = lambda l: [float(l[17 * k:17 * k + 16]) for k in range(3)]  # noqa: E731
    g = [row(l) for l in lines[at + 1:at + 1 + natom]]
    gc = []
    if ncharge:
        at = next(n for n, l in enumerate(lines) if l[8:30] == "MM / Point charge part")
        gc = [row(l) for l in lines[at + 1:at + 1 + ncharge]]
    return e, g, gc


def test_gradients_are_derivatives_of_the_energy(tmp_path):
    for charges in (CHARGES, []):
        r = terachem(tmp_path, WATER, charges)
        assert r.returncode == 0, r.stderr
        e, g, gc = results(r.stdout, 3, len(charges))
        h = 1e-4

        def energy(atoms, pcs):
            out = terachem(tmp_path, atoms, pcs, gradient=False).stdout
            return next(float(l[14:].split()[0]) for l in out.splitlines()
                        if l.startswith("FINAL ENERGY: "))

        for i in range(3):
            for k in range(3):
                moved = []
                for sign in (1, -1):
                    atoms = [(s, list(x)) for s, x in WATER]
                    atoms[i][1][k] += sign * h
                    moved.append(energy(atoms, charges))
                assert abs(g[i][k] - (moved[0] - moved[1]) / (2 * h) / BOHR) < 1e-7, (i, k)
        for i in range(len(charges)):
            for k in range(3):
                moved = []
                for sign in (1, -1):
                    pcs = [list(c) for c in charges]
                    pcs[i][k] += sign * h
                    moved.append(energy(WATER, pcs))
                assert abs(gc[i][k] - (moved[0] - moved[1]) / (2 * h) / BOHR) < 1e-7, (i, k)


def test_output_lines_files_and_faults(tmp_path):
    r = terachem(tmp_path, WATER, CHARGES)
    for label in ("QM  DIPOLE MOMENT: {", "MM  DIPOLE MOMENT: {", "TOT DIPOLE MOMENT: {"):
        assert label in r.stdout
    assert ") DEBYE" in r.stdout and "|D| = " in r.stdout
    mull = (tmp_path / "scr" / "charge_mull.xls").read_text().splitlines()
    assert len(mull) == 3 and all("\t" in l for l in mull)
    assert (tmp_path / "scr" / "c0").exists()
    r = terachem(tmp_path, WATER, [])
    assert any(l.startswith("DIPOLE MOMENT: {") for l in r.stdout.splitlines())
    assert "MM / Point charge part" not in r.stdout
    # a guess file that is not there fails the run
    assert terachem(tmp_path, WATER, [], extra="guess scr/c0").returncode == 0
    assert terachem(tmp_path, WATER, [], extra="guess scr/none").returncode == 2
    assert terachem(tmp_path, WATER, CHARGES, fault="status").returncode == 1
    assert terachem(tmp_path, WATER, CHARGES, fault="nothing").stdout == ""
    assert "MM / Point charge part" not in terachem(tmp_path, WATER, CHARGES, fault="no_mm").stdout
    assert "DIPOLE" not in terachem(tmp_path, WATER, CHARGES, fault="no_dipole").stdout
    lines = terachem(tmp_path, WATER, [], fault="blank_gradient").stdout.splitlines()
    at = next(n for n, l in enumerate(lines) if l[8:13] == "dE/dX")
    assert lines[at + 2][17:33].strip() == ""
    os.remove(tmp_path / "scr" / "charge_mull.xls")
    terachem(tmp_path, WATER, [], fault="no_mulliken")
    assert not (tmp_path / "scr" / "charge_mull.xls").exists()
