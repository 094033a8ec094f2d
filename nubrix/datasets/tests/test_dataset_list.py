import gc
import os
import pickle

import numpy as np
import pytest

import _lorimax_live
from nubrix.data_files_ext.data_files_ext import DataFile, DataFileList
from nubrix.datasets import dataset_types_ext as dt
from nubrix.datasets.dataset_list_ext import DatasetList
from nubrix.datasets.dsrecast import dsrecast
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax


def filled(*legends, dtype="double"):
    """A list of double sets with these legends, set k holding [k, k + 0.5]."""
    lst = DatasetList()
    for k, legend in enumerate(legends):
        d = lst.add(dtype, "s%d" % k)
        d.key = legend
        d.data = [float(k), k + 0.5]
    return lst


# The cast.

CAST_TABLE = [
    (("1D",), "double", dt.Dataset1D),
    (("2D",), "matrix_dbl", dt.Dataset2D),
    (("GENERAL", "DOUBLE"), "double", dt.DatasetDouble),
    (("FLOAT",), "float", dt.DatasetFloat),
    (("INTEGER",), "integer", dt.DatasetInteger),
    (("STRING",), "string", dt.DatasetString),
    (("XYMESH", "MESH"), "xymesh", dt.DatasetMesh),
    (("MODES",), "modes", dt.DatasetModes),
    (("VECTOR",), "vector", dt.DatasetVector),
    (("MAT3X3", "MATRIX3X3"), "mat3x3", dt.DatasetMatrix3x3),
    (("MATRIX_DBL", "MATRIX_DOUBLE", "MATRIX DOUBLE"), "matrix_dbl", dt.DatasetMatrixDouble),
    (("MATRIX_FLT", "MATRIX_FLOAT", "MATRIX FLOAT"), "matrix_flt", dt.DatasetMatrixFloat),
    (("GRID_FLT", "GRID_FLOAT", "GRID FLOAT", "GRID"), "grid_flt", dt.DatasetGridFloat),
    (("GRID_DBL", "GRID_DOUBLE", "GRID DOUBLE"), "grid_double", dt.DatasetGridDouble),
    (("COORDS_CRD", "COORDS", "CRD"), "coords", dt.DatasetCoordsCRD),
    (("COORDS_TRJ", "TRJ", "TRAJ", "COORDS_TRAJ"), "traj", TrajectoryLorimax),
    (("COORDS_REF_FRAME", "REF_FRAME", "REFFRAME", "REF", "REFERENCE"), "ref_frame",
     dt.DatasetCoordsRef),
    (("TOPOLOGY",), "topology", dt.DatasetTopology),
]


@pytest.mark.parametrize("names, set_type, cls", CAST_TABLE, ids=[r[0][0] for r in CAST_TABLE])
def test_cast_table(names, set_type, cls):
    lst = DatasetList()
    lst.add(set_type, "src")
    source = lst.get_dataset(idx=0)
    assert type(source) is dt.Dataset
    for name in names:
        for spelling in (name, name.lower(), name.title()):
            w = dsrecast(source, spelling)
            assert type(w) is cls, spelling
            assert w._base is None
            if hasattr(w, "_own_memory"):
                assert not w._own_memory
            if isinstance(w, dt.Dataset):
                assert w in lst and w.name == "src" and w.size == source.size
    assert type(source) is dt.Dataset and source._base is None


def test_cast_defaults_refusals_and_lifetimes():
    d = dt.DatasetDouble([1.0, 2.0])
    assert type(dsrecast(d)) is dt.DatasetDouble
    for name in ("remlog", "unknown_data ", "matrix", " double", "matrix-double", "double "):
        with pytest.raises(NotImplementedError) as e:
            dsrecast(d, name)
        assert str(e.value) == ""
    del e  # its traceback holds d
    with pytest.raises(TypeError, match="^Cannot convert double set to DatasetMatrixDouble$"):
        dsrecast(d, "matrix_dbl")
    with pytest.raises(TypeError, match="^Cannot convert double set to TrajectoryLorimax$"):
        dsrecast(d, "traj")
    with pytest.raises(AttributeError):
        dsrecast()
    with pytest.raises(AttributeError):
        dsrecast(d, None)
    with pytest.raises(ValueError, match="Dataset holds no library object"):
        dsrecast(dt.Dataset(), "double")

    class Maker:
        def __init__(self, made):
            self.made = made

        def alloc(self):
            return self.made

    assert dsrecast(Maker(d), "double").values.tolist() == [1.0, 2.0]
    with pytest.raises(TypeError, match="^Cannot convert int to "
                                        "nubrix.datasets.dataset_types_ext.Dataset$"):
        dsrecast(Maker(3), "double")
    # A cast holds the set itself: it outlives the wrapper it was made from.
    gc.collect()
    before = _lorimax_live.counts()["data_sets"]
    view = dsrecast(d, "double")
    assert view._own_memory == 0 and d._own_memory == 1
    del d
    gc.collect()
    assert view.values.tolist() == [1.0, 2.0]
    assert _lorimax_live.counts()["data_sets"] == before
    del view
    gc.collect()
    assert _lorimax_live.counts()["data_sets"] == before - 1


