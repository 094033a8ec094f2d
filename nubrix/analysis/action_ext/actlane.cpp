// nubrix.analysis.action_ext.actlane: the library's action list as an object that always owns it.
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lorimax/action.h"

namespace nubrix::actlane {

namespace {

using layouts::Act_lane_object;

Act_lane_object* as_lane(PyObject* self) {
    return reinterpret_cast<Act_lane_object*>(self);
}

PyObject* new_lane(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* self = type->tp_alloc(type, 0);
        if (!self)
            return nullptr;
        Act_lane_object* o = as_lane(self);
        for (PyObject** field : {&o->top, &o->dslist, &o->dflist, &o->crdinfo})
            *field = Py_NewRef(Py_None);
        o->is_setup = 0;
        o->n_frames = 0;
        auto* lane = new lorimax::ActLane();
        lane->Hold();
        o->thisptr = lane;
        return self;
    });
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    Act_lane_object* o = as_lane(self);
    Py_VISIT(o->top);
    Py_VISIT(o->dslist);
    Py_VISIT(o->dflist);
    Py_VISIT(o->crdinfo);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    Act_lane_object* o = as_lane(self);
    Py_CLEAR(o->top);
    Py_CLEAR(o->dslist);
    Py_CLEAR(o->dflist);
    Py_CLEAR(o->crdinfo);
    return 0;
}

// The library list goes first: its actions write into the lists the fields keep alive.
void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Act_lane_object* o = as_lane(self);
    if (o->thisptr)
        static_cast<lorimax::ActLane*>(o->thisptr)->Drop();
    o->thisptr = nullptr;
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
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
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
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
