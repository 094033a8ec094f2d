import pickle

import numpy as np
import pytest

from nubrix.math.math_ext import Grid, Matrix_3x3, Vec3

RNG = np.random.default_rng(17)
NINE = [1, 2, 3, 4, 5, 6, 7, 8, 9]


def rodrigues(axis, theta):
    k = np.asarray(axis, dtype=float) / np.linalg.norm(axis)
    K = np.array([[0, -k[2], k[1]], [k[2], 0, -k[0]], [-k[1], k[0], 0]])
    return np.eye(3) + np.sin(theta) * K + (1 - np.cos(theta)) * K @ K


def test_construction_forms():
    zero = "Matrix 3x3: \n" + "0.0 0.0 0.0\n" * 3
    assert str(Matrix_3x3()) == zero and str(Matrix_3x3(None)) == zero
    assert repr(Matrix_3x3()) == zero
    for xin in ([[1, 2, 3], [4, 5, 6], [7, 8, 9]], range(1, 10),
                np.arange(1.0, 10.0).reshape(3, 3)):
        m = Matrix_3x3(xin)
        assert m.tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]]
        assert m.row2.tolist() == [4.0, 5.0, 6.0] and m.col1.tolist() == [1.0, 4.0, 7.0]
        assert m[2, 0] == 7.0 and m.buffer1d[5] == 6.0
    stepped = np.arange(18.0)[::2]
    assert Matrix_3x3(stepped).buffer1d.tolist() == stepped.tolist()
    assert np.array(Matrix_3x3([[1], [2], [3]])).shape == (3, 3)
    assert np.array_equal(np.array(Matrix_3x3([[5], [], []])), np.array(Matrix_3x3(5.0)))
    assert np.array_equal(np.array(Matrix_3x3(Xin=2)), np.array(Matrix_3x3(2.0)))


@pytest.mark.parametrize("xin, error", [
    ([1, 2, 3], TypeError),
    ([[1, 2], [3, 4], [5, 6]], ValueError),
    ([1, 2, 3, 4], ValueError),
    ([1], ValueError),
    (Matrix_3x3(), TypeError),
    (Vec3(1, 2, 3), TypeError),
    (1j, TypeError),
])
def test_construction_refusals(xin, error):
    with pytest.raises(error) as e:
        Matrix_3x3(xin)
    if error is ValueError:
        assert str(e.value) == "Must be array with length of None, 1, 3 or 9"


def test_products_against_numpy():
    a, b, x = RNG.normal(size=(3, 3)), RNG.normal(size=(3, 3)), RNG.normal(size=3)
    ma, mb = Matrix_3x3(a), Matrix_3x3(b)
    np.testing.assert_allclose(np.array(ma * mb), a @ b, rtol=1e-14)
    np.testing.assert_allclose((ma * Vec3(*x)).tolist(), a @ x, rtol=1e-14)
    np.testing.assert_allclose(np.array(ma.transpose_mult(mb)), a.T @ b, rtol=1e-14)
    m = ma.copy()
    same = m
    m *= mb
    assert m is same
    np.testing.assert_allclose(np.array(m), a @ b, rtol=1e-14)
    np.testing.assert_array_equal(np.array(ma), a)  # the copy is independent
    t = ma.copy()
    t.transpose()
    np.testing.assert_array_equal(np.array(t), a.T)
    with pytest.raises(ValueError, match="Must be either Matrix_3x3 or Vec3"):
        ma * 2
    with pytest.raises(TypeError):
        2 * ma
    before = np.array(ma)
    with pytest.raises(TypeError):
        ma *= Vec3(1, 1, 1)
    np.testing.assert_array_equal(np.array(ma), before)


def test_diagonalisation_and_rotations_against_numpy():
    s = RNG.normal(size=(3, 3))
    s = s + s.T
    w, vectors = np.linalg.eigh(s)
    plain = Matrix_3x3(s)
    ascending = Vec3()
    plain.diagonalize(ascending)
    np.testing.assert_allclose(ascending.tolist(), w, atol=1e-10)
    for i in range(3):  # row i is the eigenvector of value i, up to sign
        assert abs(np.dot(np.array(plain)[i], vectors[:, i])) == pytest.approx(1.0, abs=1e-10)
    chiral, chiral_vals = Matrix_3x3(s), Vec3()
    chiral.diagonalize_sort_chirality(chiral_vals, 0)
    np.testing.assert_allclose(np.cross(np.array(chiral)[0], np.array(chiral)[1]),
                               np.array(chiral)[2], atol=1e-10)
    m = Matrix_3x3(s)
    vals = Vec3()
    m.diagonalize_sort(vals)
    np.testing.assert_allclose(vals.tolist(), w[::-1], atol=1e-10)
    for i in range(3):  # each row is an eigenvector of its value
        np.testing.assert_allclose(s @ np.array(m)[i], vals[i] * np.array(m)[i], atol=1e-9)
    axis, theta = RNG.normal(size=3), 0.7
    r = Matrix_3x3()
    r.calc_rotation_matrix(Vec3(*axis), theta)
    np.testing.assert_allclose(np.array(r), rodrigues(axis, theta), atol=1e-12)
    assert r.rotation_angle() == pytest.approx(theta)
    np.testing.assert_allclose(r.axis_of_rotation(theta).tolist(), axis / np.linalg.norm(axis),
                               atol=1e-10)
    z = Matrix_3x3()
    z.rotation_around_zaxis(1.0, 1.0)
    np.testing.assert_allclose((z * Vec3(1, 1, 0)).tolist(), [np.sqrt(2), 0, 0], atol=1e-12)
    with pytest.raises(ValueError, match='must be "Vec3, theta" or "x, y, z"'):
        r.calc_rotation_matrix(Vec3(1, 0, 0))
    with pytest.raises(ValueError, match="Must be a vector"):
        r.calc_rotation_matrix(None, 1.0)
    with pytest.raises(TypeError, match="Cannot convert list"):
        r.calc_rotation_matrix([1, 0, 0], 1.0)
    with pytest.raises(TypeError, match="Argument 'vect' has incorrect type"):
        r.diagonalize(None)
    with pytest.raises(TypeError, match="Argument 'other' has incorrect type"):
        r.transpose_mult(None)


