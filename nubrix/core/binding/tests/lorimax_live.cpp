// A test-only module: the analysis library's live-object counts, read from the shared library the
// binding modules use, so the tests see that every object made is released.
#include "nubrix/core/binding/python.h"

#include "live_counts.h"

namespace {

PyObject* counts(PyObject*, PyObject*) {
    namespace live = lorimax::live;
    return Py_BuildValue("{s:l,s:l,s:l,s:l,s:l,s:l,s:l,s:l,s:l,s:l,s:l}", "topologies",
                         live::topologies.load(), "frames", live::frames.load(), "atoms",
                         live::atoms.load(), "molecules", live::molecules.load(), "data_sets",
                         live::data_sets.load(), "coordinate_infos", live::coordinate_infos.load(),
                         "data_set_lists", live::data_set_lists.load(), "data_files",
                         live::data_files.load(), "data_file_lists", live::data_file_lists.load(),
                         "actions", live::actions.load(), "analyses", live::analyses.load());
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
