// nubrix.analysis.analysis_ext.analysis_ext: the wrapper base Analysis and one wrapper type per
// library analysis, each owning the analysis its construction creates.
#include "nubrix/core/binding/families.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lorimax/analyses.h"


namespace nubrix::analysis_ext {

namespace {

using layouts::Analysis_leaf_object;

template <class T> PyObject* new_leaf(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* self = type->tp_alloc(type, 0);
        if (!self)
            return nullptr;
        auto* analysis = new T();
        analysis->Hold();
        auto* o = reinterpret_cast<Analysis_leaf_object*>(self);
        o->typed = analysis;
        o->head.thisptr = static_cast<lorimax::Analysis*>(analysis);
        return self;
    });
}

void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (void* p = binding::library_pointer(self))
        static_cast<lorimax::Analysis*>(p)->Drop();
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

#define NUBRIX_ANALYSIS_LEAF(python, lib) {#python, new_leaf<lorimax::lib>},
const binding::Leaf_type leaves[] = {NUBRIX_ANALYSES(NUBRIX_ANALYSIS_LEAF)};
#undef NUBRIX_ANALYSIS_LEAF

constexpr const char* load = R"py(
from nubrix.utils.decorators import makesureABC


def _make_defaults():
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList

    d = {"read_input": (DatasetList(), DataFileList())}
    for name in ("read_input", "do_analysis"):
        if name in Analysis.__dict__:
            setattr(Analysis, name, makesureABC("Analysis")(Analysis.__dict__[name]))
    return d


_defaults = _make_defaults()
del _make_defaults
)py";

int exec(PyObject* module) {
    PyType_Slot base_slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(binding::new_plain)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>("calling lorimax' methods")},
        {0, nullptr},
    };
    PyTypeObject* analysis = binding::add_library_type(
        module, "nubrix.analysis.analysis_ext.analysis_ext.Analysis", base_slots);
    if (!analysis)
        return -1;
    // The leaves have no documentation text of their own.
    const PyType_Slot leaf_slots[] = {
        {Py_tp_new, nullptr},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    if (!binding::add_leaf_types(module, "nubrix.analysis.analysis_ext.analysis_ext.", analysis,
                                 sizeof(Analysis_leaf_object), leaves, leaf_slots, false))
        return -1;
    namespace g = binding::groups;
    if (!binding::import_groups({&g::c_core(), &g::dataset_list(), &g::data_files(), &g::datasets(),
                                 &g::topology(), &g::frame(), &g::box(), &g::coordinate_info(),
                                 &g::math(), &g::topology_items(), &g::parameter_records()}))
        return -1;
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::analysis_ext

NUBRIX_MODULE(analysis_ext, nubrix::analysis_ext::exec)
