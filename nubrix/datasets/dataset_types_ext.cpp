// nubrix.datasets.dataset_types_ext: one wrapper type for every kind of library data set. A leaf
// created by its class owns its new set; views (made by the data-set list and the cast) point at
// sets others own and keep that owner in _base.
#include "nubrix/datasets/dataset_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/python_helpers.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/data_set.h"
#include "lorimax/data_set_2d.h"
#include "lorimax/data_set_coords.h"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace nubrix::dataset_types {

namespace {
PyObject* module_dict = nullptr; // borrowed: the module lives as long as the process
} // namespace

PyObject* global(const char* name) {
    PyObject* v = PyDict_GetItemString(module_dict, name);
    if (!v)
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return v;
}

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

// Dataset1D ignores positional arguments and refuses keywords; Dataset2D, Dataset3D and their
// leaves ignore both. The dimension pointer copies the still-null set pointer.
bool refuse_positional(PyObject* args) {
    if (PyTuple_GET_SIZE(args) == 0)
        return true;
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 "__cinit__", "exactly", static_cast<Py_ssize_t>(0), "s", PyTuple_GET_SIZE(args));
    return false;
}

enum class Arguments { ignore_positional, ignore_all };

template <Arguments taken>
PyObject* new_dimension(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    if (taken == Arguments::ignore_positional && !refuse_keywords(kwds))
        return nullptr;
    PyObject* self = new_dataset(type, args, kwds);
    if (self)
        reinterpret_cast<Dataset_dim_object*>(self)->dim = as_dataset(self)->dataset;
    return self;
}

