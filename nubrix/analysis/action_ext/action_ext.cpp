// nubrix.analysis.action_ext.action_ext: the wrapper base Action and one wrapper type per library
// action, each owning the library action its construction creates until an action list takes
// it over; the keyword table of command words.
#include "nubrix/core/binding/families.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/actions.h"


namespace nubrix::action_ext {

namespace {

using binding::Ref;
using layouts::Action_leaf_object;
using layouts::Action_object;

Action_object* as_action(PyObject* self) {
    return reinterpret_cast<Action_object*>(self);
}

// Action: no library action, counter 0, object fields None, own flag 0.
PyObject* new_action(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* self = type->tp_alloc(type, 0);
    if (!self)
        return nullptr;
    Action_object* a = as_action(self);
    a->thisptr = nullptr;
    a->n_frames = 0;
    a->own = 0;
    for (PyObject** field : {&a->top, &a->dslist, &a->dflist, &a->command})
        *field = Py_NewRef(Py_None);
    return self;
}

template <class T> PyObject* new_leaf(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Ref self(new_action(type, args, kwds));
        if (!self)
            return nullptr;
        auto* action = new T();
        action->Hold();
        auto* o = reinterpret_cast<Action_leaf_object*>(self.get());
        o->typed = action;
        o->head.thisptr = static_cast<lorimax::Action*>(action);
        o->head.own = 1;
        return self.release();
    });
}

int traverse(PyObject* self, visitproc visit, void* arg) {
    Action_object* a = as_action(self);
    Py_VISIT(a->top);
    Py_VISIT(a->dslist);
    Py_VISIT(a->dflist);
    Py_VISIT(a->command);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

int clear(PyObject* self) {
    Action_object* a = as_action(self);
    Py_CLEAR(a->top);
    Py_CLEAR(a->dslist);
    Py_CLEAR(a->dflist);
    Py_CLEAR(a->command);
    return 0;
}

// The leaf deletes its library action while it owns it; the base level drops the references.
void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    PyObject_GC_UnTrack(self);
    Action_object* a = as_action(self);
    if (a->thisptr && a->own)
        static_cast<lorimax::Action*>(a->thisptr)->Drop();
    a->thisptr = nullptr;
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

PyMethodDef methods[] = {NUBRIX_REFUSE_PICKLING, {nullptr, nullptr, 0, nullptr}};

#define NUBRIX_ACTION_LEAF(python, lib) {#python, new_leaf<lorimax::lib>},
const binding::Leaf_type leaves[] = {NUBRIX_ACTIONS(NUBRIX_ACTION_LEAF)};
#undef NUBRIX_ACTION_LEAF

// Bound with the types, before the imports: actlane imports ActionDict while this module may
// still be loading.
constexpr const char* keyword_table = R"py(
_ALL = globals()


def _get_adict():
    adict = {}
    for name, value in _ALL.items():
        if name.startswith("Action_"):
            adict[name.split("Action_")[1].lower()] = value
    for alias, name in (("surf_LCPO", "Action_Surf"), ("surf_lcpo", "Action_Surf"),
                        ("secstruct", "Action_DSSP"), ("rms", "Action_Rmsd"),
                        ("superpose", "Action_Rmsd"), ("drmsd", "Action_DistRmsd"),
                        ("lipidorder", "Action_OrderParameter"), ("rog", "Action_Radgyr"),
                        ("zohvdiffusion", "Action_ZOHV_Diffusion"),
                        ("symmrmsd", "Action_SymmetricRmsd"), ("hbond", "Action_HydrogenBond")):
        adict[alias] = _ALL[name]
    return adict


class ActionDict:
    def __init__(self):
        self.adict = _get_adict()
        self.action_holder = None

    def __getitem__(self, key):
        self.action_holder = self.adict[key]()
        return self.action_holder

    def keys(self):
        return sorted(self.adict.keys())

    def __del__(self):
        pass
)py";

// The module state after the imports. The computed defaults are made once and shared by every
// call that omits the argument; the methods the module checks with makesureABC are wrapped as far
// as the class has them.
constexpr const char* load = R"py(
from nubrix.utils.decorators import makesureABC
from nubrix.utils import is_generator
from nubrix.trajectory.shared_methods import iterframe_master


def _make_defaults():
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList
    from nubrix.topology.topology import Topology
    from nubrix.trajectory.frame import Frame

    d = {"init_dflist": DataFileList()}
    d["read_input"] = (Topology(), DatasetList(), DataFileList())
    if "read_input" in Action.__dict__:
        Action.read_input = makesureABC("Action")(Action.__dict__["read_input"])
    d["setup"] = (Topology(), {})
    for name in ("setup", "compute", "post_process"):
        if name in Action.__dict__:
            setattr(Action, name, makesureABC("Action")(Action.__dict__[name]))
    d["_master"] = (Frame(), Topology(), DatasetList(), DataFileList())
    return d


_defaults = _make_defaults()
del _make_defaults
)py";

int exec(PyObject* module) {
    PyType_Slot base_slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_action)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    PyTypeObject* action =
        binding::make_type(module, "nubrix.analysis.action_ext.action_ext.Action",
                           sizeof(Action_object), nullptr, base_slots, true);
    if (!action)
        return -1;
    if (!binding::add_leaf_types(module, "nubrix.analysis.action_ext.action_ext.", action,
                                 sizeof(Action_leaf_object), leaves, base_slots, true))
        return -1;
    if (!binding::run_in_module(module, keyword_table))
        return -1;
    namespace g = binding::groups;
    if (!binding::import_groups({&g::math(), &g::box(), &g::topology_items(),
                                 &g::parameter_records(), &g::topology(), &g::coordinate_info(),
                                 &g::frame(), &g::datasets(), &g::dataset_list(), &g::data_files(),
                                 &g::c_core()}))
        return -1;
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::action_ext

NUBRIX_MODULE(action_ext, nubrix::action_ext::exec)
