// nubrix.analysis.action_ext.actlane: the library's action list as an object that always owns it.
#include "nubrix/core/binding/held_type.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lorimax/action.h"

namespace nubrix::actlane {

namespace {

using layouts::Act_lane_object;

// The library list goes first at release: its actions write into the lists the fields keep
// alive.
using Lane_type = binding::Held_type<Act_lane_object, lorimax::ActLane, &Act_lane_object::top,
                                     &Act_lane_object::dslist, &Act_lane_object::dflist,
                                     &Act_lane_object::crdinfo>;

PyObject* new_lane(PyTypeObject* type, PyObject*, PyObject*) {
    return Lane_type::alloc(type); // is_setup and n_frames start 0
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

// The module state, in its order; the computed defaults are made once and shared.
constexpr const char* load = R"py(
from nubrix.analysis.action_ext.action_ext import ActionDict
from nubrix.trajectory.shared_methods import iterframe_master


def _make_defaults():
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList
    from nubrix.trajectory.frame import Frame

    return {"pipe_dslist": DatasetList(),
            "init": (DatasetList(), DataFileList(), {}),
            "add": (DatasetList(), DataFileList()),
            "setup_crdinfo": {},
            "compute_traj": Frame()}


_defaults = _make_defaults()
del _make_defaults
)py";

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_lane)},
        {Py_tp_dealloc, reinterpret_cast<void*>(Lane_type::release)},
        {Py_tp_traverse, reinterpret_cast<void*>(Lane_type::traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(Lane_type::clear)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* type = binding::make_type(module, "nubrix.analysis.action_ext.actlane.ActLane",
                                            sizeof(Act_lane_object), nullptr, slots, true);
    if (!type)
        return -1;
    Py_DECREF(type);
    namespace g = binding::groups;
    if (!binding::import_groups({&g::actions(), &g::dataset_list(), &g::datasets(),
                                 &g::data_files(), &g::frame(), &g::topology(), &g::c_core(),
                                 &g::box(), &g::coordinate_info(), &g::math(), &g::topology_items(),
                                 &g::parameter_records()}))
        return -1;
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::actlane

NUBRIX_MODULE(actlane, nubrix::actlane::exec)
