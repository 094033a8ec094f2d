import gc
from collections import OrderedDict

import numpy as np
import pytest

import _lorimax_live

from nubrix.core.vocabulary_ext import DataTypeDict
from nubrix.datasets import dataset_types_ext as dt
from nubrix.datasets.dataset_list_ext import DatasetList
from nubrix.math.math_ext import Vec3
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax


def filled(*legends, n=2):
    """A list of double sets with these legends, set k holding k, k + 1, ... (n values)."""
    lst = DatasetList()
    for k, legend in enumerate(legends):
        d = lst.add("double", "s%d" % k)
        d.key = legend
        d.data = [float(k + j) for j in range(n)]
    return lst


# Adding.

ADDED = {
    "DOUBLE": dt.DatasetDouble, "FLOAT": dt.DatasetFloat, "INTEGER": dt.DatasetInteger,
    "STRING": dt.DatasetString, "MATRIX_DBL": dt.DatasetMatrixDouble,
    "MATRIX_DOUBLE": dt.DatasetMatrixDouble, "MATRIX_FLT": dt.DatasetMatrixFloat,
    "MATRIX_FLOAT": dt.DatasetMatrixFloat, "COORDS": dt.DatasetCoordsCRD,
    "REF_FRAME": dt.DatasetCoordsRef, "REFERENCE": dt.DatasetCoordsRef,
    "VECTOR": dt.DatasetVector, "MODES": dt.DatasetModes, "GRID_FLT": dt.DatasetGridFloat,
    "GRID_FLOAT": dt.DatasetGridFloat, "GRID_DOUBLE": dt.DatasetGridDouble,
    "GRID": dt.DatasetGridFloat, "XYMESH": dt.DatasetMesh, "MESH": dt.DatasetMesh,
    "TRAJ": TrajectoryLorimax, "MAT3X3": dt.DatasetMatrix3x3, "MATRIX3X3": dt.DatasetMatrix3x3,
    "TOPOLOGY": dt.DatasetTopology,
}


@pytest.mark.parametrize("name", list(DataTypeDict))
def test_add_every_type_name(name):
    lst = DatasetList()
    if name == "UNKNOWN_DATA ":
        with pytest.raises(ValueError, match="^cannot create a data set of type UNKNOWN_DATA $"):
            lst.add(name.lower())
        assert lst.size == 0
    elif name == "REMLOG":
        with pytest.raises(NotImplementedError):
            lst.add(name)
        assert lst.size == 1  # the set was added before the cast refused it
    else:
        for k, spelling in enumerate((name, name.lower(), name.title())):
            w = lst.add(spelling, "set%d" % k)
            assert type(w) is ADDED[name] and w._base is None
        assert lst.size == 3 and lst.get_dataset(idx=2).name == "set2"


def test_add_names_and_refusals():
    lst = DatasetList()
    top = lst.add("topology", "myparm")
    assert type(top) is dt.DatasetTopology and top.name == "myparm"
    first = lst.add("double")
    assert first.name and first.name != lst.add("Double").name  # the library names them apart
    for call, error, text in [
        (lambda: lst.add(), ValueError, "dtype must not be None"),
        (lambda: lst.add("unknown_data"), KeyError, "UNKNOWN_DATA"),
        (lambda: lst.add(1), AttributeError, "upper"),
        (lambda: lst.add("double", b"x"), AttributeError, "encode"),
    ]:
        with pytest.raises(error) as e:
            call()
        assert text in str(e.value)
    assert lst.size == 3


# Looking up.

def test_get_dataset():
    lst = filled("a", "b")
    m = lst.add("matrix_dbl", "mat")
    m.data = np.eye(2)
    base = lst.get_dataset(idx=0)
    assert type(base) is dt.Dataset and base._base is None and base in lst
    assert lst.get_dataset(name="mat").dtype == "matrix_dbl"
    assert [x.tolist() for x in lst.get_dataset(dtype="matrix_dbl")] == [np.eye(2).tolist()]
    assert [x.tolist() for x in lst.get_dataset(dtype="Double")] == [[0.0, 1.0], [1.0, 2.0]]
    assert lst.get_dataset(dtype="MATRIX_DOUBLE") == []
    nothing = lst.get_dataset(name="none")
    for d in (nothing, lst.get_dataset()):
        with pytest.raises(ValueError, match="Dataset holds no library object"):
            d.size
    for kwargs, error, text in [
        ({"idx": 0, "name": "a"}, ValueError, "name and idx must not be set at the same time"),
        ({"idx": 0, "dtype": "double"}, AssertionError, ""),
        ({"name": "a", "dtype": "double"}, AssertionError, ""),
        ({"idx": 3}, IndexError, ""), ({"idx": -1}, IndexError, ""),
        ({"idx": "0"}, TypeError, "an integer is required"),
        ({"name": 3}, AttributeError, ""),
    ]:
        with pytest.raises(error) as e:
            lst.get_dataset(**kwargs)
        assert text in str(e.value)
    lst.add("traj")
    with pytest.raises(AttributeError):
        lst.get_dataset(dtype="double")


