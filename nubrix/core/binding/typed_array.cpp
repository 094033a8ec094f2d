/*
 * Exposes a block of C++ memory to Python as an array of rank 1 to 3 without copying it.
 * typed_array checks the request, fills in the object and takes a reference to the owner, which
 * keeps the storage alive as long as the array. Single items are then read and written directly
 * through item_index and item_address; other keys go through a memoryview, which reaches the same
 * memory by way of get_buffer. Row-major byte strides computed at creation serve both paths.
 */
#include "nubrix/core/binding/typed_array.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/ref.h"

#include <array>
#include <cstdint>

namespace nubrix::binding {

namespace {

constexpr int max_rank = 3;

// The storage behind data is not freed here; its lifetime rests on the reference in owner. Shape
// and strides are filled only up to ndim, so entries past it must not be read.
struct Array_object {
    PyObject_HEAD PyObject* owner;
    char* data;
    int ndim;
    // The item letter and a terminating NUL, so that get_buffer can hand it out as a format
    // string.
    char format[2];
    bool writable;
    Py_ssize_t itemsize;
    std::array<Py_ssize_t, max_rank> shape;
    // In bytes, not items.
    std::array<Py_ssize_t, max_rank> strides;
};

Array_object* as_array(PyObject* self) {
    return reinterpret_cast<Array_object*>(self);
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_array(self)->owner);
    return 0;
}

int clear(PyObject* self) {
    Py_CLEAR(as_array(self)->owner);
    return 0;
}

void dealloc(PyObject* self) {
    // The type is read first because self is gone after tp_free; an instance of a heap type holds
    // a reference to its type, dropped last. Untracking comes before the owner is released, so the
    // collector cannot visit an object being torn down.
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

Py_ssize_t length(PyObject* self) {
    return as_array(self)->shape[0];
}

int get_buffer(PyObject* self, Py_buffer* view, int flags) {
    Array_object* a = as_array(self);
    if ((flags & PyBUF_WRITABLE) && !a->writable) {
        PyErr_SetString(PyExc_BufferError, "the array is read-only");
        // The buffer protocol requires a null obj on failure.
        view->obj = nullptr;
        return -1;
    }
    Py_ssize_t items = 1;
    for (int i = 0; i < a->ndim; ++i)
        items *= a->shape[i];
    view->buf = a->data;
    // This reference keeps the array, and through it the owner, alive until the consumer releases
    // the buffer.
    view->obj = Py_NewRef(self);
    // In bytes: shape (2, 3) of doubles gives 6 * 8 = 48.
    view->len = items * a->itemsize;
    view->readonly = a->writable ? 0 : 1;
    view->itemsize = a->itemsize;
    view->format = (flags & PyBUF_FORMAT) ? a->format : nullptr;
    view->ndim = a->ndim;
    view->shape = (flags & PyBUF_ND) == PyBUF_ND ? a->shape.data() : nullptr;
    // PyBUF_STRIDES contains the PyBUF_ND bit, so the whole mask is compared; a plain non-zero
    // test would take a request for the shape alone as one for strides.
    view->strides = (flags & PyBUF_STRIDES) == PyBUF_STRIDES ? a->strides.data() : nullptr;
    view->suboffsets = nullptr;
    view->internal = nullptr;
    return 0;
}

// The item at `index` (one entry per axis), counted from the end when negative.
char* item_address(Array_object* a, const Py_ssize_t* index) {
    // For shape (2, 3) of doubles the strides are 24 and 8. Index (1, -1) becomes (1, 2) and lands
    // 24 + 16 = 40 bytes in. The length is added only once, so -4 on an axis of 3 becomes -1 and
    // is refused.
    char* p = a->data;
    for (int axis = 0; axis < a->ndim; ++axis) {
        Py_ssize_t i = index[axis];
        if (i < 0)
            i += a->shape[axis];
        if (i < 0 || i >= a->shape[axis]) {
            PyErr_Format(PyExc_IndexError, "Out of bounds on buffer access (axis %d)", axis);
            return nullptr;
        }
        p += i * a->strides[axis];
    }
    return p;
}

// True with the index filled when `key` addresses one item (an integer for rank 1, a tuple of
// rank integers); false without an exception for any other key; -1 on an error.
int item_index(Array_object* a, PyObject* key, Py_ssize_t* index) {
    if (a->ndim == 1 && PyIndex_Check(key)) {
        // Passing IndexError makes an integer too large for Py_ssize_t raise instead of being
        // clipped. Since -1 is also a valid index, only PyErr_Occurred tells a failure apart.
        index[0] = PyNumber_AsSsize_t(key, PyExc_IndexError);
        return index[0] == -1 && PyErr_Occurred() ? -1 : 1;
    }
    if (!PyTuple_Check(key) || PyTuple_GET_SIZE(key) != a->ndim)
        return 0;
    // The entries are all checked before one is converted, so a tuple holding a slice is left to
    // the memoryview.
    for (int axis = 0; axis < a->ndim; ++axis)
        if (!PyIndex_Check(PyTuple_GET_ITEM(key, axis)))
            return 0;
    for (int axis = 0; axis < a->ndim; ++axis) {
        index[axis] = PyNumber_AsSsize_t(PyTuple_GET_ITEM(key, axis), PyExc_IndexError);
        if (index[axis] == -1 && PyErr_Occurred())
            return -1;
    }
    return 1;
}

PyObject* read_item(const Array_object* a, const char* p) {
    switch (a->format[0]) {
    case 'd':
        return PyFloat_FromDouble(*reinterpret_cast<const double*>(p));
    case 'f':
        return PyFloat_FromDouble(*reinterpret_cast<const float*>(p));
    // Serves 'i', the remaining format typed_array accepts.
    default:
        return PyLong_FromLong(*reinterpret_cast<const std::int32_t*>(p));
    }
}

PyObject* subscript(PyObject* self, PyObject* key) {
    Array_object* a = as_array(self);
    std::array<Py_ssize_t, max_rank> index{};
    const int single = item_index(a, key, index.data());
    if (single < 0)
        return nullptr;
    if (single == 1) {
        const char* p = item_address(a, index.data());
        return p ? read_item(a, p) : nullptr;
    }
    // For rank 1, a slice such as a[1:3] yields a memoryview over the same storage, not a copy;
    // the view keeps the array alive.
    Ref view(PyMemoryView_FromObject(self));
    return view ? PyObject_GetItem(view.get(), key) : nullptr;
}

int assign_subscript(PyObject* self, PyObject* key, PyObject* value) {
    Array_object* a = as_array(self);
    // Python signals del a[key] with a null value.
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError, "__delitem__");
        return -1;
    }
    if (!a->writable) {
        PyErr_SetString(PyExc_TypeError, "the array is read-only");
        return -1;
    }
    std::array<Py_ssize_t, max_rank> index{};
    const int single = item_index(a, key, index.data());
    if (single < 0)
        return -1;
    if (single == 0) {
        Ref view(PyMemoryView_FromObject(self));
        return view ? PyObject_SetItem(view.get(), key, value) : -1;
    }
    // Only the address is computed here; the value is converted before the write, so a failed
    // conversion leaves the item unchanged.
    char* p = item_address(a, index.data());
    if (!p)
        return -1;
    if (a->format[0] == 'i') {
        const long v = PyLong_AsLong(value);
        if (v == -1 && PyErr_Occurred())
            return -1;
        // Needed where long has 64 bits: 2147483648 passes PyLong_AsLong but not this test.
        if (v < INT32_MIN || v > INT32_MAX) {
            PyErr_SetString(PyExc_OverflowError, "value too large to convert to int");
            return -1;
        }
        *reinterpret_cast<std::int32_t*>(p) = static_cast<std::int32_t>(v);
        return 0;
    }
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred())
        return -1;
    if (a->format[0] == 'd')
        *reinterpret_cast<double*>(p) = v;
    else
        *reinterpret_cast<float*>(p) = static_cast<float>(v);
    return 0;
}

