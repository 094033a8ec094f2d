// Binding types whose objects own one library object through the first field: the release that
// deletes it, the access that refuses an object holding none, and the type creation every module
// does the same way (heap type, subclassable, the pickling refusal added to its methods).
#pragma once

#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/python.h"

#include <array>
#include <cstring>
#include <deque>
#include <span>
#include <string>
#include <vector>

namespace nubrix::binding {

inline void*& library_pointer(PyObject* self) {
    return reinterpret_cast<layouts::Library_object*>(self)->thisptr;
}

// The class name without its module.
inline const char* short_name(PyTypeObject* type) {
    const char* dot = std::strrchr(type->tp_name, '.');
    return dot ? dot + 1 : type->tp_name;
}

// A heap type of one library pointer added to `module` under the last part of `name`; its
// methods must hold the pickling refusal. A new reference to the type, or null.
inline PyTypeObject* add_library_type(PyObject* module, const char* name, PyType_Slot* slots) {
    PyType_Spec spec = {name, sizeof(layouts::Library_object), 0,
                        Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE, slots};
    PyObject* type = PyType_FromModuleAndSpec(module, &spec, nullptr);
    if (!type || PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type)) < 0) {
        Py_XDECREF(type);
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

// A heap type of `size`-byte instances over `base` (null: object) added to `module` under the last
// part of `name`; `gc` for types holding object references. A new reference, or null.
inline PyTypeObject* make_type(PyObject* module, const char* name, std::size_t size,
                               PyTypeObject* base, PyType_Slot* slots, bool gc) {
    PyType_Spec spec = {name, static_cast<int>(size), 0,
                        static_cast<unsigned>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE |
                                              (gc ? Py_TPFLAGS_HAVE_GC : 0)),
                        slots};
    PyObject* type = PyType_FromModuleAndSpec(module, &spec, reinterpret_cast<PyObject*>(base));
    if (!type || PyModule_AddType(module, reinterpret_cast<PyTypeObject*>(type)) < 0) {
        Py_XDECREF(type);
        return nullptr;
    }
    return reinterpret_cast<PyTypeObject*>(type);
}

template <class T> void release_owned(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    delete static_cast<T*>(library_pointer(self));
    type->tp_free(self);
    Py_DECREF(type);
}

// The library object, or null with ValueError "<Class> holds no library object".
template <class T> T* held(PyObject* self) {
    void* p = library_pointer(self);
    if (!p)
        PyErr_Format(PyExc_ValueError, "%s holds no library object", short_name(Py_TYPE(self)));
    return static_cast<T*>(p);
}

// The library object of a binding argument of the imported type `type_name` of `module` (None
// refused), or null with the exception set: TypeError naming `name` for another type, ValueError
// "<module.Class> holds no library object" for an object holding none.
template <class T>
T* library_of(PyObject* value, const char* module, const char* type_name, const char* name) {
    PyTypeObject* type = imported(module, type_name);
    if (!type || !check_argument(value, type, name, false))
        return nullptr;
    void* p = library_pointer(value);
    if (!p)
        PyErr_Format(PyExc_ValueError, "%s holds no library object", Py_TYPE(value)->tp_name);
    return static_cast<T*>(p);
}

// A new object of `type` that owns `object` (deleted when the object cannot be made).
template <class T> PyObject* own(PyTypeObject* type, T* object) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) {
        delete object;
        return nullptr;
    }
    library_pointer(self) = object;
    return self;
}

// One leaf of a type family: its class name and the constructor that creates its library object.
struct Leaf_type {
    const char* name;
    newfunc make;
};

// A type over `base` for every leaf, named `prefix` + the leaf's name, with `slots` in which the
// leaf's constructor takes the place of Py_tp_new. False with the exception set.
inline bool add_leaf_types(PyObject* module, const char* prefix, PyTypeObject* base,
                           std::size_t size, std::span<const Leaf_type> leaves,
                           std::span<const PyType_Slot> slots, bool gc) {
    std::vector<PyType_Slot> own(slots.begin(), slots.end());
    for (const Leaf_type& leaf : leaves) {
        for (PyType_Slot& slot : own)
            if (slot.slot == Py_tp_new)
                slot.pfunc = reinterpret_cast<void*>(leaf.make);
        const std::string name = std::string(prefix) + leaf.name;
        PyTypeObject* type = make_type(module, name.c_str(), size, base, own.data(), gc);
        if (!type)
            return false;
        Py_DECREF(type);
    }
    return true;
}

// As add_leaf_types, each leaf also given the method help (`help`, no arguments) with the
// documentation text "<leaf>.help(self)". The method tables live as long as the process.
inline bool add_leaf_types_with_help(PyObject* module, const char* prefix, PyTypeObject* base,
                                     std::size_t size, std::span<const Leaf_type> leaves,
                                     std::span<const PyType_Slot> slots, bool gc,
                                     PyCFunction help) {
    static std::deque<std::string> docs;
    static std::deque<std::array<PyMethodDef, 2>> tables;
    std::vector<PyType_Slot> own(slots.begin(), slots.end());
    own.insert(own.end() - 1, PyType_Slot{Py_tp_methods, nullptr});
    for (const Leaf_type& leaf : leaves) {
        docs.push_back(std::string(leaf.name) + ".help(self)");
        tables.push_back({PyMethodDef{"help", help, METH_NOARGS, docs.back().c_str()},
                          PyMethodDef{nullptr, nullptr, 0, nullptr}});
        for (PyType_Slot& slot : own) {
            if (slot.slot == Py_tp_new)
                slot.pfunc = reinterpret_cast<void*>(leaf.make);
            if (slot.slot == Py_tp_methods)
                slot.pfunc = tables.back().data();
        }
        const std::string name = std::string(prefix) + leaf.name;
        PyTypeObject* type = make_type(module, name.c_str(), size, base, own.data(), gc);
        if (!type)
            return false;
        Py_DECREF(type);
    }
    return true;
}

// Construction that ignores its arguments and gives the object a new library T.
template <class T> PyObject* new_owned(PyTypeObject* type, PyObject*, PyObject*) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* { return own(type, new T()); });
}

// Plain types: no library object, construction arguments ignored.
inline PyObject* new_plain(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (self)
        library_pointer(self) = nullptr;
    return self;
}

inline void release_plain(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    type->tp_free(self);
    Py_DECREF(type);
}

} // namespace nubrix::binding
