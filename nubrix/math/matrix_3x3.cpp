// The Matrix_3x3 type of nubrix.math.math_ext: one library 3x3 matrix the object owns, its
// products, diagonalisation and rotations, rows, columns and views.
#include "nubrix/math/math_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/typed_array.h"

#include "lorimax/matrix_3x3.h"

#include <memory>

namespace nubrix::math_ext {

// Gives Python a 3x3 matrix type in which each object owns one library matrix. Arguments are
// checked and converted first, then the library either changes the matrix in place, as for
// transposing, diagonalising and rotations, or returns a value that is copied into a new Vec3 or
// Matrix_3x3. The two buffer getters instead expose the nine doubles themselves, so changes made
// in place show through them and writes to them change the matrix. This global is set by
// add_matrix and is needed by every type check and every new result here.
PyTypeObject* matrix_type = nullptr;

namespace {

using binding::Ref;
using lorimax::Matrix_3x3;

// The matrix still belongs to the Python object; callers take null as a failure and return at
// once.
Matrix_3x3* held(PyObject* self) {
    return binding::held<Matrix_3x3>(self);
}

// Gives the vector inside the object, not a copy, so a library call that takes it by reference can
// change the caller's Vec3.
lorimax::Vec3* vec3_argument(PyObject* value, const char* name) {
    return binding::check_argument(value, vec3_type, name, false)
               ? binding::held<lorimax::Vec3>(value)
               : nullptr;
}

// Null stands for either a wrong type or a failed fetch, and the callers do not tell them apart.
Matrix_3x3* matrix_argument(PyObject* value, const char* name) {
    return binding::check_argument(value, matrix_type, name, false) ? held(value) : nullptr;
}

// A new Matrix_3x3 (the type called with no arguments, the zero matrix) that receives `m`.
PyObject* matrix_result(const Matrix_3x3& m) {
    // The call runs the constructor below with no value, which makes a zero matrix; the assignment
    // then replaces all nine of its numbers.
    PyObject* r = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(matrix_type));
    if (r)
        *held(r) = m;
    return r;
}

// Matrix_3x3(Xin=None): the values the module's _matrix_values finds in Xin (1, 3 or 9 numbers)
// go to the library constructor of that many.
PyObject* new_matrix(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* xin = nullptr;
        if (!binding::parse_args({"Matrix_3x3", {"Xin"}, 0}, args, kwds, &xin))
            return nullptr;
        // Asks matrix_type rather than type, because a subclass written in Python is not tied to
        // this module and the lookup would fail for it.
        PyObject* module = PyType_GetModule(matrix_type);
        PyObject* parse = module ? PyObject_GetAttrString(module, "_matrix_values") : nullptr;
        Ref parser(parse);
        // A missing Xin is passed as None, for which the parser returns (0.0,).
        Ref values(parser ? PyObject_CallOneArg(parser.get(), xin ? xin : Py_None) : nullptr);
        if (!values)
            return nullptr;
        // The parser returns a tuple of 1, 3 or 9 floats; the bound of 9 in the loop keeps the
        // writes inside v in any case.
        std::array<double, 9> v{};
        const Py_ssize_t n = PyTuple_GET_SIZE(values.get());
        for (Py_ssize_t k = 0; k < n && k < 9; ++k)
            v[static_cast<std::size_t>(k)] = PyFloat_AsDouble(PyTuple_GET_ITEM(values.get(), k));
        std::unique_ptr<Matrix_3x3> m;
        // The count picks the constructor: 2.0 arrives as one number, [1, 2, 3] is no valid input
        // as its items are not rows, and three rows of three arrive flattened as nine. Nine values
        // are read row by row.
        if (n == 1)
            m = std::make_unique<Matrix_3x3>(v[0]);
        else if (n == 3)
            m = std::make_unique<Matrix_3x3>(v[0], v[1], v[2]);
        else
            m = std::make_unique<Matrix_3x3>(v.data());
        // Made with the type that was called, so a subclass gets its own instances. release()
        // hands the matrix over to the new object.
        return binding::own(type, m.release());
    });
}

