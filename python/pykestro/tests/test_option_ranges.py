"""The library road refuses the values of its option record that the option file's &cntrl group
refuses, by the same range table and in the same words: one table of cases, each run through
pykestro.setup and through the engine program."""

import math
import os
import subprocess

import pytest

import pykestro
from conftest import DATA, VACUUM_BOX, restart, topology

NAN = float("nan")
INF = float("inf")

# (key, value, the refusal both roads give)
CASES = [
    ("saltcon", -0.5, "saltcon = -0.5 must be at least 0"),
    ("saltcon", NAN, "saltcon = nan is not a finite number"),
    ("cut", 0.0, "cut = 0 must be at least 1"),
    ("extdiel", -78.5, "extdiel = -78.5 must be at least 1"),
    ("intdiel", INF, "intdiel = inf is not a finite number"),
    ("cut", 1e-6, "cut = 1e-06 must be at least 1"),
    ("intdiel", 1e-300, "intdiel = 1e-300 must be at least 1"),
    ("rgbmax", -1.0, "rgbmax = -1 must be above 0"),
    ("dielc", -1.0, "dielc = -1 must be 0, or at least 1"),
    ("restraint_wt", -5.0, "restraint_wt = -5 must be at least 0"),
    ("rdt", -0.1, "rdt = -0.1 must be at least 0"),
    ("fswitch", -INF, "fswitch = -inf is not a finite number"),
]


def written(value):
    if math.isnan(value):
        return "NaN"
    return repr(value)


@pytest.mark.parametrize("key, value, refusal", CASES, ids=[f"{k} {v}" for k, v, _ in CASES])
def test_library_road(key, value, refusal, capfd):
    x, _ = restart("ala2_gas")
    options = pykestro.gas_input(1)
    setattr(options, key, value)
    with pytest.raises(ValueError) as info:
        pykestro.setup(topology("ala2_gas"), x, VACUUM_BOX, options, None)
    assert str(info.value).splitlines()[-1] == "Error: " + refusal
    assert not pykestro.is_setup()
    capfd.readouterr()


@pytest.mark.parametrize("key, value, refusal", CASES, ids=[f"{k} {v}" for k, v, _ in CASES])
def test_option_file_road(key, value, refusal, tmp_path):
    cut = "" if key == "cut" else "cut = 999.0, "
    (tmp_path / "run.in").write_text(
        f"ranges\n &cntrl\n  imin = 1, maxcyc = 1, ntb = 0, igb = 1, {cut}\n"
        f"  {key} = {written(value)}\n /\n")
    done = subprocess.run(
        [os.environ["KESTRO_PROGRAM"], "-O", "-i", "run.in", "-o", "run.out", "-p",
         topology("ala2_gas"), "-c", str(DATA / "ala2_gas" / "system.crd"), "-r", "run.rst"],
        cwd=tmp_path, capture_output=True, text=True)
    assert done.returncode == 1
    # Refused before its first step: no log is written, the reason is on standard error.
    assert "&cntrl: " + refusal + " (line 3 of the group" in done.stderr
    assert not (tmp_path / "run.out").exists()
