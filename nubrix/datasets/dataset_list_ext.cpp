// nubrix.datasets.dataset_list_ext: the library's data-set list as an object that owns it (or,
// as a view of a parent list, keeps the parent alive).
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lorimax/data_set_list.h"

namespace nubrix::dataset_list {

namespace {

using layouts::Dataset_list_object;

Dataset_list_object* as_list(PyObject* self) {
    return reinterpret_cast<Dataset_list_object*>(self);
}

PyObject* new_list(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* self = type->tp_alloc(type, 0);
        if (!self)
            return nullptr;
        Dataset_list_object* o = as_list(self);
        o->parent_lists = Py_NewRef(Py_None);
        auto* list = new lorimax::DataSetList();
        list->Hold();
        o->thisptr = list;
        o->own_memory = 1;
        PyObject* parents = PyList_New(0);
        if (!parents) {
            Py_DECREF(self);
            return nullptr;
        }
        Py_SETREF(o->parent_lists, parents);
        return self;
    });
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_list(self)->parent_lists);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    Py_CLEAR(as_list(self)->parent_lists);
    return 0;
}

void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Dataset_list_object* o = as_list(self);
    if (o->own_memory && o->thisptr)
        static_cast<lorimax::DataSetList*>(o->thisptr)->Drop();
    o->thisptr = nullptr;
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

constexpr const char* load = R"py(
import numpy as np
from collections import defaultdict
from nubrix.utils.cyutils import get_positive_idx
from collections import defaultdict
from nubrix.datasets.dsrecast import dsrecast
from nubrix.utils.check_and_assert import is_array
from nubrix.utils import is_int
from nubrix.data_files_ext.data_files_ext import DataFile
from nubrix.core.c_core import ArgList
from nubrix.core.vocabulary_ext import DataTypeDict
__all__ = ["DatasetList"]
)py";

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_list)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* type = binding::make_type(module, "nubrix.datasets.dataset_list_ext.DatasetList",
                                            sizeof(Dataset_list_object), nullptr, slots, true);
    if (!type)
        return -1;
    Py_DECREF(type);
    namespace g = binding::groups;
    if (!binding::import_groups({&g::math(), &g::box(), &g::data_files(), &g::c_core(),
                                 &g::topology_items(), &g::parameter_records(), &g::topology(),
                                 &g::coordinate_info(), &g::frame(), &g::datasets(), &g::actions(),
                                 &g::actlane(), &g::trajectory()}))
        return -1;
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::dataset_list

NUBRIX_MODULE(dataset_list_ext, nubrix::dataset_list::exec)