// Iteration walks the first axis: items of a rank-1 array, views of rows otherwise.
PyObject* sequence_item(PyObject* self, Py_ssize_t i) {
    // The type defines no iterator of its own, so Python calls this with 0, 1, 2 and so on until
    // IndexError. For rank 1, item_address raises it once i reaches shape[0].
    Ref key(PyLong_FromSsize_t(i));
    return key ? subscript(self, key.get()) : nullptr;
}

PyObject* shape_of(PyObject* self, void*) {
    Array_object* a = as_array(self);
    // Held in a Ref so that a failure midway releases the partly filled tuple.
    Ref shape(PyTuple_New(a->ndim));
    if (!shape)
        return nullptr;
    for (int i = 0; i < a->ndim; ++i) {
        PyObject* n = PyLong_FromSsize_t(a->shape[i]);
        if (!n)
            return nullptr;
        PyTuple_SET_ITEM(shape.get(), i, n);
    }
    return shape.release();
}

PyGetSetDef getset[] = {
    {"shape", shape_of, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef methods[] = {
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

PyTypeObject* array_type() {
    // Created on first use and kept for the life of the process. A failed creation leaves the
    // pointer null, so the next call tries again.
    static PyTypeObject* type = nullptr;
    if (type)
        return type;
    PyType_Slot slots[] = {
        {Py_tp_dealloc, reinterpret_cast<void*>(dealloc)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_mp_length, reinterpret_cast<void*>(length)},
        {Py_mp_subscript, reinterpret_cast<void*>(subscript)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(assign_subscript)},
        {Py_sq_length, reinterpret_cast<void*>(length)},
        {Py_sq_item, reinterpret_cast<void*>(sequence_item)},
        {Py_bf_getbuffer, reinterpret_cast<void*>(get_buffer)},
        {Py_tp_getset, getset},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    // Without Py_TPFLAGS_BASETYPE, Python code cannot subclass the type.
    PyType_Spec spec = {"nubrix.array", sizeof(Array_object), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC, slots};
    type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    return type;
}

} // namespace

// The caller vouches that data holds as many items of this format as the shape multiplies out to,
// and that it stays valid while owner lives. A null owner is accepted, but then nothing here keeps
// the storage alive.
PyObject* typed_array(PyObject* owner, void* data, char format, std::span<const Py_ssize_t> shape,
                      bool writable) {
    if (!data) {
        PyErr_SetString(PyExc_ValueError, "the array has no storage");
        return nullptr;
    }
    if (shape.empty() || shape.size() > max_rank ||
        (format != 'd' && format != 'f' && format != 'i')) {
        PyErr_SetString(PyExc_SystemError, "typed_array: rank 1 to 3 of 'd', 'f' or 'i' only");
        return nullptr;
    }
    // Zero is refused as well as negative lengths, so an empty array cannot be made here.
    for (std::size_t axis = 0; axis < shape.size(); ++axis)
        if (shape[axis] <= 0) {
            PyErr_Format(PyExc_ValueError, "Invalid shape in axis %d: %zd.", static_cast<int>(axis),
                         shape[axis]);
            return nullptr;
        }
    PyTypeObject* type = array_type();
    if (!type)
        return nullptr;
    // PyObject_GC_New does not clear the fields, so each one that is read later must be set below.
    Array_object* a = PyObject_GC_New(Array_object, type);
    if (!a)
        return nullptr;
    a->owner = Py_XNewRef(owner);
    a->data = static_cast<char*>(data);
    a->ndim = static_cast<int>(shape.size());
    a->format[0] = format;
    a->format[1] = '\0';
    a->writable = writable;
    a->itemsize = format == 'd' ? sizeof(double) : format == 'f' ? sizeof(float) : 4;
    // Works from the last axis to the first: for shape (2, 3) of 'd' the strides come out as 8 for
    // axis 1 and 8 * 3 = 24 for axis 0.
    Py_ssize_t stride = a->itemsize;
    for (int axis = a->ndim - 1; axis >= 0; --axis) {
        a->shape[axis] = shape[axis];
        a->strides[axis] = stride;
        stride *= shape[axis];
    }
    // Comes last because the collector may call traverse from here on, and traverse reads owner.
    PyObject_GC_Track(a);
    return reinterpret_cast<PyObject*>(a);
}

} // namespace nubrix::binding
