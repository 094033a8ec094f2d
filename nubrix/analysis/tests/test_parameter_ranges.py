"""Parameters that size work or memory are judged before the work: a spacing, width or grid
whose count would overflow or outgrow the memory is refused naming it, a series too short for a
step is refused, an analysis of no frames is refused by name, and input lines that are not
numbers or not whole records are refused rather than passed over."""
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import nubrix
from frames import DATA, moved, system
from nubrix.trajectory.trajectory import Trajectory

WATER = DATA / "ala2_water" / "system.top"


@pytest.fixture(scope="module")
def water():
    one = nubrix.load(DATA / "ala2_water" / "system.crd", WATER)
    traj = Trajectory(np.repeat(one.xyz, 3, axis=0) + 0.01 * np.arange(3)[:, None, None],
                      top=one.top)
    traj.unitcells = np.repeat(one.unitcells, 3, axis=0)
    return traj


@pytest.mark.parametrize("name, call, message", [
    ("volmap spacing past the cube count", lambda t: nubrix.volmap(t, ":WAT@O", spacing=1e-20),
     r"volmap: .*spacing 1e-20 gives .* cubes, more than 100000000"),
    ("volmap spacing of 1e-300", lambda t: nubrix.volmap(t, ":WAT@O", spacing=1e-300),
     r"spacing 1e-300 gives"),
    ("density width past the slab count", lambda t: nubrix.density(t, ":WAT@O", bin_width=1e-18),
     r"density: .*delta 1e-18 across 28.69\d* A gives .* slabs, more than 10000000"),
])
def test_counts_that_would_overflow_are_refused(water, name, call, message):
    with pytest.raises(ValueError, match=message):
        call(water)


def test_counts_in_range_still_measure(water):
    # The refusals leave the ranges that fit: the densities sum to the atoms over the volume.
    grid, corner, spacing = nubrix.volmap(water, ":WAT@O", spacing=0.5)
    assert grid.sum() * spacing ** 3 == pytest.approx(
        len(water.top(":WAT@O").indices), rel=1e-12)
    centres, rho = nubrix.density(water, ":WAT@O", bin_width=0.01)
    assert rho.sum() * (28.694 ** 3) / len(rho) == pytest.approx(
        len(water.top(":WAT@O").indices), rel=1e-9)


@pytest.mark.parametrize("name, a, b", [
    ("one value each", [10.0], [20.0]), ("no values", [], []), ("lengths differ", [1, 2, 3], [1, 2])])
def test_crankshaft_needs_a_step_of_both_series(name, a, b):
    with pytest.raises(ValueError, match=r"crankshaft: a and b must hold the same number of "
                                         r"values, 2 or more"):
        nubrix.crankshaft(a, b)


GRID = r"""
import resource, sys
from nubrix.math.math_ext import Grid
# 2 GiB of address space past what the process holds already.
held = next(int(l.split()[1]) for l in open("/proc/self/status") if l.startswith("VmSize"))
limit = held * 1024 + (2 << 30)
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
try:
    Grid(2000, 1000, 1000)
except MemoryError as e:
    print(e)
    sys.exit(3)
g = Grid(100, 100, 100)
print("fits", g.size)
"""


def test_a_grid_past_the_memory_limit_is_refused_before_it_is_made():
    # The limit is set for the child: 2 GiB more address space against a grid of 8 GB.
    done = subprocess.run([sys.executable, "-c", GRID], capture_output=True, text=True)
    assert done.returncode == 3, done.stdout + done.stderr
    assert "a grid of 2000 x 1000 x 1000 values needs 8.00 GB of memory" in done.stdout


