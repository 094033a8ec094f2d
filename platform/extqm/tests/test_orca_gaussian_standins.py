"""The ORCA and Gaussian stand-ins: their gradients (on the atoms, and on the point charges from
ORCA's pcgrad file or from Gaussian's field) are the derivatives of the energy they report, they
write the files the interfaces read in their layouts, and their faults break what they name."""
import json
import os
import subprocess

import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import standin_model as model  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.dirname(HERE)
BOHR = 1.8897261328727875

WATER = [("O", [0.0, 0.0, 0.1173]), ("H", [0.0, 0.7572, -0.4692]), ("H", [0.0, -0.7572, -0.4692])]
CHARGES = [[2.5, 0.3, -0.4, -0.8], [-1.9, 1.2, 2.2, 0.4]]  # x, y, z, q


def run(tmp_path, argv, fault=None):
    env = dict(os.environ)
    env.pop("KESTRO_STANDIN_FAULT", None)
    if fault:
        env["KESTRO_STANDIN_FAULT"] = fault
    return subprocess.run([os.path.join(BIN, argv[0])] + argv[1:], cwd=tmp_path,
                          capture_output=True, text=True, env=env)


def orca(tmp_path, atoms, charges, gradient=True, fault=None):
    lines = ["! blyp", "! ENGRAD" if gradient else "! ENERGY", "! Angs NoUseSym"]
    if charges:
        lines.append('%pointcharges "pc.xyz"')
        with open(tmp_path / "pc.xyz", "w") as f:
            f.write(f"{len(charges)}\n\n")
            f.writelines(f"{c[3]:21.16f}{c[0]:21.16f}{c[1]:21.16f}{c[2]:21.16f}\n" for c in charges)
    lines.append("*xyzfile 0 1 mol.xyz")
    with open(tmp_path / "mol.xyz", "w") as f:
        f.write(f"{len(atoms):5d}\n\n")
        f.writelines(f"{s:2s} {x:21.16f}{y:21.16f}{z:21.16f}\n" for s, (x, y, z) in atoms)
    (tmp_path / "job.inp").write_text("\n".join(lines) + "\n")
    for old in ("job.engrad", "job.pcgrad"):
        if (tmp_path / old).exists():
            os.remove(tmp_path / old)
    return run(tmp_path, ["orca", "job.inp"], fault)


def orca_energy(out):
    line = next(l for l in out.splitlines() if l.startswith("FINAL SINGLE POINT"))
    return float(line[28:50])


def gaussian(tmp_path, atoms, charges, force=True, fault=None):
    route = "#P BLYP/6-31G* NoSymm" + (" Force" if force else "")
    if charges:
        route += " Charge Prop=(Field,Read)"
    lines = ["%chk=job.chk", route, "", "title", "", "0 1"]
    lines += [f"{s:2s} {x:25.16f}{y:25.16f}{z:25.16f}" for s, (x, y, z) in atoms] + [""]
    if charges:
        lines += ["".join(f"{v:21.16f}" for v in c) for c in charges] + [""]
        lines += ["".join(f"{v:21.16f}" for v in c[:3]) for c in charges] + [""]
    (tmp_path / "job.inp").write_text("\n".join(lines) + "\n")
    p = run(tmp_path, ["g16", "job.inp"], fault)
    assert p.returncode == 0, p.stderr
    q = run(tmp_path, ["formchk", "job.chk", "job.fchk"], fault)
    return q, (tmp_path / "job.log").read_text(), (tmp_path / "job.fchk").read_text()


def fchk_record(text, name):
    lines = text.splitlines()
    for i, l in enumerate(lines):
        if l.startswith(name):
            if "N=" not in l:
                return [float(l.split()[-1])]
            n = int(l.split("N=")[1])
            values = []
            for row in lines[i + 1:]:
                values += [float(v) for v in row.split()]
                if len(values) >= n:
                    return values
    return None


def gaussian_energy(log, fchk):
    """The QM energy: the checkpoint's total less the log's self energy of the charges."""
    self_energy = 0.0
    for l in log.splitlines():
        if l.startswith(" Self energy of the charges ="):
            self_energy = float(l.split("=")[1].split()[0])
    return fchk_record(fchk, "Total Energy")[0] - self_energy


def fields(log, natoms, ncharges):
    lines = log.splitlines()
    i = next(k for k, l in enumerate(lines) if l.startswith("    1 Atom"))
    return [[float(v) for v in l[24:].split()[:3]] for l in lines[i + natoms:i + natoms + ncharges]]


def test_model_gradients_are_derivatives_of_its_energy():
    symbols = [s for s, _ in WATER]
    coords = [list(x) for _, x in WATER]
    e, g, field, _, _, _ = model.evaluate(symbols, coords, CHARGES)
    h = 1e-5  # Angstrom
    for which, n in (("atom", 3), ("charge", 2)):
        for i in range(n):
            for k in range(3):
                energies = []
                for step in (h, -h):
                    x = [list(c) for c in coords]
                    q = [list(c) for c in CHARGES]
                    (x[i] if which == "atom" else q[i])[k] += step
                    energies.append(model.evaluate(symbols, x, q)[0])
                fd = (energies[0] - energies[1]) / (2 * h * BOHR)
                grad = g[i][k] if which == "atom" else -CHARGES[i][3] * field[i][k]
                assert grad == pytest.approx(fd, abs=1e-9), (which, i, k)


