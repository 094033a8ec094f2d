import os
import pickle

import numpy as np
import pytest

from nubrix.datasets.dataset_types_ext import (DatasetMatrix3x3, DatasetMesh, DatasetModes,
                                               DatasetTopology)
from nubrix.math.math_ext import Matrix_3x3
from nubrix.topology.topology import Topology

ALA2 = os.path.join(os.environ["KESTRO_TEST_DATA"], "ala2_gas", "system.top")


# Normal modes.

def test_set_modes_reads_back_as_copies():
    m = DatasetModes(1, x=2)
    assert (m.n_modes, m.vector_size, m._own_memory, m._is_reduced()) == (0, 0, True, False)
    m._set_modes(False, 2, 3, np.array([1.0, 2.0]), np.arange(6.0))
    assert (m.n_modes, m.vector_size, m._is_reduced()) == (2, 3, False)
    np.testing.assert_array_equal(m.eigenvalues, [1.0, 2.0])
    np.testing.assert_array_equal(m.eigenvectors, [[0.0, 1.0, 2.0], [3.0, 4.0, 5.0]])
    for pair in (m.data, m.values):
        assert isinstance(pair, tuple) and len(pair) == 2
        np.testing.assert_array_equal(pair[0], m.eigenvalues)
        np.testing.assert_array_equal(pair[1], m.eigenvectors)
    values = m.eigenvalues
    values[0] = 9.0
    assert m.eigenvalues[0] == 1.0
    # Strided arrays are copied in their logical order.
    m._set_modes(True, 1, 2, np.arange(4.0)[::2], np.arange(6.0)[::3])
    assert m._is_reduced() is True
    np.testing.assert_array_equal(m.eigenvectors, [[0.0, 3.0]])


@pytest.mark.parametrize("args, error, text", [
    ((False, 2, 3, np.array([1.0, 2.0]), np.arange(6.0).reshape(2, 3)), ValueError,
     "Buffer has wrong number of dimensions (expected 1, got 2)"),
    ((False, 2, 3, [1.0, 2.0], np.arange(6.0)), TypeError, ""),
    ((False, 2, 3, np.array([1, 2]), np.arange(6.0)), ValueError,
     "Buffer dtype mismatch, expected 'double' but got 'long'"),
    ((False, 2, 3, np.array([1.0]), np.arange(6.0)), ValueError,
     "eigenvalues holds 1 values, 2 are needed"),
    ((False, 2, 3, np.array([1.0, 2.0]), np.arange(5.0)), ValueError,
     "eigenvectors holds 5 values, 6 are needed"),
    ((False, 2, 3, None, np.arange(6.0)), ValueError, "eigenvalues must be an array"),
    ((False, 2, 3, np.array([1.0, 2.0]), None), ValueError, "eigenvectors must be an array"),
    ((False, -1, 3, np.array([1.0]), np.arange(6.0)), ValueError, "n_modes -1 is negative"),
    ((False, 2 ** 31, 3, np.array([1.0]), np.arange(6.0)), OverflowError,
     "value too large to convert to int"),
    ((False, 2, 3, np.array([1.0, 2.0])), TypeError,
     "_set_modes() takes exactly 5 positional arguments (4 given)"),
])
def test_set_modes_refusals_store_nothing(args, error, text):
    m = DatasetModes()
    m._set_modes(False, 1, 1, np.array([4.0]), np.array([5.0]))
    with pytest.raises(error) as e:
        m._set_modes(*args)
    assert text in str(e.value)
    assert (m.n_modes, m.vector_size) == (1, 1) and m.eigenvalues[0] == 4.0


def test_average_coordinates():
    m = DatasetModes()
    m._allocate_avgcoords(3)
    assert m._get_avg_crd() == [0.0, 0.0, 0.0]
    m._set_avg_frame(np.array([1.0, 2.0]))
    assert m._get_avg_crd() == [1.0, 2.0, 0.0]
    m._allocate_avgcoords(2)
    assert m._get_avg_crd() == [1.0, 2.0]
    m._allocate_avgcoords(4)
    assert m._get_avg_crd() == [1.0, 2.0, 0.0, 0.0]
    for call, error in [(lambda: m._set_avg_frame(np.zeros(5)), ValueError),
                        (lambda: m._allocate_avgcoords(-1), ValueError),
                        (lambda: m._set_avg_frame([1.0]), TypeError)]:
        with pytest.raises(error):
            call()
    assert m._get_avg_crd() == [1.0, 2.0, 0.0, 0.0]


