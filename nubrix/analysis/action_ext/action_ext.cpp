// nubrix.analysis.action_ext.action_ext: the wrapper base Action and one wrapper type per library
// action, each owning the library action its construction creates until an action list takes
// it over; the keyword table of command words.
#include "nubrix/analysis/action_ext/engine_energy.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/families.h"
#include "nubrix/core/binding/held_type.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/library_lines.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/python_helpers.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/actions.h"
#include "lorimax/data_set_list.h"
#include "lorimax/options.h"

#include <cstdint>
#include <string>
#include <utility>

namespace nubrix::action_ext {

namespace {

using binding::Ref;
using layouts::Action_leaf_object;
using layouts::Action_object;

// Serves leaf objects as well as plain Action objects, which relies on the leaf layout starting
// with its head, an Action_object. Nothing is checked, so self has to be an instance of Action or
// of a type derived from it.
Action_object* as_action(PyObject* self) {
    return reinterpret_cast<Action_object*>(self);
}

// Action: no library action, counter 0, object fields None, own flag 0.
PyObject* new_action(PyTypeObject* type, PyObject*, PyObject*) {
    // The constructor arguments are ignored here; the Python __init__ that the load script binds
    // to Action reads them. A plain Action starts without a library action, so calling _lib_init
    // on it ends in the ValueError from action_of.
    PyObject* self = type->tp_alloc(type, 0);
    if (!self)
        return nullptr;
    Action_object* a = as_action(self);
    a->thisptr = nullptr;
    a->n_frames = 0;
    a->own = 0;
    // Each of the four fields takes its own reference to None, one for each Py_CLEAR that clear
    // runs later.
    for (PyObject** field : {&a->top, &a->dslist, &a->dflist, &a->command})
        *field = Py_NewRef(Py_None);
    return self;
}

template <class T> PyObject* new_leaf(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The Ref owns the unfinished object until release() hands it to Python at the end. If new
        // T throws, the object goes away with thisptr still null, so its deallocation touches no
        // library action.
        Ref self(new_action(type, args, kwds));
        if (!self)
            return nullptr;
        auto* action = new T();
        action->Hold();
        auto* o = reinterpret_cast<Action_leaf_object*>(self.get());
        o->typed = action;
        // The conversion to the base is made while the concrete type is known. Readers cast
        // thisptr straight back to lorimax::Action, which is right only if a pointer to that base
        // was stored.
        o->head.thisptr = static_cast<lorimax::Action*>(action);
        o->head.own = 1;
        return self.release();
    });
}

