import pickle

import numpy as np
import pytest

from nubrix.datasets.dataset_types_ext import (Dataset2D, Dataset3D, DatasetGridDouble,
                                               DatasetGridFloat, DatasetMatrixDouble,
                                               DatasetMatrixFloat)


class NoFullMatrix(Dataset2D):
    pass


@pytest.mark.parametrize("call, error, text", [
    (lambda: NoFullMatrix().get_full_matrix(), NotImplementedError, "must over-write in subclass"),
    (lambda: DatasetMatrixDouble().to_dataframe(), NotImplementedError,
     "must overwrite in subclass"),
    (lambda: DatasetMatrixFloat().to_dataframe(), NotImplementedError,
     "must overwrite in subclass"),
    (lambda: DatasetMatrixDouble()._allocate_half(x=2), TypeError, "takes no keyword arguments"),
    (lambda: DatasetMatrixDouble().get_element(1), TypeError,
     "get_element() takes exactly 2 positional arguments (1 given)"),
    (lambda: DatasetMatrixDouble().resize(1), TypeError,
     "resize() takes exactly 2 positional arguments (1 given)"),
    (lambda: DatasetMatrixDouble().resize(-1, 2), OverflowError,
     "can't convert negative value to size_t"),
    (lambda: DatasetMatrixDouble().get_element(2 ** 31, 0), OverflowError,
     "value too large to convert to int"),
    (lambda: DatasetMatrixDouble().get_element("a", 0), TypeError, "an integer is required"),
    (lambda: DatasetMatrixDouble().get_element(0, 0), IndexError, "row index 0 is outside"),
    (lambda: DatasetMatrixDouble().__setitem__(0, 1.0), NotImplementedError,
     "Must over-write Dataset data attr"),
    (lambda: iter(DatasetMatrixFloat()), NotImplementedError, "Must over-write Dataset data attr"),
    (lambda: Dataset2D().data, NotImplementedError, "Must over-write Dataset data attr"),
    (lambda: Dataset2D().n_rows, ValueError, "Dataset2D holds no library object"),
    (lambda: pickle.dumps(DatasetMatrixDouble()), TypeError,
     "no default __reduce__ due to non-trivial __cinit__"),
    (lambda: setattr(DatasetMatrixFloat(), "data", np.zeros((1, 1))), AttributeError, ""),
    (lambda: delattr(DatasetMatrixDouble(), "data"), NotImplementedError, "__del__"),
    (lambda: DatasetMatrixDouble().store_mass([1, "a"]), TypeError, ""),
    (lambda: DatasetMatrixDouble()._set_data_half_matrix(np.zeros(2), 3, 2), ValueError,
     "vsize 3 is larger than the 2 values given"),
    (lambda: DatasetMatrixDouble()._set_data_half_matrix(np.zeros(2, "f4"), 2, 2), ValueError,
     "Buffer dtype mismatch, expected 'double' but got 'float'"),
])
def test_matrix_refusals(call, error, text):
    with pytest.raises(error) as e:
        call()
    assert text in str(e.value)


@pytest.mark.parametrize("cls, dtype", [(DatasetMatrixDouble, np.float64),
                                        (DatasetMatrixFloat, np.float32)])
def test_new_matrix_sets_are_empty(cls, dtype):
    m = cls()
    for a in (m.get_full_matrix(), m.to_ndarray(), m.to_ndarray(copy=False)):
        assert a.shape == (0, 0) and a.dtype == dtype
    assert m._to_lorimax_sparse_matrix().shape == (0,)
    assert (m.n_rows, m.n_cols, m.size, m.kind) == (0, 0, 0, "full")
    assert m.dtype == ("matrix_dbl" if cls is DatasetMatrixDouble else "matrix_flt")


def test_double_matrix_bookkeeping():
    m = DatasetMatrixDouble()
    assert (m.n_snapshots, m.vect(), m.mass, m._own_memory) == (0, [], [], True)
    for n_times, total in [((), 1), ((3,), 4), ((0,), 4), ((-2,), 4)]:
        m._increment_snapshots(*n_times)
        assert m.n_snapshots == total
    m._allocate_vector(3)
    assert m.vect() == [0.0, 0.0, 0.0]
    m.store_mass([1, 2.5])
    assert m.mass == [1.0, 2.5]
    m._own_memory = []
    assert m._own_memory is False


