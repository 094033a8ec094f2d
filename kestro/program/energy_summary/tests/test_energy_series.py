"""The energy summary over the series a user hands it: restarted runs as several logs or joined
into one, logs cut inside a report, series too short for an error estimate, terms a run did not
compute, the energy file under the log's names, and a reader that closes the output. Figures are
checked against NumPy over the logs' numbers read here, not against the program's own output."""

import math
import os
import re
import shutil
import subprocess
import sys

import numpy as np
import pytest

from test_kestro_energy import DATA, KESTRO, TOOL, kestro_run, log_block, run_tool

GB_SEGMENT = """GB dipeptide, one segment
 &cntrl
  imin = 0, nstlim = {steps}, dt = 0.002, {start} ig = {seed},
  ntt = 3, gamma_ln = 2.0, temp0 = 300.0, igb = 5, cut = 999.0, ntb = 0,
  ntc = 2, ntf = 2, ntpr = 10, ntwe = 10, ntwr = {steps},
 /
"""
FRESH = "tempi = 300.0,"
RESTART = "irest = 1, ntx = 5,"


def run_segments(folder, steps, count, first_seed=11):
    """`count` runs of `steps` steps, each from the previous one's restart."""
    for k in range(1, count + 1):
        options = GB_SEGMENT.format(steps=steps, start=FRESH if k == 1 else RESTART,
                                    seed=first_seed + k)
        kestro_run(folder, f"s{k}", options, extra=("-e", f"s{k}.en"),
                   crd=folder / f"s{k - 1}.rst" if k > 1 else None)


def report_values(text, label):
    """(time, value of `label`) of each dynamics report of a log after step 0, read by a plain
    pattern: the blocks before the log's averages."""
    body = text.split("A V E R A G E S", 1)[0]
    out = []
    for block in re.split(r"\n(?= NSTEP =)", body)[1:]:
        step = int(re.match(r" NSTEP =\s+(\d+)", block)[1])
        if step == 0 or "-----" not in block:
            continue
        time = float(re.search(r"TIME\(PS\) =\s+(\S+)", block)[1])
        value = float(re.search(re.escape(label) + r"\s+=\s+(\S+)", block)[1])
        out.append((time, value))
    return out


def rows(stdout):
    """Term -> the figures of its row (None for "-")."""
    table = {}
    for line in stdout.splitlines():
        if len(line) > 22 and re.fullmatch(r"(\s+(-?[\d.]+(e[-+]\d+)?|-)){4,5}\s+\S+", line[22:]):
            table[line[:22].strip()] = [None if w == "-" else float(w)
                                        for w in line[22:].split()[:-1]]
    return table


@pytest.fixture(scope="module")
def restarted(tmp_path_factory):
    """Three 5 ps segments of the GB dipeptide, each from the last one's restart, and one 15 ps
    run from the same start."""
    folder = tmp_path_factory.mktemp("restarted")
    run_segments(folder, 2500, 3)
    kestro_run(folder, "one", GB_SEGMENT.format(steps=7500, start=FRESH, seed=99),
               extra=("-e", "one.en"))
    return folder


