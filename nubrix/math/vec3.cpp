// The Vec3 type of nubrix.math.math_ext: one library vector the object owns, its arithmetic,
// geometry and views.
#include "nubrix/math/math_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/typed_array.h"

namespace nubrix::math_ext {

// Backs a Python three-vector with a library vector on the heap, reached through one pointer in
// the object. Methods and operators fetch that pointer through held and stop on null, then read or
// change the vector directly. Results that are new vectors go through vec3_result, which calls the
// type with no arguments and overwrites the contents of the fresh object. Values from the caller
// are converted in full before a vector is changed, so a refused argument leaves it as it was.
// vec3_type is shared by the argument checks, the operators and vec3_result, so add_vec3 has to
// run before them.
PyTypeObject* vec3_type = nullptr;

namespace {

using binding::Ref;
using layouts::Vec3_object;

// Callers return nullptr at once on a null result without raising anything themselves, so they
// count on the exception being set by then.
lorimax::Vec3* held(PyObject* self) {
    return binding::held<lorimax::Vec3>(self);
}

// An argument declared as a Vec3 (None refused).
lorimax::Vec3* vec3_argument(PyObject* value, const char* name) {
    return binding::check_argument(value, vec3_type, name, false) ? held(value) : nullptr;
}

// set_vec(*args): one 1-D writable float64 array of three, or x, y, z. Every value is converted
// before the vector changes.
PyObject* set_vec(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Vec3* v = held(self);
        if (!v)
            return nullptr;
        std::array<double, 3> x{};
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        // One argument is taken as an array, never as a single number: Vec3(5) ends up here and
        // has to offer a buffer.
        if (n == 1) {
            PyObject* a = PyTuple_GET_ITEM(args, 0);
            binding::Buffer b;
            Py_ssize_t length = 0;
            // None skips the buffer request, so length stays 0 and it gets the same ValueError as
            // an array of the wrong size.
            if (a != Py_None) {
                if (!b.acquire(a, 1, 'd', true, true))
                    return nullptr;
                length = b.shape(0);
            }
            if (length != 3) {
                PyErr_SetString(PyExc_ValueError, "must a an array of 3 elements");
                return nullptr;
            }
            // The stride is in bytes, hence the char pointer. A packed array has stride 8 and is
            // read at offsets 0, 8 and 16; a slice taking every second element has stride 16 and
            // is read at 0, 16 and 32.
            const char* base = static_cast<const char*>(b.data());
            for (int k = 0; k < 3; ++k)
                x[k] = *reinterpret_cast<const double*>(base + k * b.stride(0));
        } else if (n == 3) {
            for (int k = 0; k < 3; ++k)
                if (!binding::to_double(PyTuple_GET_ITEM(args, k), x[k]))
                    return nullptr;
        } else {
            PyErr_SetString(PyExc_ValueError, "must a an array or x, y, z format");
            return nullptr;
        }
        // The only change to the vector, reached once all three values are in x; a z that fails to
        // convert leaves x and y unset too.
        v->SetVec(x[0], x[1], x[2]);
        Py_RETURN_NONE;
    });
}