def test_frequency_conversion_and_base_refusals():
    m = DatasetModes()
    m._set_modes(False, 2, 0, np.array([4.0, -16.0]), np.zeros(0))
    status = m.eigval_to_freq(8.0)
    assert status == 0 and type(status) is int
    np.testing.assert_allclose(m.eigenvalues, [4.0, -2.0])  # factor / sqrt(|value|), sign kept
    assert m.eigval_to_freq(float("inf")) == 1  # refused by the library, values unchanged
    np.testing.assert_allclose(m.eigenvalues, [4.0, -2.0])
    with pytest.raises(TypeError):
        m.eigval_to_freq("x")
    m._compute_mw_eigenvectors()  # no masses: the library reports it and changes nothing
    for call in (lambda: m[0], lambda: iter(m), lambda: m.__setitem__(0, 1)):
        with pytest.raises(NotImplementedError, match="Must over-write Dataset data attr"):
            call()


# Sets of 3x3 matrices.

IDENTITY = [[1.0, 0.0, 0.0], [0.0, 1.0, 0.0], [0.0, 0.0, 1.0]]
COUNTING = [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]]


def test_empty_matrix_series():
    m = DatasetMatrix3x3(1, y=2)
    it = iter(m)
    for call in (lambda: m[0], lambda: next(it), m.tolist, m.to_ndarray, lambda: m.data,
                 lambda: m.values):
        with pytest.raises(ValueError, match="^size should be > 0$"):
            call()


def test_appended_matrices_are_copies():
    m = DatasetMatrix3x3()
    m.append(Matrix_3x3(np.array(IDENTITY).ravel()))
    source = Matrix_3x3(np.arange(1.0, 10.0))
    m.append(source)
    assert m.size == 2
    assert np.array(m[1]).tolist() == COUNTING
    assert m.tolist() == [IDENTITY, COUNTING]
    got = m[1]
    got.zeros()
    assert np.array(m[1]).tolist() == COUNTING
    assert m.to_ndarray(copy=False).shape == (2, 3, 3) and m.data.dtype == np.float64
    assert [np.array(x).tolist() for x in m] == [IDENTITY, COUNTING]
    for idx, error in [(2, IndexError), (-1, IndexError), (2 ** 31, OverflowError),
                       ((0,), TypeError), ("0", TypeError)]:
        with pytest.raises(error):
            m[idx]


def test_growth_during_a_walk_reads_the_new_size():
    m = DatasetMatrix3x3()
    m._append_from_array(np.zeros((1, 9)))
    seen = 0
    for x in m:
        seen += 1
        if seen < 3:
            m._append_from_array(np.ones((1, 9)))
    assert seen == 3 and m.size == 3


@pytest.mark.parametrize("arr", [
    np.array([IDENTITY, COUNTING]), np.array([IDENTITY, COUNTING]).reshape(2, 9),
    np.array([IDENTITY, COUNTING]).transpose(0, 2, 1).copy().transpose(0, 2, 1),
    [np.array(IDENTITY).ravel().tolist(), np.array(COUNTING).ravel().tolist()],
    np.hstack([np.array([IDENTITY, COUNTING]).reshape(2, 9), np.zeros((2, 3))])])
def test_append_from_array_layouts(arr):
    m = DatasetMatrix3x3()
    assert m._append_from_array(arr) is None
    assert m.tolist() == [IDENTITY, COUNTING]