# Construction, text forms and membership.

def test_new_lists():
    for lst in (DatasetList(), DatasetList(False), DatasetList(_own_memory=0)):
        assert (lst.size, len(lst)) == (0, 0)
        assert str(lst) == repr(lst) == "<nubrix.datasets.LorimaxDatasetList - 0 datasets>"
    for call, error in [(lambda: DatasetList(1, 2), TypeError),
                        (lambda: DatasetList(x=1), TypeError),
                        (lambda: pickle.dumps(DatasetList()), TypeError),
                        (lambda: setattr(DatasetList(), "anything", 1), AttributeError)]:
        with pytest.raises(error):
            call()

    class Refuses:
        def __bool__(self):
            raise RuntimeError("no truth")

    with pytest.raises(RuntimeError, match="no truth"):
        DatasetList(Refuses())


def test_membership_is_set_identity():
    lst = filled("a", "b")
    assert lst[0] in lst and lst[1] in lst
    assert dt.DatasetDouble([0.0, 0.5]) not in lst
    for other in (None, 1, "a"):
        with pytest.raises(TypeError) as e:
            other in lst
        assert str(e.value).startswith("Argument 'other' has incorrect type (expected "
                                       "nubrix.datasets.dataset_types_ext.Dataset, got ")
    lst.add("traj")
    lst2 = DatasetList()
    lst2._add_traj(lst[2])
    with pytest.raises(TypeError, match="^Cannot convert nubrix.trajectory.c_traj.trajectory_ext."):
        lst[0] in lst2
    with pytest.raises(AttributeError):  # the trajectory wrapper has no key
        lst2["a"]


# Indexing.

def test_index_forms():
    lst = filled("Alpha", "beta", "ALPHA", "gamma")
    # Integer, counted from the end when negative.
    assert lst[1].key == "beta" and lst[-1].key == "gamma"
    w = lst[2]
    assert type(w) is dt.DatasetDouble and w._base is lst
    for bad in (4, -5):
        with pytest.raises(IndexError):
            lst[bad]
    # Key: either case, the first match; None without one.
    assert lst["alpha"].values.tolist() == [0.0, 0.5] and lst["alpha"]._base is lst
    assert lst["GAMMA"].key == "gamma" and lst["delta"] is None
    # Slice: a view list of the same class sharing the sets.
    view = lst[1:3]
    assert type(view) is DatasetList and view.size == 2
    assert view[0] in lst and view[0].key == "beta" and view._parent_lists_append(1) is None
    view[0].values[0] = 9.0
    assert lst[1].values[0] == 9.0
    # Sequences of positions and keys.
    picked = lst[[2, 0]]
    assert [d.key for d in picked] == ["ALPHA", "Alpha"]
    assert [d.key for d in lst[np.array([3, 3])]] == ["gamma", "gamma"]
    assert [d.key for d in lst[["beta", 0]]] == ["beta", "Alpha"]
    for idx, error, text in [((0, 1), ValueError, ""), (1.5, ValueError, ""),
                             ([0, "none"], TypeError, "Argument 'ds' has incorrect type"),
                             ([0, 7], IndexError, "")]:
        with pytest.raises(error) as e:
            lst[idx]
        assert text in str(e.value)
    with pytest.raises(NotImplementedError, match="Subscript deletion not supported by "
                                                  "nubrix.datasets.dataset_list_ext.DatasetList"):
        del lst[0]


@pytest.mark.parametrize("idx", [0, "a", slice(None), [0]])
def test_an_empty_list_refuses_every_index(idx):
    with pytest.raises(ValueError, match="^size = 0: can not index$"):
        DatasetList()[idx]


