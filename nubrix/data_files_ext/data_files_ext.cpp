// nubrix.data_files_ext.data_files_ext: one library data file, and the library's list of data
// files that actions, action lists and analyses register their output files in.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/data_set_list.h"
#include "lorimax/options.h"

#include <array>
#include <string>

namespace nubrix::data_files {

namespace {

using binding::Ref;
using layouts::Data_file_object;

// DataFile(_own_memory=True), DataFileList(_own_memory=True): a new library object, deleted at
// release when the flag is true.
template <class T> PyObject* make(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* own = nullptr;
        if (!binding::parse_args({"__cinit__", {"_own_memory"}, 0}, args, kwds, &own))
            return nullptr;
        // tp_alloc returns zeroed memory, so thisptr is null and own_memory is 0 until the
        // assignments below. If constructing T throws, self is destroyed with those values and
        // release finds nothing to Drop.
        Ref self(type->tp_alloc(type, 0));
        if (!self)
            return nullptr;
        auto* o = reinterpret_cast<Data_file_object*>(self.get());
        auto* object = new T();
        // Takes the one use count that release gives back through Drop. It precedes the store into
        // thisptr, so a pointer found there already has its count.
        object->Hold();
        o->thisptr = object;
        // Ownership is on before the flag is converted: if to_bool fails, the early return
        // destroys self and release Drops the new object. When _own_memory is not passed, own
        // stays null and flag keeps true.
        o->own_memory = 1;
        bool flag = true;
        if (own && !binding::to_bool(own, flag))
            return nullptr;
        o->own_memory = flag ? 1 : 0;
        return self.release();
    });
}

template <class T> void release(PyObject* self) {
    // The type is read while self is still valid, because tp_free ends the object's memory. An
    // instance of a heap type holds a reference to its type, so that reference is given back last.
    PyTypeObject* type = Py_TYPE(self);
    auto* o = reinterpret_cast<Data_file_object*>(self);
    if (o->own_memory && o->thisptr)
        static_cast<T*>(o->thisptr)->Drop();
    type->tp_free(self);
    Py_DECREF(type);
}

// read_data(filenameIn, arglist, datasetlist): the library reads the file and adds its sets to
// the list; its status is returned as it comes.
PyObject* read_data(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 3> a{};
        // Both types are looked up before the arguments are parsed, since check_argument needs
        // list_type. The || chain stops at the first failure, whose exception is the one the
        // caller sees.
        PyTypeObject* list_type =
            binding::imported("nubrix.datasets.dataset_list_ext", "DatasetList");
        PyTypeObject* arg_type = binding::imported("nubrix.core.c_core", "ArgList");
        if (!list_type || !arg_type ||
            !binding::parse_args({"read_data", {"filenameIn", "arglist", "datasetlist"}, 3}, args,
                                 kwds, a.data()) ||
            !binding::check_argument(a[2], list_type, "datasetlist", false))
            return nullptr;
        // The name goes through its own encode method, so a str becomes bytes. An encode that
        // returns something else is refused with TypeError by PyBytes_AsStringAndSize. text points
        // into path and is valid only while path lives.
        Ref path(PyObject_CallMethod(a[0], "encode", nullptr));
        char* text = nullptr;
        Py_ssize_t n = 0;
        if (!path || PyBytes_AsStringAndSize(path.get(), &text, &n) < 0)
            return nullptr;
        // arglist may be anything the ArgList constructor takes. The library pointer read from
        // words belongs to that temporary, so words has to stay in scope until ReadDataIn has
        // returned.
        Ref words(PyObject_CallOneArg(reinterpret_cast<PyObject*>(arg_type), a[1]));
        auto* arglist = words ? binding::held<lorimax::ArgList>(words.get()) : nullptr;
        if (!arglist)
            return nullptr;
        auto* list = static_cast<lorimax::DataSetList*>(
            reinterpret_cast<layouts::Dataset_list_object*>(a[2])->thisptr);
        const lorimax::FileName name(std::string(text, static_cast<std::size_t>(n)));
        auto* file =
            static_cast<lorimax::DataFile*>(reinterpret_cast<Data_file_object*>(self)->thisptr);
        return PyLong_FromLong(file->ReadDataIn(name, *arglist, *list));
    });
}

// A file that cannot be written raises ValueError with the library's reason.
PyObject* write_all(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The capture has to exist before WriteAllDF runs, because the library's lines are both
        // the error text on failure and the output passed on after success.
        lorimax::Error_capture lines;
        if (static_cast<lorimax::DataFileList*>(reinterpret_cast<Data_file_object*>(self)->thisptr)
                ->WriteAllDF() != 0) {
            std::string reason = lines.text();
            // Library lines end in newlines, which an exception message should not: "no space\n\n"
            // becomes "no space". A reason that is empty after this gets the general message
            // below.
            while (!reason.empty() && reason.back() == '\n')
                reason.pop_back();
            PyErr_SetString(PyExc_ValueError,
                            reason.empty() ? "a data file could not be written" : reason.c_str());
            return nullptr;
        }
        lines.pass_on();
        Py_RETURN_NONE;
    });
}

PyMethodDef file_methods[] = {
    {"read_data", binding::with_keywords(read_data), METH_VARARGS | METH_KEYWORDS,
     "DataFile.read_data(self, filenameIn, arglist, DatasetList datasetlist)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr}};

PyMethodDef list_methods[] = {{"write_all_data_files_ext", write_all, METH_NOARGS,
                               "DataFileList.write_all_data_files_ext(self)"},
                              NUBRIX_REFUSE_PICKLING,
                              {nullptr, nullptr, 0, nullptr}};

// One wrapper type per library class, with make<T> and release<T> as its matching pair. slots may
// be a local array, but the created type keeps pointing at methods, so that table must have static
// storage.
template <class T> bool add(PyObject* module, const char* name, PyMethodDef* methods) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(make<T>)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release<T>)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* type =
        binding::make_type(module, name, sizeof(Data_file_object), nullptr, slots, false);
    // Gives up the reference make_type returned. The pointer is afterwards compared with null and
    // not dereferenced.
    Py_XDECREF(type);
    return type != nullptr;
}

int exec(PyObject* module) {
    // The types are registered before the groups are imported. dataset_list_ext imports DataFile
    // from this module while it starts, so a circular import begun below finds the type already in
    // place.
    if (!add<lorimax::DataFile>(module, "nubrix.data_files_ext.data_files_ext.DataFile",
                                file_methods) ||
        !add<lorimax::DataFileList>(module, "nubrix.data_files_ext.data_files_ext.DataFileList",
                                    list_methods))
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