// Reports the four Python objects the wrapper owns and also its type, since an instance of a heap
// type holds a reference to that type. Leaving one out would keep the collector from freeing
// cycles that run through it. The library action is no Python object and is not visited.
int traverse(PyObject* self, visitproc visit, void* arg) {
    Action_object* a = as_action(self);
    Py_VISIT(a->top);
    Py_VISIT(a->dslist);
    Py_VISIT(a->dflist);
    Py_VISIT(a->command);
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Used by the collector to break cycles and by release. Py_CLEAR sets a field to null before it
// drops the reference, so code run by that drop cannot meet a dangling pointer. thisptr is left
// alone, because the use count is given back by release or del.
int clear(PyObject* self) {
    Action_object* a = as_action(self);
    Py_CLEAR(a->top);
    Py_CLEAR(a->dslist);
    Py_CLEAR(a->dflist);
    Py_CLEAR(a->command);
    return 0;
}

// The wrapper holds one use count on its library action from creation until __del__ or its
// release, whether or not an action list took the action over (the list holds its own count):
// a handed-over wrapper still reaches a live action.
void release(PyObject* self) {
    // Read before anything is freed, because the reference to the type is dropped in the last
    // line, when self is already gone.
    PyTypeObject* type = Py_TYPE(self);
    // Tracking has to stop first: dropping the fields below can run other code and start a
    // collection, which would otherwise traverse a half-cleared wrapper.
    PyObject_GC_UnTrack(self);
    Action_object* a = as_action(self);
    // Null for a plain Action and after __del__ has given the hold back, so one hold is never
    // dropped twice. The own flag plays no part in this decision.
    if (a->thisptr)
        static_cast<lorimax::Action*>(a->thisptr)->Drop();
    a->thisptr = nullptr;
    clear(self);
    type->tp_free(self);
    Py_DECREF(type);
}

// The library action, or null with ValueError when the wrapper holds none (after __del__).
lorimax::Action* action_of(PyObject* self) {
    auto* act = static_cast<lorimax::Action*>(as_action(self)->thisptr);
    if (!act)
        PyErr_Format(PyExc_ValueError, "%s holds no library action",
                     binding::short_name(Py_TYPE(self)));
    return act;
}

using binding::library_of;

// This helper and the ones after it name the Python module and type they look for, and the
// argument name to go with them. Their callers return null as soon as one of them does, so
// library_of has to leave a Python error set whenever it returns null.
lorimax::ArgList* arglist_of(PyObject* v) {
    return library_of<lorimax::ArgList>(v, "nubrix.core.c_core", "ArgList", "arglist");
}
lorimax::DataSetList* dslist_of(PyObject* v) {
    return library_of<lorimax::DataSetList>(v, "nubrix.datasets.dataset_list_ext", "DatasetList",
                                            "dslist");
}
lorimax::DataFileList* dflist_of(PyObject* v) {
    return library_of<lorimax::DataFileList>(v, "nubrix.data_files_ext.data_files_ext",
                                             "DataFileList", "dflist");
}
lorimax::Topology* topology_of(PyObject* v, const char* name) {
    return library_of<lorimax::Topology>(v, "nubrix.topology.topology", "Topology", name);
}
lorimax::Frame* frame_of(PyObject* v, const char* name) {
    return library_of<lorimax::Frame>(v, "nubrix.trajectory.frame", "Frame", name);
}
lorimax::CoordinateInfo* crdinfo_of(PyObject* v) {
    return library_of<lorimax::CoordinateInfo>(v, "nubrix.core.coordinate_info_ext",
                                               "CoordinateInfo", "crdinfo");
}

// The library's status and, when it refused, the lines it wrote (passed on otherwise).
PyObject* status_and_reason(int status, bool refused, const lorimax::Error_capture& lines) {
    // A refusal does not pass the lines on, because the Python caller puts them in its exception
    // instead; on success the reason is the empty string. Py_BuildValue copies the text, so the
    // string only has to last for that call.
    if (!refused)
        lines.pass_on();
    return Py_BuildValue("(is)", status, refused ? lines.text().c_str() : "");
}

// _lib_init(arglist, dslist, dflist, debug): the library initialisation's status and reason.
PyObject* lib_init(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *al = nullptr, *dsl = nullptr, *dfl = nullptr;
        int debug = 0;
        if (!PyArg_ParseTuple(args, "OOOi:_lib_init", &al, &dsl, &dfl, &debug))
            return nullptr;
        // Each lookup runs only if the one before it succeeded, so the first error raised is the
        // one the caller sees, and testing f alone covers all four. The parsed objects are
        // borrowed from args and need no release.
        lorimax::Action* act = action_of(self);
        lorimax::ArgList* a = act ? arglist_of(al) : nullptr;
        lorimax::DataSetList* s = a ? dslist_of(dsl) : nullptr;
        lorimax::DataFileList* f = s ? dflist_of(dfl) : nullptr;
        if (!f)
            return nullptr;
        lorimax::ActionInit init(*s, *f);
        // Has to exist before Init runs, so that lines written during the call are caught and can
        // become the reason.
        lorimax::Error_capture lines;
        const int r = static_cast<int>(act->Init(*a, init, debug));
        return status_and_reason(r, r != 0, lines);
    });
}

// _lib_setup(top, crdinfo, n_frames_t, new_top): the set-up's status and reason; a successful
// set-up copies the topology the record then holds into new_top (None: no copy).
PyObject* lib_setup(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *top = nullptr, *ci = nullptr, *new_top = nullptr;
        int n = 0;
        if (!PyArg_ParseTuple(args, "OOiO:_lib_setup", &top, &ci, &n, &new_top))
            return nullptr;
        lorimax::Action* act = action_of(self);
        lorimax::Topology* t = act ? topology_of(top, "top") : nullptr;
        lorimax::CoordinateInfo* info = t ? crdinfo_of(ci) : nullptr;
        if (!info)
            return nullptr;
        // new_top is looked up before Setup runs, so an argument of the wrong type is reported
        // before the library action has done any work.
        lorimax::Topology* copy = nullptr;
        if (new_top != Py_None && !(copy = topology_of(new_top, "new_top")))
            return nullptr;
        lorimax::ActionSetup setup(t, *info, n);
        lorimax::Error_capture lines;
        const int r = static_cast<int>(act->Setup(setup));
        // The Python setup raises for the statuses 1 and 4, so the two counted as failures here
        // have to be those same numbers. For other statuses the reason comes back empty.
        const bool failed = r == lorimax::Action::ERR || r == lorimax::Action::SKIP;
        if (copy && !failed && setup.Top())
            *copy = *setup.Top();
        return status_and_reason(r, failed, lines);
    });
}

