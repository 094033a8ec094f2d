import copy
import math
import pickle

import numpy as np
import pytest

from nubrix.math.math_ext import Vec3

RNG = np.random.default_rng(5)


def values(v):
    return [float(x) for x in v.tolist()]


def test_arithmetic_against_numpy():
    a, b = RNG.normal(size=3), RNG.normal(size=3)
    va, vb = Vec3(*a), Vec3(*b)
    np.testing.assert_array_equal(values(va + vb), a + b)
    np.testing.assert_array_equal(values(va - vb), a - b)
    assert va * vb == (a[0] * b[0] + a[1] * b[1]) + a[2] * b[2]
    np.testing.assert_array_equal(values(va * 2.5), a * 2.5)
    np.testing.assert_array_equal(values(va + 1.5), a + 1.5)
    np.testing.assert_array_equal(values(va - 1.5), a - 1.5)
    np.testing.assert_allclose(values(va.cross(vb)), np.cross(a, b), rtol=1e-15)
    assert va.magnitude2() == pytest.approx(a @ a, rel=1e-15)
    assert va.angle(vb) == pytest.approx(math.acos(a @ b / np.linalg.norm(a) / np.linalg.norm(b)))
    n = va.copy()
    length = n.normalize()
    assert length == pytest.approx(np.linalg.norm(a))
    np.testing.assert_allclose(values(n), a / np.linalg.norm(a))
    # The signed angle turns negative when the cross product points against the axis.
    axis = Vec3(*np.cross(a, b))
    assert va.signed_angle(vb, axis) == pytest.approx(va.angle(vb))
    assert va.signed_angle(v1=vb, v2=axis * -1) == pytest.approx(-va.angle(vb))


def test_hand_values_and_in_place():
    assert str(Vec3(1, 2, 3) + Vec3(4, 5, 6)) == "<Vec3: 5.0 7.0 9.0>"
    assert Vec3(1, 2, 3) * Vec3(4, 5, 6) == 32.0
    assert values(Vec3(1, 2, 3) * 2) == [2.0, 4.0, 6.0]
    assert values(Vec3(1, 2, 3) - 1) == [0.0, 1.0, 2.0]
    v = Vec3(1, 2, 3)
    view = v.to_ndarray()
    same = v
    v += 1.5
    assert v is same and view.tolist() == [2.5, 3.5, 4.5]
    v -= 1.5
    v -= Vec3(1, 1, 1)
    v += Vec3(1, 0, 0)
    v *= 2
    assert values(v) == [2.0, 2.0, 4.0] and view.tolist() == [2.0, 2.0, 4.0]
    assert values(Vec3(1, 0, 0).cross(Vec3(0, 1, 0))) == [0.0, 0.0, 1.0]
    assert Vec3(0.0, -0.0, 0.0).is_zeros() and not Vec3(math.nan, 0, 0).is_zeros()
    w = Vec3(1, -2, 3)
    w.neg()
    assert values(w) == [-1.0, 2.0, -3.0]
    w.zeros()
    assert w.is_zeros()
    assert type(Vec3(1, 2, 3) + 1) is Vec3 and repr(Vec3(1, 2, 3)) == "<Vec3: 1.0 2.0 3.0>"


