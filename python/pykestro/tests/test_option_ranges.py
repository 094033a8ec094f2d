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
    ("cut", 0.0, "cut = 0 must be at least 1 (above 8.05 without a periodic box)"),
    ("extdiel", -78.5, "extdiel = -78.5 must be at least 1"),
    ("intdiel", INF, "intdiel = inf is not a finite number"),
    ("cut", 1e-6, "cut = 1e-06 must be at least 1 (above 8.05 without a periodic box)"),
    ("intdiel", 1e-300, "intdiel = 1e-300 must be at least 1"),
    ("rgbmax", -1.0,
     "rgbmax = -1 must be above 0 (at least five times the largest screened radius)"),
    ("dielc", -1.0, "dielc = -1 must be at least 0"),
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


# The record's integers by the same table: (options, key, value, the refusal). The record's ntb
# is the caller's word for the box; a model without one is refused with it rather than run
# without the box.
INTEGER_CASES = [
    ("gas", "ntc", 4, "ntc = 4 must be 1, 2 or 3"),
    ("pme", "ntb", 3, "ntb = 3 must be 0, 1 or 2"),
    ("pme", "ew_type", 2, "&ewald: ew_type = 2 must be between 0 and 1"),
    ("pme", "vdwmeth", 3, "&ewald: vdwmeth = 3 must be between 0 and 2"),
    ("gas", "inp", 3, "inp = 3 must be between 0 and 2"),
    ("gas", "gbsa", 4, "gbsa = 4 must be 0, 1, 2 or 3"),
    ("gas", "ipb", 3, "ipb = 3 must be 0, 1 or 2 (4, the immersed-interface solver, is not "
                      "built: it takes no salt, and without salt it stops)"),
    ("gas", "jfastw", 5, "jfastw = 5 must be between 0 and 4"),
    ("gas", "ntf", 9, "ntf = 9 must be between 1 and 8"),
    ("pme", "igb", 10,
     "ntb = 1 must be 0 with igb = 10 and ipb = 0 (implicit solvent has no periodic box)"),
]


@pytest.mark.parametrize("kind, key, value, refusal", INTEGER_CASES,
                         ids=[f"{k} {v}" for _, k, v, _ in INTEGER_CASES])
def test_library_road_integers(kind, key, value, refusal, capfd):
    system = "ala2_water" if kind == "pme" else "ala2_gas"
    x, box = restart(system)
    options = pykestro.pme_input() if kind == "pme" else pykestro.gas_input(1)
    setattr(options, key, value)
    with pytest.raises(ValueError) as info:
        pykestro.setup(topology(system), x, box or VACUUM_BOX, options, None)
    assert str(info.value).splitlines()[-1] == "Error: " + refusal
    assert not pykestro.is_setup()
    capfd.readouterr()


def test_dispersion_correction_is_the_callers_choice():
    """vdwmeth 0 runs without the long-range correction; the correction the default adds falls
    as the cube of the cut-off (its r^-9 repulsive share is below 1e-3 of it at 8 A)."""
    x, box = restart("ala2_water")

    def vdw(vdwmeth, cut):
        options = pykestro.pme_input()
        options.vdwmeth = vdwmeth
        options.cut = cut
        pykestro.setup(topology("ala2_water"), x, box, options, None)
        energy, _ = pykestro.energy_forces()
        pykestro.cleanup()
        return energy.vdw

    corrections = {cut: vdw(1, cut) - vdw(0, cut) for cut in (8.0, 10.0)}
    assert corrections[8.0] < 0
    assert corrections[8.0] / corrections[10.0] == pytest.approx((10.0 / 8.0) ** 3, rel=1e-3)