ZERO = [
    ("rmsd", lambda t: nubrix.rmsd(t, "@CA")),
    ("radgyr", lambda t: nubrix.radgyr(t, "@CA")),
    ("rdf", lambda t: nubrix.rdf(t, ":WAT@O")),
    ("pairdist", lambda t: nubrix.pairdist(t, ":WAT@O")),
    ("contacts", lambda t: nubrix.contacts(t, "@CA")),
    ("volmap", lambda t: nubrix.volmap(t, ":WAT@O")),
    ("sasa", lambda t: nubrix.sasa(t)),
    ("dssp", lambda t: nubrix.dssp(t)),
    ("multidihedral", lambda t: nubrix.phi(t)),
    ("multidihedral", lambda t: nubrix.multidihedral(t)),
    ("dipole", lambda t: nubrix.dipole(t)),
    ("hbonds", lambda t: nubrix.hbonds(t)),
    ("closest", lambda t: nubrix.closest(t, 2, ":WAT", ":1-3")),
    ("molsurf", lambda t: nubrix.molsurf(t)),
    ("pairwise", lambda t: nubrix.pairwise(t)),
]


@pytest.mark.parametrize("name, call", ZERO, ids=[f"{k}-{z[0]}" for k, z in enumerate(ZERO)])
def test_an_analysis_of_no_frames_is_refused_by_name(water, name, call):
    with pytest.raises(ValueError, match=rf"^{name}: .*(no frames|0 frames|outside the trajectory "
                                         rf"of 0 frames)"):
        call(water[0:0])


def test_pipe_takes_frame_indices_of_a_loaded_trajectory(tmp_path):
    from nubrix.analysis.action_ext.actlane import pipe

    top, xyz = system("ala2_gas")
    frames = np.stack(moved(xyz, 5, seed=3))
    nubrix.save(Trajectory(frames, top=top), tmp_path / "five.nc")
    loaded = nubrix.load(tmp_path / "five.nc", top)
    kept = loaded.xyz.copy()
    picked = [np.array(f.xyz) for f in pipe(loaded, ["center"], frame_indices=[3, 0, 4])]
    # The centre moved to the origin: each picked frame is the frame itself less its centre.
    assert len(picked) == 3
    for got, k in zip(picked, [3, 0, 4]):
        np.testing.assert_allclose(got, kept[k] - kept[k].mean(axis=0), atol=1e-9)


@pytest.mark.parametrize("name, line", [
    ("nan", "nan 1.0 2.0"), ("inf", "1.0 inf 2.0"), ("NaN first", "NaN NaN NaN"),
    ("infinity", "-infinity 0 0")])
def test_a_sites_line_that_is_not_finite_is_refused(water, tmp_path, name, line):
    path = tmp_path / "sites.txt"
    path.write_text("# hydration sites\nsites of the test\n1.0 2.0 3.0\n" + line + "\n")
    with pytest.raises(ValueError, match=r"sites file .* line 4: .* is not three numbers"):
        nubrix.spam(water, str(path))


def test_a_sites_file_of_words_and_numbers_reads_its_numbers(water, tmp_path):
    path = tmp_path / "sites.txt"
    path.write_text("Information about the sites\n1.0 2.0 3.0\n4.0 5.0 6.0\n")
    out = nubrix.spam(water, str(path), radius=1.0)
    assert out["water"].shape == (3, 2)


def test_a_mol2_atom_section_without_its_molecule_is_refused(tmp_path):
    top, xyz = system("ala2_gas")
    traj = Trajectory(np.stack(moved(xyz, 2, seed=4)), top=top)
    nubrix.save(traj, tmp_path / "two.mol2")
    text = (tmp_path / "two.mol2").read_text()
    second = text.index("@<TRIPOS>MOLECULE", 1)
    # The second molecule's record and its name and counts lines gone.
    lines = text[second:].split("\n")
    (tmp_path / "cut.mol2").write_text(text[:second] + "\n".join(lines[3:]))
    with pytest.raises(ValueError, match=r"trajectory '.*cut\.mol2' line \d+: an @<TRIPOS>ATOM "
                                         r"section outside the molecule before it"):
        nubrix.load(tmp_path / "cut.mol2", top)
    assert nubrix.load(tmp_path / "two.mol2", top).n_frames == 2