// The result has its own nine numbers and is a plain Matrix_3x3 even when self is of a subclass.
PyObject* copy(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Matrix_3x3* m = held(self);
        return m ? binding::own(matrix_type, new Matrix_3x3(*m)) : nullptr;
    });
}

// Clears the matrix in place and returns None, so views taken earlier through buffer1d or buffer2d
// show the zeros too.
PyObject* zeros(PyObject* self, PyObject*) {
    Matrix_3x3* m = held(self);
    if (!m)
        return nullptr;
    m->Zero();
    Py_RETURN_NONE;
}

// Works in place and returns None. Code that needs the old matrix afterwards has to copy it first.
PyObject* transpose(PyObject* self, PyObject*) {
    Matrix_3x3* m = held(self);
    if (!m)
        return nullptr;
    m->Transpose();
    Py_RETURN_NONE;
}

// The library member is a template argument, so both plain forms share the checks. The vector goes
// by reference: what the library writes to it is seen in the caller's Vec3, while the matrix
// itself is open to change as well.
template <int (Matrix_3x3::*Diagonalize)(lorimax::Vec3&)>
PyObject* diagonalize(PyObject* self, PyObject* vect, const char* name) {
    Matrix_3x3* m = held(self);
    lorimax::Vec3* v = m ? vec3_argument(vect, name) : nullptr;
    if (!v)
        return nullptr;
    (m->*Diagonalize)(*v);
    Py_RETURN_NONE;
}

// The text given here is the argument's name for the type check; the sorted form below uses a
// different one.
PyObject* diagonalize_plain(PyObject* self, PyObject* vect) {
    return diagonalize<&Matrix_3x3::Diagonalize>(self, vect, "vect");
}

PyObject* diagonalize_sort(PyObject* self, PyObject* vect) {
    return diagonalize<&Matrix_3x3::Diagonalize_Sort>(self, vect, "vectds");
}

PyObject* diagonalize_sort_chirality(PyObject* self, PyObject* args, PyObject* kwds) {
    std::array<PyObject*, 2> a{};
    if (!binding::parse_args({"diagonalize_sort_chirality", {"vectds", "idx"}, 2}, args, kwds,
                             a.data()))
        return nullptr;
    Matrix_3x3* m = held(self);
    lorimax::Vec3* v = m ? vec3_argument(a[0], "vectds") : nullptr;
    std::int32_t idx = 0;
    // The vector is checked before the number, and the library is called only when both are good,
    // so a bad idx leaves matrix and vector untouched.
    if (!v || !binding::to_int32(a[1], idx))
        return nullptr;
    m->Diagonalize_Sort_Chirality(*v, idx);
    Py_RETURN_NONE;
}

// Both arguments are doubles in spite of their index-like names. The first is called idx for
// either axis, and only the keyword of the second differs, so it is passed in.
template <void (Matrix_3x3::*Rotation)(double, double)>
PyObject* rotation(PyObject* self, PyObject* args, PyObject* kwds, const char* function,
                   const char* second) {
    std::array<PyObject*, 2> a{};
    if (!binding::parse_args({function, {"idx", second}, 2}, args, kwds, a.data()))
        return nullptr;
    Matrix_3x3* m = held(self);
    double x = 0.0, y = 0.0;
    // Both numbers are converted before the library call, so a failure leaves the matrix as it
    // was.
    if (!m || !binding::to_double(a[0], x) || !binding::to_double(a[1], y))
        return nullptr;
    (m->*Rotation)(x, y);
    Py_RETURN_NONE;
}

PyObject* rotation_around_zaxis(PyObject* self, PyObject* args, PyObject* kwds) {
    return rotation<&Matrix_3x3::RotationAroundZ>(self, args, kwds, "rotation_around_zaxis", "idy");
}

PyObject* rotation_around_yaxis(PyObject* self, PyObject* args, PyObject* kwds) {
    return rotation<&Matrix_3x3::RotationAroundY>(self, args, kwds, "rotation_around_yaxis", "idz");
}

