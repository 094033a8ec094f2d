import numpy as np
import pytest

from nubrix.math import math_ext
from nubrix.math.math_ext import (Matrix_3x3, Vec3, angle, dist2_image_nonOrtho, dist_noimage,
                                  distance, distance_, torsion)

RNG = np.random.default_rng(11)


def dihedral_deg(p):
    """The IUPAC dihedral of four points, degrees (positive clockwise looking along 1 -> 2)."""
    b1, b2, b3 = p[1] - p[0], p[2] - p[1], p[3] - p[2]
    n1, n2 = np.cross(b1, b2), np.cross(b2, b3)
    return np.degrees(np.arctan2(np.linalg.norm(b2) * np.dot(b1, n2), np.dot(n1, n2)))


def angle_deg(p):
    u, w = p[0] - p[1], p[2] - p[1]
    return np.degrees(np.arccos(np.dot(u, w) / np.linalg.norm(u) / np.linalg.norm(w)))


def test_frame_functions_against_numpy():
    p = RNG.normal(size=(1000, 4, 3))
    np.testing.assert_allclose(distance_(p[:, :2].copy()),
                               np.linalg.norm(p[:, 1] - p[:, 0], axis=1), rtol=0, atol=1e-10)
    np.testing.assert_allclose(angle(p[:, :3].copy()), [angle_deg(f) for f in p], rtol=0,
                               atol=1e-10)
    np.testing.assert_allclose(torsion(p), [dihedral_deg(f) for f in p], rtol=0, atol=1e-10)


@pytest.mark.parametrize("function, k", [(distance_, 2), (angle, 3), (torsion, 4)])
def test_strided_inputs_give_what_a_contiguous_copy_gives(function, k):
    wide = RNG.normal(size=(20, 2 * k, 6))
    for view in (wide[::2, :k, :3], wide[:, ::2, :3], wide[::2, :k, ::2], wide[:, 1::2, 1::2]):
        np.testing.assert_array_equal(function(view), function(np.ascontiguousarray(view)))


def test_hand_values():
    p = np.array([[[0, 0, 0], [3, 4, 0]], [[1, 1, 1], [1, 1, 1]]], dtype=float)
    assert distance_(p).tolist() == [5.0, 0.0]
    right = np.array([[[1, 0, 0], [0, 0, 0], [0, 1, 0]]], dtype=float)
    np.testing.assert_allclose(angle(right), [90.0])
    trans = np.array([[[1, 1, 0], [0, 0, 0], [0, 0, 1], [-1, -1, 1]]], dtype=float)
    np.testing.assert_allclose(np.abs(torsion(trans)), [180.0])
    assert distance_(np.zeros((0, 2, 3))).shape == (0,)
    assert dist_noimage(Vec3(0, 0, 0), Vec3(3, 4, 0)) == 25.0
    assert distance(Vec3(0, 0, 0), Vec3(3, 4, 0)) == 5.0
    assert distance([0, 0, 0], [3, 4, 0]) == 5.0
    assert distance(np.zeros(3), (3, 4, 0), image=0, image_type="ortho", extra=1) == 5.0
    assert distance([0, 0, 0], Vec3(3, 4, 0), None, None, 7) == 5.0


@pytest.mark.parametrize("function, array, error, text", [
    (distance_, np.zeros((3, 3, 3)), ValueError, "shape of input array must be (n_frames, 2, 3)"),
    (torsion, np.zeros((5, 3, 3)), ValueError, "shape of input array must be (n_frames, 4, 3)"),
    (angle, np.zeros((5, 4, 3)), ValueError, "shape of input array must be (n_frames, 3, 3)"),
    (distance_, np.zeros((2, 2, 3), dtype=np.int64), ValueError, "Buffer dtype mismatch"),
    (torsion, np.zeros((2, 4)), ValueError, "Buffer has wrong number of dimensions"),
    (angle, None, ValueError, "shape of input array must be (n_frames, 3, 3)"),
    (angle, [1.0], TypeError, ""),
])
def test_frame_function_refusals(function, array, error, text):
    with pytest.raises(error) as e:
        function(array)
    assert text in str(e.value)


