// nubrix.trajectory.c_traj.trajectory_writer_ext: frames written to trajectory files through the
// library's output-trajectory list, which the writer always owns.
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lorimax/trajectory.h"

namespace nubrix::trajectory_writer {

namespace {

using layouts::Trajectory_writer_object;

PyObject* new_writer(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* self = type->tp_alloc(type, 0);
        if (!self)
            return nullptr;
        auto* w = reinterpret_cast<Trajectory_writer_object*>(self);
        w->count = 0;
        w->thisptr = new lorimax::TrajoutList();
        return self;
    });
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

constexpr const char* load = R"py(
from nubrix.core.vocabulary_ext import TrajFormatDict
from nubrix.utils.check_and_assert import file_exist


def _make_defaults():
    from nubrix.topology.topology import Topology

    for name in ("help", "get_formats"):
        if name in TrajectoryWriter.__dict__:
            setattr(TrajectoryWriter, name, classmethod(TrajectoryWriter.__dict__[name]))
    return {"open": (Topology(), {})}


_defaults = _make_defaults()
del _make_defaults
)py";

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_writer)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<lorimax::TrajoutList>)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* type = binding::make_type(
        module, "nubrix.trajectory.c_traj.trajectory_writer_ext.TrajectoryWriter",
        sizeof(Trajectory_writer_object), nullptr, slots, false);
    if (!type)
        return -1;
    Py_DECREF(type);
    namespace g = binding::groups;
    if (!binding::import_groups({&g::frame(), &g::topology(), &g::c_core(), &g::box(),
                                 &g::coordinate_info(), &g::math(), &g::topology_items(),
                                 &g::parameter_records(), &g::datasets(), &g::dataset_list(),
                                 &g::data_files()}))
        return -1;
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::trajectory_writer

NUBRIX_MODULE(trajectory_writer_ext, nubrix::trajectory_writer::exec)