// (Vec3 axis, theta) or (x, y, z).
PyObject* calc_rotation_matrix(PyObject* self, PyObject* args) {
    Matrix_3x3* m = held(self);
    if (!m)
        return nullptr;
    const Py_ssize_t n = PyTuple_GET_SIZE(args);
    // The form is chosen by the number of arguments alone, so they can be passed by position only.
    // Either form changes the matrix in place and returns None.
    if (n == 2) {
        PyObject* axis = PyTuple_GET_ITEM(args, 0);
        // None is told apart from other wrong types: it raises a ValueError, anything else that is
        // not a Vec3 a TypeError.
        if (axis == Py_None) {
            PyErr_SetString(PyExc_ValueError, "Must be a vector");
            return nullptr;
        }
        if (!PyObject_TypeCheck(axis, vec3_type)) {
            PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(axis)->tp_name,
                         vec3_type->tp_name);
            return nullptr;
        }
        auto* v = binding::held<lorimax::Vec3>(axis);
        double theta = 0.0;
        if (!v || !binding::to_double(PyTuple_GET_ITEM(args, 1), theta))
            return nullptr;
        m->CalcRotationMatrix(*v, theta);
        Py_RETURN_NONE;
    }
    if (n == 3) {
        // The three numbers are gathered first, so a bad third one does not leave a half-made
        // rotation.
        std::array<double, 3> x{};
        for (int k = 0; k < 3; ++k)
            if (!binding::to_double(PyTuple_GET_ITEM(args, k), x[k]))
                return nullptr;
        m->CalcRotationMatrix(x[0], x[1], x[2]);
        Py_RETURN_NONE;
    }
    PyErr_SetString(PyExc_ValueError, "must be \"Vec3, theta\" or \"x, y, z\"");
    return nullptr;
}

// Passes on the library's value without a conversion to degrees, unlike torsion and angle of the
// same module.
PyObject* rotation_angle(PyObject* self, PyObject*) {
    Matrix_3x3* m = held(self);
    return m ? PyFloat_FromDouble(m->RotationAngle()) : nullptr;
}

// The angle comes from the caller and is not worked out here; the axis is returned as a new Vec3.
PyObject* axis_of_rotation(PyObject* self, PyObject* value) {
    Matrix_3x3* m = held(self);
    double theta = 0.0;
    if (!m || !binding::to_double(value, theta))
        return nullptr;
    return vec3_result(m->AxisOfRotation(theta));
}

// The product goes into a new object, where multiply_in_place puts it into its left operand.
PyObject* transpose_mult(PyObject* self, PyObject* other) {
    Matrix_3x3* m = held(self);
    Matrix_3x3* o = m ? matrix_argument(other, "other") : nullptr;
    return o ? matrix_result(m->TransposeMult(*o)) : nullptr;
}

PyObject* multiply(PyObject* a, PyObject* b) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Matrix_3x3* m = matrix_argument(a, "self");
        if (!m)
            return nullptr;
        // The right operand decides the result: a Vec3 gives a new Vec3, a matrix a new matrix.
        // Any other type, a plain number included, raises the ValueError below.
        if (PyObject_TypeCheck(b, vec3_type)) {
            auto* v = binding::held<lorimax::Vec3>(b);
            return v ? vec3_result(*m * *v) : nullptr;
        }
        if (PyObject_TypeCheck(b, matrix_type)) {
            Matrix_3x3* r = held(b);
            return r ? matrix_result(*m * *r) : nullptr;
        }
        PyErr_SetString(PyExc_ValueError, "Must be either Matrix_3x3 or Vec3");
        return nullptr;
    });
}

// Accepts only a matrix on the right, as the result has to fit in the left operand.
PyObject* multiply_in_place(PyObject* a, PyObject* b) {
    Matrix_3x3* m = matrix_argument(a, "self");
    Matrix_3x3* r = m ? matrix_argument(b, "other") : nullptr;
    if (!r)
        return nullptr;
    *m *= *r;
    // Python binds the name on the left to what this slot returns, so it must be the same object
    // with a reference of its own.
    return Py_NewRef(a);
}

// The library returns the row or column by value, so the Vec3 is a copy: changing m.row1 leaves
// the matrix alone. Writes to the matrix go through the buffers.
template <lorimax::Vec3 (Matrix_3x3::*Part)() const> PyObject* part(PyObject* self, void*) {
    Matrix_3x3* m = held(self);
    return m ? vec3_result((m->*Part)()) : nullptr;
}

