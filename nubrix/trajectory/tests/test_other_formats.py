"""Trajectories of other programs read, and ours read by them: DCD files written by MDTraj and
MDAnalysis (fixtures with their provenance in tests/data/dcd), and our DCD files read by those
packages when they are installed (skipped otherwise)."""
import pathlib
import warnings

import numpy as np
import pytest

import nubrix

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
TOP = DATA / "ala2_gas" / "system.top"


def fixture_frames():
    xyz = np.loadtxt(DATA / "dcd" / "frames.txt").reshape(4, 22, 3)
    return xyz, np.loadtxt(DATA / "dcd" / "cells.txt")


@pytest.mark.parametrize("name, times", [
    ("mdtraj.dcd", 0.04888821 * np.arange(4)), ("mdanalysis.dcd", [0.0, 0.5, 1.0, 1.5])])
def test_dcd_of_other_programs(name, times):
    xyz, cells = fixture_frames()
    traj = nubrix.load(DATA / "dcd" / name, TOP)
    np.testing.assert_allclose(traj.xyz, xyz, atol=2e-6)
    np.testing.assert_allclose(traj.unitcells, cells, atol=2e-4)
    np.testing.assert_allclose(traj.time, times, atol=1e-6)


def saved_dcd(tmp_path):
    xyz, cells = fixture_frames()
    traj = nubrix.load(DATA / "dcd" / "mdanalysis.dcd", TOP)
    path = tmp_path / "ours.dcd"
    nubrix.save(traj, path)
    return path, xyz, cells