// _lib_frame(frame, new_frame): runs the action on the frame with the counter as its number and
// advances the counter; new_frame (None: none) receives a copy of the frame the action hands on.
// A frame the action refuses raises ValueError with the library's reason.
PyObject* lib_frame(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *frame = nullptr, *new_frame = nullptr;
        if (!PyArg_ParseTuple(args, "OO:_lib_frame", &frame, &new_frame))
            return nullptr;
        lorimax::Action* act = action_of(self);
        lorimax::Frame* f = act ? frame_of(frame, "current_frame") : nullptr;
        if (!f)
            return nullptr;
        lorimax::Frame* copy = nullptr;
        if (new_frame != Py_None && !(copy = frame_of(new_frame, "new_frame")))
            return nullptr;
        Action_object* a = as_action(self);
        lorimax::ActionFrame record(f, a->n_frames);
        lorimax::Error_capture lines;
        const int r = static_cast<int>(act->DoAction(a->n_frames, record));
        const int number = a->n_frames + 1;
        a->n_frames = static_cast<int>(static_cast<unsigned>(a->n_frames) + 1u);
        // The counter has already moved on, so a refused frame uses up its number. With n_frames
        // at 4 the action ran with number 4, the message counts from one and says frame 5, and the
        // next call runs with 5. Statuses other than ERR count as success.
        if (r == lorimax::Action::ERR) {
            return binding::refuse_with(
                "frame " + std::to_string(number) + ": the action refused it", lines);
        }
        lines.pass_on();
        // Reached only when the action did not refuse, so new_frame keeps its old content after an
        // error. It is also left alone when the record hands on no frame.
        if (copy && record.ModifyFrm())
            *copy = *record.ModifyFrm();
        Py_RETURN_NONE;
    });
}

// Runs the action's Print step for the Python post_process. Nothing here checks that frames were
// run before, so the right order of calls is left to the caller.
PyObject* lib_finish(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Action* act = action_of(self);
        if (!act)
            return nullptr;
        act->Print();
        Py_RETURN_NONE;
    });
}

// _keep_top(top): the kept topology (any object).
PyObject* keep_top(PyObject* self, PyObject* top) {
    // Py_SETREF stores the new reference before it drops the old one, because that drop can run
    // Python code that looks at this object. read_input calls this before _lib_init, so the
    // topology object is already held when the library starts work. The getset table has no entry
    // for it.
    Py_SETREF(as_action(self)->top, Py_NewRef(top));
    Py_RETURN_NONE;
}

PyTypeObject* action_type = nullptr; // Action, the base of every leaf

// Whether objects of `type` have the leaf layout (a leaf or a subclass of one).
bool is_leaf(PyTypeObject* type) {
    for (PyTypeObject* t = type; t; t = t->tp_base)
        if (t->tp_base == action_type)
            return t != action_type;
    return false;
}

// __del__(): gives the wrapper's hold on its library action back; afterwards it holds none.
PyObject* del(PyObject* self, PyObject*) {
    Action_object* a = as_action(self);
    // The pointer is cleared before Drop runs, so a second __del__ or the later release finds null
    // and does not give the hold back again. From here on action_of raises ValueError for this
    // wrapper.
    if (auto* act = static_cast<lorimax::Action*>(std::exchange(a->thisptr, nullptr)))
        act->Drop();
    if (is_leaf(Py_TYPE(self)))
        reinterpret_cast<Action_leaf_object*>(self)->typed = nullptr;
    a->own = 0;
    Py_RETURN_NONE;
}

// help(): the library action prints its help text.
PyObject* help(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // Reads typed, a field of the leaf layout that a plain Action object lacks. That is why
        // exec passes help to add_leaf_types_with_help and the methods table of Action does not
        // list it.
        auto* act =
            static_cast<lorimax::Action*>(reinterpret_cast<Action_leaf_object*>(self)->typed);
        if (!act) {
            PyErr_Format(PyExc_ValueError, "%s holds no library action",
                         binding::short_name(Py_TYPE(self)));
            return nullptr;
        }
        act->Help();
        Py_RETURN_NONE;
    });
}

