"""Geometry across the periodic box, frame ranges that select nothing, frames that hold no finite
positions and command lists that make no data sets."""
import itertools
import math
import pathlib
import sys

import numpy as np
import pytest

from frames import moved, system
from nubrix.analysis.action_ext.actlane import compute
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "trajectory" / "tests"))
from ncfiles import write_netcdf  # noqa: E402

CUBE = [12.0, 12.0, 12.0, 90.0, 90.0, 90.0]
OCTAHEDRON = [14.0, 14.0, 14.0, 109.4712206, 109.4712206, 109.4712206]


def cell_vectors(box):
    """Rows a (along x), b (in the xy plane), c of the cell."""
    a, b, c = box[:3]
    al, be, ga = (math.radians(v) for v in box[3:])
    cx = c * math.cos(be)
    cy = c * (math.cos(al) - math.cos(be) * math.cos(ga)) / math.sin(ga)
    return np.array([[a, 0, 0], [b * math.cos(ga), b * math.sin(ga), 0],
                     [cx, cy, math.sqrt(c * c - cx * cx - cy * cy)]])


def shortest(d, box):
    """The shortest image of d by brute force over two cells each way."""
    cell = cell_vectors(box)
    images = [d + np.array(n) @ cell for n in itertools.product(range(-2, 3), repeat=3)]
    return min(images, key=np.linalg.norm)


def angle(u, v):
    return math.degrees(math.acos(np.dot(u, v) / np.linalg.norm(u) / np.linalg.norm(v)))


def dihedral(b1, b2, b3):
    n1, n2 = np.cross(b1, b2), np.cross(b2, b3)
    return math.degrees(math.atan2(np.linalg.norm(b2) * np.dot(b1, n2), np.dot(n1, n2)))


def write(path, top, frames, box=None):
    write_netcdf(path, frames, None if box is None else [box] * len(frames))
    traj = TrajectoryLorimax()
    traj._load(str(path), top)
    return traj


@pytest.mark.parametrize("box", [CUBE, OCTAHEDRON], ids=["cube", "truncated octahedron"])
def test_distance_angle_and_dihedral_take_the_shortest_images(tmp_path, box):
    top, xyz = system("villin_gas")
    traj = write(tmp_path / "boxed.nc", top, moved(xyz, 4, seed=5, noise=0.3), box)
    x = traj.xyz
    i, j, k, m = 0, 120, 240, 400  # atoms far apart, beyond half the cell
    out = compute([f"distance @{i + 1} @{j + 1}", f"distance @{i + 1} @{j + 1} noimage",
                   f"angle @{i + 1} @{j + 1} @{k + 1}",
                   f"dihedral @{i + 1} @{j + 1} @{k + 1} @{m + 1}"], traj)
    dist, plain, ang, dih = out.values()
    b1 = [shortest(c[j] - c[i], box) for c in x]
    b2 = [shortest(c[k] - c[j], box) for c in x]
    b3 = [shortest(c[m] - c[k], box) for c in x]
    np.testing.assert_allclose(dist, [np.linalg.norm(d) for d in b1], atol=1e-6)
    np.testing.assert_allclose(plain, np.linalg.norm(x[:, j] - x[:, i], axis=1), atol=1e-6)
    assert max(plain - dist) > 1.0  # the images matter for these atoms
    np.testing.assert_allclose(ang, [angle(-u, v) for u, v in zip(b1, b2)], atol=1e-6)
    np.testing.assert_allclose(dih, [dihedral(*b) for b in zip(b1, b2, b3)], atol=1e-6)


def shortest_far(d, cell):
    """The shortest image of d by brute force over twelve cells each way (sharp cells)."""
    n = np.array(list(itertools.product(range(-12, 13), repeat=3)))
    images = d + n @ cell
    best = np.argmin(np.einsum("ij,ij->i", images, images))
    assert np.abs(n[best]).max() < 10  # the range held the best
    return images[best]


@pytest.mark.parametrize("box", [[30.0, 34.0, 38.0, 75.0, 80.0, 15.0],
                                 [20.0, 60.0, 25.0, 20.0, 80.0, 85.0],
                                 [12.0, 70.0, 15.0, 88.0, 16.0, 95.0]],
                         ids=["30/34/38 75/80/15", "20/60/25 20/80/85", "12/70/15 88/16/95"])
