"""Files of systems without a box, files at few decimals, and saves that cannot finish.

Readers take a cell of zeros (and a PDB's 1 Å placeholder) as no cell and read the positions a
file holds; a save is written beside the file and renamed over it, so one that fails (a full
disk, a file-size limit, a value its columns cannot hold, times a DCD header cannot hold)
raises with the reason and leaves the earlier file whole."""
import os
import pathlib
import resource
import subprocess
import sys

import numpy as np
import pytest

import nubrix
from nubrix.trajectory.trajectory import Trajectory

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
GAS = DATA / "ala2_gas" / "system.top"
WATER = DATA / "ala2_water" / "system.top"
FOREIGN = DATA / "foreign_cells"


def foreign_frames():
    return np.loadtxt(FOREIGN / "frames.txt").reshape(4, 22, 3)


@pytest.mark.parametrize("name, atol, times", [
    ("mdanalysis_nobox.dcd", 2e-6, [0.0, 0.5, 1.0, 1.5]),
    ("mdtraj_nobox.dcd", 2e-6, 0.04888821 * np.arange(4)),
    ("mdanalysis_nobox.pdb", 5.1e-4, None),
    ("mdanalysis_1dec.xtc", 0.5 + 1e-6, [0.0, 1.0, 2.0, 3.0]),
])
def test_files_of_a_system_without_a_box(name, atol, times):
    traj = nubrix.load(FOREIGN / name, GAS)
    xyz = foreign_frames()
    np.testing.assert_allclose(traj.xyz, xyz, atol=atol, rtol=0)
    np.testing.assert_array_equal(traj.unitcells, np.zeros((4, 6)))
    if times is None:
        assert traj.time is None or np.all(traj.time == 0)
    else:
        np.testing.assert_allclose(traj.time, times, atol=1e-6)


def test_atoms_at_one_point_are_read_as_the_file_holds_them():
    # At one decimal of a nanometre atoms 1 and 2 (0.01 Å apart) are one point.
    traj = nubrix.load(FOREIGN / "mdanalysis_1dec.xtc", GAS)
    np.testing.assert_array_equal(traj.xyz[:, 0], traj.xyz[:, 1])
    np.testing.assert_allclose(traj.xyz, np.round(foreign_frames()), atol=1e-5)


def test_an_xtc_of_gmx_at_one_decimal_reads_as_written():
    # gmx_d trjconv -ndec 1 of the water64 frames: the precision-1000 file rounded to whole Å,
    # with pairs of atoms (a water's hydrogens and oxygen) at one point.
    top = DATA / "water64_box" / "system.top"
    fine = nubrix.load(DATA / "gmx" / "water64.xtc", top)
    coarse = nubrix.load(DATA / "gmx" / "water64_ndec1.xtc", top)
    np.testing.assert_allclose(coarse.xyz, np.round(fine.xyz), atol=1e-5)
    np.testing.assert_allclose(coarse.unitcells, fine.unitcells, atol=1e-4)
    np.testing.assert_allclose(coarse.time, [0.25, 0.75, 1.25], atol=1e-6)
    shared = [int(np.triu(np.all(x[:, None] == x[None], axis=2), 1).sum()) for x in coarse.xyz]
    assert shared == [13, 15, 13]
    np.testing.assert_array_equal(coarse.xyz[0, 54], coarse.xyz[0, 55])


def pdb_with_cryst1(tmp_path, cryst1):
    """The gas-phase PDB of the fixtures' first frame with a CRYST1 record of six values."""
    lines = (FOREIGN / "mdanalysis_nobox.pdb").read_text().splitlines()
    models, out = 0, []
    for line in lines:
        if line.startswith("MODEL"):
            models += 1
        if models > 1:
            break
        if line.startswith("CRYST1"):
            line = "CRYST1%9.3f%9.3f%9.3f%7.2f%7.2f%7.2f P 1           1" % tuple(cryst1)
        out.append(line)
    path = tmp_path / "cell.pdb"
    path.write_text("\n".join(out + ["ENDMDL", "END"]) + "\n")
    return path