@pytest.mark.filterwarnings("ignore::PendingDeprecationWarning")
def test_views_share_storage_and_copies_do_not():
    m = Matrix_3x3(NINE)
    view, matrix, asarray = m.to_ndarray(copy=False), m.to_ndmatrix(), np.asarray(m)
    copied, listed, dup = m.to_ndarray(), m.tolist(), m.copy()
    m.buffer1d[4] = 2.0
    assert m[1, 1] == 2.0
    assert view[1, 1] == 2.0 and matrix[1, 1] == 2.0 and asarray[1, 1] == 2.0
    assert copied[1, 1] == 5.0 and listed[1][1] == 5.0 and dup[1, 1] == 5.0
    assert isinstance(matrix, np.matrix) and isinstance(m.as_ndmatrix(), np.matrix)
    rows = list(m)
    assert len(rows) == 3 and all(len(r) == 3 for r in rows)
    rows[0][0] = -1.0
    assert m[0, 0] == -1.0
    m[2] = 0.5
    assert m.row3.tolist() == [0.5, 0.5, 0.5]
    m[1] = np.array([7.0, 8.0, 9.0])
    assert m.row2.tolist() == [7.0, 8.0, 9.0]
    with pytest.raises(TypeError):
        m[0] = [1.0, 2.0, 3.0]
    assert m[-1, -1] == 0.5
    with pytest.raises(IndexError):
        m[3, 0]
    with pytest.raises(NotImplementedError, match="Subscript deletion"):
        del m[0]
    with pytest.raises(AttributeError):
        m.row1 = Vec3()
    with pytest.raises(TypeError, match="no default __reduce__"):
        pickle.dumps(m)


def test_grid_points_and_copies():
    for g in (Grid(), Grid(5), Grid(1, 2)):
        assert (g.nx, g.ny, g.nz, g.size) == (0, 0, 0, 0)
        assert g.to_ndarray().shape == (0, 0, 0) and g.tolist() == []
        with pytest.raises(IndexError):
            g[0, 0, 0]
    g = Grid(2, 3, 4)
    assert g.size == 24 and g.to_ndarray().sum() == 0.0
    g[1, 2, 3] = 5.5
    assert g._element(1, 2, 3) == 5.5 and g[1, 2, 3] == 5.5 and g[[1, 2, 3]] == 5.5
    assert g.tolist()[1][2][3] == 5.5 and g.to_ndarray().ravel()[23] == 5.5
    assert g.to_ndarray().dtype == np.float32 and g.data.shape == (2, 3, 4)
    g[0, 0, 0] = 0.1
    assert g[0, 0, 0] == 0.10000000149011612
    g.data[0, 0, 0] = 9.0
    g.to_ndarray()[0, 0, 0] = 9.0
    assert g[0, 0, 0] == 0.10000000149011612
    assert g[1.7, 2, 3] == 5.5
    g.resize(2, 2, 2)
    assert g.size == 8 and g.to_ndarray().sum() == 0.0
    g.resize(x=0, y=5, z=5)
    assert (g.size, g.nx, g.ny, g.nz) == (0, 0, 5, 5)


@pytest.mark.parametrize("call, error", [
    (lambda g: g[-1, 0, 0], OverflowError),
    (lambda g: g._element(-1, 0, 0), IndexError),
    (lambda g: g[2, 0, 0], IndexError),
    (lambda g: g._element(0, 3, 0), IndexError),
    (lambda g: g[0], TypeError),
    (lambda g: g[0, 0], ValueError),
    (lambda g: g[0, 0, 0, 0], ValueError),
    (lambda g: iter(g), TypeError),
    (lambda g: g.resize(1, 2), TypeError),
    (lambda g: g.__delitem__((0, 0, 0)), NotImplementedError),
    (lambda g: Grid(2, 2, 2, x=1), TypeError),
    (lambda g: Grid(-1, 2, 2), OverflowError),
    (lambda g: pickle.dumps(g), TypeError),
])
def test_grid_refusals(call, error):
    g = Grid(2, 3, 4)
    with pytest.raises(error):
        call(g)
    assert g.size == 24


def test_grid_resize_goes_through_the_object():
    class Counted(Grid):
        calls = []

        def resize(self, x, y, z):
            self.calls.append((x, y, z))
            Grid.resize(self, x, y, z)

    g = Counted(2, 1, 1)
    assert Counted.calls == [(2, 1, 1)] and g.size == 2


def test_views_keep_their_matrix_alive():
    import gc

    m = Matrix_3x3(NINE)
    views = [m.to_ndarray(copy=False), m.buffer2d, m.buffer1d, m[1], np.asarray(m), next(iter(m))]
    del m
    gc.collect()
    assert views[0].tolist() == [[1.0, 2.0, 3.0], [4.0, 5.0, 6.0], [7.0, 8.0, 9.0]]
    assert views[2].tolist() == [float(x) for x in NINE]
    assert views[3].tolist() == [4.0, 5.0, 6.0] and views[5].tolist() == [1.0, 2.0, 3.0]
