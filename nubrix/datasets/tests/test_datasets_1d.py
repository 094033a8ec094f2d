import copy
import gc
import pickle

import numpy as np
import pytest

import _lorimax_live
from nubrix.datasets import dataset_types_ext as dt
from nubrix.datasets.dataset_types_ext import (Dataset, Dataset1D, DatasetDouble, DatasetFloat,
                                               DatasetInteger)


def double(values, legend=None):
    d = DatasetDouble(list(values))
    if legend is not None:
        d.key = legend
    return d


def test_bare_wrappers_hold_no_set():
    for make in (Dataset, lambda: Dataset(1, x=2), Dataset1D, lambda: Dataset1D(1, 2)):
        d = make()
        assert d._class_name == type(d).__name__ and d._base is None
    for read in ("size", "name", "dtype", "_legend", "scalar_type"):
        with pytest.raises(ValueError, match="Dataset holds no library object"):
            getattr(Dataset(), read)
    with pytest.raises(ValueError, match="Dataset1D holds no library object"):
        len(Dataset1D())
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'x'"):
        Dataset1D(x=1)


@pytest.mark.parametrize("call", [
    lambda d: d.data, lambda d: d[0], lambda d: d.__setitem__(0, 1.0), lambda d: iter(d),
    lambda d: d.values])
def test_the_base_data_must_be_overridden(call):
    with pytest.raises(NotImplementedError, match="^Must over-write Dataset data attr$"):
        call(Dataset())
    with pytest.raises(NotImplementedError, match="^don't know how to cast to ndarray$"):
        Dataset().__array__()


def test_metadata_defaults_and_writes():
    d = DatasetDouble()
    assert (d.name, d.aspect, d._legend, d.key, d.scalar_type, d.dtype) == (
        "", "", "", "", "undefined", "double")
    assert DatasetFloat().dtype == "float" and DatasetInteger().dtype == "integer"
    d.name, d.aspect, d.key = "rmsd", "phi", "a"
    assert (d.name, d.aspect, d._legend, d.key) == ("rmsd", "phi", "a", "a")
    d.name = "\u00e5ngstr\u00f6m"
    assert d.name == "\u00e5ngstr\u00f6m"
    with pytest.raises(AttributeError):
        d.name = b"a"  # bytes have no encode
    assert d.name == "\u00e5ngstr\u00f6m"
    for prop in ("name", "aspect", "_legend", "key", "scalar_type", "data", "values"):
        with pytest.raises(NotImplementedError, match="__del__"):
            delattr(d, prop)
    for prop in ("dtype", "size", "_class_name"):
        with pytest.raises(AttributeError):
            setattr(d, prop, 1)


@pytest.mark.parametrize("given, read, number", [
    ("phi", "phi", 14), ("Dist", "dist", 24), ("OMEGA", "omega", 17), ("undefined", "undefined",
                                                                          33)])
def test_scalar_type_by_name(given, read, number):
    from nubrix.core.vocabulary_ext import ScalarTypeDict
    d = DatasetDouble()
    d.scalar_type = given
    assert d.scalar_type == read and ScalarTypeDict[read.upper()] == number


def test_scalar_type_refusals_leave_the_set_unchanged():
    d = DatasetDouble()
    d.scalar_type = "psi"
    with pytest.raises(KeyError) as e:
        d.scalar_type = "chi"
    assert e.value.args[0] == dt.ScalarTypeDict.keys()
    with pytest.raises(AttributeError):
        d.scalar_type = 14
    assert d.scalar_type == "psi"


def test_numbers_without_a_name(monkeypatch):
    d = DatasetDouble()
    monkeypatch.setitem(dt.__dict__, "DataTypeDict", {"X": 1})
    monkeypatch.setitem(dt.__dict__, "ScalarTypeDict", {"X": 1, "FAR": 900})
    with pytest.raises(AttributeError):
        d.dtype
    with pytest.raises(AttributeError):
        d.scalar_type
    with pytest.raises(ValueError, match="scalar type 900 is outside 0 to 33"):
        d.scalar_type = "far"


def test_text_forms():
    d = double([1.0, 2.0, 3.0], "x")
    head = "<nubrix.datasets.DatasetDouble: size=3, key=x> "
    assert str(d) == repr(d) == head + "\nvalues: \n[1. 2. 3.]"
    assert Dataset.__str__(d) == head
    f = DatasetFloat()
    f.data = [0.5]
    assert str(f) == "<nubrix.datasets.DatasetFloat: size=1, key=> \nvalues: \n[0.5]"

    class Mine(DatasetDouble):
        def __str__(self):
            return "mine"
    assert repr(Mine()) == "mine"