// The leaves: the parent level, then a new library set of class T held by the wrapper.
template <class T, Arguments taken = Arguments::ignore_positional>
PyObject* new_dim_leaf(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Ref self(new_dimension<taken>(type, args, kwds));
        if (!self)
            return nullptr;
        if ((std::is_same_v<T, lorimax::DataSet_float> ||
             std::is_same_v<T, lorimax::DataSet_integer_mem> ||
             std::is_same_v<T, lorimax::DataSet_string>)&&!refuse_positional(args))
            return nullptr;
        auto* set = new T();
        set->Hold();
        auto* o = reinterpret_cast<Dataset_dim_leaf_object*>(self.get());
        o->typed = set;
        o->head.dim = set;
        o->head.head.dataset = static_cast<lorimax::DataSet*>(set);
        o->own_memory = 1;
        if constexpr (std::is_same_v<T, lorimax::DataSet_double>)
            if (!double_from_list(self.get(), args))
                return nullptr;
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

// Release: the hold on the set, then the object fields (_base last). Every wrapper whose set
// pointer is filled holds one use count (a leaf's own set, a view the list or the cast made, a
// base wrapper the list hands out), so the count goes back whatever a script has written into
// _own_memory.
template <class Layout> void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    drop_set(std::exchange(as_dataset(self)->dataset, nullptr));
    if constexpr (std::is_same_v<Layout, Dataset_coords_object> ||
                  std::is_same_v<Layout, Dataset_coords_leaf_object>) {
        Py_CLEAR(as_coords(self)->top);
        Py_CLEAR(as_coords(self)->last_frame);
    }
    clear_dataset(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

// Whether a set may be viewed by a wrapper over library class T (the cast refuses a set of
// another class rather than read it through the wrong pointer).
struct One_d {}; // Dataset1D: the 1-D sets and the string set
template <class T> bool accepts(lorimax::DataSet* set) {
    if constexpr (std::is_same_v<T, One_d>)
        return dynamic_cast<lorimax::DataSet_1D*>(set) ||
               dynamic_cast<lorimax::DataSet_string*>(set);
    else
        return dynamic_cast<T*>(set) != nullptr;
}

template <class Layout>
constexpr bool is_coords = std::is_same_v<Layout, Dataset_coords_object> ||
                           std::is_same_v<Layout, Dataset_coords_leaf_object>;

// A wrapper of `type` (laid out as Layout) viewing `set`: the parent levels' construction, which
// makes no set, then every pointer at the set, one use count taken, _own_memory 0.
template <class Layout> PyObject* make_view(PyTypeObject* type, lorimax::DataSet* set) {
    Ref none(PyTuple_New(0));
    if (!none)
        return nullptr;
    Ref self;
    if constexpr (is_coords<Layout>)
        self = Ref(new_coords(type, none.get(), nullptr));
    else if constexpr (std::is_same_v<Layout, Dataset_object> ||
                       std::is_same_v<Layout, Dataset_leaf_object>)
        self = Ref(new_dataset(type, none.get(), nullptr));
    else
        self = Ref(new_dimension<Arguments::ignore_all>(type, none.get(), nullptr));
    if (!self)
        return nullptr;
    auto* o = reinterpret_cast<Layout*>(self.get());
    set->Hold();
    as_dataset(self.get())->dataset = set;
    if constexpr (requires(Layout * p) { p->dim; })
        o->dim = set;
    if constexpr (requires(Layout * p) { p->head.dim; })
        o->head.dim = set;
    if constexpr (requires(Layout * p) { p->typed; })
        o->typed = set;
    if constexpr (requires(Layout * p) { p->own_memory; })
        o->own_memory = 0;
    if constexpr (requires(Layout * p) { p->head.own_memory; })
        o->head.own_memory = 0;
    return self.release();
}

struct Kind {
    const char* name;
    int base; // index of the parent in the table, -1 for object
    std::size_t size;
    newfunc make;
    destructor free;
    bool coords; // the coordinate levels' traverse and clear
    const Members* members;
    bool (*accepts)(lorimax::DataSet*);
    PyObject* (*view)(PyTypeObject*, lorimax::DataSet*);
};

template <class Layout, class T = lorimax::DataSet>
constexpr Kind kind(const char* name, int base, newfunc make, const Members* members = nullptr) {
    return {name,    base,       sizeof(Layout),   make, release<Layout>, is_coords<Layout>,
            members, accepts<T>, make_view<Layout>};
}

// In the module's order of registration; the parent of each row comes before it.
constexpr auto all = Arguments::ignore_all;
constexpr auto positional = Arguments::ignore_positional;
using Dim = Dataset_dim_object;
using Dim_leaf = Dataset_dim_leaf_object;
using Leaf = Dataset_leaf_object;
using Coords = Dataset_coords_object;
using Coords_leaf = Dataset_coords_leaf_object;
namespace lx = lorimax;

const Kind kinds[] = {
    kind<Dataset_object>("Dataset", -1, new_dataset, &dataset_members),
    kind<Dim, One_d>("Dataset1D", 0, new_dimension<positional>, &dim1_members),
    kind<Dim_leaf, lx::DataSet_double>("DatasetDouble", 1, new_dim_leaf<lx::DataSet_double>,
                                       &double_members),
    kind<Dim_leaf, lx::DataSet_float>("DatasetFloat", 1, new_dim_leaf<lx::DataSet_float>,
                                      &float_members),
    kind<Dim_leaf, lx::DataSet_integer>("DatasetInteger", 1, new_dim_leaf<lx::DataSet_integer_mem>,
                                        &integer_members),
    kind<Dim_leaf, lx::DataSet_string>("DatasetString", 1, new_dim_leaf<lx::DataSet_string>,
                                       &string_members),
    kind<Leaf, lx::DataSet_Vector>("DatasetVector", 0, new_leaf<lx::DataSet_Vector>,
                                   &vector_members),
    kind<Dim, lx::DataSet_2D>("Dataset2D", 0, new_dimension<all>, &dim2_members),
    kind<Dim_leaf, lx::DataSet_MatrixDbl>(
        "DatasetMatrixDouble", 7, new_dim_leaf<lx::DataSet_MatrixDbl, all>, &matrix_double_members),
    kind<Dim_leaf, lx::DataSet_MatrixFlt>(
        "DatasetMatrixFloat", 7, new_dim_leaf<lx::DataSet_MatrixFlt, all>, &matrix_float_members),
    kind<Dim, lx::DataSet_3D>("Dataset3D", 0, new_dimension<all>),
    kind<Dim_leaf, lx::DataSet_GridFlt>(
        "DatasetGridFloat", 10, new_dim_leaf<lx::DataSet_GridFlt, all>, &grid_float_members),
    kind<Dim_leaf, lx::DataSet_GridDbl>(
        "DatasetGridDouble", 10, new_dim_leaf<lx::DataSet_GridDbl, all>, &grid_double_members),
    kind<Leaf, lx::DataSet_Modes>("DatasetModes", 0, new_leaf<lx::DataSet_Modes>, &modes_members),
    kind<Leaf, lx::DataSet_Mat3x3>("DatasetMatrix3x3", 0, new_leaf<lx::DataSet_Mat3x3>,
                                   &mat3x3_members),
    kind<Dim_leaf, lx::DataSet_Mesh>("DatasetMesh", 1, new_dim_leaf<lx::DataSet_Mesh>,
                                     &mesh_members),
    kind<Coords, lx::DataSet_Coords>("DatasetCoords", 0, new_coords, &coords_members),
    kind<Coords_leaf, lx::DataSet_Coords_CRD>("DatasetCoordsCRD", 16,
                                              new_coords_leaf<lx::DataSet_Coords_CRD>),
    kind<Coords_leaf, lx::DataSet_Coords_REF>("DatasetCoordsRef", 16,
                                              new_coords_leaf<lx::DataSet_Coords_REF>,
                                              &coords_ref_members),
    kind<Leaf, lx::DataSet_Topology>("DatasetTopology", 0, new_leaf<lx::DataSet_Topology>,
                                     &topology_members),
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

// Members written over the C ones, so that a subclass's overrides take part.
constexpr const char* python_members = R"py(
def _members():
    # Dataset: the forms every set shares, read through attribute lookup so that a subclass's
    # overrides take part.
    def class_name(self):
        return self.__class__.__name__

    def get_key(self):
        return self._legend

    def set_key(self, value):
        self._legend = value

    def get_values(self):
        return np.asarray(self.data)

    def set_values(self, value):
        self.data = value

    def refuse_delete(self):
        raise NotImplementedError("__del__")

    def must_override(self, *args):
        raise NotImplementedError("Must over-write Dataset data attr")

    def array(self):
        try:
            return np.asarray(self.data)
        except BaseException:
            raise NotImplementedError("don't know how to cast to ndarray")

    def tolist(self):
        return list(self.data)

    def to_ndarray(self, copy=False):
        if copy:
            return np.array(self.data)
        return np.asarray(self.data)

    def to_dict(self, use_numpy=False):
        if use_numpy:
            return {self._legend: self.values}
        return {self._legend: self.tolist()}

    def text(self):
        return "<nubrix.datasets.{0}: size={1}, key={2}> ".format(self._class_name, self.size,
                                                                  self._legend)

    def repr_by_str(self):
        return self.__str__()

    Dataset._class_name = property(class_name)
    Dataset.key = property(get_key, set_key, refuse_delete)
    Dataset.values = property(get_values, set_values, refuse_delete)
    Dataset.__iter__ = must_override
    Dataset.__array__ = array
    Dataset.tolist = tolist
    Dataset.to_ndarray = to_ndarray
    Dataset.to_dict = to_dict
    Dataset.__str__ = text
    Dataset.__repr__ = repr_by_str
    tolist.__doc__ = "Dataset.tolist(self)"
    to_ndarray.__doc__ = "Dataset.to_ndarray(self, copy=False)"
    to_dict.__doc__ = "Dataset.to_dict(self, use_numpy=False)"

    # Dataset1D.
    def shape(self):
        return (self.size,)

    def text_1d(self):
        return super(Dataset1D, self).__str__() + "\n" + "values: \n" + str(self.values)

    def from_array_like(self, array_like, /):
        old = self.size
        self.resize(self.size + len(array_like))
        self.values[old:] = array_like

    Dataset1D.shape = property(shape)
    Dataset1D.__str__ = text_1d
    Dataset1D.__repr__ = repr_by_str
    Dataset1D.from_array_like = from_array_like
    from_array_like.__doc__ = "Dataset1D.from_array_like(self, array_like)"

    # The double and float sets: each element is read when it is yielded.
    def iterate(self):
        n = self.size
        for i in range(n):
            yield self[i]

    def float_append(self, ds, /):
        new_size = int(self.size + ds.size)
        if not -2 ** 31 <= new_size < 2 ** 31:
            raise OverflowError("value too large to convert to int")
        old = self.size
        self.resize(new_size)
        for j in range(new_size - old):
            self[old + j] = ds[j]

    DatasetDouble.__iter__ = iterate
    DatasetFloat.__iter__ = iterate
    DatasetInteger.__iter__ = iterate
    DatasetString.__iter__ = iterate
    DatasetVector.__iter__ = iterate

    def string_tolist(self):
        return self.data

    string_tolist.__doc__ = "DatasetString.tolist(self)"
    DatasetString.tolist = string_tolist

    # The vector set: every array and list is a copy, items are views of single vectors.
    def vector_shape(self):
        return (self.size, 3)

    def vector_tolist(self):
        return [row.tolist() for row in self.data]

    def vector_to_ndarray(self, copy=True):
        return np.asarray(self.data)

    def to_dataframe(self):
        import pandas
        return pandas.DataFrame(self.to_ndarray(), columns=list("xyz"))

    vector_tolist.__doc__ = "DatasetVector.tolist(self)"
    vector_to_ndarray.__doc__ = "DatasetVector.to_ndarray(self, copy=True)"
    to_dataframe.__doc__ = "DatasetVector.to_dataframe(self)"
    DatasetVector.shape = property(vector_shape)
    DatasetVector.tolist = vector_tolist
    DatasetVector.to_ndarray = vector_to_ndarray
    DatasetVector.to_dataframe = to_dataframe
    DatasetFloat.append = float_append
    float_append.__doc__ = "DatasetFloat.append(self, ds)"


_members()
del _members
)py";

std::vector<PyTypeObject*> made; // the module's types in table order, kept for the process

// _view(cls, source): a wrapper of the module's class `cls` viewing the set of the Dataset
// `source` (the cast's road: no set of its own is ever made).
PyObject* view(PyObject*, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *cls = nullptr, *source = nullptr;
        if (!PyArg_ParseTuple(args, "OO:_view", &cls, &source) ||
            !binding::check_argument(source, made[0], "dsetin", false))
            return nullptr;
        std::size_t k = 0;
        while (k < made.size() && reinterpret_cast<PyObject*>(made[k]) != cls)
            ++k;
        if (k == made.size()) {
            PyErr_Format(PyExc_TypeError, "%R is no data-set class of this module", cls);
            return nullptr;
        }
        auto* set = static_cast<lorimax::DataSet*>(as_dataset(source)->dataset);
        if (!set) {
            no_set(source);
            return nullptr;
        }
        if (!kinds[k].accepts(set)) {
            Ref dtype(PyObject_GetAttrString(source, "dtype"));
            if (dtype)
                PyErr_Format(PyExc_TypeError, "Cannot convert %S set to %s", dtype.get(),
                             kinds[k].name);
            return nullptr;
        }
        return kinds[k].view(made[k], set);
    });
}