# Removing and copying.

def test_remove_pop_and_clear():
    lst = filled("a", "b", "c")
    kept = lst[1]
    assert lst._pop(0) is None and lst.get_legends() == ["b", "c"]
    lst.remove_set(kept)
    assert lst.get_legends() == ["c"] and kept.values.tolist() == [1.0, 2.0]
    for call, error, text in [(lambda: lst._pop("a"), TypeError, "an integer is required"),
                              (lambda: lst._pop(2 ** 31), OverflowError, ""),
                              (lambda: lst._pop(4), IndexError, ""),
                              (lambda: lst.remove_set(None), TypeError, "'dset'"),
                              (lambda: lst._add_existing_set(None), TypeError, "'ds'"),
                              (lambda: lst._add_copy_of_set(3), TypeError, "'dset'"),
                              (lambda: lst._add_traj(None), TypeError, "'traj'")]:
        with pytest.raises(error) as e:
            call()
        assert text in str(e.value)
    assert lst.clear() is None and lst.size == 0
    with pytest.raises(ValueError, match="^size = 0: can not index$"):
        lst._pop(0)


def test_a_view_never_frees_its_parents_sets():
    lst = filled("a", "b")
    view = lst[:]
    view.remove_set(view[0])
    view.clear()
    view._add_existing_set(lst[0])
    lst._add_existing_set(lst[0])  # two appearances in an owning list
    assert lst.get_legends() == ["a", "b", "a"] and view.size == 1
    del lst
    gc.collect()
    assert view[0].values.tolist() == [0.0, 1.0]


def test_copies_are_library_copies():
    lst = filled("a", "b")
    copy = lst[0:2].copy()
    assert type(copy) is DatasetList and copy.size == 2
    assert copy[0] not in lst and lst[0] not in copy
    copy[0].values[0] = 7.0
    assert lst[0].values[0] == 0.0
    del lst
    gc.collect()
    assert copy.to_ndarray().tolist() == [[7.0, 1.0], [1.0, 2.0]]

    class Sub(DatasetList):
        pass

    assert type(Sub().copy()) is DatasetList
    holding = filled("a")
    holding.add("traj")
    with pytest.raises(TypeError, match="^Argument 'dset' has incorrect type"):
        holding.copy()
    assert holding.size == 2


def test_add_traj_hands_the_set_over():
    lst = filled("a")
    traj = TrajectoryLorimax()
    assert traj._own_memory is True
    assert lst._add_traj(traj) is None
    assert lst.size == 2 and traj._own_memory is False
    assert lst.get_dataset(idx=1).name == "_traj" and lst.get_dataset(idx=1).dtype == "traj"
    other = TrajectoryLorimax()
    lst._add_traj(other, name="mine")
    assert lst.get_dataset(name="mine").dtype == "traj"
    del lst, other
    gc.collect()
    before = _lorimax_live.counts()["data_sets"]
    del traj  # it held its set after the list went
    gc.collect()
    assert _lorimax_live.counts()["data_sets"] == before - 1


# Item assignment.

def test_item_assignment_copies_into_the_set():
    lst = filled("a", "b", n=3)
    vectors = lst.add("vector", "v")
    vectors.append(Vec3(1.0, 2.0, 3.0))
    lst[0] = np.array([5.0, 6.0, 7.0])
    lst["b"] = dt.DatasetDouble([8.0, 9.0, 10.0])
    lst[2] = np.array([[4.0, 5.0, 6.0], [7.0, 8.0, 9.0]])
    assert lst[0].values.tolist() == [5.0, 6.0, 7.0]
    assert lst[1].values.tolist() == [8.0, 9.0, 10.0]
    assert lst[2].values.tolist() == [[4.0, 5.0, 6.0], [7.0, 8.0, 9.0]]
    grid = lst.add("grid_double", "g")
    grid.resize(1, 2, 2)
    lst[3] = np.arange(4.0).reshape(1, 2, 2)
    assert lst[3].tolist() == [[[0.0, 1.0], [2.0, 3.0]]]
    assert lst.size == 4
    modes = lst.add("modes")
    for idx, value, error, text in [
        (4, np.zeros(1), TypeError, "DatasetModes takes no assigned values"),
        (slice(0, 1), np.zeros(3), TypeError, "DatasetList"),
        ("missing", np.zeros(3), TypeError, "NoneType"),
        (0, np.zeros(4), ValueError, ""),
        (9, np.zeros(3), IndexError, ""),
    ]:
        with pytest.raises(error) as e:
            lst[idx] = value
        assert text in str(e.value)
    assert lst[0].values.tolist() == [5.0, 6.0, 7.0] and modes.n_modes == 0