def test_restarted_logs_make_one_series_as_their_concatenation(restarted):
    d = restarted
    logs = [d / f"s{k}.out" for k in (1, 2, 3)]
    (d / "all.out").write_text("".join(p.read_text() for p in logs))
    apart = run_tool("s1.out", "s2.out", "s3.out", cwd=d)
    shuffled = run_tool("s3.out", "s1.out", "s2.out", cwd=d)
    joined = run_tool("all.out", cwd=d)
    for r in (apart, shuffled, joined):
        assert r.returncode == 0, r.stderr
    head = apart.stdout.splitlines()[0]
    assert head.startswith("Energy summary of s1.out, s2.out, s3.out (3 runs joined): 750 reports "
                           "from 0.020 to 15.000 ps"), head
    assert joined.stdout.splitlines()[0].startswith("Energy summary of all.out (3 runs joined): "
                                                    "750 reports"), joined.stdout
    assert rows(apart.stdout) == rows(joined.stdout) == rows(shuffled.stdout)
    # The figures are those of the three logs' reports end to end, and the log's average is the
    # step-weighted mean of the three runs' averages over their 2500 steps each.
    table = rows(apart.stdout)
    for term in ("Etot", "EPtot", "TEMP(K)", "EGB"):
        series = [v for p in logs for v in report_values(p.read_text(), term)]
        t, x = np.array(series).T
        assert np.all(np.diff(t) > 0)
        mean, err, rmsd, drift, log_avg = table[term]
        assert mean == pytest.approx(x.mean(), abs=1e-4 + 1e-6 * abs(x.mean())), term
        assert rmsd == pytest.approx(x.std(), abs=1e-4 + 1e-6 * x.std()), term
        assert drift == pytest.approx(np.polyfit(t, x, 1)[0] * 1000, rel=1e-5, abs=1e-3), term
        assert err > x.std() / math.sqrt(len(x))  # correlated reports: more than the naive
        averages = [log_block(p.read_text(), "A V E R A G E S")[term] for p in logs]
        assert log_avg == pytest.approx(np.mean(averages), abs=1e-4), term
    # The energy files of the segments, under the log's names, give the same series.
    energy = run_tool("s1.out", "s2.out", "s3.out", "-e", "s1.en", "-e", "s2.en", "-e", "s3.en",
                      "--terms", "Etot,EPtot,TEMP(K)", cwd=d)
    assert energy.returncode == 0, energy.stderr
    for term, (mean, _, rmsd, _, log_avg) in rows(energy.stdout).items():
        # The log writes four decimals, its temperature two.
        assert mean == pytest.approx(table[term][0], abs=6e-3 if term == "TEMP(K)" else 2e-4), term
        assert log_avg == table[term][4], term


def test_three_restarted_segments_agree_with_one_run_of_their_length(restarted):
    # Two trajectories of one system at one temperature: each average within the errors the
    # block averaging gives them (four of them: with seven terms, one past three would be no
    # rarity on a machine whose rounding gives other trajectories).
    seg = rows(run_tool("s1.out", "s2.out", "s3.out", cwd=restarted).stdout)
    one = rows(run_tool("one.out", cwd=restarted).stdout)
    for term in ("Etot", "EPtot", "EKtot", "TEMP(K)", "EGB", "BOND", "DIHED"):
        (a, ea, ra, _, _), (b, eb, rb, _, _) = seg[term], one[term]
        assert abs(a - b) < 4 * math.hypot(ea, eb), (term, seg[term], one[term])
        assert ra == pytest.approx(rb, rel=0.25), term
    assert abs(seg["TEMP(K)"][0] - 300.0) < 3 * seg["TEMP(K)"][1]


@pytest.mark.parametrize("name, logs, message", [
    ("one segment twice over", ["s1.out", "s2.out", "copy.out"],
     "copy.out starts at 5.020 ps, before s2.out ends at 10.000 ps: the runs overlap"),
    ("a segment missing", ["s1.out", "s3.out"],
     "s3.out starts at 10.020 ps, 5.020 ps after s1.out ends at 5.000 ps"),
    ("joined with a segment missing", ["gap.out"],
     "gap.out (run 2) starts at 10.020 ps, 5.020 ps after gap.out (run 1) ends"),
    ("one log given twice", ["s1.out", "s1.out"], "s1.out is given twice"),
])
def test_overlapping_or_missing_segments_are_refused_by_name(restarted, name, logs, message):
    shutil.copy(restarted / "s2.out", restarted / "copy.out")
    (restarted / "gap.out").write_text((restarted / "s1.out").read_text()
                                       + (restarted / "s3.out").read_text())
    r = run_tool(*logs, cwd=restarted)
    assert r.returncode == 1, (name, r.stdout)
    assert message in r.stderr, (name, r.stderr)
    assert r.stdout == ""


