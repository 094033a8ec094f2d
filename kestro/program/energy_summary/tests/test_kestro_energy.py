"""The energy summary program: its statistics against series whose answers are known, its reading
of real run logs and energy files against the log's own averages, and its refusals."""

import importlib.machinery
import importlib.util
import math
import os
import pathlib
import re
import subprocess
import sys

import numpy as np
import pytest

BUILD = pathlib.Path(os.environ.get("KESTRO_BUILD", "build"))
TOOL = BUILD / "bin" / "kestro-energy"
KESTRO = BUILD / "bin" / "kestro"
DATA = pathlib.Path(os.environ.get("KESTRO_TEST_DATA",
                                   pathlib.Path(__file__).resolve().parents[4] / "tests" / "data"))


def load_tool():
    loader = importlib.machinery.SourceFileLoader("kestro_energy", str(TOOL))
    spec = importlib.util.spec_from_loader("kestro_energy", loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


ke = load_tool()


def run_tool(*args, cwd=None):
    return subprocess.run([sys.executable, str(TOOL), *map(str, args)], capture_output=True,
                          text=True, cwd=cwd)


def ar1(phi, n, seed):
    rng = np.random.default_rng(seed)
    e = rng.normal(size=n + 2000)
    x = np.empty_like(e)
    x[0] = e[0] / math.sqrt(1 - phi * phi)
    for i in range(1, len(e)):
        x[i] = phi * x[i - 1] + e[i]
    return x[2000:]


@pytest.mark.parametrize("phi", [0.0, 0.5, 0.9])
def test_error_of_an_ar1_series_is_the_known_one(phi):
    # x_t = phi x_(t-1) + e_t: variance 1/(1-phi^2), statistical inefficiency (1+phi)/(1-phi),
    # so the error of the mean of n values is sqrt(var g / n).
    n = 100_000
    x = ar1(phi, n, seed=11 + int(10 * phi))
    s = ke.summary(np.arange(n) * 0.002, x)
    known = math.sqrt(1 / (1 - phi * phi) * (1 + phi) / (1 - phi) / n)
    assert s["error"] == pytest.approx(known, rel=0.10)
    assert s["g"] == pytest.approx((1 + phi) / (1 - phi), rel=0.2)
    # An uncorrelated reading would understate the correlated series' error.
    if phi >= 0.5:
        assert s["error"] > 1.5 * s["rmsd"] / math.sqrt(n)


def test_drift_and_average_of_a_linear_series():
    t = np.linspace(0.0, 50.0, 5001)  # ps
    rng = np.random.default_rng(3)
    x = -100.0 + 0.4 * t + rng.normal(scale=0.05, size=t.size)
    s = ke.summary(t, x)
    assert s["drift"] == pytest.approx(400.0, rel=1e-3)  # 0.4 per ps is 400 per ns
    assert s["average"] == pytest.approx(-100.0 + 0.4 * 25.0, abs=0.01)
    # The RMS fluctuation of a ramp over [0, 50] ps is 0.4 * 50 / sqrt(12).
    assert s["rmsd"] == pytest.approx(20.0 / math.sqrt(12), rel=1e-3)


def kestro_run(folder, name, options, system="ala2_gas", extra=(), crd=None):
    (folder / f"{name}.in").write_text(options)
    r = subprocess.run([str(KESTRO), "-O", "-i", f"{name}.in", "-o", f"{name}.out",
                        "-p", str(DATA / system / "system.top"),
                        "-c", str(crd or DATA / system / "system.crd"), "-r", f"{name}.rst",
                        "-inf", f"{name}.info", *extra],
                       cwd=folder, capture_output=True, text=True,
                       env={**os.environ, "OMP_NUM_THREADS": "1"})
    assert r.returncode == 0, r.stdout + r.stderr
    return r


GB_RUN = """GB dipeptide, a report every step
 &cntrl
  imin = 0, nstlim = 200, dt = 0.002, tempi = 300.0, ig = 71277,
  ntt = 3, gamma_ln = 2.0, temp0 = 300.0, igb = 5, cut = 999.0, ntb = 0,
  ntc = 2, ntf = 2, ntpr = 1, ntwe = 1,
 /
"""


def log_block(text, heading):
    """The label -> value pairs of the block after `heading` in a run log."""
    block = text.split(heading, 1)[1].split("-----", 1)[0]
    return {k.strip(): float(v) for k, v in ke._PAIR.findall(block)}


def test_summary_of_a_run_log_is_the_logs_own_averages(tmp_path):
    kestro_run(tmp_path, "gb", GB_RUN, extra=("-e", "gb.en"))
    r = run_tool("gb.out", "--csv", "gb.csv", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    log = (tmp_path / "gb.out").read_text()
    averages = log_block(log, "A V E R A G E S")
    fluctuations = log_block(log, "R M S  F L U C T U A T I O N S")
    rows = {line[:22].strip(): line[22:].split() for line in r.stdout.splitlines()
            if len(line) > 22 and re.match(r"-?\d", line[22:].strip() or "x")}
    for term in ("Etot", "EKtot", "EPtot", "BOND", "ANGLE", "DIHED", "VDWAALS", "EGB",
                 "TEMP(K)"):
        mean, _, rmsd, _ = map(float, rows[term][:4])
        digits = 2 if term == "TEMP(K)" else 4
        assert mean == pytest.approx(averages[term], abs=1.5 * 10**-digits), term
        assert rmsd == pytest.approx(fluctuations[term], abs=1.5 * 10**-digits), term
    csv = (tmp_path / "gb.csv").read_text().splitlines()
    assert csv[0].startswith("time(ps),step,")
    assert len(csv) == 1 + 200
    # The energy file's terms give the same averages to its ten digits.
    e = run_tool("gb.out", "-e", "gb.en", "--terms", "Etot,E_pot", cwd=tmp_path)
    assert e.returncode == 0, e.stderr
    etot = float(next(l for l in e.stdout.splitlines() if l.startswith("Etot")).split()[1])
    assert etot == pytest.approx(averages["Etot"], abs=1.5e-4)


def test_a_batch_runs_log_holds_its_wall_time_and_speed(tmp_path):
    r = kestro_run(tmp_path, "gb", GB_RUN.replace("ntpr = 1, ntwe = 1", "ntpr = 20"))
    log = (tmp_path / "gb.out").read_text()
    run_time = re.search(r"^\| Run time: (\d+) steps \(([\d.]+) ps\) in ([\d.]+) s wall time$",
                         log, re.M)
    speed = re.search(r"^\| Speed: ([\d.]+) ns/day, ([\d.]+) hours/ns$", log, re.M)
    assert run_time and speed, log[-2000:]
    steps, ps, wall = int(run_time[1]), float(run_time[2]), float(run_time[3])
    ns_day, hours_ns = float(speed[1]), float(speed[2])
    assert (steps, ps) == (200, 0.4)
    assert ns_day > 0 and hours_ns == pytest.approx(24.0 / ns_day, rel=1e-3, abs=1e-4)
    if wall >= 0.05:  # the wall time is printed to 0.01 s
        assert ns_day == pytest.approx(ps * 1e-3 * 86400 / wall, rel=0.2)
    # The step phases are there on one thread, the GB force in the nonbonded phase (some 40 %
    # of this step; outside every phase it would read 0.0 there).
    nonbonded = re.search(r"^\|\s+nonbonded\s+[\d.]+\s+([\d.]+) % of the step", log, re.M)
    assert re.search(r"^\|\s+the rest\s+-?[\d.]+\s+-?[\d.]+ % of the step", log, re.M)
    assert nonbonded and float(nonbonded[1]) > 5.0, log[-1500:]
    # The progress file gains the rate so far with each report.
    info = (tmp_path / "gb.info").read_text()
    assert re.search(r"^\| Step 200 of 200: [\d.]+ ns/day so far, .* left$", info, re.M), info
    # Standard error is no terminal here: the run's summary line, and no progress line before a
    # minute has passed.
    assert re.search(r"^kestro: 200 steps \(0.400 ps\) in .* wall time", r.stderr, re.M)


def test_batch_progress_lines_come_at_the_reports(tmp_path):
    (tmp_path / "gb.in").write_text(GB_RUN.replace("ntpr = 1, ntwe = 1", "ntpr = 50"))
    r = subprocess.run([str(KESTRO), "-O", "-i", "gb.in", "-o", "gb.out",
                        "-p", str(DATA / "ala2_gas" / "system.top"),
                        "-c", str(DATA / "ala2_gas" / "system.crd")],
                       cwd=tmp_path, capture_output=True, text=True,
                       env={**os.environ, "KESTRO_PROGRESS_SECONDS": "0"})
    assert r.returncode == 0, r.stderr
    lines = re.findall(r"^kestro: step (\d+) of 200 \| [\d.]+ ps \| [\d.]+ ns/day \| .* left$",
                       r.stderr, re.M)
    assert lines == ["50", "100", "150", "200"]


def test_a_300_K_water_run_averages_300_K_within_its_error(tmp_path):
    kestro_run(tmp_path, "w", """Water box at 300 K
 &cntrl
  imin = 0, nstlim = 1500, dt = 0.002, tempi = 300.0, ig = 4242,
  ntt = 3, gamma_ln = 5.0, temp0 = 300.0,
  ntc = 2, ntf = 2, cut = 8.0,
  ntpr = 5, ntwx = 0, ntwe = 5, ntwr = 0,
 /
""", system="ala2_water", extra=("-e", "w.en"))
    r = run_tool("w.out", "-e", "w.en", "--begin", "0.6", "--terms", "Temp", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    # The energy file's own name of the column stays readable; the row takes the log's label.
    row = next(l for l in r.stdout.splitlines() if l.startswith("TEMP(K) "))
    mean, err, rmsd = map(float, row.split()[1:4])
    # 2218 atoms: fluctuations of some 7 K, an error of the mean over 2.4 ps of about 1.5 K
    # (0.3 of the uncorrelated figure). Three errors hold the thermostat's 300 K on any machine
    # whose rounding changes the trajectory.
    assert 3.0 < rmsd < 12.0
    assert 0.3 < err < 4.0
    assert abs(mean - 300.0) < 3 * err


def test_plot_is_a_picture_of_the_terms(tmp_path):
    kestro_run(tmp_path, "gb", GB_RUN)
    r = run_tool("gb.out", "--plot", "gb.png", "--terms", "Etot,TEMP(K)", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    png = (tmp_path / "gb.png").read_bytes()
    assert png[:8] == b"\x89PNG\r\n\x1a\n"
    width, height = int.from_bytes(png[16:20], "big"), int.from_bytes(png[20:24], "big")
    assert (width, height) == (700, 480)  # 7 x (1 + 1.9 per term) inches at 100 dpi


STARRED_LOG = """ NSTEP =      100   TIME(PS) =       0.200  TEMP(K) =   298.09  PRESS =     0.0
 Etot   =     -5680.1762  EKtot   =  **********  EPtot      =     -6996.9977
 ------------------------------------------------------------------------------
"""


@pytest.mark.parametrize("name, args, files, message", [
    ("no log", ["missing.out"], {}, "the run log 'missing.out' cannot be read"),
    ("minimisation log", ["min.out"], {"min.out": "   NSTEP       ENERGY          RMS\n"},
     "holds no energy report of dynamics"),
    ("stars in a value", ["s.out"], {"s.out": STARRED_LOG}, "the value of EKtot is '**********'"),
    ("unknown term", ["gb.out", "--terms", "Ekin"], "gb", "Ekin: not a term of gb.out"),
    ("csv over the log", ["gb.out", "--csv", "gb.out"], "gb", "--csv gb.out is an input"),
    ("empty window", ["gb.out", "--begin", "5"], "gb", "no report of gb.out lies between"),
    ("not finite begin", ["gb.out", "--begin", "nan"], "gb", "--begin nan is not a finite time"),
    ("not an energy file", ["gb.out", "-e", "gb.out"], "gb", "is not a record name"),
    ("energy file cut", ["gb.out", "-e", "cut.en"], {"cut.en": "L0 Nsteps time(ps)\nL0 1 0.1 2\n"},
     "record L0 holds 3 values; its header names 2"),
])
def test_refusals_name_the_file_and_the_fault(tmp_path, name, args, files, message):
    if files == "gb":
        kestro_run(tmp_path, "gb", GB_RUN.replace("ntpr = 1, ntwe = 1", "ntpr = 50"))
        files = {}
    for f, text in files.items():
        (tmp_path / f).write_text(text)
    before = {p.name: p.read_bytes() for p in tmp_path.iterdir()}
    r = run_tool(*args, cwd=tmp_path)
    assert r.returncode == 1, (name, r.stdout, r.stderr)
    assert message in r.stderr, (name, r.stderr)
    assert "Traceback" not in r.stderr
    assert {p.name: p.read_bytes() for p in tmp_path.iterdir()} == before


def test_an_output_over_the_log_through_a_linked_folder_is_refused(tmp_path):
    kestro_run(tmp_path, "gb", GB_RUN.replace("ntpr = 1, ntwe = 1", "ntpr = 50"))
    (tmp_path / "out").mkdir()
    (tmp_path / "out" / "here").symlink_to(tmp_path)
    log = (tmp_path / "gb.out").read_bytes()
    r = run_tool("gb.out", "--csv", "out/here/gb.out", cwd=tmp_path)
    assert r.returncode == 1, (r.stdout, r.stderr)
    assert "--csv out/here/gb.out is an input" in r.stderr
    assert (tmp_path / "gb.out").read_bytes() == log


def test_mutated_logs_and_energy_files_are_read_or_refused_by_name():
    fuzzer = pathlib.Path(__file__).resolve().parents[4] / "fuzz" / "fuzz_energy_summary.py"
    r = subprocess.run([sys.executable, str(fuzzer), "--runs", "1500", "--seed", "262"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stdout[-3000:] + r.stderr[-2000:]
    assert "1500 mutants, 0 findings" in r.stdout
