// nubrix.datasets.dataset_types_ext: one wrapper type for every kind of library data set. A leaf
// created by its class owns its new set; views (made by the data-set list and the cast) point at
// sets others own and keep that owner in _base.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/data_set.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"

#include <string>
#include <type_traits>
#include <vector>

namespace nubrix::dataset_types {

namespace {

using namespace layouts;
using binding::Ref;

PyTypeObject* topology_type = nullptr; // nubrix.topology.topology.Topology

Dataset_object* as_dataset(PyObject* self) {
    return reinterpret_cast<Dataset_object*>(self);
}

// Dataset: no set, _base None; arguments are ignored.
PyObject* new_dataset(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self)
        return nullptr;
    as_dataset(self)->dataset = nullptr;
    as_dataset(self)->base = Py_NewRef(Py_None);
    return self;
}

bool refuse_keywords(PyObject* kwds) {
    if (!kwds || PyDict_GET_SIZE(kwds) == 0)
        return true;
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    PyDict_Next(kwds, &pos, &key, &value);
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", "__cinit__", key);
    return false;
}

// Dataset1D (positional arguments ignored), Dataset2D and Dataset3D (none taken): the dimension
// pointer copies the still-null set pointer.
template <bool positional_ok>
PyObject* new_dimension(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (!positional_ok && PyTuple_GET_SIZE(args) != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                     "__cinit__", "exactly", static_cast<Py_ssize_t>(0), "s",
                     PyTuple_GET_SIZE(args));
        return nullptr;
    }
    if (!refuse_keywords(kwds))
        return nullptr;
    PyObject* self = new_dataset(type, args, kwds);
    if (self)
        reinterpret_cast<Dataset_dim_object*>(self)->dim = as_dataset(self)->dataset;
    return self;
}

// The leaves: the parent level, then a new library set of class T held by the wrapper.
template <class T, class Layout, bool positional_ok>
PyObject* new_dim_leaf(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Ref self(new_dimension<positional_ok>(type, args, kwds));
        if (!self)
            return nullptr;
        auto* set = new T();
        set->Hold();
        auto* o = reinterpret_cast<Layout*>(self.get());
        o->typed = set;
        o->head.dim = set;
        o->head.head.dataset = static_cast<lorimax::DataSet*>(set);
        o->own_memory = 1;
        return self.release();
    });
}

template <class T> PyObject* new_leaf(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Ref self(new_dataset(type, args, kwds));
        if (!self)
            return nullptr;
        auto* set = new T();
        set->Hold();
        auto* o = reinterpret_cast<Dataset_leaf_object*>(self.get());
        o->typed = set;
        o->head.dataset = static_cast<lorimax::DataSet*>(set);
        o->own_memory = 1;
        return self.release();
    });
}

Dataset_coords_object* as_coords(PyObject* self) {
    return reinterpret_cast<Dataset_coords_object*>(self);
}

// DatasetCoords: no set yet, a new empty Topology as _top.
PyObject* new_coords(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    Ref self(new_dataset(type, args, kwds));
    if (!self)
        return nullptr;
    Dataset_coords_object* c = as_coords(self.get());
    c->top = Py_NewRef(Py_None);
    c->last_frame = Py_NewRef(Py_None);
    c->own_memory = 0;
    c->dim = c->head.dataset;
    if (!topology_type) {
        PyErr_SetString(PyExc_ImportError, "DatasetCoords: its module has not finished loading");
        return nullptr;
    }
    PyObject* top = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(topology_type));
    if (!top)
        return nullptr;
    Py_SETREF(c->top, top);
    return self.release();
}

template <class T> PyObject* new_coords_leaf(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Ref self(new_coords(type, args, kwds));
        if (!self)
            return nullptr;
        auto* set = new T();
        set->Hold();
        auto* o = reinterpret_cast<Dataset_coords_leaf_object*>(self.get());
        o->typed = set;
        o->head.dim = static_cast<lorimax::DataSet_Coords*>(set);
        o->head.head.dataset = static_cast<lorimax::DataSet*>(set);
        o->head.own_memory = 1;
        return self.release();
    });
}

int traverse_dataset(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_dataset(self)->base);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear_dataset(PyObject* self) {
    Py_CLEAR(as_dataset(self)->base);
    return 0;
}

