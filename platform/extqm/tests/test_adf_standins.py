"""The ADF and DFTB stand-ins: the result file's layout per program, restarts that need the kept
file, energy-only ADF runs, and the faults."""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.path.dirname(HERE)

ATOMS = ["Atoms", "O 0.0 0.0 0.1173", "H 0.0 0.7572 -0.4692", "H 0.0 -0.7572 -0.4692", "End", ""]


def run(tmp_path, program, lines, fault=None, args=()):
    env = dict(os.environ)
    env.pop("KESTRO_STANDIN_FAULT", None)
    if fault:
        env["KESTRO_STANDIN_FAULT"] = fault
    return subprocess.run([os.path.join(BIN, program), *args], cwd=tmp_path, env=env,
                          input="\n".join(lines) + "\n", capture_output=True, text=True)


def adf_input(restart=False, gradient=True):
    lines = list(ATOMS)
    if restart:
        lines += ["Restart adf.t21 &", "nogeo", "END", ""]
    return lines + (["GRADIENT"] if gradient else []) + ["SYMMETRY NOSYM", "CHARGE  0 0", ""]


def dftb_input(restart=False):
    lines = ["System"] + ATOMS + ["CHARGE  0", "", "End", "", "Task", "runType SP", "End", ""]
    return lines + (["Restart", "RestartFile kf.DFTB", "End", ""] if restart else [])


def test_result_file_layouts(tmp_path):
    # ADF's result file has 8-byte integers (second name at 64), DFTB's 4-byte ones (at 48).
    for program, lines, name, at in (("adf", adf_input(), "TAPE21", 64),
                                      ("dftb", dftb_input(), "dftb.rkf", 48)):
        r = run(tmp_path, program, lines, args=("-n", "4"))
        assert r.returncode == 0, r.stderr
        head = (tmp_path / name).read_bytes()[:4096]
        assert head[:10] == b"SUPERINDEX" and head[at:at + 10] == b"SUPERINDEX", program
        assert (tmp_path / "logfile").exists()


def test_energy_only_adf_run_stores_no_gradients(tmp_path):
    assert run(tmp_path, "adf", adf_input(gradient=False)).returncode == 0
    assert b"Gradients_CART" not in (tmp_path / "TAPE21").read_bytes()
    assert run(tmp_path, "adf", adf_input()).returncode == 0
    assert b"Gradients_CART" in (tmp_path / "TAPE21").read_bytes()


def test_restart_needs_the_kept_file(tmp_path):
    for program, lines, kept in (("adf", adf_input(restart=True), "adf.t21"),
                                 ("dftb", dftb_input(restart=True), "kf.DFTB")):
        r = run(tmp_path, program, lines)
        assert r.returncode == 2 and f"restart file {kept} not found" in r.stderr
        (tmp_path / kept).write_bytes(b"")
        assert run(tmp_path, program, lines).returncode == 0


def test_faults(tmp_path):
    r = run(tmp_path, "adf", adf_input(), fault="status")
    assert r.returncode == 1 and (tmp_path / "TAPE21").exists()
    (tmp_path / "TAPE21").unlink()
    assert run(tmp_path, "adf", adf_input(), fault="nothing").returncode == 0
    assert not (tmp_path / "TAPE21").exists()
    assert run(tmp_path, "adf", adf_input(), fault="no_grad").returncode == 0
    assert b"Gradients_CART" not in (tmp_path / "TAPE21").read_bytes()
    assert run(tmp_path, "dftb", dftb_input(), fault="no_energy").returncode == 0
    assert b"Value(3)" not in (tmp_path / "dftb.rkf").read_bytes()
    r = run(tmp_path, "adf", adf_input(), args=("--bad",))
    assert r.returncode == 2 and "usage" in r.stderr
    r = run(tmp_path, "adf", ["CHARGE 0 0"])
    assert r.returncode == 2 and "no atoms" in r.stderr
