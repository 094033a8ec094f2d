// nubrix.math.math_ext: the library's vector, 3x3 matrix and grid types, and distances, angles and
// torsions over frame arrays and vector pairs.
#include "nubrix/math/math_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"
#include "nubrix/core/binding/typed_array.h"

#include "lorimax/frame_series.h"
#include "lorimax/geometry.h"
#include "lorimax/grid.h"
#include "lorimax/matrix_3x3.h"
#include "lorimax/vec3.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>

namespace nubrix::math_ext {

namespace {

using binding::Ref;

// Builds the math module and holds its free functions. Frame-array functions share one loop that
// hands a kernel the addresses of each frame's points; the Vec3 and matrix functions check their
// arguments and call the library directly; the two series functions pass whole buffers to the
// library and turn its error text into a ValueError. Loading has a fixed order: types, their
// Python members, the imports of other modules, the names np and math, then the functions. This
// pointer is set first in exec, and the functions find np and math through it.
PyObject* module_dict = nullptr; // borrowed: the module lives as long as the process

// A module global (np, math) as the functions look it up at every call; borrowed.
PyObject* global(const char* name) {
    // This lookup returns null for a missing key without setting an exception, so the NameError
    // has to be raised by hand. Looking up at each call also means that a np replaced in the
    // module takes effect at once.
    PyObject* v = PyDict_GetItemString(module_dict, name);
    if (!v)
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return v;
}

// The frame-array functions: k points a frame, `kernel` the value of one frame from the k
// addresses, `degrees` through math.degrees, `root` the square root of the whole result.
template <int K, class F>
PyObject* per_frame(PyObject* p, const char* shape_text, bool degrees, bool root, F kernel) {
    // None leaves the buffer unacquired and the three counts at zero. It then fails the shape test
    // below, since 0 points never equals K, and ends in the ValueError with the shape text.
    binding::Buffer b;
    Py_ssize_t n_frames = 0, points = 0, coordinates = 0;
    if (p != Py_None) {
        if (!b.acquire(p, 3, 'd', true, true))
            return nullptr;
        n_frames = b.shape(0);
        points = b.shape(1);
        coordinates = b.shape(2);
    }
    PyObject* np = global("np");
    // When np is missing its NameError is already set; the null skips the call and the test below
    // returns.
    Ref out(np ? PyObject_CallMethod(np, "empty", "n", n_frames) : nullptr);
    binding::Buffer o;
    if (!out || !o.acquire(out.get(), 1, 'd', true))
        return nullptr;
    // Must come before any address is formed: the kernel reads K points of three coordinates
    // without knowing the array's real extent.
    if (points != K || coordinates != 3) {
        PyErr_SetString(PyExc_ValueError, shape_text);
        return nullptr;
    }
    // The library reads a point's three coordinates in a row: a last axis taken with a step is
    // read from a contiguous copy.
    Ref copy;
    // Only the last axis matters here, as the loop applies the steps of the first two itself.
    // Taking every second column of a wider array gives a step of 16 bytes instead of 8, and the
    // kernel would then read the skipped numbers. With no frames nothing is read and no copy is
    // needed.
    if (n_frames > 0 && b.stride(2) != static_cast<Py_ssize_t>(sizeof(double))) {
        // The copy is held by a Ref declared outside this block, so it stays alive while the loop
        // reads from it; b is acquired again to take the copy's address and strides.
        copy = Ref(PyObject_CallMethod(np, "ascontiguousarray", "O", p));
        if (!copy || !b.acquire(copy.get(), 3, 'd', true, true))
            return nullptr;
    }
    auto* result = static_cast<double*>(o.data());
    // Strides count bytes, hence the char pointer. For a contiguous (n, 2, 3) array they are 48
    // and 24, so point 1 of frame 2 starts at byte 2 * 48 + 24 = 120. A reversed axis has a
    // negative stride and works by the same sum.
    const char* base = static_cast<const char*>(b.data());
    for (Py_ssize_t i = 0; i < n_frames; ++i) {
        std::array<const double*, K> at{};
        for (int k = 0; k < K; ++k)
            at[k] = reinterpret_cast<const double*>(base + i * b.stride(0) + k * b.stride(1));
        double value = kernel(at);
        if (degrees) {
            // Looked up and called once a frame, so the conversion costs a Python call for each
            // value, and an exception from it ends the whole run.
            PyObject* math = global("math");
            Ref d(math ? PyObject_CallMethod(math, "degrees", "d", value) : nullptr);
            if (!d)
                return nullptr;
            value = PyFloat_AsDouble(d.get());
            // -1.0 is both a possible angle and the error mark of PyFloat_AsDouble; only the
            // pending exception tells them apart.
            if (value == -1.0 && PyErr_Occurred())
                return nullptr;
        }
        // Writes straight into the memory of out, which np.empty left unset; each entry is filled
        // once before the array is handed on.
        result[i] = value;
    }
    // Gives a new array of roots, and the one holding the squares is dropped with out.
    if (root)
        return PyObject_CallMethod(np, "sqrt", "O", out.get());
    // For a plain array asarray returns the same object with a new reference, so nothing is copied
    // and the result outlives out.
    return PyObject_CallMethod(np, "asarray", "O", out.get());
}

// The kernel gives squared distances and the root is taken over the whole array at the end: points
// (0, 0, 0) and (3, 4, 0) leave 25 in the loop and 5 in the result.
PyObject* distance_(PyObject*, PyObject* p) {
    return binding::guarded<PyObject*>(nullptr, [&] {
        return per_frame<2>(p, "shape of input array must be (n_frames, 2, 3)", false, true,
                            [](const auto& a) { return lorimax::DIST2_NoImage(a[0], a[1]); });
    });
}

// Four points a frame, passed to the library in the order they have in the array. Its radians are
// turned into degrees frame by frame, and no root is taken.
PyObject* torsion(PyObject*, PyObject* p) {
    return binding::guarded<PyObject*>(nullptr, [&] {
        return per_frame<4>(p, "shape of input array must be (n_frames, 4, 3)", true, false,
                            [](const auto& a) { return lorimax::Torsion(a[0], a[1], a[2], a[3]); });
    });
}

// Works as torsion does, with three points a frame, and the result is in degrees as well.
PyObject* angle(PyObject*, PyObject* p) {
    return binding::guarded<PyObject*>(nullptr, [&] {
        return per_frame<3>(p, "shape of input array must be (n_frames, 3, 3)", true, false,
                            [](const auto& a) { return lorimax::CalcAngle(a[0], a[1], a[2]); });
    });
}

// Null means the check or the fetch failed. The name is the Python argument's, and the pointer
// belongs to the Python object, so it may be used only while that object lives.
lorimax::Vec3* vec3_argument(PyObject* value, const char* name) {
    if (!binding::check_argument(value, vec3_type, name, false))
        return nullptr;
    return binding::held<lorimax::Vec3>(value);
}

// The matrix counterpart, with the same rule of null for failure and the same borrowed pointer.
lorimax::Matrix_3x3* matrix_argument(PyObject* value, const char* name) {
    if (!binding::check_argument(value, matrix_type, name, false))
        return nullptr;
    return binding::held<lorimax::Matrix_3x3>(value);
}

// Returns the squared distance, with no root taken: for (0, 0, 0) and (3, 4, 0) this gives 25
// where distance gives 5.
PyObject* dist_noimage(PyObject*, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 2> a{};
        if (!binding::parse_args({"dist_noimage", {"v1", "v2"}, 2}, args, kwds, a.data()))
            return nullptr;
        lorimax::Vec3* v1 = vec3_argument(a[0], "v1");
        // Each argument is looked at only if the one before was good, so the first bad one sets
        // the exception and no call is made with an exception pending.
        lorimax::Vec3* v2 = v1 ? vec3_argument(a[1], "v2") : nullptr;
        return v2 ? PyFloat_FromDouble(lorimax::DIST2_NoImage(*v1, *v2)) : nullptr;
    });
}

