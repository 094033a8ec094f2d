// nubrix.data_files_ext.data_files_ext: one library data file, and the library's list of data
// files that actions, action lists and analyses register their output files in.
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lorimax/data_set_list.h"

namespace nubrix::data_files {

namespace {

using layouts::Data_file_object;

template <class T> PyObject* make(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* self = type->tp_alloc(type, 0);
        if (!self)
            return nullptr;
        auto* o = reinterpret_cast<Data_file_object*>(self);
        auto* object = new T();
        object->Hold();
        o->thisptr = object;
        o->own_memory = 1;
        return self;
    });
}

template <class T> void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto* o = reinterpret_cast<Data_file_object*>(self);
    if (o->own_memory && o->thisptr)
        static_cast<T*>(o->thisptr)->Drop();
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

template <class T> bool add(PyObject* module, const char* name) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(make<T>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release<T>)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* type =
        binding::make_type(module, name, sizeof(Data_file_object), nullptr, slots, false);
    Py_XDECREF(type);
    return type != nullptr;
}

int exec(PyObject* module) {
    if (!add<lorimax::DataFile>(module, "nubrix.data_files_ext.data_files_ext.DataFile") ||
        !add<lorimax::DataFileList>(module, "nubrix.data_files_ext.data_files_ext.DataFileList"))
        return -1;
    namespace g = binding::groups;
    return binding::import_groups({&g::math(), &g::box(), &g::topology_items(),
                                   &g::parameter_records(), &g::datasets(), &g::dataset_list(),
                                   &g::c_core(), &g::topology(), &g::coordinate_info(),
                                   &g::frame()})
               ? 0
               : -1;
}

} // namespace

} // namespace nubrix::data_files

NUBRIX_MODULE(data_files_ext, nubrix::data_files::exec)