PyMethodDef functions[] = {{"_view", view, METH_VARARGS, nullptr}, {nullptr, nullptr, 0, nullptr}};

int exec(PyObject* module) {
    module_dict = PyModule_GetDict(module);
    if (PyModule_AddFunctions(module, functions) < 0 ||
        PyModule_AddFunctions(module, binding::python_helpers) < 0)
        return -1;
    for (std::size_t i = 0; i < kind_count; ++i) {
        const Kind& k = kinds[i];
        std::vector<PyType_Slot> slots = {
            {Py_tp_new, reinterpret_cast<void*>(k.make)},
            {Py_tp_dealloc, reinterpret_cast<void*>(k.free)},
            {Py_tp_traverse,
             reinterpret_cast<void*>(k.coords ? traverse_coords : traverse_dataset)},
            {Py_tp_clear, reinterpret_cast<void*>(k.coords ? clear_coords : clear_dataset)},
            {Py_tp_methods, k.members && k.members->methods ? k.members->methods : methods},
        };
        if (k.members) {
            if (k.members->getset)
                slots.push_back({Py_tp_getset, k.members->getset});
            slots.insert(slots.end(), k.members->slots.begin(), k.members->slots.end());
        }
        slots.push_back({0, nullptr});
        const std::string name = std::string("nubrix.datasets.dataset_types_ext.") + k.name;
        PyTypeObject* type = binding::make_type(
            module, name.c_str(), k.size, k.base < 0 ? nullptr : made[k.base], slots.data(), true);
        if (!type)
            return -1;
        made.push_back(type);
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
    return topology_type && add_vec3_view(module) && binding::run_in_module(module, load) &&
                   binding::run_in_module(module, python_members) &&
                   binding::run_in_module(module, matrix_python) &&
                   binding::run_in_module(module, grid_python) &&
                   binding::run_in_module(module, series_python) &&
                   binding::run_in_module(module, coords_python)
               ? 0
               : -1;
}

} // namespace

} // namespace nubrix::dataset_types

NUBRIX_MODULE(dataset_types_ext, nubrix::dataset_types::exec)
