import gc
import os
import warnings

import numpy as np
import pytest

from ncfiles import write_netcdf
from nubrix.analysis.action_ext.actlane import ActLane
from nubrix.core.c_core import AtomMask
from nubrix.datasets.dataset_list_ext import DatasetList
from nubrix.topology.topology import Topology
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax, _split_range
from nubrix.trajectory.frame import Frame
from nubrix.trajectory.trajectory import Trajectory

import pathlib
DATA = pathlib.Path(__file__).resolve().parents[3] / "tests" / "data"
N_FRAMES = 10


def read_restart(path):
    lines = pathlib.Path(path).read_text().splitlines()
    n = int(lines[1].split()[0])
    values = []
    for line in lines[2:]:
        values.extend(float(line[k:k + 12]) for k in range(0, len(line.rstrip()), 12))
        if len(values) >= 3 * n:
            break
    return np.array(values[:3 * n]).reshape(n, 3)


@pytest.fixture(scope="module")
def ala2(tmp_path_factory):
    """ala2_gas: topology, and a 10-frame NetCDF file of shaken copies with boxes and times."""
    top = Topology(str(DATA / "ala2_gas" / "system.top"))
    xyz0 = read_restart(DATA / "ala2_gas" / "system.crd")
    rng = np.random.default_rng(11)
    coords = xyz0 + rng.normal(scale=0.3, size=(N_FRAMES,) + xyz0.shape)
    boxes = np.array([[30.0 + k, 31.0, 32.0, 90.0, 90.0, 90.0] for k in range(N_FRAMES)])
    path = tmp_path_factory.mktemp("nc") / "ala2.nc"
    xyz = write_netcdf(path, coords, boxes=boxes, time=np.arange(N_FRAMES) * 0.5)
    return top, path, xyz, boxes


def loaded(ala2, **kwargs):
    top, path, _, _ = ala2
    traj = TrajectoryLorimax()
    traj._load(str(path), top, **kwargs)
    return traj


# Construction, loading and properties.

def test_new_object_is_empty():
    t = TrajectoryLorimax()
    assert (len(t), t.n_frames, t.filelist, list(t)) == (0, 0, [], [])
    assert t._actlane is None and t._cdslist is None and t._max_count_to_reset == 50000
    assert t._own_memory is True and t._transform_commands == [] and not t._being_transformed
    with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial __cinit__"):
        t.__reduce__()


def test_load_reads_the_file_exactly(ala2):
    top, path, xyz, boxes = ala2
    t = loaded(ala2)
    assert t.n_frames == len(t) == N_FRAMES and t.n_atoms == top.n_atoms == 22
    assert np.array_equal(t.xyz, xyz)
    np.testing.assert_allclose(t.unitcells, boxes)
    assert t.filelist == [str(path)]
    assert isinstance(t._actlane, ActLane) and not t._actlane.is_setup and \
        t._actlane.n_frames == 0
    assert isinstance(t._cdslist, DatasetList) and t._cdslist.size == 0
    assert t.top is t.top and t.top.n_atoms == 22
    assert str(t) == repr(t) == "<TrajectoryLorimax, 10 frames, 22 atoms>"


@pytest.mark.parametrize("frame_slice, frames", [
    ((0, -1, 1), range(10)), ((3,), range(3, 10)), ((3, 8), range(3, 8)),
    ((0, 10, 2), range(0, 10, 2)), ([(0, 5, 1), (7, 9, 1)], range(0, 5))])
def test_frame_slice_selects_frames(ala2, frame_slice, frames):
    _, _, xyz, _ = ala2
    t = loaded(ala2, frame_slice=frame_slice)
    assert np.array_equal(t.xyz, xyz[list(frames)].reshape(-1, 22, 3))


def test_load_refusals(ala2, tmp_path):
    top, path, _, _ = ala2
    t = TrajectoryLorimax()
    cases = [
        (dict(filename=str(path), top=top, frame_slice=[0, 5]), ValueError,
         "frame_slice must be a tuple or a list of tuple"),
        (dict(filename=str(path), top=top, frame_slice=[]), ValueError,
         "frame_slice must be a tuple or a list of tuple"),
        (dict(filename=str(path), top=top, frame_slice=(0, 5, 1, 2)), ValueError, ""),
        (dict(filename=[str(path)], top=top), ValueError, "filename must a a string"),
        (dict(filename=5, top=top, frame_slice=[0]), ValueError,
         "frame_slice must be a tuple or a list of tuple"),
        (dict(filename=str(path), top=3), TypeError,
         "Argument 'top' has incorrect type (expected nubrix.topology.topology.Topology, got "
         "int)"),
    ]
    for kwargs, error, text in cases:
        with pytest.raises(error) as e:
            t._load(**kwargs)
        assert str(e.value) == text
    assert t.filelist == [] and t.n_frames == 0
    with pytest.raises(TypeError, match=r"_load\(\) takes at most 3 positional arguments"):
        t._load(str(path), top, (0,), 1)