@pytest.mark.parametrize("name, cryst1, cell", [
    ("placeholder of 1 A at right angles", (1, 1, 1, 90, 90, 90), [0] * 6),
    ("zeros", (0, 0, 0, 90, 90, 90), [0] * 6),
    ("a cell", (30, 31, 32, 80, 95, 105), [30, 31, 32, 80, 95, 105]),
])
def test_pdb_cells(tmp_path, name, cryst1, cell):
    traj = nubrix.load(pdb_with_cryst1(tmp_path, cryst1), GAS)
    np.testing.assert_allclose(traj.unitcells[0], cell, atol=1e-6)


def test_a_negative_pdb_cell_is_refused_naming_it(tmp_path):
    path = pdb_with_cryst1(tmp_path, (-30, 31, 32, 90, 90, 90))
    with pytest.raises(ValueError, match=r"PDB file '.*cell\.pdb' line 2: the box \(-30, 31, 32"):
        nubrix.load(path, GAS)


def water_frames(n, seed=273):
    one = nubrix.load(DATA / "ala2_water" / "system.crd", WATER)
    rng = np.random.default_rng(seed)
    traj = Trajectory(one.xyz + rng.normal(0.0, 0.05, (n,) + one.xyz.shape[1:]), top=one.top)
    traj.unitcells = np.tile(one.unitcells[0], (n, 1))
    traj.time = 0.5 * np.arange(n) + 1.0
    return traj


def test_our_dcd_of_frames_without_a_cell_over_a_topology_with_one(tmp_path):
    # The writer keeps the cell records (the topology has a box) and writes zeros where a frame
    # has none: those frames read back without a cell.
    traj = water_frames(3)
    traj.unitcells[1:] = 0
    nubrix.save(traj, tmp_path / "mixed.dcd")
    back = nubrix.load(tmp_path / "mixed.dcd", WATER)
    np.testing.assert_allclose(back.unitcells[0], traj.unitcells[0], atol=1e-9)
    np.testing.assert_array_equal(back.unitcells[1:], np.zeros((2, 6)))
    np.testing.assert_allclose(back.xyz, traj.xyz, atol=1e-4)


# Times a DCD header holds as a first step and a step of one float time step; frame k of the
# header is at (first + k every) delta.
@pytest.mark.parametrize("name, times", [
    ("odd start, step 2", [5.0, 7.0, 9.0, 11.0, 13.0, 15.0]),
    ("late start", [3.0e6, 3.0e6 + 1, 3.0e6 + 2]),
    ("negative start", [-5.0, -4.5, -4.0]),
    ("one frame, late", [3.0e6]),
    ("one frame at 0", [0.0]),
    ("tenth of a step", [0.1, 1.1, 2.1]),
])
def test_dcd_times_come_back(tmp_path, name, times):
    traj = water_frames(len(times))
    traj.time = np.array(times)
    nubrix.save(traj, tmp_path / "t.dcd")
    back = nubrix.load(tmp_path / "t.dcd", WATER)
    np.testing.assert_allclose(back.time, times, rtol=1e-9, atol=1e-6)


@pytest.mark.parametrize("name, times, message", [
    ("decreasing", [10.0, 8.0, 6.0], r"frame 2 at 8 ps is not after frame 1 at 10 ps"),
    ("uneven", [0.0, 1.0, 3.0], r"frame 3 at 3 ps is not 2 ps"),
    ("repeated", [4.0, 4.0], r"frame 2 at 4 ps is not after frame 1 at 4 ps"),
    ("first step past 32 bits", [1e12, 1e12 + 1], r"make no whole first step and step"),
])
def test_dcd_times_a_header_cannot_hold_are_refused(tmp_path, name, times, message):
    earlier = tmp_path / "t.dcd"
    earlier.write_bytes(b"an earlier file")
    traj = water_frames(len(times))
    traj.time = np.array(times)
    with pytest.raises(ValueError, match=message):
        nubrix.save(traj, earlier)
    assert earlier.read_bytes() == b"an earlier file"
    assert sorted(p.name for p in tmp_path.iterdir()) == ["t.dcd"]