def test_empty_sets():
    for d in (DatasetDouble(), DatasetDouble((1.0, 2.0)), DatasetDouble(3), DatasetFloat()):
        assert (d.size, len(d), d.shape, d.data) == (0, 0, (0,), None)
        v = d.values
        assert v.shape == () and v.dtype == object and v.item() is None
        with pytest.raises(TypeError):
            d[0]
        with pytest.raises(TypeError):
            d.tolist()
        assert list(d) == []


def test_values_share_the_set_storage():
    d = double([1.0, 2.0])
    v = d.values
    assert np.shares_memory(v, d.values) and np.shares_memory(v, d.to_ndarray())
    assert np.shares_memory(v, np.asarray(d)) and np.shares_memory(v, d.to_dict(True)[""])
    v[0] = 5.0
    assert d[0] == 5.0 and d.tolist() == [5.0, 2.0]
    c = d.to_ndarray(copy=True)
    c[1] = -1.0
    assert d[1] == 2.0 and not np.shares_memory(c, v)
    f = DatasetFloat()
    f.data = [1.0, 2.0]
    fv = f.values
    assert fv.dtype == np.float32 and np.shares_memory(fv, f.values)
    fv[1] = 7.25
    assert f[1] == 7.25


def test_to_dict():
    d = double([1.0, 2.0], "x")
    assert d.to_dict() == {"x": [1.0, 2.0]}
    numpy_form = d.to_dict(use_numpy=True)
    assert list(numpy_form) == ["x"] and numpy_form["x"].tolist() == [1.0, 2.0]


def test_data_views():
    d = double([1.0, 2.0, 3.0])
    data = d.data
    assert memoryview(data).format == "d" and memoryview(data).itemsize == 8
    assert len(data) == 3 and data[-1] == 3.0 and type(data[0]) is float
    with pytest.raises(IndexError, match=r"Out of bounds on buffer access \(axis 0\)"):
        data[3]
    part = data[1:]
    assert list(part) == [2.0, 3.0]
    data[1] = 9.0
    assert d[1] == 9.0 and part[0] == 9.0
    assert d[0:2].tolist() == [1.0, 9.0] and d[-3] == 1.0
    with pytest.raises(IndexError, match=r"Out of bounds on buffer access \(axis 0\)"):
        d[-4]
    f = DatasetFloat()
    f.data = [1.0, 2.0]
    assert memoryview(f.data).format == "f"


def test_views_outlive_growth_and_their_wrapper():
    d = double([1.0, 2.0])
    data, values = d.data, d.values
    d.append(3.0)
    d.resize(10)
    d.data = [4.0] * 50
    assert list(data) == [1.0, 2.0] and values.tolist() == [1.0, 2.0]
    f = DatasetFloat()
    f.data = [1.5, 2.5]
    fdata = f.data
    f.resize(1000)
    del d, f
    gc.collect()
    assert list(data) == [1.0, 2.0] and list(fdata) == [1.5, 2.5]
    data[0] = 8.0  # the old block stays writable memory
    assert values[0] == 8.0


def test_double_construction_and_data_writes():
    assert DatasetDouble([1.0, 2.0, 3.0]).tolist() == [1.0, 2.0, 3.0]

    class MyList(list):
        pass
    assert DatasetDouble(MyList([4, 5]), "ignored").tolist() == [4.0, 5.0]
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'values'"):
        DatasetDouble(values=[1.0])
    d = double([1.0, 2.0])
    d.data = (x / 2 for x in range(3))
    assert d.tolist() == [0.0, 0.5, 1.0]
    with pytest.raises(TypeError):
        d.data = [1, "a"]
    assert d.tolist() == [0.0, 0.5, 1.0]
    d.values = np.arange(4.0)
    assert d.tolist() == [0.0, 1.0, 2.0, 3.0]


def test_float_construction_and_data_writes():
    with pytest.raises(TypeError, match=r"takes exactly 0 positional arguments \(1 given\)"):
        DatasetFloat(1)
    with pytest.raises(TypeError, match="got an unexpected keyword argument 'x'"):
        DatasetFloat(x=1)
    f = DatasetFloat()
    with pytest.raises(TypeError):
        f.data = [1, "a"]
    assert f.tolist() == [1.0]
    f.data = [0.1]
    assert f[0] == np.float32(0.1) and f[0] != 0.1


