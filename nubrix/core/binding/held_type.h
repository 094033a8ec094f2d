// Binding types whose objects hold one use count on a library object through `thisptr` and keep
// Python objects in some fields: the allocation that makes the library object, the collector's
// traverse and clear over those fields, and the release that gives the count back first (the
// library object may write into what the fields keep alive until then).
#pragma once

#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/python.h"

namespace nubrix::binding {

template <class Layout, class T, PyObject* Layout::*... Fields> struct Held_type {
    // A new object: every field None, a new library T held. Null with the exception set.
    static PyObject* alloc(PyTypeObject* type) {
        return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
            PyObject* self = type->tp_alloc(type, 0);
            if (!self)
                return nullptr;
            Layout* o = as(self);
            ((o->*Fields = Py_NewRef(Py_None)), ...);
            auto* object = new T();
            object->Hold();
            o->thisptr = object;
            return self;
        });
    }

    static int traverse(PyObject* self, visitproc visit, void* arg) {
        Layout* o = as(self);
        int failed = 0;
        ((failed = failed ? failed : (o->*Fields ? visit(o->*Fields, arg) : 0)), ...);
        if (failed)
            return failed;
        Py_VISIT(Py_TYPE(self));
        return 0;
    }

    static int clear(PyObject* self) {
        Layout* o = as(self);
        const auto drop = [](PyObject*& field) { Py_CLEAR(field); };
        (drop(o->*Fields), ...);
        return 0;
    }

    static void release(PyObject* self) {
        PyTypeObject* type = Py_TYPE(self);
        PyObject_GC_UnTrack(self);
        Layout* o = as(self);
        if (o->thisptr)
            static_cast<T*>(o->thisptr)->Drop();
        o->thisptr = nullptr;
        clear(self);
        type->tp_free(self);
        Py_DECREF(type);
    }

private:
    static Layout* as(PyObject* self) { return reinterpret_cast<Layout*>(self); }
};

// Property access to an object field `Field` (a PyObject* member of the layout): the getter hands
// out a new reference, the setter keeps the value given (None when the attribute is deleted).
template <class Layout> Layout* field_owner(PyObject* self, PyObject* Layout::*) {
    return reinterpret_cast<Layout*>(self);
}

template <auto Field> PyObject* get_field(PyObject* self, void*) {
    return Py_NewRef(field_owner(self, Field)->*Field);
}

template <auto Field> int set_field(PyObject* self, PyObject* value, void*) {
    Py_SETREF(field_owner(self, Field)->*Field, Py_NewRef(value ? value : Py_None));
    return 0;
}

} // namespace nubrix::binding