// Vec3(), Vec3(v) (a copy), Vec3([x, y, z]) or Vec3((x, y, z)) (further arguments ignored),
// otherwise set_vec(*args).
PyObject* new_vec3(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (kwds && PyDict_GET_SIZE(kwds) != 0) {
            PyErr_SetString(PyExc_TypeError, "Vec3() takes no keyword arguments");
            return nullptr;
        }
        // self owns the half-built object from here on, so each early return below drops it and
        // runs release_vec3.
        Ref self(type->tp_alloc(type, 0));
        if (!self)
            return nullptr;
        auto* o = reinterpret_cast<Vec3_object*>(self.get());
        // Set before thisptr is filled. tp_alloc zeroes the object, so a failure in between makes
        // release_vec3 delete a null pointer, which does nothing.
        o->own_memory = 1;
        const Py_ssize_t n = PyTuple_GET_SIZE(args);
        PyObject* first = n > 0 ? PyTuple_GET_ITEM(args, 0) : nullptr;
        // The copy needs exactly one argument. Vec3(v, 1) falls through to set_vec, which refuses
        // two arguments.
        if (n == 1 && PyObject_TypeCheck(first, vec3_type)) {
            lorimax::Vec3* src = held(first);
            if (!src)
                return nullptr;
            o->thisptr = new lorimax::Vec3(*src);
            return self.release();
        }
        // set_vec works on an existing vector obtained through held, so a default one has to be in
        // place before it is called.
        o->thisptr = new lorimax::Vec3();
        if (n == 0)
            return self.release();
        Ref result;
        if (PyList_Check(first) || PyTuple_Check(first)) {
            std::array<Ref, 3> items;
            if (!unpack3(first, items))
                return nullptr;
            std::array<Ref, 3> x;
            for (int k = 0; k < 3; ++k) {
                // PyNumber_Float converts as Python's float() does, so numeric strings are
                // accepted in a list or tuple: Vec3(["1", "2", "3"]) works.
                x[k] = Ref(PyNumber_Float(items[k].get()));
                if (!x[k])
                    return nullptr;
            }
            result = Ref(PyObject_CallMethod(self.get(), "set_vec", "OOO", x[0].get(), x[1].get(),
                                             x[2].get()));
        } else {
            // The argument tuple is handed on unchanged, so set_vec alone decides between array
            // and x, y, z and words the error for other counts.
            Ref method(PyObject_GetAttrString(self.get(), "set_vec"));
            result = Ref(method ? PyObject_Call(method.get(), args, nullptr) : nullptr);
        }
        // set_vec's own return value is only a sign of success; it is dropped and the new object
        // is returned instead.
        return result ? self.release() : nullptr;
    });
}

// Instances of a heap type hold a reference to their type. The type is read before tp_free, since
// self is gone afterwards, and released last because tp_free is called through it.
void release_vec3(PyObject* self) {
    auto* v = reinterpret_cast<Vec3_object*>(self);
    PyTypeObject* type = Py_TYPE(self);
    if (v->own_memory)
        delete static_cast<lorimax::Vec3*>(v->thisptr);
    type->tp_free(self);
    Py_DECREF(type);
}

// A writable memory view of the vector's three doubles; it keeps the Vec3 alive.
PyObject* buffer1d(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Vec3* v = held(self);
        if (!v)
            return nullptr;
        const std::array<Py_ssize_t, 1> shape{3};
        // The local reference to the array ends with this function; the memory view holds its own,
        // which keeps the exporter alive for as long as the view.
        Ref array(binding::typed_array(self, v->Dptr(), 'd', shape, true));
        return array ? PyMemoryView_FromObject(array.get()) : nullptr;
    });
}

// The copy has its own vector, so later in-place changes to either object do not show in the
// other.
PyObject* copy(PyObject* self, PyObject*) {
    lorimax::Vec3* v = held(self);
    return v ? vec3_result(*v) : nullptr;
}

PyObject* magnitude2(PyObject* self, PyObject*) {
    lorimax::Vec3* v = held(self);
    return v ? PyFloat_FromDouble(v->Magnitude2()) : nullptr;
}

PyObject* zeros(PyObject* self, PyObject*) {
    lorimax::Vec3* v = held(self);
    if (!v)
        return nullptr;
    v->Zero();
    Py_RETURN_NONE;
}

PyObject* normalize(PyObject* self, PyObject*) {
    lorimax::Vec3* v = held(self);
    return v ? PyFloat_FromDouble(v->Normalize()) : nullptr;
}

// The argument is checked only once self has a vector, so a null w means exactly one exception is
// pending, whichever step failed.
PyObject* angle(PyObject* self, PyObject* other) {
    lorimax::Vec3* v = held(self);
    lorimax::Vec3* w = v ? vec3_argument(other, "othervec") : nullptr;
    return w ? PyFloat_FromDouble(v->Angle(*w)) : nullptr;
}

// Copies the three items of a 1-D writable float64 buffer, read through its stride; any other
// count (None included) is refused rather than read past the caller's memory.
PyObject* assign(PyObject* self, PyObject* xyz) {
    lorimax::Vec3* v = held(self);
    if (!v)
        return nullptr;
    binding::Buffer b;
    if (xyz != Py_None && !b.acquire(xyz, 1, 'd', true, true))
        return nullptr;
    // None never reaches b.shape, because the buffer was not acquired for it and the test stops at
    // its first half.
    if (xyz == Py_None || b.shape(0) != 3) {
        PyErr_SetString(PyExc_ValueError, "must a an array of 3 elements");
        return nullptr;
    }
    std::array<double, 3> x{};
    const char* base = static_cast<const char*>(b.data());
    for (int k = 0; k < 3; ++k)
        x[k] = *reinterpret_cast<const double*>(base + k * b.stride(0));
    // Assign gets the packed local array, so the caller's stride no longer matters here.
    v->Assign(x.data());
    Py_RETURN_NONE;
}