// Takes two vectors and two matrices, checked in the order of the signature, and returns the
// library's squared distance without taking a root.
PyObject* dist2_image_nonOrtho(PyObject*, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 4> a{};
        if (!binding::parse_args({"dist2_image_nonOrtho", {"v1", "v2", "m1", "m2"}, 4}, args, kwds,
                                 a.data()))
            return nullptr;
        lorimax::Vec3* v1 = vec3_argument(a[0], "v1");
        lorimax::Vec3* v2 = v1 ? vec3_argument(a[1], "v2") : nullptr;
        lorimax::Matrix_3x3* m1 = v2 ? matrix_argument(a[2], "m1") : nullptr;
        lorimax::Matrix_3x3* m2 = m1 ? matrix_argument(a[3], "m2") : nullptr;
        // A non-null m2 implies that the other three are good, so this single test covers all
        // four.
        return m2 ? PyFloat_FromDouble(lorimax::DIST2_ImageNonOrtho(*v1, *v2, *m1, *m2)) : nullptr;
    });
}

// A Vec3 of p[0], p[1], p[2] built through the Vec3 type.
PyObject* as_vec3(PyObject* p) {
    // Reads exactly three items: a longer sequence is cut without complaint, and a shorter one
    // fails with the exception its own indexing raises. The items go to the Vec3 type unconverted,
    // so the type decides which numbers it accepts.
    std::array<Ref, 3> c;
    for (int k = 0; k < 3; ++k) {
        c[k] = Ref(PySequence_GetItem(p, k));
        if (!c[k])
            return nullptr;
    }
    return PyObject_CallFunctionObjArgs(reinterpret_cast<PyObject*>(vec3_type), c[0].get(),
                                        c[1].get(), c[2].get(), nullptr);
}