def test_item_writes():
    d = double([1.0, 2.0, 3.0])
    d[2] = "4.5" if False else 4.5
    d[0.9] = 7  # the index is converted as an int: 0
    assert d.tolist() == [7.0, 2.0, 4.5]
    for key, value, error, text in [
            (3, 1.0, IndexError, "Out of bounds on buffer access (axis 0)"),
            (-1, 1.0, IndexError, "Out of bounds on buffer access (axis 0)"),
            (2 ** 31, 1.0, OverflowError, "value too large to convert to int"),
            (slice(0, 1), 1.0, TypeError, "an integer is required"),
            (0, "x", TypeError, "must be real number, not str")]:
        with pytest.raises(error) as e:
            d[key] = value
        assert str(e.value) == text
    f = DatasetFloat()
    f.data = [1.0, 2.0, 3.0, 4.0]
    f[-1] = 8.0
    f[0:2] = 0.5
    f[2:3] = np.array([6.0], dtype=np.float32)
    assert f.tolist() == [0.5, 0.5, 6.0, 8.0]
    with pytest.raises(IndexError, match=r"Out of bounds on buffer access \(axis 0\)"):
        f[4] = 1.0
    with pytest.raises((TypeError, ValueError)):
        f[0:2] = np.array([1.0, 2.0])  # doubles, not 32-bit floats
    for ds in (d, f):
        with pytest.raises(NotImplementedError) as e:
            del ds[0]
        assert str(e.value) == ("Subscript deletion not supported by "
                                "nubrix.datasets.dataset_types_ext." + type(ds).__name__)


def test_iteration_reads_each_element_when_yielded():
    d = double([1.0, 2.0, 3.0])
    it = iter(d)
    assert next(it) == 1.0
    d[1] = 20.0
    rest = list(it)
    assert rest == [20.0, 3.0] and all(type(x) is float for x in rest)
    f = DatasetFloat()
    f.data = [0.25, 0.5]
    assert [type(x) for x in f] == [float, float] and list(f) == [0.25, 0.5]


def test_append_resize_and_from_array_like():
    d = double([1.0])
    d.from_array_like([4.0, 5.0])
    assert d.tolist() == [1.0, 4.0, 5.0]
    d.append(2)
    d.resize(6)
    assert d.tolist() == [1.0, 4.0, 5.0, 2.0, 0.0, 0.0]
    d.resize(2)
    assert d.tolist() == [1.0, 4.0]
    f = DatasetFloat()
    f.append(double([1.0, 2.0]))
    f.append(np.array([3.0]))
    assert f.tolist() == [1.0, 2.0, 3.0]
    for call, error, text in [
            (lambda: d.resize(-1), OverflowError, "can't convert negative value to size_t"),
            (lambda: d.resize("2"), TypeError, "an integer is required"),
            (lambda: d.append("x"), TypeError, "must be real number, not str"),
            (lambda: f.append(5), AttributeError, "'int' object has no attribute 'size'")]:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == text
    assert d.tolist() == [1.0, 4.0]


def test_one_dimensional_helpers():
    d = double([3.0, 4.0, 5.0])
    assert d._allocate_1D(5) == 0 and d.size == 5
    assert d._xcrd().tolist() == [1.0, 2.0, 3.0, 4.0, 5.0]
    assert d._coord().tolist() == d._coord(0).tolist() == d._xcrd().tolist()
    short = double([0.0, 0.0, 0.0])
    _lorimax_live.set_dim(short, 0, 1.0, 0.5)
    assert short._coord().tolist() == short._xcrd().tolist() == [1.0, 1.5, 2.0]
    with pytest.raises(IndexError, match="dimension 1 of a set of 1"):
        d._coord(1)
    with pytest.raises(OverflowError, match="can't convert negative value to unsigned int"):
        d._coord(-1)
    with pytest.raises(OverflowError, match="can't convert negative value to size_t"):
        d._allocate_1D(-2)
    assert d._recast_pointers() is None and d._recast_pointers(True) is None
    assert d._recast_pointers(0.0) is None and d.size == 5
    for bad in (2, -1, "0", None):
        with pytest.raises(ValueError, match="^idx must be 0 or 1$"):
            d._recast_pointers(bad)


def test_own_memory_is_public_on_the_one_dimensional_leaves():
    for d in (DatasetDouble(), DatasetFloat(), DatasetInteger(), dt.DatasetString()):
        assert d._own_memory == 1
        d._own_memory = 2.9
        assert d._own_memory == 2
        with pytest.raises(NotImplementedError, match="__del__"):
            del d._own_memory
        with pytest.raises(TypeError):
            d._own_memory = "1"


def test_pickling_and_copies_are_refused():
    for d in (Dataset(), double([1.0]), DatasetFloat()):
        for duplicate in (pickle.dumps, copy.copy, copy.deepcopy):
            with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial"):
                duplicate(d)


def test_sets_are_released():
    gc.collect()
    before = _lorimax_live.counts()["data_sets"]
    for _ in range(200):
        d = double(range(10))
        view = d.data
        d._base = d  # a cycle through _base
        assert d._own_memory == 1
        d._own_memory = 0  # the wrapper still gives back the hold it has
        del d
        f = DatasetFloat()
        f.append(np.ones(3))
        del view, f
    gc.collect()
    assert _lorimax_live.counts()["data_sets"] == before
