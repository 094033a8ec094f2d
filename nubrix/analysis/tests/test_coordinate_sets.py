import numpy as np
import pytest

from frames import moved, system
from nubrix.datasets.dataset_types_ext import DatasetCoords, DatasetCoordsCRD, DatasetCoordsRef
from nubrix.topology.topology import Topology
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
from nubrix.trajectory.c_traj.trajectory_writer_ext import TrajectoryWriter
from nubrix.trajectory.frame import Frame


@pytest.fixture(scope="module")
def ala2(tmp_path_factory):
    top, xyz = system("ala2_gas")
    path = tmp_path_factory.mktemp("crd") / "ala2.nc"
    with TrajectoryWriter(str(path), top) as w:
        for c in moved(xyz, 5, seed=4):
            w.write(Frame(len(c), np.ascontiguousarray(c)))
    return top, path


def loaded(ala2):
    top, path = ala2
    d = DatasetCoordsCRD()
    d.top = top
    d.load(str(path))
    return d


def test_load_equals_the_trajectory(ala2):
    top, path = ala2
    t = TrajectoryLorimax()
    t._load(str(path), top)
    d = loaded(ala2)
    assert d.n_frames == 5 and d.n_atoms == 22 and np.array_equal(d.xyz, t.xyz)
    assert d.data is d and d.values is d
    seen = list(d)
    assert all(f is seen[0] for f in seen) and np.array_equal(seen[0].xyz, t.xyz[-1])
    assert d.tolist() == t.xyz.tolist()
    assert d[0] is not d[0] and np.array_equal(d[0].xyz, d[0].xyz)
    assert d.top is d.top
    with pytest.raises(TypeError):
        len(d)


def test_index_and_refusal_tables(ala2):
    top, _ = ala2
    d = loaded(ala2)
    xyz = d.xyz
    f = Frame(22, np.full((22, 3), 7.0))
    for idx, changed in ((-1, 4), (0, 0)):
        d[idx] = f
        assert np.array_equal(d[changed].xyz, f.xyz)
    for idx in (5, -5, -6):
        with pytest.raises(ValueError, match="index is out of range"):
            d[idx] = f
    assert np.array_equal(d[2].xyz, xyz[2])
    empty = DatasetCoordsCRD()
    for idx in (0, "x"):
        with pytest.raises(ValueError, match="Your Trajectory is empty, how can I index it?"):
            empty[idx]
    with pytest.raises(ValueError, match="index is out of range"):
        empty[0] = f
    assert list(empty) == [] and empty.xyz.shape == (0, 0, 3)
    one = DatasetCoordsCRD()
    one.top = top
    one.add_frame(f)
    one[-1] = Frame(22, np.zeros((22, 3)))
    assert not one[0].xyz.any()
    cases = [
        (lambda: d[5], IndexError, "frame 5 is outside the set of 5 frames"),
        (lambda: d[-1], IndexError, "frame -1 is outside the set of 5 frames"),
        (lambda: d.add_frame(Frame(3)), ValueError,
         "Frame and Topology must have the same number of atoms"),
        (lambda: d.__setitem__(1, Frame(3)), ValueError,
         "Frame and Topology must have the same number of atoms"),
        (lambda: d.add_frame(None), TypeError,
         "Argument 'frame' has incorrect type (expected nubrix.trajectory.frame.Frame, got "
         "NoneType)"),
        (lambda: d.__setitem__(1, None), TypeError, "Argument 'other' has incorrect type"),
        (lambda: d.get_frame(0), TypeError,
         "get_frame() takes exactly 2 positional arguments (1 given)"),
        (lambda: d.get_frame(9, d.allocate_frame()), IndexError,
         "frame 9 is outside the set of 5 frames"),
        (lambda: d.to_dataframe(), NotImplementedError, ""),
        (lambda: setattr(d, "top", Topology()), ValueError,
         "Topology and frames must have the same number of atoms"),
        (lambda: setattr(d, "top", None), TypeError, "Argument 'other' has incorrect type"),
        (lambda: DatasetCoords().xyz, ValueError, "DatasetCoords holds no library object"),
        (lambda: d.__reduce__(), TypeError, "no default __reduce__ due to non-trivial __cinit__"),
    ]
    for call, error, text in cases:
        with pytest.raises(error) as e:
            call()
        assert str(e.value).startswith(text), text
    assert d.n_frames == 5
    with pytest.raises(NotImplementedError, match="Subscript deletion not supported by "
                       "nubrix.datasets.dataset_types_ext.DatasetCoordsCRD"):
        del d[0]
    with pytest.raises(NotImplementedError, match="__del__"):
        del d.top
    out = d.allocate_frame()
    d.get_frame(3, out)
    assert np.array_equal(out.xyz, xyz[3])


def test_top_read_is_a_copy_refreshed_each_time(ala2):
    d = loaded(ala2)
    t = d.top
    t.strip(":1")
    assert d.top is t and t.n_atoms == 22 and d.n_atoms == 22


def test_reference_set(ala2):
    top, _ = ala2
    r = DatasetCoordsRef()
    assert r.get_frame().n_atoms == 0
    f = Frame(22, np.arange(66.0).reshape(22, 3))
    r.data = f
    expect = np.array(f.xyz)
    f.xyz[0, 0] = -1.0
    assert np.array_equal(r.xyz, expect) and np.array_equal(r.values, expect)
    assert isinstance(r.data, Frame) and r.data is not r.data
    with pytest.raises(TypeError, match="Argument 'frame' has incorrect type"):
        r.data = None
    with pytest.raises(NotImplementedError, match="__del__"):
        del r.data
