"""The GAMESS stand-in: the gradients of its punch file are the derivatives of the energy it
punches, an energy run punches the energy after the closed-shell orbital marker, MP2 prints a
second dipole block, and its faults break what they name."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.dirname(HERE)

WATER = [("O", 8, [0.0, 0.0, 0.1173]), ("H", 1, [0.0, 0.7572, -0.4692]),
         ("H", 1, [0.0, -0.7572, -0.4692])]
HEADER = "DX          DY          DZ         /D/  (DEBYE)"


def rungms(tmp_path, atoms, gradient=True, extra="", fault=None):
    lines = [" $CONTRL", "RUNTYP=" + ("GRADIENT" if gradient else "ENERGY"), "ICHARG=0", "MULT=1"]
    lines += [extra, " $END", " $DATA", "comment", "C1"]
    lines += [f"{s:2s} {z} {x:21.16f}{y:21.16f}{w:21.16f}" for s, z, (x, y, w) in atoms]
    lines += [" $END", ""]
    (tmp_path / "job.inp").write_text("\n".join(lines) + "\n")
    env = dict(os.environ)
    env.pop("KESTRO_STANDIN_FAULT", None)
    if fault:
        env["KESTRO_STANDIN_FAULT"] = fault
    r = subprocess.run([os.path.join(BIN, "rungms"), "job.inp", "00", "1"], cwd=tmp_path,
                       capture_output=True, text=True, env=env)
    punch = (tmp_path / "job.dat").read_text().splitlines() if (tmp_path / "job.dat").exists() else []
    return r, punch


def punched(punch, natom):
    at = punch.index(" $GRAD")
    e = float(punch[at + 1][2:24])
    g = [[float(l[15 + 20 * k:35 + 20 * k]) for k in range(3)] for l in punch[at + 2:at + 2 + natom]]
    return e, g


def test_gradients_are_derivatives_of_the_energy(tmp_path):
    r, punch = rungms(tmp_path, WATER)
    assert r.returncode == 0, r.stderr
    e, g = punched(punch, 3)
    h = 1e-4
    for i in range(3):
        for k in range(3):
            moved = []
            for sign in (1, -1):
                atoms = [(s, z, list(x)) for s, z, x in WATER]
                atoms[i][2][k] += sign * h
                moved.append(punched(rungms(tmp_path, atoms)[1], 3)[0])
            fd = (moved[0] - moved[1]) / (2 * h) / 1.8897261328727875  # per bohr
            assert abs(g[i][k] - fd) < 1e-6, (i, k, g[i][k], fd)
    # an energy run punches the same energy after the orbital marker
    r, punch = rungms(tmp_path, WATER, gradient=False)
    at = next(n for n, l in enumerate(punch) if "--- CLOSED SHELL ORBITALS ---" in l)
    assert abs(float(punch[at + 2][15:37]) - e) < 1e-10
    assert " $GRAD" not in punch


def test_dipole_blocks_and_faults(tmp_path):
    r, _ = rungms(tmp_path, WATER, extra="MPLEVL=2")
    assert r.stdout.count(HEADER) == 2
    r, _ = rungms(tmp_path, WATER)
    assert r.stdout.count(HEADER) == 1
    r, punch = rungms(tmp_path, WATER, fault="no_grad")
    assert r.returncode == 0 and " $GRAD" not in punch
    r, punch = rungms(tmp_path, WATER, fault="blank_gradient")
    assert punch[punch.index(" $GRAD") + 3][35:55].strip() == ""
    assert rungms(tmp_path, WATER, fault="status")[0].returncode == 1
    r, _ = rungms(tmp_path, WATER, fault="no_dipole")
    assert HEADER not in r.stdout
