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