// Writable views of the nine doubles, (3, 3) or (9,); they keep the matrix alive.
template <int Rank> PyObject* buffer(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Matrix_3x3* m = held(self);
        if (!m)
            return nullptr;
        // The array has room for two extents in both cases. With Rank 1 the span takes only the 9,
        // and the 0 is never read.
        const std::array<Py_ssize_t, 2> shape =
            Rank == 2 ? std::array<Py_ssize_t, 2>{3, 3} : std::array<Py_ssize_t, 2>{9, 0};
        // Passing self ties the array to the matrix that owns the memory. The memoryview in turn
        // holds the array, so the Ref here can be dropped.
        Ref array(binding::typed_array(self, m->Dptr(), 'd',
                                       std::span<const Py_ssize_t>(shape.data(), Rank), true));
        return array ? PyMemoryView_FromObject(array.get()) : nullptr;
    });
}

PyMethodDef methods[] = {
    {"copy", copy, METH_NOARGS, "Matrix_3x3.copy(self)"},
    {"zeros", zeros, METH_NOARGS, "Matrix_3x3.zeros(self)"},
    {"diagonalize", diagonalize_plain, METH_O, "Matrix_3x3.diagonalize(self, Vec3 vect)"},
    {"diagonalize_sort", diagonalize_sort, METH_O,
     "Matrix_3x3.diagonalize_sort(self, Vec3 vectds)"},
    {"diagonalize_sort_chirality", binding::with_keywords(diagonalize_sort_chirality),
     METH_VARARGS | METH_KEYWORDS,
     "Matrix_3x3.diagonalize_sort_chirality(self, Vec3 vectds, int idx)"},
    {"transpose", transpose, METH_NOARGS, "Matrix_3x3.transpose(self)"},
    {"rotation_around_zaxis", binding::with_keywords(rotation_around_zaxis),
     METH_VARARGS | METH_KEYWORDS,
     "Matrix_3x3.rotation_around_zaxis(self, double idx, double idy)"},
    {"rotation_around_yaxis", binding::with_keywords(rotation_around_yaxis),
     METH_VARARGS | METH_KEYWORDS,
     "Matrix_3x3.rotation_around_yaxis(self, double idx, double idz)"},
    {"calc_rotation_matrix", calc_rotation_matrix, METH_VARARGS,
     "Matrix_3x3.calc_rotation_matrix(self, *args)"},
    {"rotation_angle", rotation_angle, METH_NOARGS, "Matrix_3x3.rotation_angle(self)"},
    {"axis_of_rotation", axis_of_rotation, METH_O,
     "Matrix_3x3.axis_of_rotation(self, double theta)"},
    {"transpose_mult", transpose_mult, METH_O, "Matrix_3x3.transpose_mult(self, Matrix_3x3 other)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};
// With no setters the attributes cannot be assigned, yet the contents of the two buffers can be
// written, which is how item assignment in the Python members works.
PyGetSetDef getset[] = {
    {"row1", part<&Matrix_3x3::Row1>, nullptr, nullptr, nullptr},
    {"row2", part<&Matrix_3x3::Row2>, nullptr, nullptr, nullptr},
    {"row3", part<&Matrix_3x3::Row3>, nullptr, nullptr, nullptr},
    {"col1", part<&Matrix_3x3::Col1>, nullptr, nullptr, nullptr},
    {"col2", part<&Matrix_3x3::Col2>, nullptr, nullptr, nullptr},
    {"col3", part<&Matrix_3x3::Col3>, nullptr, nullptr, nullptr},
    {"buffer2d", buffer<2>, nullptr, nullptr, nullptr},
    {"buffer1d", buffer<1>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

bool add_matrix(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_matrix)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<Matrix_3x3>)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {Py_nb_multiply, reinterpret_cast<void*>(multiply)},
        {Py_nb_inplace_multiply, reinterpret_cast<void*>(multiply_in_place)},
        {0, nullptr},
    };
    // The reference is kept in the global and not dropped, as the checks and results above use the
    // type long after this call.
    matrix_type = binding::add_library_type(module, "nubrix.math.math_ext.Matrix_3x3", slots);
    return matrix_type != nullptr;
}

} // namespace nubrix::math_ext
