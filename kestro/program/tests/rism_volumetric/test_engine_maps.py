"""The OpenDX maps of the engine program's zero-step 3D-RISM run, read by gridData.

The run is made by the C++ test Rism_volumetric_program (program_rism_volumetric_run) in
KESTRO_RISM_VOLUMETRIC_RUN: the gas-phase dipeptide in the fixtures' water (sites O and H) with
the output names -guv g -huv h -uuv u -asymp asy -exchem mu, without Lennard-Jones cut-offs.
"""
import os
import re

import numpy as np
import pytest

gridData = pytest.importorskip("gridData")

RUN = os.environ.get("KESTRO_RISM_VOLUMETRIC_RUN", "")
SITE_MAPS = ["g", "h", "u", "mu"]


def path(name):
    p = os.path.join(RUN, name)
    if not os.path.exists(p):
        pytest.fail(f"{p} was not written")
    return p


def run_log():
    with open(path("md.out")) as f:
        return f.read()


def box_line(label):
    m = re.search(re.escape(label) + r"(.*)", run_log())
    assert m, label
    return [float(x) for x in m.group(1).split("X")]


@pytest.mark.parametrize("stem", SITE_MAPS)
@pytest.mark.parametrize("site", ["O", "H"])
def test_griddata_reads_the_run_grid(stem, site):
    g = gridData.Grid(path(f"{stem}.{site}.0.dx"))
    assert list(g.grid.shape) == [int(n) for n in box_line("|grid size: ")]
    np.testing.assert_allclose(g.delta, box_line("|grid spacing [A]: "), atol=5e-4)
    assert np.all(np.isfinite(g.grid))


@pytest.mark.parametrize("site", ["O", "H"])
def test_total_correlation_is_pair_distribution_less_one(site):
    g = gridData.Grid(path(f"g.{site}.0.dx"))
    h = gridData.Grid(path(f"h.{site}.0.dx"))
    np.testing.assert_array_equal(g.origin, h.origin)
    assert g.grid.min() >= 0.0
    # Both are written with six significant digits.
    digits = 5e-5 * np.maximum(np.abs(g.grid), np.abs(h.grid))
    assert np.all(np.abs(h.grid - (g.grid - 1.0)) <= digits)


def test_asymptotic_direct_correlation_covers_the_grid():
    cr = gridData.Grid(path("asycr.0.dx"))
    g = gridData.Grid(path("g.O.0.dx"))
    assert cr.grid.shape == g.grid.shape
    np.testing.assert_allclose(cr.origin, g.origin)
    assert not os.path.exists(os.path.join(RUN, "asyhr.0.dx"))


def test_excess_chemical_potential_map_sums_to_the_block_total():
    mu = gridData.Grid(path("mu.0.dx"))
    m = re.search(r"\nrism_excessChemicalPotential +(\S+)", run_log())
    assert m
    total = float(m.group(1))
    voxel = float(np.prod(mu.delta))
    # Each value is written with six significant digits.
    bound = 5e-6 * np.abs(mu.grid).sum() * voxel
    assert abs(mu.grid.sum() * voxel - total) <= bound + 1e-12 * abs(total)