@pytest.mark.parametrize("call, error, text", [
    (lambda m: m._append_from_array(np.zeros(9)), None, ""),
    (lambda m: m._append_from_array(np.zeros((1, 1, 3, 3))), None, ""),
    (lambda m: m._append_from_array([[1] * 9]), ValueError,
     "Buffer dtype mismatch, expected 'double' but got 'long'"),
    (lambda m: m._append_from_2array(np.zeros((9, 2)).T), ValueError, "not C-contiguous"),
    (lambda m: m._append_from_array(np.zeros((9, 2)).T), ValueError, "not C-contiguous"),
    (lambda m: m._append_from_2array(np.zeros((4, 9))[::2]), ValueError, "not C-contiguous"),
    (lambda m: m._append_from_2array(np.zeros((2, 8))), ValueError, "a 3x3 matrix needs 9"),
    (lambda m: m._append_from_array(np.zeros((2, 2, 2))), ValueError, "a 3x3 matrix needs 9"),
    (lambda m: m._append_from_2array(np.zeros((2, 3, 3))), ValueError,
     "Buffer has wrong number of dimensions (expected 2, got 3)"),
    (lambda m: m._append_from_2array([[0.0] * 9]), TypeError, ""),
    (lambda m: m.append(np.zeros((3, 3))), TypeError,
     "Argument 'mat' has incorrect type (expected nubrix.math.math_ext.Matrix_3x3, got "
     "numpy.ndarray)"),
    (lambda m: m.append(None), TypeError,
     "Argument 'mat' has incorrect type (expected nubrix.math.math_ext.Matrix_3x3, got NoneType)"),
    (lambda m: m.__setitem__(0, 1.0), NotImplementedError, "does not support setitem"),
    (lambda m: m.__setitem__(0, "a"), TypeError, ""),
    (lambda m: m.__delitem__(0), NotImplementedError,
     "Subscript deletion not supported by nubrix.datasets.dataset_types_ext.DatasetMatrix3x3"),
    (lambda m: pickle.dumps(m), TypeError, "no default __reduce__ due to non-trivial __cinit__"),
])
def test_matrix_series_refusals_append_nothing(call, error, text):
    m = DatasetMatrix3x3()
    if error is None:
        assert call(m) is None
    else:
        with pytest.raises(error) as e:
            call(m)
        assert text in str(e.value)
    assert m.size == 0


# Meshes.

def test_mesh_from_arrays():
    m = DatasetMesh()
    assert m.data.shape == (0, 2) and m.tolist() == [] and m._own_memory is True
    m._append_from_array(np.array([[1.0, 10.0], [2.0, 20.0]]))
    assert m.size == len(m) == 2 and m.dtype == "xymesh"
    assert m.tolist() == [[1.0, 10.0], [2.0, 20.0]]
    np.testing.assert_array_equal(m.data, [[1.0, 10.0], [2.0, 20.0]])
    m._append_from_array(np.array([[3.0, 30.0, -1.0]]))
    assert m.tolist()[-1] == [3.0, 30.0]
    copy = m.to_ndarray(copy=False)
    copy[0, 0] = 99.0
    assert m.values[0, 0] == 1.0
    for bad in (np.array([[1, 2]]), np.zeros(2), np.zeros((2, 1)), np.zeros((2, 4))[:, ::2]):
        with pytest.raises((ValueError, TypeError)):
            m._append_from_array(bad)
    assert m.size == 3
    with pytest.raises(TypeError):
        m.to_ndarray(True, 1)
    m._own_memory = 0
    assert m._own_memory is False
    m._own_memory = 1
    with pytest.raises(NotImplementedError, match="Must over-write Dataset data attr"):
        m[0]


# Topology sets.

def test_topology_set_holds_a_copy():
    d = DatasetTopology()
    assert d.size == 0 and d.dtype == "topology"
    top = Topology(ALA2)
    d.data = top
    assert d.size == 22 and d._top.n_atoms == 22
    first, second = d._top, d.data
    assert first is not second and d.values.n_atoms == 22
    second.strip("@1-5")
    top.strip("@1-10")
    assert (second.n_atoms, top.n_atoms, first.n_atoms, d.size) == (17, 12, 22, 22)
    top = Topology(ALA2)
    top2 = Topology()
    d._top = top2
    assert d.size == 0
    d._top = top
    assert d.size == 22
    for value in (None, 1, "top"):
        with pytest.raises(TypeError) as e:
            d.data = value
        assert str(e.value).startswith("Argument 'top' has incorrect type (expected "
                                       "nubrix.topology.topology.Topology, got ")
    assert d.size == 22
    # Writable properties refuse deletion; read-only ones take neither.
    for obj, prop in [(d, "_top"), (d, "data"), (DatasetMesh(), "_own_memory")]:
        with pytest.raises(NotImplementedError, match="__del__"):
            delattr(obj, prop)
    for obj, prop in [(d, "values"), (DatasetMatrix3x3(), "data"), (DatasetMesh(), "data")]:
        with pytest.raises(AttributeError):
            delattr(obj, prop)
    for call in (lambda: d[0], lambda: iter(d)):
        with pytest.raises(NotImplementedError, match="Must over-write Dataset data attr"):
            call()