def test_a_dcd_without_times_reads_without_times(tmp_path):
    traj = water_frames(3)
    traj.time = None
    nubrix.save(traj, tmp_path / "t.dcd")
    assert nubrix.load(tmp_path / "t.dcd", WATER).time is None


@pytest.mark.parametrize("name, size", [
    ("out.DCD", 3 * (8 + 4 * 2218) + 56), ("out.Pdb", None), ("out.MOL2", None),
    ("out.NC", None), ("out.mdcrd", None)])
def test_extensions_in_any_case(tmp_path, name, size):
    traj = water_frames(1)
    nubrix.save(traj, tmp_path / name)
    back = nubrix.load(tmp_path / name, WATER)
    np.testing.assert_allclose(back.xyz, traj.xyz, atol=5.1e-4)
    if size is not None:
        # One frame of a DCD: the coordinate records and the cell record follow the header.
        header = 4 + 84 + 4 + 4 + 4 + 80 + 4 + 4 + 4 + 4
        assert os.path.getsize(tmp_path / name) == header + size


@pytest.mark.parametrize("name", [
    "out.gro", "out.h5", "out.xyz", "out.ncdf", "out.dcd.gz", "out", "out.xtc"])
def test_other_extensions_are_refused(tmp_path, name):
    with pytest.raises(ValueError, match=r"names no format|has no extension|not available"):
        nubrix.save(water_frames(1), tmp_path / name)
    assert list(tmp_path.iterdir()) == []


def test_a_format_word_takes_any_name(tmp_path):
    traj = water_frames(1)
    nubrix.save(traj, tmp_path / "out.dat", format="pdb")
    assert (tmp_path / "out.dat").read_text().count("ATOM  ") == 2218


@pytest.mark.parametrize("name", ["wide.pdb", "wide.crd", "wide.rst7"])
def test_a_value_too_wide_for_its_columns_is_refused(tmp_path, name):
    earlier = tmp_path / name
    earlier.write_bytes(b"an earlier file")
    traj = water_frames(2)
    traj.xyz[1, 7, 1] = -1500.0
    with pytest.raises(ValueError, match=r"atom 8: -1500 does not fit the (8|12) columns"):
        nubrix.save(traj, earlier)
    assert earlier.read_bytes() == b"an earlier file"


def test_formats_of_free_width_take_wide_values(tmp_path):
    traj = water_frames(1)
    traj.xyz[0, 7, 1] = -1500.0
    for name in ("wide.dcd", "wide.nc", "wide.mol2"):
        nubrix.save(traj, tmp_path / name)
        assert nubrix.load(tmp_path / name, WATER).xyz[0, 7, 1] == pytest.approx(-1500.0)


def test_saving_no_frames_is_refused(tmp_path):
    earlier = tmp_path / "kept.pdb"
    nubrix.save(water_frames(1), earlier)
    before = earlier.read_bytes()
    with pytest.raises(ValueError, match="save: the trajectory holds no frames"):
        nubrix.save(water_frames(2)[0:0], earlier)
    assert earlier.read_bytes() == before