int traverse_coords(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(as_coords(self)->top);
    Py_VISIT(as_coords(self)->last_frame);
    return traverse_dataset(self, visit, arg);
}

int clear_coords(PyObject* self) {
    Py_CLEAR(as_coords(self)->top);
    Py_CLEAR(as_coords(self)->last_frame);
    return clear_dataset(self);
}

// Gives the wrapper's hold on its set back (the set goes with the last holder).
void drop_set(void* dataset) {
    if (dataset)
        static_cast<lorimax::DataSet*>(dataset)->Drop();
}

// Release: the leaf's set when the wrapper owns it, then the object fields (_base last).
template <class Layout> void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    if constexpr (requires(Layout * o) {
                      o->typed;
                      o->own_memory;
                  }) {
        auto* o = reinterpret_cast<Layout*>(self);
        if (o->own_memory && o->typed)
            drop_set(as_dataset(self)->dataset);
    } else if constexpr (std::is_same_v<Layout, Dataset_coords_leaf_object>) {
        auto* o = reinterpret_cast<Layout*>(self);
        if (o->head.own_memory && o->typed)
            drop_set(as_dataset(self)->dataset);
    }
    if constexpr (std::is_same_v<Layout, Dataset_coords_object> ||
                  std::is_same_v<Layout, Dataset_coords_leaf_object>) {
        Py_CLEAR(as_coords(self)->top);
        Py_CLEAR(as_coords(self)->last_frame);
    }
    clear_dataset(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* get_base(PyObject* self, void*) {
    return Py_NewRef(as_dataset(self)->base);
}

// Deleting _base stores None.
int set_base(PyObject* self, PyObject* value, void*) {
    Py_SETREF(as_dataset(self)->base, Py_NewRef(value ? value : Py_None));
    return 0;
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};
PyGetSetDef dataset_getset[] = {
    {"_base", get_base, set_base, "the object that keeps the set's owner alive", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

struct Kind {
    const char* name;
    int base; // index of the parent in the table, -1 for object
    std::size_t size;
    newfunc make;
    destructor free;
    bool coords; // the coordinate levels' traverse and clear
};

// In the module's order of registration; the parent of each row comes before it.
const Kind kinds[] = {
    {"Dataset", -1, sizeof(Dataset_object), new_dataset, release<Dataset_object>, false},
    {"Dataset1D", 0, sizeof(Dataset_dim_object), new_dimension<true>, release<Dataset_object>,
     false},
    {"DatasetDouble", 1, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_double, Dataset_dim_leaf_object, true>,
     release<Dataset_dim_leaf_object>, false},
    {"DatasetFloat", 1, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_float, Dataset_dim_leaf_object, true>,
     release<Dataset_dim_leaf_object>, false},
    {"DatasetInteger", 1, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_integer_mem, Dataset_dim_leaf_object, true>,
     release<Dataset_dim_leaf_object>, false},
    {"DatasetString", 1, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_string, Dataset_dim_leaf_object, true>,
     release<Dataset_dim_leaf_object>, false},
    {"DatasetVector", 0, sizeof(Dataset_leaf_object), new_leaf<lorimax::DataSet_Vector>,
     release<Dataset_leaf_object>, false},
    {"Dataset2D", 0, sizeof(Dataset_dim_object), new_dimension<false>, release<Dataset_object>,
     false},
    {"DatasetMatrixDouble", 7, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_MatrixDbl, Dataset_dim_leaf_object, false>,
     release<Dataset_dim_leaf_object>, false},
    {"DatasetMatrixFloat", 7, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_MatrixFlt, Dataset_dim_leaf_object, false>,
     release<Dataset_dim_leaf_object>, false},
    {"Dataset3D", 0, sizeof(Dataset_dim_object), new_dimension<false>, release<Dataset_object>,
     false},
    {"DatasetGridFloat", 10, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_GridFlt, Dataset_dim_leaf_object, false>,
     release<Dataset_dim_leaf_object>, false},
    {"DatasetGridDouble", 10, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_GridDbl, Dataset_dim_leaf_object, false>,
     release<Dataset_dim_leaf_object>, false},
    {"DatasetModes", 0, sizeof(Dataset_leaf_object), new_leaf<lorimax::DataSet_Modes>,
     release<Dataset_leaf_object>, false},
    {"DatasetMatrix3x3", 0, sizeof(Dataset_leaf_object), new_leaf<lorimax::DataSet_Mat3x3>,
     release<Dataset_leaf_object>, false},
    {"DatasetMesh", 1, sizeof(Dataset_dim_leaf_object),
     new_dim_leaf<lorimax::DataSet_Mesh, Dataset_dim_leaf_object, true>,
     release<Dataset_dim_leaf_object>, false},
    {"DatasetCoords", 0, sizeof(Dataset_coords_object), new_coords, release<Dataset_coords_object>,
     true},
    {"DatasetCoordsCRD", 16, sizeof(Dataset_coords_leaf_object),
     new_coords_leaf<lorimax::DataSet_Coords_CRD>, release<Dataset_coords_leaf_object>, true},
    {"DatasetCoordsRef", 16, sizeof(Dataset_coords_leaf_object),
     new_coords_leaf<lorimax::DataSet_Coords_REF>, release<Dataset_coords_leaf_object>, true},
    {"DatasetTopology", 0, sizeof(Dataset_leaf_object), new_leaf<lorimax::DataSet_Topology>,
     release<Dataset_leaf_object>, false},
};
constexpr std::size_t kind_count = sizeof(kinds) / sizeof(kinds[0]);

// The module-level names, bound after the type imports in this order.
constexpr const char* load = R"py(
from nubrix.core.vocabulary_ext import DataTypeDict, ScalarTypeDict, get_key
from nubrix.data_files_ext.data_files_ext import DataFileList, DataFile
import operator
import numpy as np
from nubrix.utils import is_int
from nubrix.utils.cyutils import get_positive_idx
from nubrix.trajectory.shared_methods import _xyz, my_str_method
from nubrix.trajectory.c_traj.trajectory_ext import TrajectoryLorimax
Dataset.__lorimax_dataset__ = None
)py";

int exec(PyObject* module) {
    std::vector<PyTypeObject*> made;
    for (std::size_t i = 0; i < kind_count; ++i) {
        const Kind& k = kinds[i];
        PyType_Slot slots[] = {
            {Py_tp_new, reinterpret_cast<void*>(k.make)},
            {Py_tp_dealloc, reinterpret_cast<void*>(k.free)},
            {Py_tp_traverse,
             reinterpret_cast<void*>(k.coords ? traverse_coords : traverse_dataset)},
            {Py_tp_clear, reinterpret_cast<void*>(k.coords ? clear_coords : clear_dataset)},
            {Py_tp_methods, methods},
            {i == 0 ? Py_tp_getset : 0, dataset_getset},
            {0, nullptr},
        };
        const std::string name = std::string("nubrix.datasets.dataset_types_ext.") + k.name;
        PyTypeObject* type = binding::make_type(module, name.c_str(), k.size,
                                                k.base < 0 ? nullptr : made[k.base], slots, true);
        if (!type)
            return -1;
        made.push_back(type); // kept: the module's types live as long as the process
        if (i == 15) {
            // The two plain types come before the coordinate sets in the module's order.
            PyType_Slot plain[] = {
                {Py_tp_new, reinterpret_cast<void*>(binding::new_plain)},
                {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_plain)},
                {Py_tp_methods, methods},
                {0, nullptr},
            };
            for (const char* n : {"nubrix.datasets.dataset_types_ext.DatasetRemLog",
                                  "nubrix.datasets.dataset_types_ext.ReplicaFrame"}) {
                PyTypeObject* p = binding::add_library_type(module, n, plain);
                if (!p)
                    return -1;
                Py_DECREF(p);
            }
        }
    }
    namespace g = binding::groups;
    if (!binding::import_groups({&g::math(), &g::box(), &g::dataset_list(), &g::data_files(),
                                 &g::c_core(), &g::topology_items(), &g::parameter_records(),
                                 &g::topology(), &g::coordinate_info(), &g::frame()}))
        return -1;
    topology_type = binding::imported("nubrix.topology.topology", "Topology");
    return topology_type && binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::dataset_types

NUBRIX_MODULE(dataset_types_ext, nubrix::dataset_types::exec)