def test_read_only_array_is_refused():
    a = np.zeros((2, 2, 3))
    a.flags.writeable = False
    with pytest.raises(ValueError):
        distance_(a)


def cell(lengths, angles):
    """Rows a, b, c of a triclinic cell (a along x, b in the xy plane)."""
    a, b, c = lengths
    al, be, ga = np.radians(angles)
    cx = c * np.cos(be)
    cy = c * (np.cos(al) - np.cos(be) * np.cos(ga)) / np.sin(ga)
    return np.array([[a, 0, 0], [b * np.cos(ga), b * np.sin(ga), 0],
                     [cx, cy, np.sqrt(c * c - cx * cx - cy * cy)]])


def test_dist2_image_non_orthogonal_against_a_brute_force_image_search():
    shifts = np.array([(i, j, k) for i in range(-5, 6) for j in range(-5, 6)
                       for k in range(-5, 6)], dtype=float)
    for _ in range(50):
        ucell = cell(RNG.uniform(8, 14, size=3), RNG.uniform(75, 105, size=3))
        recip = np.linalg.inv(ucell).T
        x1, x2 = RNG.uniform(-20, 20, size=(2, 3))
        images = x2 - x1 + shifts @ ucell
        expected = np.min(np.einsum("ij,ij->i", images, images))
        got = dist2_image_nonOrtho(Vec3(*x1), Vec3(*x2), Matrix_3x3(ucell), Matrix_3x3(recip))
        assert got == pytest.approx(expected, rel=1e-12)


def test_vector_pair_refusals_and_imaging():
    with pytest.raises(NotImplementedError, match="not yet supported"):
        distance([0, 0, 0], [3, 4, 0], image=True)
    with pytest.raises(TypeError, match=r"Argument 'v2' has incorrect type \(expected "
                                        r"nubrix.math.math_ext.Vec3, got list\)"):
        dist_noimage(Vec3(0, 0, 0), [1, 2, 3])
    with pytest.raises(TypeError, match="Argument 'm1' has incorrect type"):
        dist2_image_nonOrtho(Vec3(), Vec3(), None, Matrix_3x3())
    with pytest.raises(TypeError):
        dist2_image_nonOrtho(Vec3(), Vec3(), Matrix_3x3())
    with pytest.raises(IndexError):
        distance([0, 0], [1, 2, 3])


def test_docstrings_and_names():
    assert distance_.__doc__ == "distance_(double[:, :, :] p)"
    assert math_ext.dist2_image_nonOrtho.__doc__ == (
        "dist2_image_nonOrtho(Vec3 v1, Vec3 v2, Matrix_3x3 m1, Matrix_3x3 m2)")
    assert distance.__doc__ == "distance(p1, p2, image=None, image_type=None, *args, **kwd)"
    assert math_ext.__all__ == ["Grid", "Matrix_3x3", "distance_", "torsion"]
    assert math_ext.__test__ == {} and math_ext.np is np


@pytest.mark.parametrize("args, text", [
    (([1, 2],), "not enough values to unpack (expected 3, got 2)"),
    (([1, 2, 3, 4],), "too many values to unpack (expected 3)"),
    ((1, 2), "must a an array or x, y, z format"),
    ((np.zeros(4),), "must a an array of 3 elements"),
])
def test_vec3_construction_refusals(args, text):
    with pytest.raises(ValueError) as e:
        Vec3(*args)
    assert str(e.value) == text


def test_vec3_construction_forms():
    for v in (Vec3(1, 2, 3), Vec3([1, 2, 3]), Vec3((1.0, 2.0, 3.0)), Vec3([1, 2, 3], 99),
              Vec3(np.array([1.0, 2.0, 3.0])), Vec3(Vec3(1, 2, 3))):
        assert dist_noimage(v, Vec3(0, 0, 0)) == 14.0
    with pytest.raises(TypeError):
        Vec3(x=1)
    with pytest.raises(TypeError):
        Vec3("a", 2, 3)
