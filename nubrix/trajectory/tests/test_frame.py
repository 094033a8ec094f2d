import gc
import os
import pickle
import resource

import numpy as np
import pytest

import _lorimax_live
from nubrix.core import c_core
from nubrix.core.box import Box
from nubrix.topology.topology import Topology
from nubrix.trajectory.frame import Frame

ALA2 = os.path.join(os.environ["KESTRO_TEST_DATA"], "ala2_gas", "system.top")


def test_frame_over_a_callers_array():
    arr = np.arange(12, dtype=np.float64).reshape(4, 3)
    f = Frame(4, arr, _as_ptr=True)
    xyz = f.xyz
    xyz[1, 2] = -7.0
    assert arr[1, 2] == -7.0
    f[2] = [1.0, 2.0, 3.0]
    assert arr[2].tolist() == [1.0, 2.0, 3.0]
    expected = arr.copy()
    del arr
    gc.collect()
    assert f.xyz.tolist() == expected.tolist()
    f.xyz[0] = 9.0
    assert xyz[0].tolist() == [9.0, 9.0, 9.0]
    del f
    gc.collect()
    assert xyz[3].tolist() == expected[3].tolist()


@pytest.mark.parametrize("args, kwargs, error, text", [
    ((2, np.zeros((3, 3))), {"_as_ptr": True}, ValueError, "holds 9 numbers, not 3 * n_atoms = 6"),
    ((2, np.zeros((2, 3), dtype=np.float32)), {"_as_ptr": True}, ValueError, "float64"),
    ((2, np.zeros((2, 6))[:, ::2]), {"_as_ptr": True}, ValueError, "C-contiguous"),
    ((2, [1.0] * 5), {}, ValueError, "holds 5 numbers"),
    ((-1,), {}, ValueError, "n_atoms must not be negative"),
    (("x",), {}, TypeError, "an integer is required"),
    ((1, 2, 3, 4), {}, TypeError, "Frame() takes at most 3 positional arguments (4 given)"),
])
def test_construction_refusals(args, kwargs, error, text):
    with pytest.raises(error) as e:
        Frame(*args, **kwargs)
    assert text in str(e.value)


def test_read_only_array_is_refused_for_as_ptr():
    arr = np.zeros((2, 3))
    arr.flags.writeable = False
    with pytest.raises(ValueError, match="writable"):
        Frame(2, arr, _as_ptr=True)


def test_copies_and_selections():
    rng = np.random.default_rng(3)
    coords = rng.normal(size=(22, 3))
    f = Frame(22, coords)
    assert f.n_atoms == 22 and len(f) == 22
    np.testing.assert_array_equal(f.xyz, coords)
    coords[0] = 100.0
    assert f.xyz[0, 0] != 100.0
    assert Frame().n_atoms == 0 and Frame().xyz.shape == (0, 3)
    assert Frame(3).xyz.tolist() == [[0.0] * 3] * 3

    mask = c_core.AtomMask()
    mask.add_selected_indices([5, 1, 20])
    part = Frame(f, mask)
    np.testing.assert_array_equal(part.xyz, f.xyz[[1, 5, 20]])
    np.testing.assert_array_equal(f[mask], f.xyz[[1, 5, 20]])

    top = Topology(ALA2)
    f.top = top
    ca = top("@CA").indices
    np.testing.assert_array_equal(Frame(f, "@CA").xyz, f.xyz[ca])
    np.testing.assert_array_equal(f["@C"], f.xyz[top("@C").indices])
    np.testing.assert_array_equal(f[0], f.xyz[0])
    assert f[3, 1] == f.xyz[3, 1]
    np.testing.assert_array_equal(f[2:5], f.xyz[2:5])

    c = f.copy()
    assert c.top is top
    c.xyz[0] = 5.0
    assert f.xyz[0, 0] != 5.0
    assert c.tolist() == c.xyz.tolist()

    outside = c_core.AtomMask()
    outside.add_selected_indices([22])
    with pytest.raises(ValueError, match="mask atom 23 lies outside the frame of 22 atoms"):
        Frame(f, outside)
    with pytest.raises(ValueError, match="needs the frame's top"):
        Frame(3)["@CA"]
    with pytest.raises(NotImplementedError, match="Subscript deletion"):
        del f[0]


def test_box_time_velocity_force():
    f = Frame(2)
    assert isinstance(f.box, Box) and f.box.type == "no_shape"
    f.box = [10.0, 11.0, 12.0, 90.0, 90.0, 90.0]
    assert f.box.values == [10.0, 11.0, 12.0, 90.0, 90.0, 90.0]
    f.box = Box([20.0, 20.0, 20.0, 90.0, 90.0, 90.0])
    assert f.box.type == "cubic"
    f.time = 2.5
    assert f.time == 2.5
    assert f.velocity is None and f.force is None
    f.velocity = [[1, 2, 3], [4, 5, 6]]
    assert f.velocity.tolist() == [[1, 2, 3], [4, 5, 6]]
    f.velocity[0, 0] = -1
    assert f.velocity[0, 0] == -1
    f.force = np.ones(6)
    assert f.force.sum() == 6.0
    f.velocity = None
    assert f.velocity is None
    with pytest.raises(NotImplementedError, match="__del__"):
        del f.time
    with pytest.raises(TypeError, match="no default __reduce__"):
        pickle.dumps(f)


def sanitizer_loaded():
    """AddressSanitizer holds freed blocks in quarantine, so the resident size grows by design;
    its leak detector reports what stays allocated instead."""
    with open("/proc/self/maps") as maps:
        return any("libasan" in line for line in maps)


def test_construct_and_release_without_growth():
    arr = np.zeros((50, 3))
    gc.collect()
    start = _lorimax_live.counts()["frames"]
    for _ in range(200):
        Frame(50, arr, _as_ptr=True).xyz
    before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    for _ in range(10**4):
        f = Frame(50, arr, _as_ptr=True)
        f.xyz
        f.box
        Frame(f).copy()
        del f
    gc.collect()
    assert _lorimax_live.counts()["frames"] == start
    if not sanitizer_loaded():
        assert resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before < 512
