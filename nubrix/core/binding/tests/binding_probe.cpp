// A test-only module over the binding toolkit: each function runs one toolkit call on its
// arguments, so the tests see the texts and ownership rules that no module reaches yet.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/ref.h"
#include "nubrix/core/binding/typed_array.h"

#include <array>
#include <cstdint>
#include <new>
#include <stdexcept>
#include <vector>

namespace {

using nubrix::binding::Ref;
namespace b = nubrix::binding;

// needs_two(a, b, c=None): "at least" / "at most" texts.
PyObject* needs_two(PyObject*, PyObject* args, PyObject* kwds) {
    PyObject* v[3];
    if (!b::parse_args({"needs_two", {"a", "b", "c"}, 2}, args, kwds, v))
        return nullptr;
    return PyLong_FromLong(v[2] ? 3 : 2);
}

PyObject* int32(PyObject*, PyObject* o) {
    std::int32_t v = 0;
    return b::to_int32(o, v) ? PyLong_FromLong(v) : nullptr;
}
PyObject* uint32(PyObject*, PyObject* o) {
    std::uint32_t v = 0;
    return b::to_uint32(o, v) ? PyLong_FromUnsignedLong(v) : nullptr;
}
PyObject* size(PyObject*, PyObject* o) {
    std::size_t v = 0;
    return b::to_size(o, v) ? PyLong_FromSize_t(v) : nullptr;
}
PyObject* real(PyObject*, PyObject* o) {
    double v = 0;
    return b::to_double(o, v) ? PyFloat_FromDouble(v) : nullptr;
}

// as_list_argument(x): an argument declared as list (subclasses and None pass).
PyObject* as_list_argument(PyObject*, PyObject* o) {
    if (!b::check_argument(o, &PyList_Type, "x", true))
        return nullptr;
    Py_RETURN_NONE;
}
// cast_to_dict(x): a value produced inside a method that must be a dict.
PyObject* cast_to_dict(PyObject*, PyObject* o) {
    if (!b::check_cast(o, &PyDict_Type))
        return nullptr;
    Py_RETURN_NONE;
}
// list_field(x): a field holding exactly a list or None.
PyObject* list_field(PyObject*, PyObject* o) {
    if (!b::check_exact_field(o, &PyList_Type))
        return nullptr;
    Py_RETURN_NONE;
}

// sum_buffer(obj, ndim, format, writable): acquires the buffer, returns the sum of its doubles
// or floats and adds 1 to the first item when writable.
PyObject* sum_buffer(PyObject*, PyObject* args) {
    PyObject* obj = nullptr;
    int ndim = 0;
    const char* format = nullptr;
    int writable = 0;
    if (!PyArg_ParseTuple(args, "Oisp", &obj, &ndim, &format, &writable))
        return nullptr;
    b::Buffer buffer;
    if (!buffer.acquire(obj, ndim, format[0], writable != 0))
        return nullptr;
    double sum = 0;
    for (Py_ssize_t i = 0; i < buffer.size(); ++i)
        sum += format[0] == 'd' ? static_cast<double*>(buffer.data())[i]
                                : static_cast<float*>(buffer.data())[i];
    if (writable && buffer.size() > 0) {
        if (format[0] == 'd')
            static_cast<double*>(buffer.data())[0] += 1;
        else
            static_cast<float*>(buffer.data())[0] += 1;
    }
    return PyFloat_FromDouble(sum);
}

// A library-side store: a Python object owning a block of doubles, counted while alive.
long live_stores = 0;
struct Store {
    PyObject_HEAD std::vector<double>* values;
};
void store_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete reinterpret_cast<Store*>(self)->values;
    --live_stores;
    type->tp_free(self);
    Py_DECREF(type);
}
PyTypeObject* store_type = nullptr;

// store_view(n, rows, writable, format): a typed array of shape (n,) or (rows, n / rows) over a
// new store holding 0, 1, ..., n-1; format 'd' or 'x' (null storage).
PyObject* store_view(PyObject*, PyObject* args) {
    Py_ssize_t n = 0, rows = 0;
    int writable = 0;
    const char* format = "d";
    if (!PyArg_ParseTuple(args, "nnp|s", &n, &rows, &writable, &format))
        return nullptr;
    Ref store(store_type->tp_alloc(store_type, 0));
    if (!store)
        return nullptr;
    auto* values = new std::vector<double>(static_cast<std::size_t>(n > 0 ? n : 0));
    for (std::size_t i = 0; i < values->size(); ++i)
        (*values)[i] = static_cast<double>(i);
    reinterpret_cast<Store*>(store.get())->values = values;
    ++live_stores;
    void* data = format[0] == 'x' ? nullptr : values->data();
    if (rows > 0) {
        const std::array<Py_ssize_t, 2> shape{rows, n / rows};
        return b::typed_array(store.get(), data, 'd', shape, writable != 0);
    }
    const std::array<Py_ssize_t, 1> shape{n};
    return b::typed_array(store.get(), data, 'd', shape, writable != 0);
}

PyObject* stores_alive(PyObject*, PyObject*) {
    return PyLong_FromLong(live_stores);
}

// import_type(module, name, size)
PyObject* import_type(PyObject*, PyObject* args) {
    const char* module = nullptr;
    const char* name = nullptr;
    Py_ssize_t expected = 0;
    if (!PyArg_ParseTuple(args, "ssn", &module, &name, &expected))
        return nullptr;
    return reinterpret_cast<PyObject*>(
        b::import_type(module, name, static_cast<std::size_t>(expected)));
}

// throws(kind): a C++ exception through the barrier: 0 bad_alloc, 1 a runtime_error.
PyObject* throws(PyObject*, PyObject* o) {
    const long kind = PyLong_AsLong(o);
    return b::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (kind == 0)
            throw std::bad_alloc();
        throw std::runtime_error("probe failure");
    });
}

PyMethodDef functions[] = {
    {"needs_two", b::with_keywords(needs_two), METH_VARARGS | METH_KEYWORDS, nullptr},
    {"int32", int32, METH_O, nullptr},
    {"uint32", uint32, METH_O, nullptr},
    {"size", size, METH_O, nullptr},
    {"real", real, METH_O, nullptr},
    {"as_list_argument", as_list_argument, METH_O, nullptr},
    {"cast_to_dict", cast_to_dict, METH_O, nullptr},
    {"list_field", list_field, METH_O, nullptr},
    {"sum_buffer", sum_buffer, METH_VARARGS, nullptr},
    {"store_view", store_view, METH_VARARGS, nullptr},
    {"stores_alive", stores_alive, METH_NOARGS, nullptr},
    {"import_type", import_type, METH_VARARGS, nullptr},
    {"throws", throws, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

int exec(PyObject* module) {
    PyType_Slot slots[] = {{Py_tp_dealloc, reinterpret_cast<void*>(store_dealloc)}, {0, nullptr}};
    PyType_Spec spec = {"_binding_probe.Store", sizeof(Store), 0, Py_TPFLAGS_DEFAULT, slots};
    store_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&spec));
    if (!store_type)
        return -1;
    return PyModule_AddFunctions(module, functions);
}

PyModuleDef_Slot slots[] = {{Py_mod_exec, reinterpret_cast<void*>(exec)}, {0, nullptr}};
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "_binding_probe", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};

} // namespace

PyMODINIT_FUNC PyInit__binding_probe() {
    return PyModuleDef_Init(&definition);
}