def test_distances_in_sharp_cells_are_the_shortest_images(tmp_path, box):
    # Cells far from reduced form have images closer than the 26 neighbours of the nearest cell.
    top, xyz = system("villin_gas")
    cell = cell_vectors(box)
    rng = np.random.default_rng(3)
    frames = [rng.uniform(-1.5, 1.5, size=xyz.shape) @ cell for _ in range(2)]  # points anywhere
    traj = write(tmp_path / "sharp.nc", top, frames, box)
    x = traj.xyz
    pairs = [(0, k) for k in range(1, len(xyz), 3)]
    out = compute([f"distance @{i + 1} @{j + 1}" for i, j in pairs], traj)
    got = np.array(list(out.values()))
    want = np.array([[np.linalg.norm(shortest_far(c[j] - c[i], cell)) for c in x]
                     for i, j in pairs])
    np.testing.assert_allclose(got, want, atol=1e-6)


def test_without_a_box_nothing_is_imaged(tmp_path):
    top, xyz = system("villin_gas")
    traj = write(tmp_path / "plain.nc", top, moved(xyz, 3, seed=2))
    x = traj.xyz
    out = compute(["distance @1 @300", "distance @1 @300 noimage"], traj)
    for values in out.values():
        np.testing.assert_allclose(values, np.linalg.norm(x[:, 299] - x[:, 0], axis=1), atol=1e-6)


def test_refusals_name_what_is_wrong(tmp_path):
    top, xyz = system("villin_gas")
    frames = moved(xyz, 4, seed=9)
    path = tmp_path / "four.nc"
    write(path, top, frames)
    traj = TrajectoryLorimax()
    with pytest.raises(ValueError, match="stop frame 2 is before start frame 4"):
        traj._load(str(path), top, frame_slice=(3, 2, 1))
    assert traj.n_frames == 0
    with pytest.raises(ValueError, match="stop frame 2 is before start frame 4"):
        TrajectoryLorimax(str(path), top, frame_slice=(3, 2, 1))
    with pytest.raises(ValueError, match="start frame 5 is past its 4 frames"):
        traj._load(str(path), top, frame_slice=(4,))
    assert traj.n_frames == 0
    bad = [c.copy() for c in frames]
    bad[2][17, 1] = np.nan
    nan_traj = write(tmp_path / "nan.nc", top, bad)
    with pytest.raises(ValueError, match=r"frame 3 holds a non-finite coordinate \(atom 18\)"):
        compute(["radgyr"], nan_traj)
    # Positions are held to the engine's limit: a finite one whose square overflows (a text
    # file's 1e308) would turn every distance to it into inf; the NetCDF file's single
    # precision takes 1e12 for it here.
    bad = [c.copy() for c in frames]
    bad[1][4, 2] = 1e12
    far_traj = write(tmp_path / "far.nc", top, bad)
    with pytest.raises(ValueError, match=r"frame 2 holds a coordinate beyond 100000000 Angstrom "
                                         r"\(atom 5: "):
        compute(["distance @1 @5"], far_traj)


@pytest.mark.parametrize("line", ["autoimage", "strip :WAT", "principal :1-3", "center :1"])
def test_actions_that_only_move_frames_give_an_empty_result(tmp_path, line):
    top, xyz = system("ala2_water")
    traj = write(tmp_path / "moves.nc", top, [xyz, xyz + 0.5], [28.694] * 3 + [90.0] * 3)
    assert dict(compute([line], traj)) == {}


def test_a_frame_an_action_refuses_raises_its_reason(tmp_path, capfd):
    # The topology has a box, these frames none: imaging cannot place them.
    top, xyz = system("ala2_water")
    traj = write(tmp_path / "nobox.nc", top, [xyz, xyz + 0.1])
    with pytest.raises(ValueError) as e:
        compute(["image", "radgyr :1-3"], traj)
    assert str(e.value) == "frame 1: an action refused it\nError: image: the frame has no box."
    assert capfd.readouterr().err == ""