def test_orca_files_hold_the_model(tmp_path):
    p = orca(tmp_path, WATER, CHARGES)
    assert p.returncode == 0, p.stderr
    e, g, field, _, dipole, _ = model.evaluate([s for s, _ in WATER], [x for _, x in WATER],
                                               CHARGES)
    assert orca_energy(p.stdout) == pytest.approx(e, abs=1e-12)
    engrad = (tmp_path / "job.engrad").read_text().splitlines()
    head = engrad.index("# The current gradient in Eh/bohr")
    assert float(engrad[engrad.index("# The current total energy in Eh") + 2][:22]) == \
        orca_energy(p.stdout)
    gq = [float(v[:16]) for v in engrad[head + 2:head + 11]]
    assert gq == pytest.approx([v for row in g for v in row], abs=1e-10)
    pc = (tmp_path / "job.pcgrad").read_text().splitlines()
    assert int(pc[0]) == 2 and len(pc) == 3
    gc = [[float(l[17 * j:17 * j + 17]) for j in range(3)] for l in pc[1:]]
    for c, f, row in zip(CHARGES, field, gc):
        assert row == pytest.approx([-c[3] * v for v in f], abs=1e-12)
    line = next(l for l in p.stdout.splitlines() if l.startswith("Total Dipole Moment"))
    assert [float(v) for v in line[28:].split()] == pytest.approx(dipole, abs=1e-8)
    p = orca(tmp_path, WATER, CHARGES, gradient=False)
    assert not (tmp_path / "job.engrad").exists() and not (tmp_path / "job.pcgrad").exists()


def test_gaussian_files_hold_the_model(tmp_path):
    q, log, fchk = gaussian(tmp_path, WATER, CHARGES)
    assert q.returncode == 0, q.stderr
    e, g, field, self_energy, dipole, partial = model.evaluate(
        [s for s, _ in WATER], [x for _, x in WATER], CHARGES)
    assert gaussian_energy(log, fchk) == pytest.approx(e, abs=1e-11)
    assert fchk_record(fchk, "Cartesian Gradient") == \
        pytest.approx([v for row in g for v in row], rel=1e-8, abs=1e-12)
    assert fields(log, 3, 2) == [pytest.approx(f, abs=1e-12) for f in field]
    assert fchk_record(fchk, "Dipole Moment") == pytest.approx(dipole, rel=1e-8)


def test_gaussian_self_energy_and_records(tmp_path):
    _, log, fchk = gaussian(tmp_path, WATER, CHARGES)
    (a, b) = CHARGES
    r = sum((a[k] - b[k]) ** 2 for k in range(3)) ** 0.5 * BOHR
    line = next(l for l in log.splitlines() if l.startswith(" Self energy of the charges ="))
    assert line[:30] == " Self energy of the charges = "
    assert float(line.split("=")[1].split()[0]) == pytest.approx(a[3] * b[3] / r, abs=1e-11)
    assert len(fchk_record(fchk, "Dipole Moment")) == 3
    assert fchk_record(fchk, "Mulliken Charges") == pytest.approx([-1 / 3, 1 / 6, 1 / 6], abs=1e-8)
    _, log, fchk = gaussian(tmp_path, WATER, [], force=False)
    assert "Self energy" not in log and "1 Atom" not in log
    assert fchk_record(fchk, "Cartesian Gradient") is None
    assert json.loads((tmp_path / "job.chk").read_text())["gradient"] is None


def test_orca_faults(tmp_path):
    assert orca(tmp_path, WATER, CHARGES, fault="status").returncode == 1
    assert (tmp_path / "job.engrad").exists()
    p = orca(tmp_path, WATER, CHARGES, fault="nothing")
    assert p.returncode == 0 and p.stdout == "" and not (tmp_path / "job.engrad").exists()
    p = orca(tmp_path, WATER, CHARGES, fault="no_dipole")
    assert "Total Dipole Moment" not in p.stdout and "FINAL SINGLE POINT" in p.stdout
    orca(tmp_path, WATER, CHARGES, fault="no_engrad")
    assert not (tmp_path / "job.engrad").exists() and (tmp_path / "job.pcgrad").exists()
    orca(tmp_path, WATER, CHARGES, fault="short_pcgrad")
    assert len((tmp_path / "job.pcgrad").read_text().splitlines()) == 2
    p = orca(tmp_path, WATER, CHARGES)
    assert "Restarting from the orbitals in job.gbw" in p.stdout
    line = next(l for l in p.stdout.splitlines() if l.startswith("Total Dipole Moment"))
    assert len(line[28:].split()) == 3


@pytest.mark.parametrize("fault,missing", [
    ("no_self_energy", " Self energy of the charges"),
    ("no_field", "    1 Atom"),
])
def test_gaussian_log_faults(tmp_path, fault, missing):
    _, log, _ = gaussian(tmp_path, WATER, CHARGES, fault=fault)
    assert missing not in log


def test_gaussian_status_and_formchk_faults(tmp_path):
    gaussian(tmp_path, WATER, CHARGES)
    (tmp_path / "job.inp").write_text((tmp_path / "job.inp").read_text())
    assert run(tmp_path, ["g16", "job.inp"], "status").returncode == 1
    assert run(tmp_path, ["formchk", "job.chk", "x.fchk"], "formchk_status").returncode == 1
    assert not (tmp_path / "x.fchk").exists()
    assert run(tmp_path, ["formchk", "job.chk", "x.fchk"], "formchk_nothing").returncode == 0
    assert not (tmp_path / "x.fchk").exists()
    for fault, record in (("no_dipole", "Dipole Moment"), ("no_mulliken", "Mulliken Charges")):
        run(tmp_path, ["formchk", "job.chk", "x.fchk"], fault)
        assert fchk_record((tmp_path / "x.fchk").read_text(), record) is None
    os.remove(tmp_path / "job.chk")
    assert run(tmp_path, ["g16", "job.inp"], "nothing").returncode == 0
    assert not (tmp_path / "job.chk").exists()
    assert run(tmp_path, ["formchk", "job.chk", "x.fchk"]).returncode == 1
