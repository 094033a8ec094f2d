import gc
import pickle

import numpy as np
import pytest

import _lorimax_live
from nubrix.datasets.dataset_types_ext import DatasetInteger, DatasetString, DatasetVector
from nubrix.math.math_ext import Vec3


def integers(values):
    d = DatasetInteger()
    d.data = values
    return d


def strings(values):
    d = DatasetString()
    d.data = values
    return d


def test_integer_set_reads_copies():
    empty = DatasetInteger()
    assert (empty.data, len(empty), empty.dtype, list(empty)) == (None, 0, "integer", [])
    d = integers([1, 2, 3])
    assert d[0] == 1 and type(d[0]) is int
    whole = d[:]
    assert whole.dtype == np.int_ and whole.tolist() == [1, 2, 3]
    data = d.data
    assert memoryview(data).format == "i" and data.tolist() == [1, 2, 3]
    data[0] = 9
    values = d.values
    values[1] = 9
    assert d[0] == 1 and d[1] == 2 and values.dtype == np.int32
    assert list(d) == [1, 2, 3] and all(type(x) is int for x in d)
    assert str(d) == "<nubrix.datasets.DatasetInteger: size=3, key=> \nvalues: \n[1 2 3]"


@pytest.mark.parametrize("key, error, text", [
    (slice(0, 2), NotImplementedError, "only support slice(None)"),
    (slice(None, None, -1), NotImplementedError, "only support slice(None)"),
    ("a", NotImplementedError, "only support single indexing or slice(None)"),
    (1.0, NotImplementedError, "only support single indexing or slice(None)"),
    (-1, OverflowError, "can't convert negative value to size_t"),
    (3, IndexError, "integer index 3 is outside a set of 3"),
])
def test_integer_item_refusals(key, error, text):
    with pytest.raises(error) as e:
        integers([1, 2, 3])[key]
    assert str(e.value) == text


def test_integer_writes():
    with pytest.raises(TypeError, match=r"takes exactly 0 positional arguments \(1 given\)"):
        DatasetInteger(3)
    d = DatasetInteger()
    with pytest.raises(TypeError, match="an integer is required"):
        d.data = [1, 2.7, "x"]
    assert d[:].tolist() == [1, 2, 0] and d.size == 3
    d[2] = 7.9
    d.append(-4)
    d._add(4, 11)
    d._add(idx=0, value=5)
    assert d[:].tolist() == [5, 2, 7, -4, 11]
    for call, error, text in [
            (lambda: d.__setitem__(5, 1), IndexError, "integer index 5 is outside a set of 5"),
            (lambda: d.__setitem__(-1, 1), IndexError, "integer index -1 is outside a set of 5"),
            (lambda: d.__setitem__(0, 2 ** 31), OverflowError,
             "value too large to convert to int"),
            (lambda: d._add(7, 1), IndexError, "integer index 7 is outside a set of 6"),
            (lambda: d._add(1), TypeError, "_add() takes exactly 2 positional arguments (1 given)"),
            (lambda: d.append("1"), TypeError, "an integer is required"),
            (lambda: d.resize(-1), OverflowError, "can't convert negative value to size_t")]:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == text
    d.resize(2)
    assert d[:].tolist() == [5, 2]
    d.from_array_like([8, 9])  # values is a copy: only the growth reaches the set
    assert d[:].tolist() == [5, 2, 0, 0]
    with pytest.raises(NotImplementedError, match="Subscript deletion not supported by "
                       "nubrix.datasets.dataset_types_ext.DatasetInteger"):
        del d[0]