@pytest.mark.parametrize("frame_slice, word", [
    ((2 ** 63, 2 ** 64, 1), str(2 ** 63 + 1)), ((0, -1, 2 ** 63), str(2 ** 63)),
    ((0, 2 ** 31, 1), str(2 ** 31)), ((2 ** 31 - 1,), str(2 ** 31)), ((0, 5, 1.5), "1.5")])
def test_frame_ranges_an_int_cannot_hold_are_refused(ala2, frame_slice, word):
    # Read as absent, such a word would select every frame.
    top, path, _, _ = ala2
    t = TrajectoryLorimax()
    with pytest.raises(ValueError, match="frame range word '" + word + "' is not a whole number"):
        t._load(str(path), top, frame_slice=frame_slice)
    assert t.n_frames == 0


@pytest.mark.parametrize("step", [2 ** 63, 2 ** 31, 10, -(2 ** 63)])
def test_slices_with_steps_past_the_end_select_as_python_does(ala2, step):
    _, _, xyz, _ = ala2
    t = loaded(ala2)
    for part, want in [(t[::step], list(range(10))[::step]),
                       (t[3:8:step], list(range(10))[3:8:step])]:
        assert part.n_frames == len(want)
        if want:
            assert np.array_equal(part.xyz, xyz[want].reshape(-1, 22, 3))


def test_constructor_with_a_file_loads_it(ala2, tmp_path):
    top, path, xyz, _ = ala2
    for t in (TrajectoryLorimax(str(path), top), TrajectoryLorimax(filename=str(path), top=top),
              TrajectoryLorimax(str(path), top, (3, 8))):
        assert t.filelist == [str(path)] and isinstance(t._actlane, ActLane)
    assert np.array_equal(TrajectoryLorimax(str(path), top).xyz, xyz)
    assert np.array_equal(TrajectoryLorimax(str(path), top, (3, 8)).xyz, xyz[3:8])
    with pytest.raises(FileNotFoundError, match="no_such_file"):
        TrajectoryLorimax(str(tmp_path / "no_such_file.nc"), top)


def test_file_cut_short_keeps_its_whole_frames(ala2, tmp_path, capfd):
    top, path, xyz, boxes = ala2
    # The size of the same trajectory with 6 frames: frame 7 starts there.
    six = write_netcdf(tmp_path / "six.nc", xyz[:6], boxes=boxes[:6],
                       time=np.arange(6) * 0.5)
    size6 = (tmp_path / "six.nc").stat().st_size
    cut = tmp_path / "cut.nc"
    cut.write_bytes(path.read_bytes()[:size6 + 40])
    capfd.readouterr()
    t = TrajectoryLorimax()
    t._load(str(cut), top)
    err = capfd.readouterr().err
    assert t.n_frames == 6
    assert np.array_equal(t.xyz, six)
    assert not np.any(np.all(t.xyz == 0, axis=(1, 2)))
    line = ("Error: trajectory '%s' is cut short: its header lists 10 frames, the file holds "
            "them whole up to frame 6; the frames after it are not read." % cut)
    assert err.count(line) == 1, err


def test_two_loads_make_one_sequence(ala2, tmp_path):
    top, path, xyz, _ = ala2
    t = TrajectoryLorimax()
    t._load(str(path), top)
    old_lane = t._actlane
    cwd = os.getcwd()
    os.chdir(path.parent)
    try:
        t._load(path.name, top, frame_slice=(8,))
    finally:
        os.chdir(cwd)
    assert t.filelist == [str(path), str(path)]
    assert t._actlane is not old_lane
    assert t.n_frames == 12 and np.array_equal(t.xyz, np.concatenate([xyz, xyz[8:]]))