PyObject* distance(PyObject*, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // p1, p2, image, image_type by position or keyword; anything further is ignored.
        std::array<PyObject*, 4> a{};
        // Positional arguments past the fourth are never looked at. The entries of a are borrowed,
        // kept alive by args and kwds for the length of the call.
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        for (Py_ssize_t i = 0; i < n && i < 4; ++i)
            a[static_cast<std::size_t>(i)] = PyTuple_GET_ITEM(args, i);
        static constexpr std::array<const char*, 4> names{"p1", "p2", "image", "image_type"};
        for (std::size_t i = 0; kwds && i < names.size(); ++i)
            if (PyObject* v = PyDict_GetItemString(kwds, names[i])) {
                // A slot already filled by position must not be overwritten by a keyword, which is
                // the rule Python applies to its own functions; distance(p, q, p1=r) fails here.
                if (a[i]) {
                    PyErr_Format(PyExc_TypeError,
                                 "distance() got multiple values for argument '%s'", names[i]);
                    return nullptr;
                }
                a[i] = v;
            }
        // With both points missing the message names p1, the first in order.
        if (!a[0] || !a[1]) {
            PyErr_Format(PyExc_TypeError, "distance() missing required argument '%s'",
                         a[0] ? "p2" : "p1");
            return nullptr;
        }
        if (a[2]) {
            // Truth testing can run Python code and fail, as it does for an array of several
            // elements, so a negative result is passed on as an error. An image of None, False or
            // 0 is accepted; image_type is collected above but not read after that.
            const int truth = PyObject_IsTrue(a[2]);
            if (truth < 0)
                return nullptr;
            if (truth) {
                PyErr_SetString(PyExc_NotImplementedError, "not yet supported");
                return nullptr;
            }
        }
        Ref v1, v2;
        // The objects are used as they are only if both are Vec3. In a mixed pair both go through
        // as_vec3, where a Vec3 is read item by item like a list.
        if (PyObject_TypeCheck(a[0], vec3_type) && PyObject_TypeCheck(a[1], vec3_type)) {
            // borrow lets v1 and v2 have the same type in both branches, though here the objects
            // came from the caller and there they are new.
            v1 = Ref::borrow(a[0]);
            v2 = Ref::borrow(a[1]);
        } else {
            v1 = Ref(as_vec3(a[0]));
            v2 = Ref(v1 ? as_vec3(a[1]) : nullptr);
        }
        // v2 is made only when v1 succeeded, so this test covers a failure of either.
        if (!v2)
            return nullptr;
        auto* x1 = binding::held<lorimax::Vec3>(v1.get());
        auto* x2 = x1 ? binding::held<lorimax::Vec3>(v2.get()) : nullptr;
        // The library returns the square, so the root is taken here and the result is a plain
        // distance: 25 becomes 5.
        return x2 ? PyFloat_FromDouble(std::sqrt(lorimax::DIST2_NoImage(*x1, *x2))) : nullptr;
    });
}