@pytest.fixture(scope="module")
def gb_log(tmp_path_factory):
    folder = tmp_path_factory.mktemp("gb")
    kestro_run(folder, "gb", GB_SEGMENT.format(steps=200, start=FRESH, seed=5),
               extra=("-e", "gb.en"))
    return folder


def cut_points(text):
    """Where to cut a log inside its last report: after its first line, inside a line of it, and
    just before its closing line."""
    last = text.rindex("\n NSTEP =", 0, text.index("A V E R A G E S")) + 1
    close = text.index(" -----", last)
    inside = text.index("BOND", last) + 12
    return {"after the NSTEP line": text.index("\n", last) + 1, "inside a line": inside,
            "before the closing line": close}


@pytest.mark.parametrize("where", ["after the NSTEP line", "inside a line",
                                   "before the closing line"])
def test_a_log_cut_inside_a_report_leaves_that_report_out(gb_log, where):
    text = (gb_log / "gb.out").read_text()
    (gb_log / "cut.out").write_text(text[:cut_points(text)[where]])
    r = run_tool("cut.out", cwd=gb_log)
    assert r.returncode == 0, r.stderr
    whole = rows(run_tool("gb.out", cwd=gb_log).stdout)
    got = rows(r.stdout)
    # Every term of the whole log is there, over the 19 whole reports.
    assert list(got) == list(whole), where
    assert "19 reports from 0.020 to 0.380 ps" in r.stdout
    series = report_values(text, "Etot")[:19]
    assert got["Etot"][0] == pytest.approx(np.mean([v for _, v in series]), abs=1e-4)
    assert re.search(r"^Left out: cut.out line \d+: the report of step 200, cut short",
                     r.stdout, re.M), r.stdout
    # A run still going has written no averages: no column of them.
    assert "Log avg." not in r.stdout


def test_an_energy_file_cut_inside_a_report_leaves_that_report_out(gb_log):
    text = (gb_log / "gb.en").read_text()
    (gb_log / "cut.en").write_text(text[:text.rindex("L6 ") + 20])
    r = run_tool("gb.out", "-e", "cut.en", cwd=gb_log)
    assert r.returncode == 0, r.stderr
    assert "19 reports from 0.020 to 0.380 ps" in r.stdout
    assert set(rows(r.stdout)) == set(rows(run_tool("gb.out", "-e", "gb.en", cwd=gb_log).stdout))
    assert re.search(r"^Left out: cut.en line \d+: the report of step 200, which lacks record "
                     r"L6, L7, L8, L9", r.stdout, re.M), r.stdout


@pytest.mark.parametrize("name, end, reports, error_given", [
    ("one report", 0.02, 1, False),
    ("fifteen reports", 0.30, 15, False),
    ("sixteen reports", 0.32, 16, True),
])
def test_a_series_too_short_for_the_block_fit_gets_no_error(gb_log, name, end, reports,
                                                            error_given):
    r = run_tool("gb.out", "--end", str(end), cwd=gb_log)
    assert r.returncode == 0, r.stderr
    assert f": {reports} report{'s' if reports > 1 else ''} from 0.020" in r.stdout, name
    etot = rows(r.stdout)["Etot"]
    x = np.array([v for _, v in report_values((gb_log / "gb.out").read_text(), "Etot")])[:reports]
    assert etot[0] == pytest.approx(x.mean(), abs=1e-4), name
    if error_given:
        # Never less than the error of as many independent samples.
        assert etot[1] >= x.std() / math.sqrt(reports) * (1 - 1e-4), name
        assert "too few" not in r.stdout
    else:
        assert etot[1] is None, name
        assert etot[2] == (None if reports == 1 else pytest.approx(x.std(), abs=1e-4)), name
        assert (etot[3] is None) == (reports == 1), name
        said = ('"-": one report gives no fluctuation, drift or error' if reports == 1 else
                f'Err.Est. "-": {reports} reports are too few for the block-averaging fit')
        assert said in r.stdout, (name, r.stdout)
    # A window of the run is no longer the log's whole run: no averages of it beside.
    assert "Log avg." not in r.stdout