def test_subclass_views_and_remlog_sets():
    class Sub(DatasetList):
        pass

    lst = Sub()
    lst.add("double").data = [1.0]
    assert type(lst[0:1]) is Sub
    with pytest.raises(NotImplementedError):
        lst.add("remlog")
    assert lst.size == 2
    assert [type(d) for d in lst] == [dt.DatasetDouble, dt.Dataset]
    with pytest.raises(NotImplementedError):
        lst[1]
    traj = lst.add("traj")
    assert type(traj) is TrajectoryLorimax and type(lst[2]) is TrajectoryLorimax
    assert lst[2]._base is lst


# Lifetimes: what a wrapper or view holds stays readable.

def test_views_and_indexed_wrappers_outlive_their_parent():
    gc.collect()
    before = _lorimax_live.counts()
    lst = filled("a", "b", "c")
    view = lst[0:2]
    empty = lst[5:2]
    assert empty.size == 0
    w = lst[2]
    del lst
    gc.collect()
    assert [d.values.tolist() for d in view] == [[0.0, 0.5], [1.0, 1.5]]
    assert w.values.tolist() == [2.0, 2.5]
    assert empty._parent_lists_free() is None
    del view, w, empty
    gc.collect()
    assert _lorimax_live.counts() == before


def test_iterated_wrappers_survive_removal_and_clearing():
    lst = filled("a", "b", "c")
    kept = [d for d in lst]
    assert all(d._base is None for d in kept)
    lst.remove_set(kept[0])
    lst.clear()
    assert lst.size == 0
    arrays = [d.values for d in kept]
    del lst, kept
    gc.collect()
    assert [a.tolist() for a in arrays] == [[0.0, 0.5], [1.0, 1.5], [2.0, 2.5]]


def test_changing_a_list_during_a_walk_reads_no_freed_set():
    lst = filled("a", "b", "c", "d")
    seen = []
    for d in lst:
        seen.append(d.key)
        lst.remove_set(d)
    assert seen == ["a", "c"] and [d.key for d in lst] == ["b", "d"]
    for d in lst:
        lst.clear()
        assert d.values.tolist() == [1.0, 1.5]
    assert lst.size == 0


def test_flags_never_free_what_is_held():
    gc.collect()
    before = _lorimax_live.counts()
    lst = filled("a", "b")
    view = lst[:]
    view.set_own_memory(True)
    lst.set_own_memory(False)
    w = view[1]
    del view, lst
    gc.collect()
    assert w.values.tolist() == [1.0, 1.5]
    del w
    gc.collect()
    assert _lorimax_live.counts() == before


# Data files.

def test_read_data_of_a_column_file(tmp_path):
    path = tmp_path / "cols.dat"
    path.write_text("#Frame rmsd  radius\n1 0.5 10.0\n2 0.75 11.0\n3 1.25 12.5\n")
    lst = DatasetList()
    assert DataFile().read_data(str(path), "", lst) == 0
    assert lst.get_legends() == [d.name for d in lst] == ["rmsd", "radius"]
    assert [d.values.tolist() for d in lst] == [[0.5, 0.75, 1.25], [10.0, 11.0, 12.5]]
    lst2 = DatasetList()
    assert lst2.read_data(str(path)) is None
    assert lst2.size == 2 and dsrecast(lst2.get_dataset(name="radius")).values.tolist()[2] == 12.5


@pytest.mark.parametrize("text", [
    "", "# only a header\n", "1\n", "1 2\n1 2 3\n", "1 x\n", "1 nan\n", "1 1e999\n"])
def test_unreadable_files_add_nothing(tmp_path, text):
    path = tmp_path / "bad.dat"
    path.write_text(text)
    lst = filled("kept")
    assert DataFile(False).read_data(str(path), "", lst) != 0
    assert lst.size == 1


def test_data_file_arguments(tmp_path, monkeypatch):
    lst = DatasetList()
    assert DataFile().read_data(str(tmp_path / "missing.dat"), "", lst) == 1
    assert lst.size == 0
    for args, error in [((b"x.dat", "", lst), AttributeError),
                        (("x.dat", 1, lst), TypeError),
                        (("x.dat", "", None), TypeError),
                        (("x.dat", "", []), TypeError),
                        (("x.dat", ""), TypeError)]:
        with pytest.raises(error):
            DataFile().read_data(*args)
    assert DataFile(_own_memory=False) is not None and DataFile(0) is not None
    monkeypatch.chdir(tmp_path)
    files = DataFileList()
    assert files.write_all_data_files_ext() is None
    assert files.write_all_data_files_ext() is None
    assert os.listdir(tmp_path) == []
    for obj in (DataFile(), files):
        with pytest.raises(TypeError):
            pickle.dumps(obj)