def test_mdtraj_reads_our_dcd(tmp_path):
    mdtraj = pytest.importorskip("mdtraj")
    path, xyz, cells = saved_dcd(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        t = mdtraj.load_dcd(str(path), top=mdtraj.load_prmtop(str(TOP)))
    np.testing.assert_allclose(t.xyz * 10, xyz, atol=1e-5)
    np.testing.assert_allclose(t.unitcell_lengths * 10, cells[:, :3], atol=1e-4)
    np.testing.assert_allclose(t.unitcell_angles, cells[:, 3:], atol=1e-4)


def test_mdanalysis_reads_our_dcd(tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    path, xyz, cells = saved_dcd(tmp_path)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(str(TOP), str(path), topology_format="PRMTOP", format="DCD")
        got = [(ts.positions.copy(), ts.dimensions.copy(), ts.time) for ts in u.trajectory]
    np.testing.assert_allclose(np.stack([g[0] for g in got]), xyz, atol=2e-6)
    np.testing.assert_allclose(np.stack([g[1] for g in got]), cells, atol=1e-4)
    np.testing.assert_allclose([g[2] for g in got], [0.0, 0.5, 1.0, 1.5], atol=1e-5)


def read_gro(path):
    """Times, coordinates (nm), velocities (nm/ps) and box rows (nm) of each frame of a .gro."""
    lines = pathlib.Path(path).read_text().splitlines()
    frames, k = [], 0
    while k < len(lines):
        n = int(lines[k + 1])
        atoms = lines[k + 2:k + 2 + n]
        x = np.array([[float(a[20 + 8 * c:28 + 8 * c]) for c in range(3)] for a in atoms])
        v = np.array([[float(a[44 + 8 * c:52 + 8 * c]) for c in range(3)] for a in atoms])
        b = [float(w) for w in lines[k + 2 + n].split()] + [0.0] * 6
        rows = np.array([[b[0], b[3], b[4]], [b[5], b[1], b[6]], [b[7], b[8], b[2]]])
        frames.append((float(lines[k].split("t=")[1].split()[0]), x, v, rows))
        k += n + 3
    return frames


def cell_of(rows):
    lengths = np.linalg.norm(rows, axis=1)
    angle = lambda i, j: np.degrees(np.arccos(rows[i] @ rows[j] / (lengths[i] * lengths[j])))
    return np.concatenate([10 * lengths, [angle(1, 2), angle(0, 2), angle(0, 1)]])


GMX = [("water64", "water64_box"), ("ala2_gas", "ala2_gas")]


@pytest.mark.parametrize("name, system", GMX)
@pytest.mark.parametrize("ext, precision", [("xtc", 2e-6), ("trr", 1e-12)])
def test_gmx_files_hold_the_gro_frames(name, system, ext, precision):
    frames = read_gro(DATA / "gmx" / f"{name}.gro")
    traj = nubrix.load(DATA / "gmx" / f"{name}.{ext}", DATA / system / "system.top")
    np.testing.assert_allclose(traj.xyz, 10 * np.stack([f[1] for f in frames]), atol=precision)
    np.testing.assert_allclose(traj.time, [f[0] for f in frames], atol=1e-7)
    np.testing.assert_allclose(traj.unitcells, np.stack([cell_of(f[3]) for f in frames]),
                               atol=2e-5)
    if ext == "trr":
        velocities = [frame.velocity for frame in traj]
        np.testing.assert_allclose(np.stack(velocities), 10 * np.stack([f[2] for f in frames]),
                                   atol=1e-12)


@pytest.mark.parametrize("name, system", GMX)
@pytest.mark.parametrize("ext", ["xtc", "trr"])
def test_gmx_files_read_as_mdtraj_reads_them(name, system, ext):
    mdtraj = pytest.importorskip("mdtraj")
    path = DATA / "gmx" / f"{name}.{ext}"
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = mdtraj.load(str(path), top=mdtraj.load_prmtop(str(DATA / system / "system.top")))
    ours = nubrix.load(path, DATA / system / "system.top")
    # MDTraj holds single-precision nm: every coordinate to that precision.
    np.testing.assert_allclose(ours.xyz / 10, theirs.xyz, rtol=0, atol=1e-7)
    np.testing.assert_allclose(ours.time, theirs.time, atol=1e-6)


@pytest.mark.parametrize("name", ["x.xtc", "x.trr"])
def test_gmx_files_are_not_written(tmp_path, name):
    traj = nubrix.load(DATA / "gmx" / "ala2_gas.trr", TOP)
    with pytest.raises(ValueError, match="GMXTRX: format not available in this build"):
        nubrix.save(traj, tmp_path / name)
    assert not (tmp_path / name).exists()


def test_mol2_of_mdanalysis():
    xyz, _ = fixture_frames()
    traj = nubrix.load(DATA / "mol2" / "mdanalysis.mol2", TOP)
    np.testing.assert_allclose(traj.xyz, xyz[:2], atol=5.1e-5)


@pytest.mark.parametrize("name, precision", [("one.mol2", 5.1e-5), ("one.pdb", 5.1e-4)])
def test_mdtraj_reads_our_mol2_and_pdb(tmp_path, name, precision):
    mdtraj = pytest.importorskip("mdtraj")
    xyz, _ = fixture_frames()
    traj = nubrix.load(DATA / "dcd" / "mdanalysis.dcd", TOP, frame_slice=(2, 3))
    nubrix.save(traj, tmp_path / name)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        theirs = mdtraj.load(str(tmp_path / name))
    np.testing.assert_allclose(theirs.xyz * 10, xyz[2:3], atol=precision)
    names = [r.name for r in theirs.topology.residues]
    assert names == ["ACE", "ALA", "NME"]
    if name.endswith("mol2"):
        # The topology's 21 bonds and the elements of the atoms.
        assert theirs.topology.n_bonds == 21
        assert [a.element.symbol for a in theirs.topology.atoms][:8] == list("CHHHCONH")


def test_mdanalysis_reads_our_mol2(tmp_path):
    mda = pytest.importorskip("MDAnalysis")
    xyz, _ = fixture_frames()
    nubrix.save(nubrix.load(DATA / "dcd" / "mdanalysis.dcd", TOP), tmp_path / "all.mol2")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        u = mda.Universe(str(tmp_path / "all.mol2"))
        got = np.stack([ts.positions.copy() for ts in u.trajectory])
    np.testing.assert_allclose(got, xyz, atol=5.1e-5)
    assert len(u.bonds) == 21


def test_multi_model_pdb_of_mdtraj():
    xyz, cells = fixture_frames()
    traj = nubrix.load(DATA / "dcd" / "mdtraj_models.pdb", TOP)
    np.testing.assert_allclose(traj.xyz, xyz, atol=5.1e-4)
    # One CRYST1 record before the models: every frame has that cell.
    np.testing.assert_allclose(traj.unitcells, np.repeat(cells[:1], 4, axis=0), atol=1e-2)