// _pair_distances(xyz (n, natom, 3) double, pairs (npairs, 2) int32, boxes (n, 6) double or
// None) -> (n, npairs) double; _rmsd_series(xyz, atoms (m,) int32, ref (m, 3), fit) -> (n,).
// The face checks the shapes; the library the atom numbers and boxes.
PyObject* pair_distances(PyObject*, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *xyz, *pairs, *boxes;
        if (!PyArg_ParseTuple(args, "OOO", &xyz, &pairs, &boxes))
            return nullptr;
        binding::Buffer x, p, b, o;
        // The tests run from left to right and stop at the first failure. The boxes are acquired
        // only when given, so b stays empty for None and must not be read in that case.
        if (!x.acquire(xyz, 3, 'd', false) || !p.acquire(pairs, 2, 'i', false) ||
            (boxes != Py_None && !b.acquire(boxes, 2, 'd', false)))
            return nullptr;
        const Py_ssize_t frames = x.shape(0), natom = x.shape(1), npairs = p.shape(0);
        PyObject* np = global("np");
        // The outer parentheses of the format are the argument tuple and the inner ones the shape.
        // With a single pair np.empty would take the number of pairs as its second argument, the
        // dtype.
        Ref out(np ? PyObject_CallMethod(np, "empty", "((nn))", frames, npairs) : nullptr);
        if (!out || !o.acquire(out.get(), 2, 'd', true))
            return nullptr;
        const auto* xd = static_cast<const double*>(x.data());
        const auto* pd = static_cast<const std::int32_t*>(p.data());
        // The library gets flat spans: 10 pairs are passed as 20 integers, and an empty span
        // stands for no boxes. It writes through o straight into the memory of out. Success is an
        // empty string, and any other text says what was wrong.
        const std::string why = lorimax::pair_distances(
            {xd, static_cast<std::size_t>(x.size())}, static_cast<std::size_t>(natom),
            {pd, static_cast<std::size_t>(2 * npairs)},
            boxes == Py_None ? std::span<const double>{}
                             : std::span<const double>{static_cast<const double*>(b.data()),
                                                       static_cast<std::size_t>(b.size())},
            {static_cast<double*>(o.data()), static_cast<std::size_t>(o.size())});
        // On this path the Ref drops out, so a partly filled array never reaches the caller.
        if (!why.empty()) {
            PyErr_SetString(PyExc_ValueError, why.c_str());
            return nullptr;
        }
        return out.release();
    });
}

PyObject* rmsd_series(PyObject*, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *xyz, *atoms, *ref;
        int fit = 1;
        // The format has no optional part, so fit must be given although the variable starts at 1.
        // The p code takes any object and stores its truth as 0 or 1.
        if (!PyArg_ParseTuple(args, "OOOp", &xyz, &atoms, &ref, &fit))
            return nullptr;
        binding::Buffer x, a, r, o;
        if (!x.acquire(xyz, 3, 'd', false) || !a.acquire(atoms, 1, 'i', false) ||
            !r.acquire(ref, 2, 'd', false))
            return nullptr;
        PyObject* np = global("np");
        // One value a frame, so the bare n is enough: a single item is wrapped into the argument
        // tuple by the call itself.
        Ref out(np ? PyObject_CallMethod(np, "empty", "n", x.shape(0)) : nullptr);
        if (!out || !o.acquire(out.get(), 1, 'd', true))
            return nullptr;
        // The number of atoms comes from the second axis of xyz, while atoms and ref are passed
        // with their own lengths. As in pair_distances, the library fills the output in place and
        // reports failure by a non-empty text.
        const std::string why = lorimax::rmsd_series(
            {static_cast<const double*>(x.data()), static_cast<std::size_t>(x.size())},
            static_cast<std::size_t>(x.shape(1)),
            {static_cast<const std::int32_t*>(a.data()), static_cast<std::size_t>(a.size())},
            {static_cast<const double*>(r.data()), static_cast<std::size_t>(r.size())}, fit != 0,
            {static_cast<double*>(o.data()), static_cast<std::size_t>(o.size())});
        if (!why.empty()) {
            PyErr_SetString(PyExc_ValueError, why.c_str());
            return nullptr;
        }
        return out.release();
    });
}