def test_terms_a_run_did_not_compute_are_dashes(tmp_path):
    kestro_run(tmp_path, "w", """Water box, constant volume
 &cntrl
  imin = 0, nstlim = 10, dt = 0.002, tempi = 300.0, ig = 17,
  ntt = 3, gamma_ln = 5.0, temp0 = 300.0, ntc = 2, ntf = 2, cut = 8.0, ntpr = 5,
 /
""", system="ala2_water")
    r = run_tool("w.out", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    table = rows(r.stdout)
    log = (tmp_path / "w.out").read_text()
    assert float(re.search(r"PRESS =\s+(\S+)", log)[1]) == 0.0  # what the log prints
    for term in ("PRESS", "VIRIAL", "Density"):
        assert table[term] == [None] * 5, (term, table[term])
    assert re.search(r"^PRESS, .*Density.* \"-\": 0 in every report: the run did not compute",
                     r.stdout, re.M), r.stdout
    # The box the run holds is computed: its volume is the box's from the coordinates' last line.
    box = [float(v) for v in (DATA / "ala2_water" / "system.crd").read_text().splitlines()[-1]
           .split()[:3]]
    assert table["VOLUME"][0] == pytest.approx(np.prod(box), rel=1e-4)
    ewald = next(l for l in r.stdout.splitlines() if l.startswith("Ewald error estimate"))
    assert ewald.endswith("  relative"), ewald


def test_the_energy_file_takes_the_logs_names_and_keeps_its_own(gb_log):
    by_log = run_tool("gb.out", "-e", "gb.en", "--terms", "Etot,EPtot,TEMP(K)", "--csv", "a.csv",
                      cwd=gb_log)
    by_file = run_tool("gb.out", "-e", "gb.en", "--terms", "Etot,E_pot,Temp", "--csv", "b.csv",
                       cwd=gb_log)
    assert by_log.returncode == 0 and by_file.returncode == 0, by_log.stderr + by_file.stderr
    table = rows(by_log.stdout)
    assert list(table) == ["Etot", "EPtot", "TEMP(K)"]
    assert table == rows(by_file.stdout)
    csv = (gb_log / "a.csv").read_text().splitlines()
    assert csv[0] == "time(ps),step,Etot,EPtot,TEMP(K)"
    assert (gb_log / "b.csv").read_text().splitlines()[0] == csv[0]
    # The energy file's ten digits against the log's four.
    log = (gb_log / "gb.out").read_text()
    for term in table:
        x = [v for _, v in report_values(log, term)]
        digits = 2 if term == "TEMP(K)" else 4
        assert table[term][0] == pytest.approx(np.mean(x), abs=0.6 * 10**-digits), term
        assert table[term][4] == log_block(log, "A V E R A G E S")[term], term


def test_a_reader_that_closes_the_output_ends_the_program_quietly(gb_log):
    # As `kestro-energy gb.out --plot gb.png | head -1` once head has gone: the plot is still
    # drawn, and nothing is said of the pipe.
    read, write = os.pipe()
    os.close(read)
    p = subprocess.run([sys.executable, str(TOOL), "gb.out", "--plot", "gb.png", "--csv",
                        "gb.csv"], stdout=write, stderr=subprocess.PIPE, text=True, cwd=gb_log)
    os.close(write)
    assert p.returncode == 0, p.stderr
    assert p.stderr == ""
    assert (gb_log / "gb.png").read_bytes()[:4] == b"\x89PNG"
    assert len((gb_log / "gb.csv").read_text().splitlines()) == 1 + 20
    shell = subprocess.run(["/bin/bash", "-o", "pipefail", "-c",
                            f"'{sys.executable}' '{TOOL}' gb.out --plot gb2.png | head -1"],
                           capture_output=True, text=True, cwd=gb_log)
    assert shell.returncode == 0, shell.stderr
    assert shell.stdout.startswith("Energy summary of gb.out: 20 reports"), shell.stdout
    assert shell.stderr == ""


LES = DATA / "les" / "ala2_gas_les3"


@pytest.mark.parametrize("name, program, system, restarted", [
    ("a fresh run", KESTRO, DATA / "ala2_gas", False),
    ("a restarted run", KESTRO, DATA / "ala2_gas", True),
    ("the LES build", KESTRO.parent / "kestro-les", LES, False),
])
def test_a_runs_lines_give_its_program_and_the_simulated_time(tmp_path, name, program, system,
                                                              restarted):
    options = GB_SEGMENT.format(steps=40, start=FRESH, seed=3).replace("igb = 5", "igb = 1")
    crd = system / "system.crd"
    if restarted:
        kestro_run(tmp_path, "first", options)
        options, crd = options.replace(FRESH, RESTART), tmp_path / "first.rst"
    (tmp_path / "md.in").write_text(options)
    r = subprocess.run([str(program), "-O", "-i", "md.in", "-o", "md.out", "-p",
                        str(system / "system.top"), "-c", str(crd)], cwd=tmp_path,
                       capture_output=True, text=True,
                       env={**os.environ, "KESTRO_PROGRESS_SECONDS": "0", "OMP_NUM_THREADS": "1"})
    assert r.returncode == 0, r.stderr
    log = (tmp_path / "md.out").read_text()
    said = re.findall(r"^(\S+): step (\d+) of 40 \| ([\d.]+) ps \|", r.stderr, re.M)
    assert [s[1] for s in said] == ["10", "20", "30", "40"], (name, r.stderr)
    assert {s[0] for s in said} == {program.name}, (name, r.stderr)
    assert r.stderr.splitlines()[-1].startswith(f"{program.name}: 40 steps (0.080 ps) in ")
    # The time of each line is the log's TIME(PS) of that step.
    logged = dict(re.findall(r"NSTEP =\s+(\d+)\s+TIME\(PS\) =\s+(\S+)", log))
    assert [s[2] for s in said] == [logged[s[1]] for s in said], (name, said, logged)
    # The log's closing lines: the steps' wall time, and the set-up's apart beside the sum.
    steps = re.search(r"^\| Run time: 40 steps \(0.080 ps\) in ([\d.]+) s wall time$", log, re.M)
    setup = re.search(r"^\| Set-up time: ([\d.]+) s wall time before the first step, ([\d.]+) s "
                      r"in all$", log, re.M)
    assert steps and setup, (name, log[-600:])
    assert float(setup[2]) == pytest.approx(float(steps[1]) + float(setup[1]), abs=0.011)


def test_running_averages_inside_a_run_are_neither_reports_nor_its_end(tmp_path):
    # ntave writes averages over the last 50 steps between the reports: the series goes on past
    # them, and the log's averages beside it are those over the whole run.
    kestro_run(tmp_path, "ave", GB_SEGMENT.format(steps=200, start=FRESH, seed=8)
               .replace("ntwe = 10,", "ntave = 50,"))
    log = (tmp_path / "ave.out").read_text()
    assert log.count("A V E R A G E S") == 5
    r = run_tool("ave.out", cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    assert r.stdout.startswith("Energy summary of ave.out: 20 reports from 0.020 to 0.400 ps")
    final = log_block(log[log.rindex("A V E R A G E S"):], "A V E R A G E S")
    assert "over all 200 steps" in r.stdout
    for term, figures in rows(r.stdout).items():
        if figures[0] is not None and term in final:
            assert figures[4] == final[term], term