def test_views_indexing_and_copies():
    v = Vec3([1, 2, 3], 99)
    assert values(v) == [1.0, 2.0, 3.0]
    assert v[-1] == 3.0 and isinstance(v[0], np.float64)
    with pytest.raises(IndexError):
        v[3]
    v[0:2] = [7, 8]
    assert values(v) == [7.0, 8.0, 3.0]
    x, y, z = v
    assert (x, y, z) == (7.0, 8.0, 3.0) and list(v) == [7.0, 8.0, 3.0]
    c, d = Vec3(v), v.copy()
    c[0] = 0.0
    d[1] = 0.0
    assert values(v) == [7.0, 8.0, 3.0]
    m = v.buffer1d
    assert (m.format, m.itemsize, m.shape, m.readonly) == ("d", 8, (3,), False)
    m[2] = 5.0
    assert v[2] == 5.0 and v.values[2] == 5.0
    del v
    assert m.tolist() == [7.0, 8.0, 5.0]  # the view keeps the vector alive
    a = Vec3()
    a.assign(np.array([4.0, 5.0, 6.0]))
    assert values(a) == [4.0, 5.0, 6.0]
    a.assign(np.arange(6.0)[1::2])
    assert values(a) == [1.0, 3.0, 5.0]
    a.set_vec(np.arange(6.0)[::2])
    assert values(a) == [0.0, 2.0, 4.0]
    with pytest.raises(NotImplementedError, match="Subscript deletion not supported by "
                                                   "nubrix.math.math_ext.Vec3"):
        del a[0]


@pytest.mark.parametrize("call, error, text", [
    (lambda: 2 * Vec3(1, 2, 3), TypeError, "Argument 'self' has incorrect type"),
    (lambda: 1 + Vec3(1, 2, 3), TypeError, "Argument 'self' has incorrect type"),
    (lambda: Vec3(1, 2, 3) + "x", TypeError, ""),
    (lambda: Vec3(1, 2, 3).cross([0, 1, 0]), TypeError, "Argument 'rhs' has incorrect type"),
    (lambda: Vec3(1, 2, 3).angle(None), TypeError, "Argument 'othervec' has incorrect type"),
    (lambda: Vec3().signed_angle(Vec3()), TypeError, "signed_angle() takes exactly 2"),
    (lambda: Vec3().set_vec(x=1), TypeError, ""),
    (lambda: Vec3().set_vec(np.zeros(3, dtype=np.float32)), ValueError, "dtype mismatch"),
    (lambda: Vec3().set_vec(None), ValueError, "must a an array of 3 elements"),
    (lambda: Vec3().set_vec(), ValueError, "must a an array or x, y, z format"),
    (lambda: Vec3().assign(np.zeros(2)), ValueError, "must a an array of 3 elements"),
    (lambda: Vec3().assign(np.zeros(4)), ValueError, "must a an array of 3 elements"),
    (lambda: Vec3().assign(None), ValueError, "must a an array of 3 elements"),
    (lambda: Vec3().assign(np.zeros(3, dtype=np.int64)), ValueError, "dtype mismatch"),
])
def test_refusals(call, error, text):
    with pytest.raises(error) as e:
        call()
    assert text in str(e.value)


def test_in_place_product_with_a_vector_is_refused_and_changes_nothing():
    v = Vec3(1, 2, 3)
    with pytest.raises(TypeError):
        v *= Vec3(1, 1, 1)
    assert values(v) == [1.0, 2.0, 3.0]


def test_pickling_and_copying_are_refused():
    for dump in (pickle.dumps, copy.copy, copy.deepcopy):
        with pytest.raises(TypeError, match="no default __reduce__"):
            dump(Vec3(1, 2, 3))


def test_docstrings():
    assert Vec3.set_vec.__doc__ == ("Vec3.set_vec(self, *args)\nargs = either array of 3 "
                                    "elements or x, y, z")
    assert Vec3.to_ndarray.__doc__ == "Vec3.to_ndarray(self)\nreturn a ndarray view of Vec3"
    assert Vec3.values.__doc__ == "return numpy array as memoryview of Vec3"
    assert Vec3.signed_angle.__doc__ == "Vec3.signed_angle(self, Vec3 v1, Vec3 v2)"


def test_subclass_overrides_take_part():
    class Loud(Vec3):
        def set_vec(self, *args):
            Vec3.set_vec(self, *[2 * a for a in args])

        def tolist(self):
            return [0.0, 0.0, 0.0]

    v = Loud(1, 2, 3)
    assert v.buffer1d.tolist() == [2.0, 4.0, 6.0]
    assert str(v) == "<Vec3: 0.0 0.0 0.0>"
