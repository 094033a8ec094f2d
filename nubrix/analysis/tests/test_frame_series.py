"""Values of all frames in one call: distances of many atom pairs against NumPy (the shortest
image by brute force in a cube, a truncated octahedron and a sharp triclinic cell) and the RMSD
of each frame from a reference against an SVD fit and the per-frame command."""
import pathlib

import numpy as np
import pytest

import nubrix
from nubrix.analysis.action_ext.actlane import compute
from nubrix.trajectory.trajectory import Trajectory
from test_frames_in_a_box import shortest

DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"


@pytest.fixture(scope="module")
def villin():
    return nubrix.load(DATA / "villin_md" / "villin.dcd", DATA / "villin_gas" / "system.top")


@pytest.mark.parametrize("box", [None, [30.0, 31.0, 32.0, 90.0, 90.0, 90.0],
                                 [30.0, 30.0, 30.0, 109.4712206, 109.4712206, 109.4712206],
                                 [30.0, 33.0, 36.0, 60.0, 70.0, 80.0]])
def test_pair_distances_are_numpys(villin, box):
    rng = np.random.default_rng(3)
    xyz = villin.xyz * 1.6 + rng.normal(0, 2.0, villin.xyz.shape)  # spread past the cell
    traj = Trajectory(xyz=xyz, top=villin.top)
    if box is not None:
        traj.unitcells = np.repeat([box], traj.n_frames, axis=0)
    pairs = rng.integers(0, traj.n_atoms, (37, 2))
    got = nubrix.distances(traj, pairs)
    assert got.shape == (traj.n_frames, 37)
    for f in range(traj.n_frames):
        d = xyz[f][pairs[:, 1]] - xyz[f][pairs[:, 0]]
        if box is not None:
            d = np.array([shortest(v, box) for v in d])
        np.testing.assert_allclose(got[f], np.linalg.norm(d, axis=1), rtol=1e-12, atol=1e-12)
    # Without the image, as the positions are.
    plain = nubrix.distances(traj, pairs, image=False)
    np.testing.assert_allclose(plain, np.linalg.norm(
        xyz[:, pairs[:, 1]] - xyz[:, pairs[:, 0]], axis=2), rtol=1e-12)


@pytest.mark.parametrize("pairs, message", [
    ([[0, 1, 2]], "pairs must be"),
    ([[0, 10 ** 6]], "outside 0 .. 581"),
    ([[-1, 3]], "outside 0 .. 581"),
    ([[0.5, 1]], "pairs must be"),
])
def test_pair_distance_refusals(villin, pairs, message):
    with pytest.raises(ValueError, match=message):
        nubrix.distances(villin, pairs)


@pytest.mark.parametrize("mask, ref, nofit", [("@CA", 0, False), ("", 3, False),
                                              ("@CA", -1, True), (":1-5", 2, False)])
def test_rmsd_of_all_frames_is_the_per_frame_commands(villin, mask, ref, nofit):
    got = nubrix.rmsd(villin, mask, ref=ref, nofit=nofit)
    frame = villin[ref]
    frame.top = villin.top
    words = ["rms reference", mask, "nofit" if nofit else ""]
    theirs = np.asarray(list(compute([" ".join(w for w in words if w)], villin,
                                     ref=frame).values())[0])
    np.testing.assert_allclose(got, theirs, rtol=1e-9, atol=1e-9)
    # Against an SVD fit written out.
    atoms = list(villin.top(mask).indices) if mask else list(range(villin.n_atoms))
    r = villin.xyz[ref][atoms]
    for f, x in enumerate(villin.xyz[:, atoms]):
        if nofit:
            expect = np.sqrt(((x - r) ** 2).sum(axis=1).mean())
        else:
            a, b = x - x.mean(0), r - r.mean(0)
            u, _, vt = np.linalg.svd(a.T @ b)
            d = np.diag([1, 1, np.sign(np.linalg.det(u @ vt))])
            expect = np.sqrt(((a @ u @ d @ vt - b) ** 2).sum(axis=1).mean())
        assert got[f] == pytest.approx(expect, abs=1e-9)
