// nubrix.core.topology_items_ext: the library's atoms, residues and molecules as objects that
// own one record each.
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lorimax/atom.h"
#include "lorimax/residue.h"

namespace nubrix::topology_items {

namespace {

using layouts::Atom_object;

Atom_object* as_atom(PyObject* self) {
    return reinterpret_cast<Atom_object*>(self);
}

PyObject* new_atom(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* self = type->tp_alloc(type, 0);
        if (!self)
            return nullptr;
        Atom_object* a = as_atom(self);
        a->own_memory = 1;
        a->resname = Py_NewRef(Py_None);
        a->thisptr = new lorimax::Atom();
        return self;
    });
}

int traverse_atom(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_atom(self)->resname);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear_atom(PyObject* self) {
    Py_CLEAR(as_atom(self)->resname);
    return 0;
}

void release_atom(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Atom_object* a = as_atom(self);
    if (a->own_memory)
        delete static_cast<lorimax::Atom*>(a->thisptr);
    a->thisptr = nullptr;
    clear_atom(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

template <class T> bool add_record(PyObject* module, const char* name) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(binding::new_owned<T>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<T>)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* type = binding::add_library_type(module, name, slots);
    Py_XDECREF(type);
    return type != nullptr;
}

// Bound after the imports: the module's own code reads these names at every call.
constexpr const char* load = R"py(
from nubrix.core.vocabulary_ext import get_key, AtomicElementDict
from nubrix.core.elements import Element
import numpy as np
__test__ = {}
)py";

int exec(PyObject* module) {
    PyType_Slot atom_slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_atom)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release_atom)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse_atom)},
        {Py_tp_clear, reinterpret_cast<void*>(clear_atom)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* atom = binding::make_type(module, "nubrix.core.topology_items_ext.Atom",
                                            sizeof(Atom_object), nullptr, atom_slots, true);
    if (!atom)
        return -1;
    Py_DECREF(atom);
    if (!add_record<lorimax::Residue>(module, "nubrix.core.topology_items_ext.Residue") ||
        !add_record<lorimax::Molecule>(module, "nubrix.core.topology_items_ext.Molecule"))
        return -1;
    namespace g = binding::groups;
    if (!binding::import_groups({&g::math(), &g::box(), &g::parameter_records(), &g::topology(),
                                 &g::coordinate_info(), &g::frame(), &g::datasets(),
                                 &g::dataset_list(), &g::data_files(), &g::c_core()}))
        return -1;
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::topology_items

NUBRIX_MODULE(topology_items_ext, nubrix::topology_items::exec)