@pytest.mark.parametrize("shape", [(3, 3), (2, 5), (4, 1)])
def test_assigned_arrays_read_back_unchanged(shape):
    a = np.arange(np.prod(shape), dtype="f8").reshape(shape) * 1.5 - 2.0
    m = DatasetMatrixDouble()
    m.data = a
    assert (m.kind, m.n_rows, m.n_cols, m.size) == ("full", shape[0], shape[1], a.size)
    for read in (m.get_full_matrix(), m.to_ndarray(), m.data, m.values):
        np.testing.assert_array_equal(read, a)
    assert all(m.get_element(i, j) == m.element(i, j) == a[i, j]
               for i in range(shape[0]) for j in range(shape[1]))
    np.testing.assert_array_equal(m[1:], a[1:])
    assert [list(row) for row in m] == a.tolist()
    # Every export is a copy.
    full = m.get_full_matrix()
    full[0, 0] = 99.0
    assert m.get_element(0, 0) == a[0, 0]
    # A strided source lands at its logical indices.
    m.data = np.asfortranarray(a.T)
    np.testing.assert_array_equal(m.to_ndarray(), a.T)
    m.data = None
    assert (m.n_rows, m.n_cols, m.size) == (0, 0, 0)


def test_element_writes_stay_inside_the_matrix():
    m = DatasetMatrixDouble()
    m.resize(2, 3)
    m.set_element(1, 2, 7.0)
    assert m.get_element(1, 2) == 7.0 and m.get_full_matrix()[1, 2] == 7.0
    for call in (lambda: m.set_element(2, 0, 1.0), lambda: m.element(0, 3),
                 lambda: m.get_element(-1, 0)):
        with pytest.raises(IndexError):
            call()
    with pytest.raises(ValueError):  # read-only source
        ro = np.zeros((2, 2))
        ro.flags.writeable = False
        m.data = ro
    assert m.get_element(1, 2) == 7.0


def test_append_fills_the_storage_in_order():
    m = DatasetMatrixDouble()
    m._allocate_2D(2, 2)
    assert [m.append(float(k)) for k in range(5)] == [1, 1, 1, 1, 0]
    np.testing.assert_array_equal(m._to_lorimax_sparse_matrix(), [0.0, 1.0, 2.0, 3.0])
    # Full storage keeps the row index fastest.
    np.testing.assert_array_equal(m.get_full_matrix(), [[0.0, 2.0], [1.0, 3.0]])


@pytest.mark.parametrize("allocate, kind, size", [
    (lambda m: m._allocate_half(3), "half", 6), (lambda m: m._allocate_triangle(3), "tri", 3),
    (lambda m: m._allocate_2D(3, 2), "full", 6), (lambda m: m.resize(1, 4), "full", 4)])
def test_storage_kinds(allocate, kind, size):
    m = DatasetMatrixDouble()
    allocate(m)
    assert (m.kind, m.size) == (kind, size)


def test_to_half_matrix_of_half_storage():
    m = DatasetMatrixDouble()
    m._set_data_half_matrix(np.array([0.0, 1.0, 2.0, 0.0, 3.0, 0.0]), 6, 3)
    assert (m.kind, m.n_rows, m.n_cols) == ("half", 3, 3)
    np.testing.assert_array_equal(m.to_half_matrix(), [[0, 1, 2], [0, 0, 3], [0, 0, 0]])
    # Half storage is symmetric: the full matrix mirrors the triangle.
    np.testing.assert_array_equal(m.get_full_matrix(), [[0, 1, 2], [1, 0, 3], [2, 3, 0]])
    # Values past the storage are dropped; vsize below the values reads only that many.
    m._set_data_half_matrix(np.arange(1.0, 9.0), 8, 2)
    np.testing.assert_array_equal(m._to_lorimax_sparse_matrix(), [1.0, 2.0, 3.0])
    m._set_data_half_matrix(np.arange(1.0, 9.0)[::2], 2, 2)
    np.testing.assert_array_equal(m._to_lorimax_sparse_matrix(), [1.0, 3.0, 0.0])


def test_float_matrix_narrows_values():
    m = DatasetMatrixFloat()
    m.resize(2, 2)
    assert m.get_element(0, 1) == 0.0
    assert m.get_full_matrix().dtype == np.float32 and m.data.dtype == np.float32
    assert m._to_lorimax_sparse_matrix().dtype == np.float32
    assert m[0, 0] == 0.0 and m.to_ndarray().shape == (2, 2)
    with pytest.raises(ValueError, match="shape mismatch"):  # no non-zero value for (0, 1)
        m.to_half_matrix()
    m.resize(1, 1)
    assert m.to_half_matrix().dtype == np.float64


# Grids.

def test_grid_element_addressing():
    g = DatasetGridDouble()
    assert (g.nx, g.ny, g.nz, g.shape) == (0, 0, 0, (0, 0, 0))
    g.resize(2, 3, 4)
    g[1, 2, 3] = 5.0
    assert g.values.ravel()[23] == 5.0  # x * ny * nz + y * nz + z
    assert g[(1, 2, 3)] == g[[1, 2, 3]] == g[iter((1, 2, 3))] == g.to_ndarray()[1, 2, 3] == 5.0
    assert g[1.7, 0, 0] == g[1, 0, 0] == 0.0
    assert g.shape == (2, 3, 4) and g.size == 24


