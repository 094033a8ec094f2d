// A test-only module: the analysis library's live-object counts, read from the shared library the
// binding modules use, so the tests see that every object made is released.
#include "nubrix/core/binding/python.h"

#include "live_counts.h"

#include <utility>

namespace {

PyObject* counts(PyObject*, PyObject*) {
    namespace live = lorimax::live;
    const std::pair<const char*, const std::atomic<long>*> table[] = {
        {"topologies", &live::topologies},
        {"frames", &live::frames},
        {"atoms", &live::atoms},
        {"molecules", &live::molecules},
        {"data_sets", &live::data_sets},
        {"coordinate_infos", &live::coordinate_infos},
        {"data_set_lists", &live::data_set_lists},
        {"data_files", &live::data_files},
        {"data_file_lists", &live::data_file_lists},
        {"actions", &live::actions},
        {"analyses", &live::analyses},
        {"arg_lists", &live::arg_lists},
        {"atom_masks", &live::atom_masks},
        {"boxes", &live::boxes},
    };
    PyObject* d = PyDict_New();
    for (const auto& [name, count] : table) {
        PyObject* n = d ? PyLong_FromLong(count->load()) : nullptr;
        if (!n || PyDict_SetItemString(d, name, n) < 0) {
            Py_XDECREF(n);
            Py_XDECREF(d);
            return nullptr;
        }
        Py_DECREF(n);
    }
    return d;
}

PyMethodDef functions[] = {{"counts", counts, METH_NOARGS, nullptr},
                           {nullptr, nullptr, 0, nullptr}};
PyModuleDef definition = {PyModuleDef_HEAD_INIT,
                          "_lorimax_live",
                          nullptr,
                          -1,
                          functions,
                          nullptr,
                          nullptr,
                          nullptr,
                          nullptr};

} // namespace

PyMODINIT_FUNC PyInit__lorimax_live() {
    return PyModule_Create(&definition);
}
