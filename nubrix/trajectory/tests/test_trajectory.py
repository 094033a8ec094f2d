import os

import numpy as np
import pytest

from nubrix.core.elements import Element, get_atomic_number_from_mass
from nubrix.topology.topology import Topology
from nubrix.trajectory import shared_methods
from nubrix.trajectory.frame import Frame
from nubrix.trajectory.trajectory import Trajectory

ALA2 = os.path.join(os.environ["KESTRO_TEST_DATA"], "ala2_gas", "system.top")


def frames(n, n_atoms, seed=1):
    rng = np.random.default_rng(seed)
    out = []
    for i in range(n):
        f = Frame(n_atoms, rng.normal(size=(n_atoms, 3)))
        f.box = [10.0 + i, 10.0, 10.0, 90.0, 90.0, 90.0]
        f.time = float(i)
        out.append(f)
    return out


def test_append_index_and_arrays():
    t = Trajectory(top=Topology(ALA2))
    fs = frames(4, 22)
    for f in fs:
        t.append(f)
    assert t.n_frames == 4 and t.n_atoms == 22 and len(t) == 4
    np.testing.assert_array_equal(t.xyz, np.stack([f.xyz for f in fs]))
    assert t.unitcells[:, 0].tolist() == [10.0, 11.0, 12.0, 13.0]
    assert t.time.tolist() == [0.0, 1.0, 2.0, 3.0]
    assert t.velocities is None and t.forces is None
    last = t[-1]
    np.testing.assert_array_equal(last.xyz, fs[3].xyz)
    last.xyz[0] = 0.0
    assert t.xyz[3, 0].tolist() == [0.0, 0.0, 0.0]
    sub = t[1:4:2]
    assert sub.n_frames == 2 and sub.unitcells[:, 0].tolist() == [11.0, 13.0]
    assert t[[0, 0]].n_frames == 2
    with pytest.raises(IndexError, match="index is out of range"):
        t[4]
    with pytest.raises(ValueError, match="the frame has 3 atoms"):
        t.append(Frame(3))
    assert str(t) == "<Trajectory, 4 frames, 22 atoms>"


def test_allocate_and_shared_methods():
    t = Trajectory()
    t._allocate(3, 5)
    assert t.xyz.shape == (3, 5, 3) and t.unitcells.shape == (3, 6)
    t.xyz[:] = np.arange(45.0).reshape(3, 5, 3)
    np.testing.assert_array_equal(shared_methods._xyz(t), t.xyz)
    assert shared_methods._xyz(t) is not t.xyz
    assert shared_methods._box(t).shape == (3, 6)
    fs = frames(2, 5)
    walked = list(shared_methods.iterframe_master([fs[0], t, fs[1]]))
    assert len(walked) == 5
    np.testing.assert_array_equal(walked[2].xyz, t.xyz[1])
    assert list(shared_methods.iterframe_master(fs[0]))[0] is fs[0]
    assert shared_methods._box(fs)[:, 0].tolist() == [10.0, 11.0]
    with pytest.raises(TypeError, match="neither a Frame nor a trajectory"):
        list(shared_methods.iterframe_master([3]))


def test_elements():
    c = Element("C")
    assert (c.atomic_number, c.symbol, c.mass) == (6, "C", 12.011)
    assert Element(8).name == "Oxygen"
    assert get_atomic_number_from_mass(15.9994) == 8
    assert get_atomic_number_from_mass(1000.0) == 0
    with pytest.raises(KeyError):
        Element("Qq")


def ala2_run(n_frames=4, seed=2):
    top = Topology(ALA2)
    t = Trajectory(np.random.default_rng(seed).normal(size=(n_frames, 22, 3)), top)
    t.unitcells = np.tile([30.0, 31.0, 32.0, 90.0, 90.0, 90.0], (n_frames, 1))
    t.time = np.arange(n_frames) * 2.0
    return t