def test_string_set():
    empty = DatasetString()
    assert (empty.data, empty.dtype, len(empty)) == ([], "string", 0)
    empty.resize(2)
    assert empty.data == ["", ""]
    d = strings(["ab", "c"])
    assert d[1] == b"c" and list(d) == [b"ab", b"c"] and d.tolist() == ["ab", "c"]
    assert d.values.tolist() == ["ab", "c"]
    with pytest.raises(TypeError, match="expected bytes, str found"):
        d[0] = "z"
    d[0] = b"z"
    d[1] = bytearray(b"\xc3\xa5")
    assert d.data == ["z", "\u00e5"]
    d[1] = b"\xff"
    with pytest.raises(UnicodeDecodeError):
        d.data
    d[1] = b"c"
    d.from_array_like(["q"])
    assert d.size == 3 and d[2] == b""
    assert d._xcrd().tolist() == [1.0, 2.0, 3.0] and d.shape == (3,)
    for key, error in [(3, IndexError), (-1, IndexError), ("0", TypeError)]:
        with pytest.raises(error):
            d[key]
    with pytest.raises(TypeError, match=r"takes exactly 0 positional arguments \(1 given\)"):
        DatasetString("a")


def test_string_data_write_stops_at_a_failing_item():
    d = DatasetString()
    with pytest.raises(AttributeError):
        d.data = ["a", 5, "c"]
    assert [d[i] for i in range(3)] == [b"a", b"", b""]


def test_new_vector_set():
    v = DatasetVector(1, x=2)  # arguments are ignored
    assert (v.size, v.shape, v.tolist(), list(v)) == (0, (0, 3), [], [])
    for a in (v.data, v.to_ndarray(), v.possible_data6):
        assert a.shape == (0, 3) and a.dtype == np.float64
    assert not hasattr(v, "_own_memory")


def test_vector_data_is_a_copy():
    rng = np.random.default_rng(7)
    a = rng.normal(size=(4, 3))
    v = DatasetVector()
    v.data = a
    d = v.data
    assert np.array_equal(d, a) and not np.shares_memory(d, a)
    assert d.flags.c_contiguous
    d[0, 0] = 100.0
    assert v.data[0, 0] == a[0, 0]
    assert np.array_equal(v.to_ndarray(copy=False), a) and v.tolist() == a.tolist()
    assert not np.shares_memory(v.to_ndarray(), v.to_ndarray(copy=False))
    frame = v.to_dataframe()
    assert list(frame.columns) == ["x", "y", "z"] and frame.shape == (4, 3)
    assert np.array_equal(frame.to_numpy(), a)


@pytest.mark.parametrize("value, error, text", [
    (np.zeros((4, 2)), ValueError, "must have shape = (n_frames, 3))"),
    (None, ValueError, "must have shape = (n_frames, 3))"),
    (np.zeros(3), ValueError, "Buffer has wrong number of dimensions (expected 2, got 1)"),
    (np.zeros((2, 3), dtype=np.float32), ValueError,
     "Buffer dtype mismatch, expected 'double' but got 'float'"),
    ([[1.0, 2.0, 3.0]], TypeError, "a bytes-like object is required, not 'list'"),
])
def test_vector_data_refusals_leave_the_set(value, error, text):
    v = DatasetVector()
    v.data = np.ones((2, 3))
    with pytest.raises(error) as e:
        v.data = value
    assert text in str(e.value)
    assert v.tolist() == [[1.0] * 3] * 2
    frozen = np.ones((1, 3))
    frozen.flags.writeable = False
    with pytest.raises((ValueError, BufferError)):
        v.data = frozen
    with pytest.raises(ValueError):
        v.data = np.ones((3, 6))[:, ::2]  # not row-major contiguous
    with pytest.raises(NotImplementedError, match="__del__"):
        del v.data


def test_vector_items_are_views():
    v = DatasetVector()
    v.data = np.arange(6.0).reshape(2, 3)
    last = v[-1]
    assert isinstance(last, Vec3) and last.tolist() == v.data[-1].tolist()
    last[0] = 30.0
    assert v.data[1, 0] == 30.0
    assert [x.tolist() for x in v] == v.tolist()
    assert v[0.7].tolist() == [0.0, 1.0, 2.0]
    for key, error, text in [(2, IndexError, "vector index 2 is outside a set of 2"),
                             (-2, IndexError, "vector index -2 is outside a set of 2"),
                             ("a", TypeError, "an integer is required"),
                             (2 ** 31, OverflowError, "value too large to convert to int")]:
        with pytest.raises(error) as e:
            v[key]
        assert str(e.value) == text
    with pytest.raises(IndexError):
        DatasetVector()[-1]
    with pytest.raises(NotImplementedError, match="Must over-write Dataset data attr"):
        v[0] = Vec3(1, 2, 3)