@pytest.mark.parametrize("idx, error, text", [
    ((0, 0), ValueError, "need more than 2 values to unpack"),
    ([0], ValueError, "need more than 1 value to unpack"),
    (range(2), ValueError, "need more than 2 values to unpack"),
    ((0, 0, 0, 0), ValueError, "too many values to unpack (expected 3)"),
    (range(4), ValueError, "too many values to unpack (expected 3)"),
    (0, TypeError, "not iterable"),
    ((-1, 0, 0), OverflowError, "can't convert negative value to size_t"),
    ((0, "a", 0), TypeError, "an integer is required"),
    ((2, 0, 0), IndexError, "grid index x 2 is outside 0 to 1"),
    ((0, 0, 4), IndexError, "grid index z 4 is outside 0 to 3"),
])
def test_grid_index_refusals(idx, error, text):
    g = DatasetGridFloat()
    g.resize(2, 3, 4)
    for call in (lambda: g[idx], lambda: g.__setitem__(idx, 1.0)):
        with pytest.raises(error) as e:
            call()
        assert text in str(e.value)
    assert not g.to_ndarray().any()


@pytest.mark.parametrize("cls, dtype, tenth", [(DatasetGridFloat, np.float32, 0.10000000149011612),
                                               (DatasetGridDouble, np.float64, 0.1)])
def test_grid_values_and_copies(cls, dtype, tenth):
    g = cls(5, x=1)
    g.resize(1, 1, 2)
    g[0, 0, 0] = 0.1
    assert g[0, 0, 0] == tenth
    g[0, 0, 1] = 2.0
    assert g.tolist() == [[[tenth, 2.0]]]
    copy = g.to_ndarray(copy=False)
    view = g.values
    assert copy.dtype == view.dtype == dtype
    assert np.shares_memory(view, g.values) and not np.shares_memory(copy, view)
    copy[0, 0, 0] = 7.0
    assert g[0, 0, 0] == tenth
    view[0, 0, 0] = 3.0
    assert g[0, 0, 0] == 3.0
    assert str(g) == repr(g) and str(g).startswith(
        "<nubrix.datasets.%s: size=2, key=> \nvalues: [[[" % cls.__name__)
    with pytest.raises(TypeError):
        g[0, 0, 0] = "x"
    with pytest.raises(NotImplementedError) as e:
        del g[0, 0, 0]
    assert str(e.value) == "Subscript deletion not supported by " + type(g).__module__ + "." + \
        cls.__name__


def test_grid_data_assignment():
    g = DatasetGridFloat()
    g.data = np.zeros((2, 3, 4), "f4")
    assert g.shape == (2, 3, 4) and not g.to_ndarray().any()
    source = np.arange(24, dtype="f4").reshape(4, 3, 2)
    g.data = source.T  # not contiguous
    np.testing.assert_array_equal(g.to_ndarray(), source.T)
    assert all(g[i, j, k] == source[k, j, i] for i in range(2) for j in range(3) for k in range(4))
    source[:] = -1  # the values were copied
    assert g[1, 2, 3] == 23.0
    for value, error, text in [
        (np.zeros((2, 3, 4)), ValueError, "Buffer dtype mismatch, expected 'float' but got 'double'"),
        (np.zeros((2, 3), "f4"), ValueError, "Buffer has wrong number of dimensions (expected 3, "
                                             "got 2)"),
        ([[[1.0]]], TypeError, ""),
    ]:
        with pytest.raises(error) as e:
            g.data = value
        assert text in str(e.value)
    assert g.shape == (2, 3, 4)
    g.data = None
    assert g.shape == (0, 0, 0)


def test_empty_grids_have_no_view():
    g = DatasetGridDouble()
    for read in (lambda: g.data, lambda: g.values, g.to_ndarray, g.tolist, lambda: str(g),
                 lambda: repr(g)):
        with pytest.raises(ValueError):
            read()
    with pytest.raises(NotImplementedError, match="Must over-write Dataset data attr"):
        iter(g)
    with pytest.raises(TypeError, match=r"resize\(\) takes exactly 3 positional arguments "
                                        r"\(2 given\)"):
        g.resize(1, 2)
    assert Dataset3D()._base is None


def test_extents_a_subclass_reports():
    class Flat(DatasetGridDouble):
        nx = property(lambda self: 0)

    class Large(DatasetGridDouble):
        nz = property(lambda self: 99)

    for cls, text in [(Flat, "Invalid shape in axis 0: 0."),
                      (Large, "extents (2, 2, 99) exceed the grid's 8 values")]:
        g = cls()
        g.resize(2, 2, 2)
        with pytest.raises(ValueError) as e:
            g.data
        assert str(e.value) == text


def test_a_view_outlives_resizing_and_the_grid():
    g = DatasetGridDouble()
    g.resize(2, 2, 2)
    g[1, 1, 1] = 4.0
    view = g.values
    g.resize(3, 3, 3)
    del g
    assert view[1, 1, 1] == 4.0