PyObject* cross(PyObject* self, PyObject* other) {
    lorimax::Vec3* v = held(self);
    lorimax::Vec3* w = v ? vec3_argument(other, "rhs") : nullptr;
    return w ? vec3_result(v->Cross(*w)) : nullptr;
}

PyObject* is_zeros(PyObject* self, PyObject*) {
    lorimax::Vec3* v = held(self);
    return v ? PyBool_FromLong(v->IsZero()) : nullptr;
}

// Changes the vector itself and returns None; it does not produce a negated copy.
PyObject* neg(PyObject* self, PyObject*) {
    lorimax::Vec3* v = held(self);
    if (!v)
        return nullptr;
    v->Neg();
    Py_RETURN_NONE;
}

PyObject* signed_angle(PyObject* self, PyObject* args, PyObject* kwds) {
    std::array<PyObject*, 2> a{};
    // Both arguments are required and land in a in the declared order, v1 then v2, whether given
    // by position or by keyword.
    if (!binding::parse_args({"signed_angle", {"v1", "v2"}, 2}, args, kwds, a.data()))
        return nullptr;
    lorimax::Vec3* v = held(self);
    lorimax::Vec3* v1 = v ? vec3_argument(a[0], "v1") : nullptr;
    lorimax::Vec3* v2 = v1 ? vec3_argument(a[1], "v2") : nullptr;
    return v2 ? PyFloat_FromDouble(v->SignedAngle(*v1, *v2)) : nullptr;
}

// The left operand of every operator must be a Vec3; a right operand that is no Vec3 is a number.
lorimax::Vec3* left(PyObject* a) {
    // Python also calls these slots with the operands as written when only the right one is a
    // Vec3. For 2.0 + v, a is the float, and this check raises instead of handing back
    // NotImplemented.
    return vec3_argument(a, "self");
}

PyObject* add(PyObject* a, PyObject* b) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Vec3* v = left(a);
        if (!v)
            return nullptr;
        if (PyObject_TypeCheck(b, vec3_type)) {
            lorimax::Vec3* w = held(b);
            return w ? vec3_result(*v + *w) : nullptr;
        }
        double d = 0.0;
        return binding::to_double(b, d) ? vec3_result(*v + d) : nullptr;
    });
}

PyObject* subtract(PyObject* a, PyObject* b) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Vec3* v = left(a);
        if (!v)
            return nullptr;
        if (PyObject_TypeCheck(b, vec3_type)) {
            lorimax::Vec3* w = held(b);
            return w ? vec3_result(*v - *w) : nullptr;
        }
        double d = 0.0;
        if (!binding::to_double(b, d))
            return nullptr;
        // A number is subtracted by adding its negative: v - 1.5 becomes v + (-1.5) and goes
        // through add, which makes the new Vec3.
        Ref minus(PyFloat_FromDouble(-d));
        return minus ? PyNumber_Add(a, minus.get()) : nullptr;
    });
}

PyObject* multiply(PyObject* a, PyObject* b) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Vec3* v = left(a);
        if (!v)
            return nullptr;
        if (PyObject_TypeCheck(b, vec3_type)) {
            lorimax::Vec3* w = held(b);
            // Two vectors multiply to a Python float, while a vector and a number give a new Vec3.
            return w ? PyFloat_FromDouble(*v * *w) : nullptr;
        }
        double d = 0.0;
        return binding::to_double(b, d) ? vec3_result(*v * d) : nullptr;
    });
}

// Shared body of the three in-place operators; op is '+', '-' or '*'. The vector is changed where
// it is, so other names bound to the same object see the result.
PyObject* in_place(PyObject* a, PyObject* b, char op) {
    lorimax::Vec3* v = left(a);
    if (!v)
        return nullptr;
    // There is no in-place product of two vectors: for '*' a Vec3 on the right is passed to
    // to_double like other operands.
    if (op != '*' && PyObject_TypeCheck(b, vec3_type)) {
        lorimax::Vec3* w = held(b);
        if (!w)
            return nullptr;
        op == '+' ? (*v += *w) : (*v -= *w);
        return Py_NewRef(a);
    }
    double d = 0.0;
    if (!binding::to_double(b, d))
        return nullptr;
    // For a number, '-' is done by adding the negative, so v -= 1.5 runs *v += -1.5.
    if (op == '*')
        *v *= d;
    else
        *v += op == '+' ? d : -d;
    // Python rebinds the left-hand name to what an in-place slot returns and takes over that
    // reference, so a goes back with a new one.
    return Py_NewRef(a);
}

