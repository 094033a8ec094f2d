// nubrix.trajectory.c_traj.trajectory_ext: trajectory files on disk as a read-only sequence of
// frames, over one library coordinates set that reads frames on demand.
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/counted.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/topology.h"

namespace nubrix::trajectory_ext {

namespace {

using binding::Ref;
using layouts::Topology_object;
using layouts::Trajectory_object;

PyTypeObject* topology_type = nullptr; // nubrix.topology.topology.Topology

Trajectory_object* as_trajectory(PyObject* self) {
    return reinterpret_cast<Trajectory_object*>(self);
}

// The object fields, in release order.
template <class F> void each_field(Trajectory_object* t, F&& f) {
    f(t->top);
    f(t->held_item);
    f(t->filelist);
    f(t->base);
    f(t->actlane);
    f(t->cdslist);
    f(t->transform_commands);
}

// A trajectory object over `set` (which it holds one count on): as `top` a topology wrapper that
// views the set's topology and keeps this object alive (the library topology its construction
// made is released at once).
PyObject* make_over(PyTypeObject* type, lorimax::DataSet_Coords_TRJ* set, int own_memory) {
    if (!topology_type) {
        PyErr_SetString(PyExc_ImportError,
                        "TrajectoryLorimax: its module has not finished loading");
        return nullptr;
    }
    Ref self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    Trajectory_object* t = as_trajectory(self.get());
    each_field(t, [](PyObject*& f) { f = Py_NewRef(Py_None); });
    t->own_memory = own_memory;
    t->being_transformed = 0;
    t->being_superposed = 0;
    t->max_count_to_reset = 50000;
    set->Hold();
    t->thisptr = set;
    PyObject* files = PyList_New(0);
    if (!files)
        return nullptr;
    Py_SETREF(t->filelist, files);
    PyObject* commands = PyList_New(0);
    if (!commands)
        return nullptr;
    Py_SETREF(t->transform_commands, commands);
    PyObject* top = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(topology_type));
    if (!top)
        return nullptr;
    auto* view = reinterpret_cast<Topology_object*>(top);
    if (view->own_memory)
        delete static_cast<lorimax::Topology*>(view->thisptr);
    view->thisptr = set->TopPtr();
    view->own_memory = 0;
    Py_SETREF(view->owner, Py_NewRef(self.get()));
    Py_SETREF(t->top, top);
    return self.release();
}

// An empty trajectory over a new set.
PyObject* new_trajectory(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Held<lorimax::DataSet> set(new lorimax::DataSet_Coords_TRJ());
        return make_over(type, static_cast<lorimax::DataSet_Coords_TRJ*>(set.get()), 1);
    });
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    int failed = 0;
    each_field(as_trajectory(self), [&](PyObject* f) {
        if (!failed && f)
            failed = visit(f, arg);
    });
    if (failed)
        return failed;
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    each_field(as_trajectory(self), [](PyObject*& f) { Py_CLEAR(f); });
    return 0;
}

void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Trajectory_object* t = as_trajectory(self);
    // The object holds one count on its set whatever _own_memory says (a list it was handed to
    // holds its own), so the set goes with its last holder.
    if (t->thisptr)
        static_cast<lorimax::DataSet*>(static_cast<lorimax::DataSet_Coords_TRJ*>(t->thisptr))
            ->Drop();
    t->thisptr = nullptr;
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* get_base(PyObject* self, void*) {
    return Py_NewRef(as_trajectory(self)->base);
}

// Deleting _base stores None.
int set_base(PyObject* self, PyObject* value, void*) {
    Py_SETREF(as_trajectory(self)->base, Py_NewRef(value ? value : Py_None));
    return 0;
}

PyObject* get_own_memory(PyObject* self, void*) {
    return PyBool_FromLong(as_trajectory(self)->own_memory);
}

int set_own_memory(PyObject* self, PyObject* value, void*) {
    bool v = false;
    if (binding::refuse_delete(value) || !binding::to_bool(value, v))
        return -1;
    as_trajectory(self)->own_memory = v ? 1 : 0;
    return 0;
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

PyGetSetDef getset[] = {
    {"_base", get_base, set_base, "the object that keeps the set's owner alive", nullptr},
    {"_own_memory", get_own_memory, set_own_memory, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyTypeObject* trajectory_type = nullptr;

// _view(source): a trajectory object over the on-disk trajectory set of the Dataset `source`
// (the cast's road; no set of its own is made).
PyObject* view(PyObject*, PyObject* source) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyTypeObject* dataset = binding::imported("nubrix.datasets.dataset_types_ext", "Dataset");
        if (!dataset || !binding::check_argument(source, dataset, "dsetin", false))
            return nullptr;
        auto* set = static_cast<lorimax::DataSet*>(
            reinterpret_cast<layouts::Dataset_object*>(source)->dataset);
        auto* trj = dynamic_cast<lorimax::DataSet_Coords_TRJ*>(set);
        if (!trj) {
            Ref dtype(set ? PyObject_GetAttrString(source, "dtype") : nullptr);
            if (dtype)
                PyErr_Format(PyExc_TypeError, "Cannot convert %S set to TrajectoryLorimax",
                             dtype.get());
            else if (!set)
                PyErr_SetString(PyExc_ValueError, "Dataset holds no library object");
            return nullptr;
        }
        return make_over(trajectory_type, trj, 0);
    });
}

PyMethodDef functions[] = {{"_view", view, METH_O, nullptr}, {nullptr, nullptr, 0, nullptr}};

constexpr const char* load = R"py(
import os
import warnings
import numpy as np
from nubrix.trajectory.trajectory import Trajectory
from nubrix.utils.cyutils import get_positive_idx
from nubrix.trajectory.shared_methods import my_str_method, _xyz, _box
from nubrix.utils.check_and_assert import is_array, is_range


def _split_range(chunksize, start, stop):
    width = stop - start
    n = width // chunksize
    if width % chunksize != 0:
        n += 1
    for i in range(n):
        last = stop if i == n - 1 else start + (i + 1) * chunksize
        yield (start + i * chunksize, last)
)py";

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_trajectory)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    if (PyModule_AddFunctions(module, functions) < 0)
        return -1;
    PyTypeObject* type =
        binding::make_type(module, "nubrix.trajectory.c_traj.trajectory_ext.TrajectoryLorimax",
                           sizeof(Trajectory_object), nullptr, slots, true);
    if (!type)
        return -1;
    trajectory_type = type; // kept for the process
    namespace g = binding::groups;
    if (!binding::import_groups({&g::topology(), &g::frame(), &g::c_core(), &g::box(),
                                 &g::coordinate_info(), &g::dataset_list(), &g::actlane(),
                                 &g::datasets(), &g::actions(), &g::math(), &g::data_files(),
                                 &g::topology_items(), &g::parameter_records()}))
        return -1;
    topology_type = binding::imported("nubrix.topology.topology", "Topology");
    return topology_type && binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::trajectory_ext

NUBRIX_MODULE(trajectory_ext, nubrix::trajectory_ext::exec)