// Must have static storage: each function object made from an entry keeps a pointer to it for as
// long as it lives. The entry of nulls ends the loop in exec.
PyMethodDef functions[] = {
    {"_pair_distances", pair_distances, METH_VARARGS,
     "_pair_distances(xyz, pairs, boxes) -> (n_frames, n_pairs)"},
    {"_rmsd_series", rmsd_series, METH_VARARGS,
     "_rmsd_series(xyz, atoms, ref, fit) -> (n_frames,)"},
    {"distance_", distance_, METH_O, "distance_(double[:, :, :] p)"},
    {"dist2_image_nonOrtho", binding::with_keywords(dist2_image_nonOrtho),
     METH_VARARGS | METH_KEYWORDS,
     "dist2_image_nonOrtho(Vec3 v1, Vec3 v2, Matrix_3x3 m1, Matrix_3x3 m2)"},
    {"dist_noimage", binding::with_keywords(dist_noimage), METH_VARARGS | METH_KEYWORDS,
     "dist_noimage(Vec3 v1, Vec3 v2)"},
    {"distance", binding::with_keywords(distance), METH_VARARGS | METH_KEYWORDS,
     "distance(p1, p2, image=None, image_type=None, *args, **kwd)"},
    {"torsion", torsion, METH_O, "torsion(double[:, :, :] p)"},
    {"angle", angle, METH_O, "angle(double[:, :, :] p)"},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace

// The Python members of the three types and the parser of Matrix_3x3 arguments.
const char* const python_members = R"py(
def _members():
    import numbers

    import numpy

    # Vec3: views and indexing go through values, to_ndarray and buffer1d by attribute lookup.
    def to_ndarray(self):
        return numpy.asarray(self.buffer1d[:])

    def tolist(self):
        return list(self.buffer1d[:])

    def values(self):
        return self.to_ndarray()

    def getitem(self, idx):
        return self.values[idx]

    def setitem(self, idx, value):
        self.values[idx] = value

    def vec3_text(self):
        x, y, z = self.tolist()
        return "<Vec3: " + str(x) + " " + str(y) + " " + str(z) + ">"

    to_ndarray.__doc__ = "Vec3.to_ndarray(self)\nreturn a ndarray view of Vec3"
    tolist.__doc__ = "Vec3.tolist(self)"
    Vec3.to_ndarray = to_ndarray
    Vec3.tolist = tolist
    Vec3.values = property(values, doc="return numpy array as memoryview of Vec3")
    Vec3.__getitem__ = getitem
    Vec3.__setitem__ = setitem
    Vec3.__str__ = vec3_text

    # Matrix_3x3: indexing, iteration and the array forms go through buffer2d.
    def rows(self):
        return numpy.asarray(self.buffer2d)

    def matrix_getitem(self, key):
        return rows(self)[key]

    def matrix_setitem(self, key, value):
        target = rows(self)
        if isinstance(target[key], numpy.ndarray) and not isinstance(value, numbers.Number):
            # A row takes a number or an object with a buffer of doubles, as a typed view does.
            memoryview(value)
            value = numpy.asarray(value, dtype=numpy.float64)
        target[key] = value

    def matrix_iter(self):
        for row in numpy.asarray(self.buffer2d[:]):
            yield row

    def matrix_text(self):
        text = "Matrix 3x3: \n"
        for row in self.tolist():
            text += " ".join(str(x) for x in row) + "\n"
        return text

    def matrix_tolist(self):
        return [list(row) for row in self.buffer2d.tolist()]

    def matrix_to_ndarray(self, copy=True):
        return numpy.array(self.buffer2d) if copy else numpy.asarray(self.buffer2d)

    def to_ndmatrix(self):
        return numpy.asmatrix(numpy.asarray(self.buffer2d[:]))

    def as_ndmatrix(self):
        return self.to_ndmatrix()

    def matrix_array(self):
        return numpy.asarray(self.buffer2d)

    matrix_tolist.__doc__ = "Matrix_3x3.tolist(self)"
    matrix_to_ndarray.__doc__ = "Matrix_3x3.to_ndarray(self, copy=True)"
    to_ndmatrix.__doc__ = "Matrix_3x3.to_ndmatrix(self)"
    as_ndmatrix.__doc__ = "Matrix_3x3.as_ndmatrix(self)"
    matrix_array.__doc__ = "Matrix_3x3.__array__(self)"
    Matrix_3x3.__getitem__ = matrix_getitem
    Matrix_3x3.__setitem__ = matrix_setitem
    Matrix_3x3.__iter__ = matrix_iter
    Matrix_3x3.__str__ = matrix_text
    Matrix_3x3.tolist = matrix_tolist
    Matrix_3x3.to_ndarray = matrix_to_ndarray
    Matrix_3x3.to_ndmatrix = to_ndmatrix
    Matrix_3x3.as_ndmatrix = as_ndmatrix
    Matrix_3x3.__array__ = matrix_array

    # Grid: every copy is made point by point from the grid's own elements.
    def grid_data(self):
        nx, ny, nz = self.nx, self.ny, self.nz
        out = numpy.empty((nx, ny, nz), dtype="f4")
        for x in range(nx):
            for y in range(ny):
                for z in range(nz):
                    out[x, y, z] = self._element(x, y, z)
        return memoryview(out)

    def grid_to_ndarray(self):
        return numpy.asarray(self.data[:], dtype=numpy.float32)

    def grid_tolist(self):
        return self.data.tolist()

    grid_to_ndarray.__doc__ = "Grid.to_ndarray(self)"
    grid_tolist.__doc__ = "Grid.tolist(self)"
    Grid.data = property(grid_data)
    Grid.to_ndarray = grid_to_ndarray
    Grid.tolist = grid_tolist

    # The text forms of both value types go through the object's __str__.
    def representation(self):
        return self.__str__()

    for cls in (Vec3, Matrix_3x3):
        cls.__repr__ = representation
        cls.__delitem__ = _refuse_deletion(cls)


def _refuse_deletion(cls):
    name = cls.__module__ + "." + cls.__qualname__

    def delitem(self, key):
        raise NotImplementedError("Subscript deletion not supported by " + name)

    return delitem


def _matrix_values(Xin):
    """The numbers a Matrix_3x3 is made of: (d,), (a, b, c) or nine row-major values."""
    import numbers

    import numpy

    if Xin is None:
        return (0.0,)
    if isinstance(Xin, numbers.Number):
        return (float(Xin),)
    n = len(Xin)
    if n == 9:
        values = numpy.asarray(Xin, dtype="f8")
        if values.ndim != 1:
            raise ValueError("Buffer has wrong number of dimensions (expected 1, got %d)"
                             % values.ndim)
        return tuple(float(x) for x in values)
    if n == 3:
        if hasattr(Xin, "tolist"):
            Xin = Xin.tolist()
        flat = []
        for row in Xin:
            for x in row:
                flat.append(x)
        values = numpy.asarray(flat, dtype="f8")
        if len(values) in (9, 1, 3):
            return tuple(float(x) for x in values)
    raise ValueError("Must be array with length of None, 1, 3 or 9")


_members()
del _members
)py";