def test_vector_items_outlive_growth_and_the_wrapper():
    v = DatasetVector()
    v.data = np.arange(6.0).reshape(2, 3)
    first, second = v[0], v[1]
    v.resize(5)
    assert v.tolist()[:2] == [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]]
    assert v.tolist()[2:] == [[0.0] * 3] * 3  # growth fills zeros
    v.append(Vec3(7.0, 8.0, 9.0))
    v.data = np.zeros((10, 3))
    del v
    gc.collect()
    assert first.tolist() == [0.0, 1.0, 2.0] and second.tolist() == [3.0, 4.0, 5.0]
    second[2] = -1.0
    assert second.tolist() == [3.0, 4.0, -1.0]


def test_vector_append_and_resize():
    v = DatasetVector()
    source = Vec3(1.0, 2.0, 3.0)
    v.append(source)

    class Mine(Vec3):
        pass
    v.append(Mine(4.0, 5.0, 6.0))
    source[0] = 10.0  # a copy went into the set
    assert v.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0]]
    v.append(v[0])
    assert v.size == 3
    for call, error, text in [
            (lambda: v.append(None), TypeError, "Argument 'vec' has incorrect type (expected "
             "nubrix.math.math_ext.Vec3, got NoneType)"),
            (lambda: v.append([1.0, 2.0, 3.0]), TypeError, "Argument 'vec' has incorrect type "
             "(expected nubrix.math.math_ext.Vec3, got list)"),
            (lambda: v.resize(-1), OverflowError, "can't convert negative value to size_t"),
            (lambda: v.resize(None), TypeError, "an integer is required")]:
        with pytest.raises(error) as e:
            call()
        assert str(e.value) == text
    v.resize(1)
    assert v.tolist() == [[1.0, 2.0, 3.0]]


def test_vector_origins():
    v = DatasetVector()
    v.append(Vec3(1.0, 0.0, 0.0))
    _lorimax_live.add_vector(v, (0.0, 2.0, 0.0), (5.0, 5.0, 5.0))
    full = v.possible_data6
    assert full.shape == (2, 6)
    assert full.tolist() == [[1.0, 0.0, 0.0, 0.0, 0.0, 0.0], [0.0, 2.0, 0.0, 5.0, 5.0, 5.0]]
    assert v.data.shape == (2, 3) and v.data.flags.c_contiguous
    v.append(Vec3(0.0, 0.0, 3.0))  # no origin of its own: read as the origin 0, 0, 0
    assert v.possible_data6[2].tolist() == [0.0, 0.0, 3.0, 0.0, 0.0, 0.0]
    v.data = np.ones((4, 3))
    # Writing data keeps the origins as they were.
    assert v.possible_data6[:, 3:].tolist() == [[0.0, 0.0, 0.0], [5.0, 5.0, 5.0],
                                                [0.0, 0.0, 0.0], [0.0, 0.0, 0.0]]


def test_pickling_refused_and_sets_released():
    for d in (DatasetInteger(), DatasetString(), DatasetVector()):
        with pytest.raises(TypeError, match="no default __reduce__ due to non-trivial"):
            pickle.dumps(d)
    gc.collect()
    before = _lorimax_live.counts()["data_sets"]
    for _ in range(200):
        v = DatasetVector()
        v.data = np.ones((3, 3))
        item = v[1]
        del v, item
        integers([1, 2])
        strings(["a"])
    gc.collect()
    assert _lorimax_live.counts()["data_sets"] == before
