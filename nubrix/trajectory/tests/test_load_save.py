"""nubrix.load and nubrix.save: whole trajectories in memory, checked against files written and
read by the independent NetCDF library, and the fits against a NumPy Kabsch fit."""
import pathlib

import numpy as np
import pytest

import nubrix
from ncfiles import read_netcdf, write_netcdf
from test_trajectory_disk import read_restart

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
TOP = DATA / "ala2_gas" / "system.top"


@pytest.fixture(scope="module")
def shaken(tmp_path_factory):
    """8 shaken copies of ala2_gas with a box and a time each, as a NetCDF file."""
    xyz0 = read_restart(DATA / "ala2_gas" / "system.crd")
    rng = np.random.default_rng(5)
    xyz = xyz0 + rng.normal(scale=0.4, size=(8,) + xyz0.shape)
    boxes = np.array([[30.0 + k, 31.0, 32.0, 90.0, 90.0, 90.0] for k in range(8)])
    time = 2.0 + 0.5 * np.arange(8)
    path = tmp_path_factory.mktemp("face") / "md.nc"
    xyz = write_netcdf(path, xyz, boxes=boxes, time=time)
    return path, xyz, boxes, time


def test_load_gives_arrays_frames_first(shaken):
    path, xyz, boxes, time = shaken
    traj = nubrix.load(path, str(TOP))
    assert traj.xyz.shape == (8, 22, 3)
    np.testing.assert_allclose(traj.xyz, xyz, atol=1e-6)
    np.testing.assert_allclose(traj.unitcells, boxes)
    np.testing.assert_allclose(traj.time, time, rtol=1e-6)
    assert traj.top.n_atoms == 22
    assert len(traj) == 8
    np.testing.assert_allclose(np.stack([f.xyz for f in traj]), traj.xyz)
    np.testing.assert_allclose(traj[2:5].xyz, xyz[2:5], atol=1e-6)


@pytest.mark.parametrize("frame_slice, rows", [
    (None, list(range(8))),
    (slice(2, 7, 2), [2, 4, 6]),
    ((1, 4), [1, 2, 3]),
    ((5,), [5, 6, 7]),
    (slice(None, None, 3), [0, 3, 6]),
])
def test_load_frame_slices(shaken, frame_slice, rows):
    path, xyz, _, time = shaken
    traj = nubrix.load(path, nubrix.load(path, TOP).top, frame_slice=frame_slice)
    np.testing.assert_allclose(traj.xyz, xyz[rows], atol=1e-6)
    np.testing.assert_allclose(traj.time, time[rows], rtol=1e-6)


def test_load_mask_keeps_the_selected_atoms(shaken):
    path, xyz, _, _ = shaken
    traj = nubrix.load(path, TOP, mask="@CA,C,N")
    # ala2_gas (0-based): ACE C 4, ALA N 6, CA 8, C 14, NME N 16 (its carbon is CH3).
    keep = [4, 6, 8, 14, 16]
    assert traj.top.n_atoms == len(keep) == traj.xyz.shape[1]
    np.testing.assert_allclose(traj.xyz, xyz[:, keep], atol=1e-6)


@pytest.mark.parametrize("call, message", [
    (lambda p: nubrix.load(p, TOP, mask=":XYZ"), "selects no atoms"),
    (lambda p: nubrix.load(p, TOP, frame_slice="all"), "frame_slice"),
    (lambda p: nubrix.load(p, TOP, frame_slice=(9, -1, 1)), "past"),
    (lambda p: nubrix.rmsd(nubrix.load(p, TOP), ":XYZ"), "rmsd: "),
    (lambda p: nubrix.rmsd(nubrix.load(p, TOP), ref=8), "rmsd: reference frame 8"),
])
def test_refusals_are_value_errors_naming_the_call(shaken, call, message):
    with pytest.raises(ValueError, match=message):
        call(shaken[0])


def test_load_refuses_a_missing_file(tmp_path):
    with pytest.raises(FileNotFoundError):
        nubrix.load(tmp_path / "none.nc", TOP)


@pytest.mark.parametrize("name, precision, has_time", [
    ("out.nc", 1e-5, True), ("out.pdb", 5e-4, False)])
def test_save_then_load_gives_the_frames(shaken, tmp_path, name, precision, has_time):
    path, xyz, boxes, time = shaken
    traj = nubrix.load(path, TOP, frame_slice=(1, 6, 2))
    nubrix.save(traj, tmp_path / name)
    back = nubrix.load(tmp_path / name, TOP)
    np.testing.assert_allclose(back.xyz, xyz[1:6:2], atol=precision)
    np.testing.assert_allclose(back.unitcells[:, :3], boxes[1:6:2, :3], atol=precision)
    if has_time:
        np.testing.assert_allclose(back.time, time[1:6:2], rtol=1e-6)
        np.testing.assert_allclose(read_netcdf(tmp_path / name), xyz[1:6:2], atol=precision)


def kabsch_rmsd(a, b):
    a = a - a.mean(axis=0)
    b = b - b.mean(axis=0)
    u, s, vt = np.linalg.svd(a.T @ b)
    d = np.sign(np.linalg.det(u @ vt))
    s[-1] *= d
    return np.sqrt(max((a * a).sum() + (b * b).sum() - 2 * s.sum(), 0.0) / len(a))


def test_rmsd_rmsf_radgyr_against_numpy(shaken):
    path, xyz, _, _ = shaken
    traj = nubrix.load(path, TOP)
    heavy = list(traj.top("@CH3,C,O,N,CA,CB").indices)
    assert len(heavy) == 10
    got = nubrix.rmsd(traj, "@CH3,C,O,N,CA,CB", ref=3)
    want = [kabsch_rmsd(xyz[k, heavy], xyz[3, heavy]) for k in range(8)]
    np.testing.assert_allclose(got, want, atol=1e-6)
    fluct = nubrix.rmsf(traj, "")
    mean = xyz.mean(axis=0)
    want = np.sqrt(((xyz - mean) ** 2).sum(axis=2).mean(axis=0))
    np.testing.assert_allclose(fluct[:, 1], want, atol=1e-6)
    centred = xyz - xyz.mean(axis=1, keepdims=True)
    want = np.sqrt((centred ** 2).sum(axis=2).mean(axis=1))
    np.testing.assert_allclose(nubrix.radgyr(traj), want, atol=1e-6)