@pytest.mark.parametrize("name, error, message", [
    ("missing", FileNotFoundError, r"No such file or directory: '.*no_such_file\.nc'"),
    ("folder", IsADirectoryError, "Is a directory"),
    ("netcdf of other atoms", ValueError, r"ala2\.nc: the file holds 22 atoms, the topology 582"),
    ("restart of other atoms", ValueError,
     r"ala2_gas/system\.crd: the file holds 22 atoms, the topology 582"),
    ("not a trajectory", ValueError, r"junk\.txt: refused by the trajectory reader \(topology "
                                     r"of 582 atoms"),
])
def test_refused_load_changes_nothing(ala2, tmp_path, name, error, message):
    _, nc, _, _ = ala2
    villin = Topology(str(DATA / "villin_gas" / "system.top"))
    (tmp_path / "junk.txt").write_text("a title\n1.0 2.0\nnot numbers at all\n")
    path = {"missing": tmp_path / "no_such_file.nc", "folder": tmp_path,
            "netcdf of other atoms": nc, "restart of other atoms": DATA / "ala2_gas" / "system.crd",
            "not a trajectory": tmp_path / "junk.txt"}[name]
    empty = TrajectoryLorimax()
    with pytest.raises(error, match=message):
        empty._load(str(path), villin)
    assert (empty.filelist, empty.n_frames, empty.top.n_atoms, empty._actlane) == ([], 0, 0, None)
    loaded_one = TrajectoryLorimax()
    first = DATA / "villin_gas" / "system.crd"
    loaded_one._load(str(first), villin)
    lane = loaded_one._actlane
    with pytest.raises(error, match=message):
        loaded_one._load(str(path), villin)
    assert loaded_one.filelist == [str(first)] and loaded_one._actlane is lane
    assert (loaded_one.n_frames, loaded_one.top.n_atoms) == (1, 582)


def test_refused_load_gives_the_reason_once(ala2, tmp_path, capfd):
    top, nc, _, _ = ala2
    junk = tmp_path / "junk.txt"
    junk.write_text("a title\n1.0 2.0\nnot numbers at all\n")
    capfd.readouterr()
    with pytest.raises(ValueError) as e:
        TrajectoryLorimax()._load(str(junk), top)
    reason = "Error: trajectory '%s': 2 lines after the title are not whole frames" % junk
    assert reason in str(e.value)
    with pytest.raises(ValueError, match="the file holds 22 atoms, the topology 582"):
        TrajectoryLorimax()._load(str(nc), Topology(str(DATA / "villin_gas" / "system.top")))
    assert capfd.readouterr().err == ""


def test_add_traj_keeps_the_frames_after_the_list_is_gone(ala2):
    _, _, xyz, _ = ala2
    t = loaded(ala2)
    lst = DatasetList()
    lst._add_traj(t)
    assert not t._own_memory
    del lst
    gc.collect()
    assert np.array_equal(t.xyz, xyz) and np.array_equal(t[3].xyz, xyz[3])


def test_top_setter_and_crdinfo_round_trip(ala2):
    from nubrix.core.box import Box
    t = loaded(ala2)
    view = t.top
    stripped = Topology(str(DATA / "ala2_gas" / "system.top"))
    t.top = stripped
    assert t.top is view
    with pytest.raises(TypeError, match="Argument 'other' has incorrect type"):
        t.top = None
    with pytest.raises(NotImplementedError, match="__del__"):
        del t.top
    info = t._crdinfo
    assert list(info) == ["has_velocity", "has_temperature", "has_time", "has_force", "has_box",
                          "has_replcica_dims", "n_frames", "n_atoms", "box_type"]
    assert info["has_time"] and info["has_box"] and not info["has_velocity"]
    t._crdinfo = {"has_velocity": True, "has_force": True, "box": Box()}
    info = t._crdinfo
    assert (info["has_velocity"], info["has_force"], info["has_time"], info["has_box"],
            info["has_replcica_dims"]) == (True, True, False, False, False)
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        assert t.metadata == t.crdinfo == info
    assert [str(w.message) for w in seen] == ["deprecated, use crdinfo"]
    assert seen[0].category is DeprecationWarning
    for bad, name in (({}.items(), "dict_items"), (None, "NoneType")):
        with pytest.raises(TypeError, match=f"expected dict, got {name}"):
            t._crdinfo = bad


def test_property_rules():
    t = TrajectoryLorimax()
    for name, value, error, text in [
            ("_transform_commands", (), TypeError, "Expected list, got tuple"),
            ("_actlane", 3, TypeError,
             "Cannot convert int to nubrix.analysis.action_ext.actlane.ActLane"),
            ("_cdslist", [], TypeError,
             "Cannot convert list to nubrix.datasets.dataset_list_ext.DatasetList"),
            ("_max_count_to_reset", 2 ** 31, OverflowError, "value too large to convert to int"),
            ("n_frames", 3, AttributeError, None), ("filelist", [], AttributeError, None)]:
        with pytest.raises(error) as e:
            setattr(t, name, value)
        assert text is None or str(e.value) == text
    t._transform_commands = None
    t._max_count_to_reset = -2 ** 31
    assert t._max_count_to_reset == -2 ** 31
    del t._base
    assert t._base is None
    for name in ("_own_memory", "_being_transformed", "_max_count_to_reset"):
        with pytest.raises(NotImplementedError, match="__del__"):
            delattr(t, name)


