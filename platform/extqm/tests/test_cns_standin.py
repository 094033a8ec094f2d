"""The refinement stand-in: its gradient is the derivative of its energy, its files have the
exchange's layouts, and its faults break exactly what they name."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAM = os.path.join(os.path.dirname(HERE), "cns_solve")
ATOMS = [[1.2, 0.3, -0.4], [2.5, -1.0, 0.7], [-0.6, 0.8, 1.9]]


def run(tmp_path, atoms, fault=None):
    with open(tmp_path / "cnsin.pdb", "w") as f:
        f.write("REMARK test\n")
        for k, (x, y, z) in enumerate(atoms, start=1):
            f.write("ATOM  %5d  CA  ALA A   1    %8.3f%8.3f%8.3f  1.00  0.00\n" % (k, x, y, z))
        f.write("END\n")
    (tmp_path / "minimize.inp").write_text("{ script }\n")
    env = dict(os.environ)
    env.pop("KESTRO_STANDIN_FAULT", None)
    if fault:
        env["KESTRO_STANDIN_FAULT"] = fault
    with open(tmp_path / "minimize.inp") as stdin:
        done = subprocess.run([PROGRAM], stdin=stdin, capture_output=True, text=True,
                              cwd=tmp_path, env=env)
    return done


def energy(tmp_path, atoms):
    assert run(tmp_path, atoms).returncode == 0
    lines = (tmp_path / "mmen2.dat").read_text().splitlines()
    return float(lines[1][:20])


def test_gradient_is_the_derivative_of_the_energy(tmp_path):
    done = run(tmp_path, ATOMS)
    assert done.returncode == 0
    assert "{ script }" in done.stdout
    e = (tmp_path / "mmen2.dat").read_text().splitlines()
    assert len(e) == 6 and len(e[1]) == 20 and e[1] == e[3]
    assert e[5] == "0.300000 0.250000"
    g = (tmp_path / "force2.dat").read_text().splitlines()
    assert int(g[1][:6]) == 3 and len(g) == 5
    grad = [[float(line[21 * c:21 * c + 20]) for c in range(3)] for line in g[2:]]
    h = 0.01  # the model is quadratic: central differences are exact
    for k in range(3):
        for c in range(3):
            plus = [list(a) for a in ATOMS]
            minus = [list(a) for a in ATOMS]
            plus[k][c] += h
            minus[k][c] -= h
            d = (energy(tmp_path, plus) - energy(tmp_path, minus)) / (2 * h)
            assert abs(d - grad[k][c]) < 1e-9
    assert (tmp_path / "minimize.pdb").read_text() == (tmp_path / "cnsin.pdb").read_text()


def test_faults(tmp_path):
    assert run(tmp_path, ATOMS, "status").returncode == 3
    assert not (tmp_path / "mmen2.dat").exists()
    assert run(tmp_path, ATOMS, "nothing").returncode == 0
    assert not (tmp_path / "force2.dat").exists()
    assert run(tmp_path, ATOMS, "count").returncode == 0
    g = (tmp_path / "force2.dat").read_text().splitlines()
    assert int(g[1]) == 2 and len(g) == 4