def test_a_loaded_trajectory_holds_no_file(tmp_path):
    # Its frames are in memory: it can be saved over its own file, and loads do not run out of
    # file descriptors.
    nubrix.save(water_frames(2), tmp_path / "own.dcd")
    traj = nubrix.load(tmp_path / "own.dcd", WATER)
    traj.xyz[:, 0] += 1.0
    nubrix.save(traj, tmp_path / "own.dcd")
    np.testing.assert_allclose(nubrix.load(tmp_path / "own.dcd", WATER).xyz, traj.xyz, atol=1e-4)
    script = (
        "import resource, sys\nimport nubrix\n"
        "resource.setrlimit(resource.RLIMIT_NOFILE, (64, 64))\n"
        "kept = [nubrix.load(sys.argv[1], sys.argv[2]) for _ in range(200)]\n"
        "print(len(kept))\n")
    done = subprocess.run([sys.executable, "-c", script, str(tmp_path / "own.dcd"), str(WATER)],
                          capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "200"


# A child with a file-size limit below the new file: the write fails part way.
LIMITED = r"""
import resource, signal, sys
import numpy as np
import nubrix
from nubrix.trajectory.trajectory import Trajectory
one = nubrix.load(sys.argv[2], sys.argv[3])
traj = Trajectory(np.repeat(one.xyz, 20, axis=0), top=one.top)
traj.unitcells = np.repeat(one.unitcells, 20, axis=0)
signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
resource.setrlimit(resource.RLIMIT_FSIZE, (200000, 200000))
try:
    nubrix.save(traj, sys.argv[1])
except ValueError as e:
    print(e)
    sys.exit(3)
"""


@pytest.mark.parametrize("name", ["big.pdb", "big.dcd", "big.nc", "big.crd", "big.mol2"])
def test_a_save_past_a_file_size_limit_keeps_the_earlier_file(tmp_path, name):
    earlier = tmp_path / name
    nubrix.save(water_frames(1), earlier)
    before = earlier.read_bytes()
    done = subprocess.run(
        [sys.executable, "-c", LIMITED, str(earlier), str(DATA / "ala2_water" / "system.crd"),
         str(WATER)], capture_output=True, text=True)
    assert done.returncode == 3, done.stdout + done.stderr
    assert "the earlier file is kept" in done.stdout
    assert "File too large" in done.stdout or "NetCDF" in done.stdout
    assert earlier.read_bytes() == before
    assert sorted(p.name for p in tmp_path.iterdir()) == [name]
    assert nubrix.load(earlier, WATER).n_frames == 1


@pytest.fixture
def small_tmpfs(tmp_path):
    """A 256 kB tmpfs mounted for the test (root only)."""
    if os.geteuid() != 0:
        pytest.skip("mounting a small tmpfs needs root")
    where = tmp_path / "small"
    where.mkdir()
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", str(where)],
                             capture_output=True, text=True)
    if mounted.returncode != 0:
        pytest.skip("no tmpfs can be mounted here: " + mounted.stderr.strip())
    try:
        yield where
    finally:
        subprocess.run(["umount", str(where)], check=True)


@pytest.mark.parametrize("name", ["full.pdb", "full.dcd"])
def test_a_save_on_a_full_disk_keeps_the_earlier_file(small_tmpfs, name):
    earlier = small_tmpfs / name
    nubrix.save(water_frames(1), earlier)
    before = earlier.read_bytes()
    with pytest.raises(ValueError, match="(?s)No space left on device.*the earlier file is kept"):
        nubrix.save(water_frames(12), earlier)
    assert earlier.read_bytes() == before
    assert sorted(p.name for p in small_tmpfs.iterdir()) == [name]


@pytest.mark.parametrize("name", ["left.pdb", "left.nc"])
@pytest.mark.parametrize("left", ["link", "file"])
def test_what_is_left_at_the_tmp_name_is_neither_written_nor_in_the_way(tmp_path, name, left):
    # A killed save's file, or a link planted at "<output>.tmp" to another file: the save makes a
    # file of its own beside the output and leaves that one as it was.
    victim = tmp_path / "victim"
    victim.write_bytes(b"victim\n")
    beside = tmp_path / (name + ".tmp")
    if left == "link":
        beside.symlink_to(victim)
    else:
        beside.write_bytes(b"left by a killed save\n")
    traj = water_frames(2)
    nubrix.save(traj, tmp_path / name)
    assert victim.read_bytes() == b"victim\n"
    if left == "link":
        assert os.readlink(beside) == str(victim)
    else:
        assert beside.read_bytes() == b"left by a killed save\n"
    assert sorted(p.name for p in tmp_path.iterdir()) == sorted([name, name + ".tmp", "victim"])
    np.testing.assert_allclose(nubrix.load(tmp_path / name, WATER).xyz, traj.xyz, atol=5.1e-4)