def test_atom_slice_keeps_the_atoms_asked_for():
    t = ala2_run()
    t.velocities = np.ones((4, 22, 3)) * np.arange(22)[None, :, None]
    part = t.atom_slice([8, 4, 6])
    np.testing.assert_array_equal(part.xyz, t.xyz[:, [4, 6, 8]])  # in the topology's order
    assert [a.name for a in part.top.atoms] == ["C", "N", "CA"]
    np.testing.assert_array_equal(part.velocities[0, :, 0], [4, 6, 8])
    np.testing.assert_array_equal(part.unitcells, t.unitcells)
    np.testing.assert_array_equal(part.time, t.time)
    np.testing.assert_array_equal(t.atom_slice(np.arange(22)).xyz, t.xyz)
    for bad, error, message in [([22], IndexError, "atom 22 is outside the trajectory's 22"),
                                ([-1], IndexError, "atom -1 is outside"),
                                ([3, 3], ValueError, "given twice"),
                                ([1.5], TypeError, "atom numbers")]:
        with pytest.raises(error, match=message):
            t.atom_slice(bad)


def test_join_puts_the_frames_of_two_trajectories_one_after_the_other():
    a, b = ala2_run(3, seed=1), ala2_run(2, seed=2)
    b.unitcells[:, 0] = 40.0
    both = a.join(b)
    assert both.n_frames == 5
    np.testing.assert_array_equal(both.xyz, np.concatenate([a.xyz, b.xyz]))
    np.testing.assert_array_equal(both.unitcells[:, 0], [30, 30, 30, 40, 40])
    np.testing.assert_array_equal(both.time, [0, 2, 4, 0, 2])
    assert both.velocities is None  # neither has them
    assert a.n_frames == 3 and b.n_frames == 2
    # Frames of another kind of trajectory: a list of frames.
    listed = a.join([b[0], b[1]])
    np.testing.assert_array_equal(listed.xyz, both.xyz)
    other = Trajectory(np.zeros((1, 10, 3)), Topology(ALA2)._modify_state_by_mask(
        Topology(ALA2)(":ALA")))
    with pytest.raises(ValueError, match="join: the trajectories hold different atoms"):
        a.join(other)


def kabsch_rmsd(a, b):
    a, b = a - a.mean(0), b - b.mean(0)
    u, s, vt = np.linalg.svd(b.T @ a)
    s[-1] *= np.sign(np.linalg.det(u @ vt))
    return np.sqrt(max((a * a).sum() + (b * b).sum() - 2 * s.sum(), 0.0) / len(a))


def test_superpose_fits_the_frames_in_place():
    t = ala2_run(5, seed=4)
    heavy = [i for i, a in enumerate(t.top.atoms) if a.atomic_number != 1]
    want = [kabsch_rmsd(t.xyz[0, heavy], t.xyz[f, heavy]) for f in range(5)]
    boxes, first = t.unitcells.copy(), t.xyz[0].copy()
    assert t.superpose("!@H=") is t
    np.testing.assert_allclose(t.xyz[0], first, atol=1e-10)  # the first frame is the reference
    plain = np.sqrt(((t.xyz[:, heavy] - first[heavy]) ** 2).sum(axis=2).mean(axis=1))
    np.testing.assert_allclose(plain, want, atol=1e-7)  # the square root of rounding at 0
    np.testing.assert_array_equal(t.unitcells, boxes)
    # On a given frame, over its own atoms of another mask.
    target = ala2_run(1, seed=9)._frame(0)
    t.superpose("@CA,C,N", ref=target, ref_mask="@CA,C,N")
    backbone = [4, 6, 8, 14, 16]
    got = np.sqrt(((t.xyz[:, backbone] - target.xyz[backbone]) ** 2).sum(axis=2).mean(axis=1))
    np.testing.assert_allclose(got, [kabsch_rmsd(np.asarray(target.xyz)[backbone],
                                                 x[backbone]) for x in t.xyz], atol=1e-7)
    with pytest.raises(TypeError, match="superpose: ref must be a Frame"):
        t.superpose(ref=0)
