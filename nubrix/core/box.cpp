// nubrix.core.box: the library's periodic box (three lengths, three angles, its shape) as an
// object that owns one library Box.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/box.h"

#include <array>
#include <cctype>
#include <memory>
#include <string>

namespace nubrix::box {

namespace {

using binding::Ref;

// Six numbers a, b, c, alpha, beta, gamma from any sequence of six.
bool six_values(PyObject* values, std::array<double, 6>& out) {
    // A list or tuple is used as it stands and any other iterable is first copied into a list. The
    // text is the TypeError message for a value that cannot be iterated.
    Ref seq(PySequence_Fast(values, "box values must be a sequence of six numbers"));
    if (!seq)
        return false;
    // GET_ITEM below does no bounds check, so the count must be settled first. Five numbers give
    // "box values need 6 numbers, not 5".
    if (PySequence_Fast_GET_SIZE(seq.get()) != 6) {
        PyErr_Format(PyExc_ValueError, "box values need 6 numbers, not %zd",
                     PySequence_Fast_GET_SIZE(seq.get()));
        return false;
    }
    for (int k = 0; k < 6; ++k)
        if (!binding::to_double(PySequence_Fast_GET_ITEM(seq.get(), k), out[k]))
            return false;
    return true;
}

// Converts all six numbers before the library box is touched, so a bad item leaves the box as it
// was. A non-zero result of the library's setup becomes a ValueError.
bool set_values(lorimax::Box& box, PyObject* values) {
    std::array<double, 6> v{};
    if (!six_values(values, v))
        return false;
    if (box.SetupFromXyzAbg(v.data()) != 0) {
        PyErr_SetString(PyExc_ValueError, "box values close no cell (lengths above 0, finite "
                                          "angles of a cell)");
        return false;
    }
    return true;
}

PyObject* new_box(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* values = nullptr;
        if (!binding::parse_args({"Box", {"values"}, 0}, args, kwds, &values))
            return nullptr;
        // The unique_ptr frees the box when the values are refused; release() hands it over only
        // once nothing is left to check.
        auto box = std::make_unique<lorimax::Box>();
        // Box() and Box(None) both keep the default-constructed library box.
        if (values && values != Py_None && !set_values(*box, values))
            return nullptr;
        return binding::own(type, box.release());
    });
}

PyObject* get_type(PyObject* self, void*) {
    auto* box = binding::held<lorimax::Box>(self);
    if (!box)
        return nullptr;
    std::string name = box->CellShapeName();
    // std::tolower is undefined for a negative char, hence the step through unsigned char.
    for (char& c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return PyUnicode_FromString(name.c_str());
}

// Builds a new list at each read, so `box.values[0] = 5` changes only that list. To change the
// box, assign all six values.
PyObject* get_values(PyObject* self, void*) {
    auto* box = binding::held<lorimax::Box>(self);
    if (!box)
        return nullptr;
    Ref list(PyList_New(6));
    if (!list)
        return nullptr;
    for (int k = 0; k < 6; ++k) {
        PyObject* v = PyFloat_FromDouble((*box)[k]);
        if (!v)
            return nullptr;
        // SET_ITEM takes over the reference to v, so v is not released here.
        PyList_SET_ITEM(list.get(), k, v);
    }
    return list.release();
}

// Python passes null for `del box.values`, so that case is turned away before the value is used.
// Unlike the constructor, the setter gives None no special meaning: it fails as a non-sequence.
int put_values(PyObject* self, PyObject* values, void*) {
    if (binding::refuse_delete(values))
        return -1;
    auto* box = binding::held<lorimax::Box>(self);
    return box && set_values(*box, values) ? 0 : -1;
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};
PyGetSetDef getset[] = {
    {"type", get_type, nullptr, "the cell shape, in small letters", nullptr},
    {"values", get_values, put_values, "a, b, c (Angstrom), alpha, beta, gamma (degrees)", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_box)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<lorimax::Box>)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    PyTypeObject* type = binding::add_library_type(module, "nubrix.core.box.Box", slots);
    // After this release the pointer is only compared with null, not followed.
    Py_XDECREF(type);
    return type ? 0 : -1;
}


} // namespace

} // namespace nubrix::box

NUBRIX_MODULE(box, nubrix::box::exec)