PyObject* add_in_place(PyObject* a, PyObject* b) {
    return in_place(a, b, '+');
}

PyObject* subtract_in_place(PyObject* a, PyObject* b) {
    return in_place(a, b, '-');
}

PyObject* multiply_in_place(PyObject* a, PyObject* b) {
    return in_place(a, b, '*');
}

// Method descriptors keep pointing at these entries, so the table needs static storage, unlike the
// slots array in add_vec3. The null entry marks its end.
PyMethodDef methods[] = {
    {"copy", copy, METH_NOARGS, "Vec3.copy(self)"},
    {"magnitude2", magnitude2, METH_NOARGS, "Vec3.magnitude2(self)"},
    {"zeros", zeros, METH_NOARGS, "Vec3.zeros(self)"},
    {"set_vec", set_vec, METH_VARARGS,
     "Vec3.set_vec(self, *args)\nargs = either array of 3 elements or x, y, z"},
    {"normalize", normalize, METH_NOARGS, "Vec3.normalize(self)"},
    {"angle", angle, METH_O, "Vec3.angle(self, Vec3 othervec)"},
    {"assign", assign, METH_O, "Vec3.assign(self, double[:] XYZ)"},
    {"cross", cross, METH_O, "Vec3.cross(self, Vec3 rhs)"},
    {"is_zeros", is_zeros, METH_NOARGS, "Vec3.is_zeros(self)"},
    {"neg", neg, METH_NOARGS, "Vec3.neg(self)"},
    {"signed_angle", binding::with_keywords(signed_angle), METH_VARARGS | METH_KEYWORDS,
     "Vec3.signed_angle(self, Vec3 v1, Vec3 v2)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef getset[] = {
    {"buffer1d", buffer1d, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// A call without arguments makes new_vec3 return with a default vector in place, which is why
// held(r) is dereferenced without a null check.
PyObject* vec3_result(const lorimax::Vec3& v) {
    PyObject* r = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(vec3_type));
    if (r)
        *held(r) = v;
    return r;
}

bool unpack3(PyObject* iterable, std::array<Ref, 3>& items) {
    // The iterable is run to its end before the items are counted, so it has to be finite. items
    // is not touched unless exactly three came out.
    Ref all(PySequence_Tuple(iterable));
    if (!all)
        return false;
    const Py_ssize_t got = PyTuple_GET_SIZE(all.get());
    if (got < 3) {
        PyErr_Format(PyExc_ValueError, "not enough values to unpack (expected 3, got %zd)", got);
        return false;
    }
    if (got > 3) {
        PyErr_SetString(PyExc_ValueError, "too many values to unpack (expected 3)");
        return false;
    }
    // The tuple lends its items and goes away on return, so they are taken through Ref::borrow and
    // not the plain Ref constructor, which elsewhere takes over a new reference.
    for (int k = 0; k < 3; ++k)
        items[k] = Ref::borrow(PyTuple_GET_ITEM(all.get(), k));
    return true;
}

// Returns false when the type could not be made. vec3_type is then null, and nothing that checks
// against it may be used.
bool add_vec3(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_vec3)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release_vec3)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {Py_nb_add, reinterpret_cast<void*>(add)},
        {Py_nb_subtract, reinterpret_cast<void*>(subtract)},
        {Py_nb_multiply, reinterpret_cast<void*>(multiply)},
        {Py_nb_inplace_add, reinterpret_cast<void*>(add_in_place)},
        {Py_nb_inplace_subtract, reinterpret_cast<void*>(subtract_in_place)},
        {Py_nb_inplace_multiply, reinterpret_cast<void*>(multiply_in_place)},
        {0, nullptr},
    };
    vec3_type = binding::make_type(module, "nubrix.math.math_ext.Vec3",
                                   sizeof(layouts::Vec3_object), nullptr, slots, false);
    return vec3_type != nullptr;
}

} // namespace nubrix::math_ext