PyObject* get_n_frames(PyObject* self, void*) {
    return PyLong_FromLong(as_action(self)->n_frames);
}

int set_n_frames(PyObject* self, PyObject* value, void*) {
    // Python calls a setter with a null value when the attribute is deleted, so that case has to
    // be refused before the conversion.
    if (binding::refuse_delete(value))
        return -1;
    // Converted into a local first, so a value that fails leaves the counter as it was. The Python
    // reset_counter comes through here too, with 0.
    std::int32_t n = 0;
    if (!binding::to_int32(value, n))
        return -1;
    as_action(self)->n_frames = n;
    return 0;
}

using binding::get_field;
using binding::set_field;

// The underscored entries let the Python __init__ store its arguments by plain attribute
// assignment. The values then live in the C struct, where traverse and clear reach them.
PyGetSetDef getset[] = {
    {"n_frames", get_n_frames, set_n_frames, "the number the next frame is handed on with",
     nullptr},
    {"_dslist", get_field<&Action_object::dslist>, set_field<&Action_object::dslist>, nullptr,
     nullptr},
    {"_dflist", get_field<&Action_object::dflist>, set_field<&Action_object::dflist>, nullptr,
     nullptr},
    {"_command", get_field<&Action_object::command>, set_field<&Action_object::command>, nullptr,
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The _lib_ methods are the steps beneath the Python methods that the load script adds: read_input
// calls _keep_top and then _lib_init, setup calls _lib_setup, compute calls _lib_frame for each
// frame, and post_process calls _lib_finish. _lib_init and _lib_setup return a refusal as a status
// with its reason and leave raising to Python, while _lib_frame raises by itself.
PyMethodDef methods[] = {{"_lib_init", lib_init, METH_VARARGS, nullptr},
                         {"_lib_setup", lib_setup, METH_VARARGS, nullptr},
                         {"_lib_frame", lib_frame, METH_VARARGS, nullptr},
                         {"_lib_finish", lib_finish, METH_NOARGS, nullptr},
                         {"_keep_top", keep_top, METH_O, nullptr},
                         {"__del__", del, METH_NOARGS, "Action.__del__(self)"},
                         NUBRIX_REFUSE_PICKLING,
                         {nullptr, nullptr, 0, nullptr}};

// Turns one entry of NUBRIX_ACTIONS into a Python type name and the constructor for the matching
// library class, so the two stay paired. A new entry in that list gives leaves a new row.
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


def _unknown_keyword(key, adict):
    # A misspelt keyword names the nearest ones, compared without regard to case.
    import difflib
    text = "%r is no action keyword" % (key,)
    if not isinstance(key, str):
        return text
    lower = {name.lower(): name for name in sorted(adict)}
    near = difflib.get_close_matches(key.lower(), list(lower), n=3, cutoff=0.6)
    if not near:
        return text + "; ActionDict().keys() lists them"
    return text + "; the nearest: " + ", ".join(repr(lower[n]) for n in near)


class ActionDict:
    def __init__(self):
        self.adict = _get_adict()
        self.action_holder = None

    def __getitem__(self, key):
        try:
            action = self.adict[key]
        except KeyError:
            raise KeyError(_unknown_keyword(key, self.adict)) from None
        self.action_holder = action()
        return self.action_holder

    def keys(self):
        return sorted(self.adict.keys())

    def __del__(self):
        del self.action_holder
)py";

// The module state after the imports, then the wrapper methods that need no library call of
// their own. The computed defaults are made once and shared by every call that omits the
// argument; methods call their siblings through the object.
constexpr const char* load = R"py(
from nubrix.utils.decorators import makesureABC
from nubrix.utils import is_generator
from nubrix.trajectory.shared_methods import iterframe_master


def _members():
    from nubrix.core.c_core import ArgList
    from nubrix.core.coordinate_info_ext import CoordinateInfo
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList
    from nubrix.topology.topology import Topology
    from nubrix.trajectory.frame import Frame

    init_dflist = DataFileList()

    def __init__(self, *args, **kwargs):
        command, top, dslist, dflist = _parse_args(
            "__init__", ("command", "top", "dslist", "dflist"), 0, args, kwargs,
            ("", None, None, init_dflist))
        _check_argument(top, Topology, "top", True)
        _check_argument(dslist, DatasetList, "dslist", True)
        _check_argument(dflist, DataFileList, "dflist", True)
        self._command = command
        self._dslist = dslist
        self._dflist = dflist
        if top is None or dslist is None:
            return
        self.read_input(command, top=top, dslist=dslist, dflist=dflist)
        self.setup(top)

    read_defaults = ("", Topology(), DatasetList(), DataFileList(), 0)

    def read_input(self, *args, **kwargs):
        command, top, dslist, dflist, debug = _parse_args(
            "read_input", ("command", "top", "dslist", "dflist", "debug"), 0, args, kwargs,
            read_defaults)
        # None would leave no library list to hand over.
        _check_argument(dslist, DatasetList, "dslist", False)
        _check_argument(dflist, DataFileList, "dflist", False)
        debug = _int32(debug)
        self._keep_top(top)
        if isinstance(command, str):
            arglist = ArgList(command)
        elif isinstance(command, ArgList):
            arglist = command
        else:
            raise UnboundLocalError("local variable '%s' referenced before assignment" % "arglist")
        status, reason = self._lib_init(arglist, dslist, dflist, debug)
        if status != 0:
            line = command.strip() if isinstance(command, str) else ""
            raise ValueError("ERROR: " + type(self).__name__ + (" " + line if line else "") +
                             ("\n" + reason.rstrip("\n") if reason.strip() else ""))
        return status

    setup_defaults = (Topology(), {}, 0, False)

    def setup(self, *args, **kwargs):
        top, crdinfo, n_frames_t, get_new_top = _parse_args(
            "setup", ("top", "crdinfo", "n_frames_t", "get_new_top"), 0, args, kwargs,
            setup_defaults)
        _check_argument(top, Topology, "top", False)
        new_top = Topology()
        info = dict((key, value) for key, value in crdinfo.items())
        if "box" not in info:
            info["box"] = top.box
        record = CoordinateInfo(info)
        n = _int32(n_frames_t)
        want = bool(get_new_top)
        status, reason = self._lib_setup(top, record, n, new_top if want else None)
        if status in (1, 4):
            raise RuntimeError("Failed to setup action " + type(self).__name__ +
                               ("\n" + reason.rstrip("\n") if reason.strip() else
                                ": its mask selects no atoms" if status == 4 else ""))
        return new_top if want else None

    def compute(self, *args, **kwargs):
        current_frame, get_new_frame = _parse_args(
            "compute", ("current_frame", "get_new_frame"), 0, args, kwargs, (None, False))
        if isinstance(current_frame, Frame):
            new_frame = Frame() if get_new_frame else None
            self._lib_frame(current_frame, new_frame)
            return new_frame
        for item in iterframe_master(current_frame):
            if item is not None:
                _check_cast(item, Frame)
            self.compute(item)

    def post_process(self):
        self._lib_finish()

    master_defaults = ("", Frame(), Topology(), DatasetList(), DataFileList(), 0)

    def _master(self, *args, **kwargs):
        command, current_frame, top, dslist, dflist, debug = _parse_args(
            "_master", ("command", "current_frame", "top", "dslist", "dflist", "debug"), 0,
            args, kwargs, master_defaults)
        debug = _int32(debug)
        self.read_input(command=command, top=top, dslist=dslist, dflist=dflist, debug=debug)
        self.setup(top=top)
        self.compute(current_frame)
        return dslist

    def __call__(self, *args, **kwargs):
        return self._master(*args, **kwargs)

    def reset_counter(self):
        self.n_frames = 0

    def __str__(self):
        return "<nubrix.actions.LorimaxActions.%s>" % self.__class__.__name__

    def __repr__(self):
        return self.__str__()

    __init__.__doc__ = ("Action(command=u'', Topology top=None, DatasetList dslist=None, "
                        "DataFileList dflist=DataFileList())")
    read_input.__doc__ = (
        "Action.read_input(self, command=u'', top=Topology(), DatasetList dslist=DatasetList(), "
        "DataFileList dflist=DataFileList(), int debug=0)\n\n"
        "command: the action's keywords, masks and options (see Action_Box().help())")
    setup.__doc__ = ("Action.setup(self, Topology top=Topology(), crdinfo={}, n_frames_t=0, "
                     "get_new_top=False)")
    compute.__doc__ = "Action.compute(self, current_frame=None, get_new_frame=False)"
    post_process.__doc__ = "Action.post_process(self)"
    _master.__doc__ = ("Action._master(self, command=u'', current_frame=Frame(), "
                       "Topology top=Topology(), DatasetList dslist=DatasetList(), "
                       "DataFileList dflist=DataFileList(), int debug=0)")
    __call__.__doc__ = ("Action.__call__(self, *args, **kwd)\n\n"
                        "    >>> w = ActionDict()['radgyr']\n"
                        "    >>> w('@CA', frame, top, dslist=dslist)")
    reset_counter.__doc__ = "Action.reset_counter(self)"

    for f in (__init__, _master, __call__, reset_counter, __str__, __repr__):
        setattr(Action, f.__name__, f)
    Action.read_input = makesureABC("Action")(read_input)
    Action.setup = makesureABC("Action")(setup)
    Action.compute = makesureABC("Action")(compute)
    Action.post_process = makesureABC("Action")(post_process)
    return {"init_dflist": init_dflist, "read_input": read_defaults[1:4],
            "setup": setup_defaults[:2], "_master": master_defaults[1:5]}


_defaults = _members()
del _members
)py";