def test_topology_without_atoms_is_refused(ala2):
    _, path, _, _ = ala2
    t = TrajectoryLorimax()
    with pytest.raises(AssertionError, match="must set Topology"):
        t._load(str(path), Topology())
    assert t.filelist == [str(path)]


# Indexing.

def test_index_table_against_numpy(ala2):
    top, _, xyz, _ = ala2
    t = loaded(ala2)
    ca = np.array(top("@CA").indices)
    mask = top("@CA")
    cases = [
        (0, xyz[0]), (-1, xyz[-1]), (5, xyz[5]), ((5,), xyz[5]),
        (slice(2, 8, 2), xyz[2:8:2]), (slice(None, None, -1), xyz[::-1]),
        (slice(100, None), xyz[100:]), ([0, 3, 3], xyz[[0, 3, 3]]), (range(3), xyz[0:3]),
        (np.array([1, 4]), xyz[[1, 4]]), ([], xyz[[]]),
        (np.arange(N_FRAMES) % 3 == 0, xyz[np.arange(N_FRAMES) % 3 == 0]),
        ([True] * 5 + [False] * 5, xyz[:5]),
        ("@CA", xyz[:, ca]), (mask, xyz[:, ca]),
        ((0, "@CA"), xyz[0, ca]), (("@CA", 0), xyz[0, ca]),
        ((slice(0, 4), "@CA"), xyz[0:4][:, ca]), ((slice(0, 4), "@CA", 1), xyz[1, ca]),
        ((slice(0, 4), 1), xyz[1]),
    ]
    for idx, expect in cases:
        got = t[idx]
        assert isinstance(got, (Frame, Trajectory)), idx
        if isinstance(got, Trajectory) and len(expect) == 0:
            assert got.n_frames == 0 and got.top is not None, idx
            continue
        assert np.array_equal(np.asarray(got.xyz), expect), idx
    assert t[0] is not t[0]
    value = t[0, 5]
    np.testing.assert_array_equal(np.asarray(value).ravel(), xyz[0, 5])


def test_index_refusals(ala2):
    t = loaded(ala2)
    cases = [
        (lambda: t[1, 2, 3, 4], NotImplementedError, "number of elements must me smaller than 4"),
        (lambda: t["@@@nonsense("], NotImplementedError, "not supported keyword @@@nonsense("),
        (lambda: t[np.ones(3, dtype=bool)], IndexError,
         "boolean index did not match the number of frames = 10 "),
        (lambda: t[10], ValueError, "index is out of range"),
        (lambda: t[-10], ValueError, "index is out of range"),
        (lambda: t[-11], ValueError, "index is out of range"),
        (lambda: t[()], IndexError, "an empty tuple selects no frame"),
        (lambda: t[[10]], IndexError, "index is out of range"),
        (lambda: t[2 ** 40], ValueError, "index is out of range"),
    ]
    for call, error, text in cases:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == text
    with pytest.raises(NotImplementedError) as e:
        t[0] = Frame()
    assert str(e.value) == "Read only Trajectory. Use Trajectory class for __setitem__"
    with pytest.raises(NotImplementedError, match="Subscript deletion not supported by "
                       "nubrix.trajectory.c_traj.trajectory_ext.TrajectoryLorimax"):
        del t[0]


def test_one_frame_trajectory_index(ala2):
    _, _, xyz, _ = ala2
    t = loaded(ala2, frame_slice=(9,))
    assert t.n_frames == 1 and np.array_equal(t[0].xyz, xyz[9])
    assert np.array_equal(t[-1].xyz, xyz[9])


# Iteration.

