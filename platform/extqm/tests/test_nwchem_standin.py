"""The NWChem stand-in: its gradients are the derivatives of its energy, it writes the files the
interface reads in their layouts, and its faults break exactly what they name."""
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(os.path.dirname(HERE), "nwchem")
BOHR = 1.8897261328727875

WATER = [("O", [0.0, 0.0, 0.1173]), ("H", [0.0, 0.7572, -0.4692]), ("H", [0.0, -0.7572, -0.4692])]
CHARGES = [[2.5, 0.3, -0.4, -0.8], [-1.9, 1.2, 2.2, 0.4]]


def write_input(path, atoms, charges, task="scf gradient", force=True):
    lines = ['title "stand-in test"', "charge 0", "", "geometry units an noautoz nocenter"]
    lines += [f"{s} {x:25.16f}{y:25.16f}{z:25.16f}" for s, (x, y, z) in atoms]
    lines += ["end", ""]
    if charges:
        lines += ["bq"] + (["force"] if force else [])
        lines += [" ".join(f"{v:19.9f}" for v in c) for c in charges]
        lines += ["end", ""]
    lines += ["basis", "  * library STO-3G", "end", "", f"task {task}"]
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")


def run(tmp_path, atoms, charges, task="scf gradient", fault=None, force=True):
    write_input(tmp_path / "job.nw", atoms, charges, task, force)
    env = dict(os.environ)
    env.pop("KESTRO_STANDIN_FAULT", None)
    if fault:
        env["KESTRO_STANDIN_FAULT"] = fault
    p = subprocess.run([PROGRAM, "job.nw"], cwd=tmp_path, capture_output=True, text=True, env=env)
    return p


def energy(log):
    if log.startswith("         Total"):
        return float(log.split("=", 1)[1])
    for line in log.splitlines():
        if line.startswith("         Total SCF energy") or line.startswith("         Total DFT energy"):
            return float(line.split("=", 1)[1])
    return None


def gradients(log, n):
    lines = log.splitlines()
    head = "    atom               coordinates                        gradient"
    i = lines.index(head)
    rows = lines[i + 2:i + 2 + n]
    return [[float(r[45:55]), float(r[56:66]), float(r[67:77])] for r in rows]


def test_gradients_are_derivatives_of_the_energy(tmp_path):
    p = run(tmp_path, WATER, CHARGES)
    assert p.returncode == 0, p.stderr
    gq = gradients(p.stdout, 3)
    bq = (tmp_path / "job.bqforce.dat").read_text().splitlines()
    assert len(bq) == 1 + len(CHARGES)
    gc = [[float(v) for v in line.split()] for line in bq[1:]]
    h = 1e-4  # Angstrom
    for which, coords, grads in (("atom", WATER, gq), ("charge", CHARGES, gc)):
        for i in range(len(coords)):
            for k in range(3):
                e = []
                for sign in (1, -1):
                    atoms = [(s, list(x)) for s, x in WATER]
                    charges = [list(c) for c in CHARGES]
                    (atoms[i][1] if which == "atom" else charges[i])[k] += sign * h
                    e.append(energy(run(tmp_path, atoms, charges, "scf energy").stdout))
                fd = (e[0] - e[1]) / (2 * h * BOHR)
                assert grads[i][k] == pytest.approx(fd, abs=2e-6), (which, i, k)


def test_layouts_vectors_and_energy_only(tmp_path):
    p = run(tmp_path, WATER, CHARGES)
    assert "Starting from an atomic guess" in p.stdout
    rows = p.stdout.splitlines()
    atom = rows[rows.index("    atom               coordinates                        gradient") + 2]
    assert atom[:9] == "   1 O   " and len(atom) == 77
    assert (tmp_path / "job.movecs").exists() and (tmp_path / "job.db").exists()
    again = run(tmp_path, WATER, CHARGES, "dft energy")
    assert "Restarting from the vectors in job.movecs" in again.stdout
    assert "Total DFT energy" in again.stdout and "gradient" not in again.stdout
    assert energy(again.stdout) < energy(p.stdout)
    os.remove(tmp_path / "job.bqforce.dat")
    run(tmp_path, WATER, CHARGES, force=False)
    assert not (tmp_path / "job.bqforce.dat").exists()


@pytest.mark.parametrize("fault,missing", [
    ("no_energy", "Total SCF energy"),
    ("no_gradient", "coordinates                        gradient"),
])
def test_faults_remove_what_they_name(tmp_path, fault, missing):
    p = run(tmp_path, WATER, CHARGES, fault=fault)
    assert p.returncode == 0
    assert missing not in p.stdout


def test_history_collects_every_energy(tmp_path, monkeypatch):
    monkeypatch.setenv("KESTRO_STANDIN_HISTORY", str(tmp_path / "history"))
    logs = [run(tmp_path, WATER, CHARGES, task).stdout for task in ("scf energy", "dft energy")]
    assert [energy(line) for line in (tmp_path / "history").read_text().splitlines()] == \
        [energy(log) for log in logs]


def test_fault_short_file_and_status(tmp_path):
    run(tmp_path, WATER, CHARGES, fault="short_bqforce")
    assert len((tmp_path / "job.bqforce.dat").read_text().splitlines()) == len(CHARGES)
    assert run(tmp_path, WATER, CHARGES, fault="status").returncode == 3
    bad = run(tmp_path, [("Xe", [0.0, 0.0, 0.0])], [])
    assert bad.returncode == 1 and "not modelled" in bad.stderr
