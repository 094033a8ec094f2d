"""The Q-Chem stand-in: the field at the charges and the QM gradients in their fixed columns,
the charge-charge energy beside the SCF energy, and its refusals of a bad command line."""
import os
import subprocess

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.dirname(HERE)

INPUT = """$molecule
0 1
O  0.0 0.0 0.1173
H  0.0 0.7572 -0.4692
H  0.0 -0.7572 -0.4692
$end

$external_charges
   2.5   0.3  -0.4  -0.8
  -1.9   1.2   2.2   0.4
$end

$rem
JOBTYPE force
QM_MM true
$end
"""


def run(tmp_path, args):
    (tmp_path / "job.inp").write_text(INPUT)
    env = dict(os.environ)
    env.pop("KESTRO_STANDIN_FAULT", None)
    return subprocess.run([os.path.join(BIN, "qchem")] + args, cwd=tmp_path,
                          capture_output=True, text=True, env=env)


def test_field_file_columns_and_log(tmp_path):
    r = run(tmp_path, ["-nt", "2", "job.inp", "job.log", "job.sav"])
    assert r.returncode == 0, r.stderr
    rows = (tmp_path / "efield.dat").read_text().splitlines()
    assert [len(x) for x in rows] == [66, 66, 75, 75, 75]
    for row in rows[:2]:
        [float(row[k:k + 22]) for k in range(0, 66, 22)]
    log = (tmp_path / "job.log").read_text().splitlines()
    assert log[1] == " arguments: -nt 2 job.inp job.log job.sav"
    cc = next(x for x in log if x.startswith(" Charge-charge energy"))
    # The charge-charge energy is q1 q2 / r12, r12 in bohr.
    r12 = sum((a - b) ** 2 for a, b in zip([2.5, 0.3, -0.4], [-1.9, 1.2, 2.2])) ** 0.5
    assert float(cc[cc.index("=") + 1:][:17]) == pytest.approx(
        -0.8 * 0.4 / (r12 * 1.8897261328727875), abs=1e-10)


@pytest.mark.parametrize("args", [["job.inp", "job.log"], ["-np", "job.inp", "job.log", "x"],
                                  ["-np", "two", "job.inp", "job.log", "job.sav"]])
def test_bad_command_lines(tmp_path, args):
    r = run(tmp_path, args)
    assert r.returncode == 2
    assert "qchem stand-in:" in r.stderr