namespace {

// Binds the np and math that global() looks for, so it has to run before any function is called.
constexpr const char* load_names = R"py(
import math
import numpy as np
__all__ = ['Grid', 'Matrix_3x3', 'distance_', 'torsion']
)py";

// The Python members assign to Vec3, Matrix_3x3 and Grid by name, so they can run only once all
// three types are in the module. They also define _matrix_values, without which no Matrix_3x3 can
// be constructed. Each step returns -1 on failure, which ends the load.
int exec(PyObject* module) {
    // Has to be set before any function can be reached, as a null dictionary would break global().
    module_dict = PyModule_GetDict(module);
    // The types first: the modules imported below import them while this one loads.
    if (!add_grid(module) || !add_matrix(module) || !add_vec3(module) ||
        !binding::run_in_module(module, python_members))
        return -1;
    namespace g = binding::groups;
    // These modules may ask this one for its types while it loads. The types and their members are
    // in place by now, but the functions in the table below are not.
    if (!binding::import_groups({&g::box(), &g::parameter_records(), &g::topology(),
                                 &g::coordinate_info(), &g::datasets(), &g::dataset_list(),
                                 &g::data_files(), &g::c_core(), &g::topology_items(),
                                 &g::frame()}) ||
        !binding::run_in_module(module, load_names))
        return -1;
    Ref name(PyModule_GetNameObject(module));
    // A failed name lookup skips the loop and is reported by the return after it.
    for (PyMethodDef* f = functions; name && f->ml_name; ++f) {
        // The functions get no self, which is why they leave their first parameter unnamed; the
        // name becomes their __module__. AddObjectRef takes its own reference, so the Ref can drop
        // this one.
        Ref function(PyCFunction_NewEx(f, nullptr, name.get()));
        if (!function || PyModule_AddObjectRef(module, f->ml_name, function.get()) < 0)
            return -1;
    }
    return name && binding::run_in_module(module, "__test__ = {}\n") ? 0 : -1;
}

} // namespace

} // namespace nubrix::math_ext

NUBRIX_MODULE(math_ext, nubrix::math_ext::exec)