def test_iterframe_table(ala2):
    top, _, xyz, _ = ala2
    t = loaded(ala2)
    seen = [f for f in t.iterframe()]
    assert len(seen) == N_FRAMES and all(f is seen[0] for f in seen)
    assert np.array_equal(seen[0].xyz, xyz[-1])
    ca = np.array(top("@CA").indices)
    for kwargs, frames, atoms in [
            ({"step": 2}, [0, 2, 4, 6, 8], slice(None)), ({"start": 3, "stop": 3}, [], slice(None)),
            ({"stop": 0}, [], slice(None)), ({"start": 7}, [7, 8, 9], slice(None)),
            ({"mask": "@CA"}, range(10), ca), ({"mask": [0, 1, 2], "stop": 2}, [0, 1], [0, 1, 2]),
            ({"mask": np.array([4, 2])}, range(10), [2, 4])]:
        got = [np.array(f.xyz) for f in t.iterframe(**kwargs)]
        expect = [xyz[k][atoms] for k in frames]
        assert len(got) == len(expect) and all(np.array_equal(a, b) for a, b in zip(got, expect)), \
            kwargs
    got = [np.array(f.xyz) for f in t(2, 6, 3)]
    assert len(got) == 2 and np.array_equal(got[1], xyz[5])
    lazy = t.iterframe(mask=3.5)
    with pytest.raises(TypeError, match="dont know how to cast to memoryview"):
        next(lazy)
    with pytest.raises(TypeError, match="an integer is required"):
        t.iterframe(start="a")
    for kwargs, error in (({"step": 0}, ValueError), ({"start": -1}, IndexError),
                          ({"stop": 11}, IndexError)):
        lazy = t.iterframe(**kwargs)
        with pytest.raises(error):
            next(lazy)


def test_iterchunk_and_split_range(ala2):
    _, _, xyz, _ = ala2
    t = loaded(ala2)
    for kwargs, sizes in [({"chunksize": 3}, [3, 3, 3, 1]), ({"chunksize": 5}, [5, 5]),
                          ({"chunksize": 10}, [10]), ({"start": -4}, [2] * 5),
                          ({"chunksize": 4, "stop": 100}, [4, 4, 2])]:
        chunks = list(t.iterchunk(**kwargs))
        assert [c.n_frames for c in chunks] == sizes, kwargs
        assert np.array_equal(np.concatenate([c.xyz for c in chunks]), xyz)
        assert all(c.top is t.top for c in chunks)
    for kwargs, text in [({"chunksize": 1}, "chunk must be >= 2"),
                         ({"chunksize": 11}, "start + chunk must be smaller than max frames"),
                         ({"start": 8, "chunksize": 3},
                          "start + chunk must be smaller than max frames")]:
        with pytest.raises(ValueError) as e:
            next(t.iterchunk(**kwargs))
        assert str(e.value) == text
    with pytest.raises(ValueError, match="start \\+ chunk must be smaller than max frames"):
        next(TrajectoryLorimax().iterchunk())
    assert list(_split_range(3, 0, 10)) == [(0, 3), (3, 6), (6, 9), (9, 10)]
    assert list(_split_range(2, 0, 4)) == [(0, 2), (2, 4)]
    assert list(_split_range(4, 5, 5)) == [] and list(_split_range(5, 2, 3)) == [(2, 3)]
    with pytest.raises(ZeroDivisionError):
        next(_split_range(0, 0, 4))


def test_indices_loads(ala2):
    _, _, xyz, boxes = ala2
    t = loaded(ala2)
    assert t._load_traj_by_indices([]).n_frames == 0
    assert t._load_traj_by_indices([]).top is t.top
    last = t._load_traj_by_indices([-1])
    assert np.array_equal(last.xyz[0], xyz[-1]) and last.time[0] == 4.5
    got = t._load_traj_by_indices([2, 0, 2])
    assert np.array_equal(got.xyz, xyz[[2, 0, 2]])
    np.testing.assert_allclose(got.unitcells, boxes[[2, 0, 2]])
    np.testing.assert_allclose(got.time, [1.0, 0.0, 1.0])
    seen = [(f, np.array(f.xyz)) for f in t._iterframe_indices([-1, 3])]
    assert seen[0][0] is seen[1][0]
    assert np.array_equal(seen[0][1], xyz[-1]) and np.array_equal(seen[1][1], xyz[3])
    with pytest.raises(TypeError):
        t._load_traj_by_indices(iter([1, 2]))


def test_full_road_with_velocities(tmp_path):
    top = Topology(str(DATA / "ala2_gas" / "system.top"))
    rng = np.random.default_rng(5)
    coords = rng.normal(size=(4, 22, 3))
    vel = rng.normal(size=(4, 22, 3))
    path = tmp_path / "vel.nc"
    xyz = write_netcdf(path, coords, velocities=vel)
    t = TrajectoryLorimax()
    t._load(str(path), top)
    got = t._load_traj_by_indices([3, 1])
    assert np.array_equal(got.xyz, xyz[[3, 1]])
    np.testing.assert_allclose(got.velocities, vel[[3, 1]].astype(np.float32), rtol=1e-6)
    assert got.forces.shape == (2, 22, 3) and not got.forces.any()


def test_context_manager_returns_itself():
    t = TrajectoryLorimax()
    with t as inside:
        assert inside is t
    assert t.__exit__(1, 2, 3) is None