constexpr const char* doc =
    "Action(command=u'', Topology top=None, DatasetList dslist=None, DataFileList "
    "dflist=DataFileList())\n"
    "interface to Lorimax's Action. For internal use.\n\n"
    "    >>> from nubrix.analysis.action_ext.action_ext import Action_Radgyr\n"
    "    >>> dslist = DatasetList()\n"
    "    >>> act = Action_Radgyr(\"@CA\", traj.top, dslist=dslist)\n"
    "    >>> act.compute(traj)\n";

// Builds the module in the order its parts depend on: the Action type, the leaf types derived from
// it, the keyword table, the imports, and last the load script, which adds the Python methods to
// Action. The leaves inherit those methods although they were created earlier, because Python
// finds attributes through the base type at lookup time. A step that fails returns -1, which makes
// the import fail.
int exec(PyObject* module) {
    PyType_Slot base_slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_action)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {Py_tp_doc, const_cast<char*>(doc)},
        {0, nullptr},
    };
    nubrix::engine_energy::hand_over();
    if (PyModule_AddFunctions(module, binding::python_helpers) < 0)
        return -1;
    PyTypeObject* action =
        binding::make_type(module, "nubrix.analysis.action_ext.action_ext.Action",
                           sizeof(Action_object), nullptr, base_slots, true);
    if (!action)
        return -1;
    // action is still used below, so another reference, the module's, has to keep the type alive
    // from here on. action_type is a borrowed pointer in the same way.
    Py_DECREF(action);
    action_type = action;
    // tp_new is null here because each leaf has its own constructor in leaves. The other three
    // functions are shared with Action, which works because they touch only the head of a leaf
    // object.
    const PyType_Slot leaf_slots[] = {
        {Py_tp_new, nullptr},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_traverse, reinterpret_cast<void*>(traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(clear)},
        {0, nullptr},
    };
    if (!binding::add_leaf_types_with_help(module, "nubrix.analysis.action_ext.action_ext.", action,
                                           sizeof(Action_leaf_object), leaves, leaf_slots, true,
                                           help))
        return -1;
    // ActionDict builds its table from the module globals when it is constructed, so the leaf
    // types have to be there by then. Action_Radgyr becomes the key radgyr, while the alias rms
    // leads to Action_Rmsd. Each successful lookup creates a new wrapper and also keeps it in
    // action_holder until the next one replaces it.
    if (!binding::run_in_module(module, keyword_table))
        return -1;
    namespace g = binding::groups;
    if (!binding::import_groups({&g::math(), &g::box(), &g::topology_items(),
                                 &g::parameter_records(), &g::topology(), &g::coordinate_info(),
                                 &g::frame(), &g::datasets(), &g::dataset_list(), &g::data_files(),
                                 &g::c_core()}))
        return -1;
    // Once load has run, creating a wrapper with both top and dslist goes through read_input and
    // setup at once. If either is None, __init__ only stores command, dslist and dflist, and the
    // caller has to run both steps before compute. compute hands a Frame straight to _lib_frame
    // and calls itself for each item of anything else.
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::action_ext

// The first argument has to equal the last part of the module's dotted name, because Python finds
// the init function of an extension by that name.
NUBRIX_MODULE(action_ext, nubrix::action_ext::exec)
