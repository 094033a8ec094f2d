// nubrix.datasets.dsrecast: the cast of a data-set wrapper to the wrapper class a type name
// stands for. The function is bound before the type imports: dataset_list_ext imports it while
// this module may still be loading.
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/module.h"

namespace nubrix::dsrecast {

namespace {

constexpr const char* function = R"py(
def dsrecast(dsetin=None, dtype='general'):
    """dsrecast(dsetin=None, dtype='general')"""
    raise NotImplementedError("dsrecast: casting a data set by type name is not built yet")
)py";

int exec(PyObject* module) {
    if (!binding::run_in_module(module, function))
        return -1;
    namespace g = binding::groups;
    return binding::import_groups({&g::math(), &g::box(), &g::dataset_list(), &g::data_files(),
                                   &g::c_core(), &g::topology_items(), &g::parameter_records(),
                                   &g::topology(), &g::coordinate_info(), &g::frame(),
                                   &g::datasets(), &g::actions(), &g::actlane(), &g::trajectory()})
               ? 0
               : -1;
}

} // namespace

} // namespace nubrix::dsrecast

NUBRIX_MODULE(dsrecast, nubrix::dsrecast::exec)