# Queries and export.

def test_queries():
    empty = DatasetList()
    for q in ("get_legends", "get_dtypes", "get_scalar_types", "get_scalar_modes", "keys"):
        assert getattr(empty, q)() == []
        with pytest.raises(TypeError):
            getattr(empty, q)(1)
    assert empty.get_aspects() == set() and empty.get_aspects(False) == []
    assert list(empty.iteritems()) == [] and empty.to_dict() == OrderedDict()
    assert empty.to_ndarray().size == 0
    lst = filled("a", "b")
    lst[0].aspect = "x"
    lst[1].aspect = "x"
    lst[1].scalar_type = "phi"
    assert lst.keys() == ["a", "b"] and lst.get_dtypes() == ["double", "double"]
    assert lst.get_aspects() == {"x"} and lst.get_aspects(is_set=0) == ["x", "x"]
    assert lst.get_scalar_types() == ["undefined", "phi"]
    assert lst.get_scalar_modes() == [7, 7]  # no mode set
    for value in (0, [], "x"):
        assert lst.set_own_memory(value) is None


def test_iteritems_over_legends_that_differ_in_case():
    lst = filled("a", "A")
    pairs = list(lst.iteritems())
    assert [k for k, _ in pairs] == ["a", "A"]
    assert all(d.values.tolist() == [0.0, 1.0] and d._base is lst for _, d in pairs)


def test_grep():
    lst = filled("rmsd", "rmsd_fit", "radius")
    for key, mode, legends in [
        ("^r", "key", ["rmsd", "rmsd_fit", "radius"]), ("fit", "key", ["rmsd_fit"]),
        ("^fit", "key", []), ("s$", "key", ["radius"]), (["rms", "sd"], "key",
                                                        ["rmsd", "rmsd", "rmsd_fit", "rmsd_fit"]),
        (("^s1$",), "name", ["rmsd_fit"]), ("^double$", "dtype", ["rmsd", "rmsd_fit", "radius"]),
    ]:
        view = lst.grep(key, mode=mode)
        assert type(view) is DatasetList and view.get_legends() == legends, key
    view = lst.grep("fit")
    view[0].values[0] = 9.0
    assert lst[1].values[0] == 9.0
    for key, mode, error, text in [
        (1, "key", ValueError, "support string or list/tuple of strings"),
        ("a", "nosuch", AttributeError, ""), ("(", "key", Exception, ""),
        ("a", "size", TypeError, ""),
    ]:
        with pytest.raises(error) as e:
            lst.grep(key, mode)
        assert text in str(e.value)
    assert DatasetList().grep(1).size == 0


def test_exports():
    lst = filled("x", "y", "x", n=10)
    d = lst.to_dict()
    assert type(d) is OrderedDict and list(d) == ["x", "y"]
    assert d["x"].tolist() == [float(2 + j) for j in range(10)]
    one = filled("solo", n=10)
    assert one.to_ndarray().shape == (10,) and one.values.shape == (10,)
    two = filled("p", "q", n=10)
    assert two.to_ndarray().shape == (2, 10)
    assert not np.shares_memory(two.to_ndarray(), two[0].values)
    frame = two.to_dataframe()
    assert list(frame.columns) == ["p", "q"] and frame["q"].tolist() == [float(1 + j)
                                                                         for j in range(10)]
    # A set without values: neither the copy nor the view can be made.
    bad = filled("a")
    bad.add("grid_flt")
    with pytest.raises(ValueError, match="^don't know tho to convert to dict$"):
        bad.to_dict()
    with pytest.raises(ValueError, match="^don't know how to convert to ndarray$"):
        bad.to_ndarray()
    with pytest.raises(ValueError) as e:
        bad.values
    assert str(e.value) == "don't know how to cast to numpy arraytry `tolist`, `to_dict`"
    remlog = DatasetList()
    with pytest.raises(NotImplementedError):
        remlog.add("remlog")
    with pytest.raises(ValueError, match="^don't know how to convert to ndarray$"):
        remlog.to_ndarray()
    with pytest.raises(NotImplementedError):
        remlog.to_dict()
