// nubrix.analysis.action_ext.actlane: the library's action list as an object that always owns it;
// command lines become action wrappers through the keyword table of action_ext.
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/held_type.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/library_lines.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/python_helpers.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/action.h"
#include "lorimax/data_set_list.h"
#include "lorimax/options.h"

#include <cstdint>
#include <string>

namespace nubrix::actlane {

namespace {

using layouts::Act_lane_object;
using layouts::Action_object;

// The library list goes first at release: its actions write into the lists the fields keep
// alive.
using Lane_type = binding::Held_type<Act_lane_object, lorimax::ActLane, &Act_lane_object::top,
                                     &Act_lane_object::dslist, &Act_lane_object::dflist,
                                     &Act_lane_object::crdinfo>;

// The cast checks nothing. It relies on the callers being methods and getters of the ActLane type,
// whose descriptors have already checked the type of self; a plain module function must not use it
// on an arbitrary object.
Act_lane_object* as_lane(PyObject* self) {
    return reinterpret_cast<Act_lane_object*>(self);
}

// The pointer is dereferenced without a test, so thisptr has to point at a library list whenever a
// method runs. Code that swaps the list must store the new pointer before it lets go of the old
// one, as renew does.
lorimax::ActLane& lane_of(PyObject* self) {
    return *static_cast<lorimax::ActLane*>(as_lane(self)->thisptr);
}

// The constructor's arguments go unread here. They are parsed by the __init__ that the load source
// attaches to the type, which also fills the dslist, dflist, crdinfo and top fields.
PyObject* new_lane(PyTypeObject* type, PyObject*, PyObject*) {
    return Lane_type::alloc(type); // is_setup and n_frames start 0
}

using binding::library_of;
using binding::Ref;

// _lib_add(action, arglist, dslist, dflist): hands the wrapper's library action to the list and
// returns the library's status and, when it refused, its error lines. A wrapper holding no action,
// or one already handed to a list, is refused: one action would get two owners.
PyObject* lib_add(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *action = nullptr, *al = nullptr, *dsl = nullptr, *dfl = nullptr;
        // The four pointers are borrowed from the args tuple, which outlives the call, so no
        // return path below has anything to release.
        if (!PyArg_ParseTuple(args, "OOOO:_lib_add", &action, &al, &dsl, &dfl))
            return nullptr;
        PyTypeObject* action_type =
            binding::imported("nubrix.analysis.action_ext.action_ext", "Action");
        // The type check has to come before the reinterpret_cast to Action_object further down:
        // reading thisptr and own from an object of another type would read unrelated memory.
        if (!action_type || !binding::check_cast(action, action_type))
            return nullptr;
        // The three conversions form a chain: each runs only if the one before gave a pointer. A
        // failure therefore leaves a null f, the single test below covers all three, and the
        // exception of the first failure is not overwritten by a later one.
        auto* a = library_of<lorimax::ArgList>(al, "nubrix.core.c_core", "ArgList", "command");
        auto* s = a ? library_of<lorimax::DataSetList>(dsl, "nubrix.datasets.dataset_list_ext",
                                                       "DatasetList", "dslist")
                    : nullptr;
        auto* f = s ? library_of<lorimax::DataFileList>(dfl, "nubrix.data_files_ext.data_files_ext",
                                                        "DataFileList", "dflist")
                    : nullptr;
        if (!f)
            return nullptr;
        auto* wrapper = reinterpret_cast<Action_object*>(action);
        // This test and the next leave the wrapper untouched. An add refused here, or for a wrong
        // argument above, can be repeated with the same wrapper once the cause is gone.
        if (!wrapper->thisptr) {
            PyErr_Format(PyExc_ValueError, "%R holds no library action", action);
            return nullptr;
        }
        if (!wrapper->own) {
            PyErr_Format(PyExc_ValueError, "%R was already handed to an action list", action);
            return nullptr;
        }
        // Ownership is given up after the last check that can refuse the arguments and before the
        // library sees the action. It stays given up when AddAction returns a non-zero status, so
        // a second add of the same wrapper ends in the "already handed" error above; a retry needs
        // a new wrapper.
        wrapper->own = 0;
        lorimax::ActionInit init(*s, *f);
        // The library's lines of a refused action travel in the caller's error.
        lorimax::Error_capture lines;
        const int status =
            lane_of(self).AddAction(static_cast<lorimax::Action*>(wrapper->thisptr), *a, init);
        // On success the captured lines go on to their usual place. On refusal they are held back
        // here, because they are returned as the second item and add puts them into its
        // ValueError; passing them on as well would show them twice.
        if (status == 0)
            lines.pass_on();
        // The temporary string behind c_str() lives until the end of this full expression, and the
        // "s" format builds a Python str from it before then. A success gives (0, ""), and add
        // raises for a non-zero first item.
        return Py_BuildValue("(is)", status, status == 0 ? "" : lines.text().c_str());
    });
}

// _lib_setup(top, crdinfo, n_frames_t, exit_on_error, quiet=False): sets every action up. The
// lines of a failed set-up stay with its action (_not_set_up) for the error the caller raises:
// with exit_on_error when one failed, and with quiet (a caller that refuses any action left
// out) when one was left out; otherwise they are written as ever.
PyObject* lib_setup(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *top = nullptr, *ci = nullptr;
        // The "|" in the format makes quiet optional, so its 0 stands when four arguments come.
        // exit_on_error is required, so its initial 1 is overwritten by each successful parse. The
        // "p" format stores the truth of any object as 0 or 1.
        int n = 0, exit_on_error = 1, quiet = 0;
        if (!PyArg_ParseTuple(args, "OOip|p:_lib_setup", &top, &ci, &n, &exit_on_error, &quiet))
            return nullptr;
        // As in lib_add, the second conversion waits for the first, so a null info stands for a
        // failure of either and the first exception is kept.
        auto* t = library_of<lorimax::Topology>(top, "nubrix.topology.topology", "Topology", "top");
        auto* info = t ? library_of<lorimax::CoordinateInfo>(ci, "nubrix.core.coordinate_info_ext",
                                                             "CoordinateInfo", "crdinfo")
                       : nullptr;
        if (!info)
            return nullptr;
        lorimax::ActionSetup setup(t, *info, n);
        lorimax::Error_capture lines;
        lorimax::ActLane& lane = lane_of(self);
        // The outcome is read back action by action through SetupResult below. This method returns
        // None even when an action failed; the Python setup then asks _not_set_up and raises from
        // what it lists.
        lane.SetupActions(setup, exit_on_error != 0);
        // raised foretells whether the Python side will raise, since only then may the lines be
        // held back. With exit_on_error alone, results OK, SKIP leave it false and the lines are
        // written; OK, ERR make it true. With quiet, the SKIP is enough. The condition must stay
        // in step with setup and refuse_left_out in the load source, or a message is lost or shown
        // twice.
        bool raised = false;
        for (int i = 0; i < lane.Naction(); ++i) {
            const lorimax::Action::RetType r = lane.SetupResult(i);
            raised = raised || (exit_on_error != 0 && r == lorimax::Action::ERR) ||
                     (quiet != 0 && r != lorimax::Action::OK);
        }
        // Held-back lines are not lost: the reason of each action left out is still available from
        // SetupReason, which not_set_up reads.
        if (!raised)
            lines.pass_on();
        Py_RETURN_NONE;
    });
}

// _lib_frame(frame): the actions run on the frame in place with the counter as its number; the
// counter advances. A frame an action refuses raises ValueError with the library's reason. Returns
// None, or a new Frame holding a copy of the frame the last action handed on when that is not the
// one given (a strip's smaller frame).
PyObject* lib_frame(PyObject* self, PyObject* frame) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto* f = library_of<lorimax::Frame>(frame, "nubrix.trajectory.frame", "Frame", "traj");
        if (!f)
            return nullptr;
        Act_lane_object* o = as_lane(self);
        // The number is taken before the counter moves. It counts from 0 for the library, while
        // the error text counts from 1: with n_frames at 4 the actions get 4 and a refusal reads
        // "frame 5".
        const int n = static_cast<int>(o->n_frames);
        lorimax::ActionFrame record(f, n);
        lorimax::Error_capture lines;
        const int status = lane_of(self).DoActions(n, record);
        // The counter advances before the status is looked at, so a refused frame uses up its
        // number too. lib_frames keeps the same rule, which makes the numbering independent of
        // whether frames come singly or in blocks.
        ++o->n_frames;
        if (status != 0) {
            // An action that refused the frame would leave its result short without a word.
            return binding::refuse_with("frame " + std::to_string(n + 1) + ": an action refused it",
                                        lines);
        }
        lines.pass_on();
        // Comparing pointers tells the two cases apart: the same address means the actions changed
        // the caller's frame in place, so None is enough. Another address means an action put its
        // own frame into the record, and that one is copied into a new Python Frame.
        if (record.ModifyFrm() == f || record.ModifyFrm() == nullptr)
            Py_RETURN_NONE;
        PyTypeObject* frame_type = binding::imported("nubrix.trajectory.frame", "Frame");
        // A missing type, a failed construction and a failed conversion all end in a null copy, so
        // one test below serves for the three. handed owns the new object and drops it on that
        // early return.
        Ref handed(frame_type ? PyObject_CallNoArgs(reinterpret_cast<PyObject*>(frame_type))
                              : nullptr);
        auto* copy = handed ? library_of<lorimax::Frame>(handed.get(), "nubrix.trajectory.frame",
                                                         "Frame", "frame")
                            : nullptr;
        if (!copy)
            return nullptr;
        *copy = *record.ModifyFrm();
        // release gives the reference to the caller, so the destructor of handed no longer drops
        // it. The frames generator yields this object in place of the frame it passed in.
        return handed.release();
    });
}

// _lib_frames(frames): _lib_frame over a list of frames, the frames measured on threads where
// every action allows (ActLane::DoFrames). Refuses as _lib_frame at the first frame an action
// refused; returns None.
PyObject* lib_frames(PyObject* self, PyObject* list) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // A list or tuple is used as it is, and another iterable is first gathered into a list.
        // items holds the sequence for the whole call, which the raw frame pointers collected
        // below depend on. The frames must be distinct objects: an iterator that refills one Frame
        // would give the same pointer n times.
        Ref items(PySequence_Fast(list, "_lib_frames: frames must be a list of Frames"));
        if (!items)
            return nullptr;
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
        std::vector<lorimax::Frame*> frames;
        frames.reserve(static_cast<std::size_t>(n));
        // All items are converted before any action runs. A wrong item at the end of the list
        // therefore raises with no frame measured and the counter unmoved.
        for (Py_ssize_t k = 0; k < n; ++k) {
            auto* f = library_of<lorimax::Frame>(PySequence_Fast_GET_ITEM(items.get(), k),
                                                 "nubrix.trajectory.frame", "Frame", "traj");
            if (!f)
                return nullptr;
            frames.push_back(f);
        }
        Act_lane_object* o = as_lane(self);
        const int first = static_cast<int>(o->n_frames);
        lorimax::Error_capture lines;
        // done is the number of frames that went through before a refusal, so done equal to n
        // means success. The caller's last block may be empty, as after 2048 frames in blocks of
        // 1024; n is then 0 and a count of 0 is no refusal.
        const int done = lane_of(self).DoFrames(first, frames);
        // The refused frame is counted along with those done. With n_frames at 10 and 8 frames
        // given, a refusal after 3 gives 10 + 3 + 1 = 14 for the new counter, and the message
        // names frame 14 as well; a full run gives 18.
        o->n_frames += done < n ? done + 1 : done;
        if (done < n) {
            return binding::refuse_with(
                "frame " + std::to_string(first + done + 1) + ": an action refused it", lines);
        }
        // No frame handed on by an action is reported here, unlike in lib_frame. The Python caller
        // yields the very frames it put into the block.
        lines.pass_on();
        Py_RETURN_NONE;
    });
}

// The frames generator asks this after the set-up and before the first frame. True, together with
// batch and an in-memory Trajectory, sends the frames through _lib_frames in blocks: 2500 frames
// go as 1024, 1024 and 452. Otherwise each frame goes through compute by itself.
PyObject* frames_apart(PyObject* self, PyObject*) {
    return PyBool_FromLong(lane_of(self).FramesApart() ? 1 : 0);
}

// _threads() and _set_threads(n): the thread count the frames run on.
PyObject* threads(PyObject*, PyObject*) {
    return PyLong_FromLong(lorimax::FrameThreads());
}

PyObject* set_threads(PyObject*, PyObject* arg) {
    const long n = PyLong_AsLong(arg);
    // -1 is both a possible argument and the error mark of PyLong_AsLong, so the pending exception
    // decides. A real -1 passes this test and is refused by the range check below.
    if (n == -1 && PyErr_Occurred())
        return nullptr;
    // The shift binds tighter than the comparison, so the upper bound is 1048576. Both bounds are
    // tested before the cast to int, which therefore cannot change the value, and the library is
    // asked only for a count within them.
    if (n < 1 || n > 1 << 20 || !lorimax::SetFrameThreads(static_cast<int>(n))) {
        PyErr_Format(PyExc_ValueError, "set_threads: the thread count must be at least 1, not %ld",
                     n);
        return nullptr;
    }
    Py_RETURN_NONE;
}

// These two go on the module and not on the type. Neither reads its first argument, because the
// thread count belongs to the library and not to one ActLane object.
PyMethodDef thread_functions[] = {{"_threads", threads, METH_NOARGS, nullptr},
                                  {"_set_threads", set_threads, METH_O, nullptr},
                                  {nullptr, nullptr, 0, nullptr}};

// The generators of the load source do not call this. They write their data files through the
// dflist once the last frame has been yielded, so printing the actions' results is left to the
// caller.
PyObject* post_process(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lane_of(self).PrintActions();
        Py_RETURN_NONE;
    });
}

// Only the library list is emptied. is_setup and n_frames keep their values, and compute skips the
// set-up while is_setup is true, so a caller that fills the list again sets is_setup to False and
// resets n_frames if the numbering is to restart.
PyObject* lib_clear(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lane_of(self).Clear();
        Py_RETURN_NONE;
    });
}

// _renew(): the object gets a new empty library list; the old one goes with its last holder.
PyObject* renew(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The new list is made and held before anything changes, so if its construction throws,
        // the object still has its old list.
        auto* fresh = new lorimax::ActLane();
        fresh->Hold();
        Act_lane_object* o = as_lane(self);
        // The exchange comes before the old list is cleared, so thisptr points at a usable list
        // throughout. Clear removes the old list's actions even if someone else still holds that
        // list; Drop then gives up this object's hold. is_setup, n_frames and the Python fields
        // are left as they were.
        auto* old = static_cast<lorimax::ActLane*>(std::exchange(o->thisptr, fresh));
        if (old) {
            old->Clear();
            old->Drop();
        }
        Py_RETURN_NONE;
    });
}

// This hands out the same object as _dslist with a new reference, not a copy, so data sets that
// later frames add to it show up in a result fetched earlier. data has no setter; the list is
// replaced through _dslist.
PyObject* get_data(PyObject* self, void*) {
    return Py_NewRef(as_lane(self)->dslist);
}

// _not_set_up(): (position, selected nothing, reason) of each action the last set-up left out:
// its mask selected no atoms, or its set-up failed with the lines it wrote ("" for one that an
// earlier failure kept from its set-up).
PyObject* not_set_up(PyObject* self, PyObject*) {
    const lorimax::ActLane& lane = lane_of(self);
    PyObject* out = PyList_New(0);
    // i is the action's place in the library list, counted from 0. refuse_left_out uses it as an
    // index into the commands, which holds because __init__ adds one action per command line and
    // in their order. Testing out in the condition ends the loop after a failure.
    for (int i = 0; out && i < lane.Naction(); ++i) {
        const lorimax::Action::RetType r = lane.SetupResult(i);
        if (r == lorimax::Action::OK)
            continue;
        // For two actions of which the second selects nothing, the list is [(1, True, reason)].
        // Any result other than OK and SKIP gives False, which setup and refuse_left_out treat as
        // a failed set-up.
        PyObject* item = Py_BuildValue("(iOs)", i, r == lorimax::Action::SKIP ? Py_True : Py_False,
                                       lane.SetupReason(i).c_str());
        // PyList_Append takes its own reference, so item is released below whether or not the
        // append worked, and the X form covers an item that was never built. A cleared out makes
        // the method return null with the exception still set.
        if (!item || PyList_Append(out, item) < 0)
            Py_CLEAR(out);
        Py_XDECREF(item);
    }
    return out;
}

PyObject* get_is_setup(PyObject* self, void*) {
    return PyBool_FromLong(as_lane(self)->is_setup);
}

// compute runs the set-up with the stored topology only while this flag is false. Setting it to
// True declares the set-up done, as the frames generator does after its own call to setup; setting
// it to False asks for another at the next compute.
int set_is_setup(PyObject* self, PyObject* value, void*) {
    bool flag = false;
    // Python calls a setter with a null value for "del obj.is_setup", so that case has to be ruled
    // out before the value is converted. The field changes only after both checks pass.
    if (binding::refuse_delete(value) || !binding::to_bool(value, flag))
        return -1;
    as_lane(self)->is_setup = flag ? 1 : 0;
    return 0;
}

PyObject* get_n_frames(PyObject* self, void*) {
    return PyLong_FromUnsignedLong(as_lane(self)->n_frames);
}

// The value is the number the next frame will carry: after a set to 0 the library sees frame 0 and
// a refusal reads "frame 1". A value that does not convert to 32 unsigned bits leaves the counter
// alone.
int set_n_frames(PyObject* self, PyObject* value, void*) {
    std::uint32_t n = 0;
    if (binding::refuse_delete(value) || !binding::to_uint32(value, n))
        return -1;
    as_lane(self)->n_frames = n;
    return 0;
}

using binding::get_field;
using binding::set_field;

// The underscored entries are how the Python __init__ and add reach the C++ fields; setup reads
// _crdinfo when it is given none, and compute reads _top for its first set-up. Renaming one means
// changing the load source too.
PyGetSetDef getset[] = {
    {"data", get_data, nullptr, "the data-set list given at construction", nullptr},
    {"is_setup", get_is_setup, set_is_setup, nullptr, nullptr},
    {"n_frames", get_n_frames, set_n_frames, nullptr, nullptr},
    {"_dslist", get_field<&Act_lane_object::dslist>, set_field<&Act_lane_object::dslist>, nullptr,
     nullptr},
    {"_dflist", get_field<&Act_lane_object::dflist>, set_field<&Act_lane_object::dflist>, nullptr,
     nullptr},
    {"_crdinfo", get_field<&Act_lane_object::crdinfo>, set_field<&Act_lane_object::crdinfo>,
     nullptr, nullptr},
    {"_top", get_field<&Act_lane_object::top>, set_field<&Act_lane_object::top>,
     "the stored topology", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The _lib_ entries are the C++ halves of add, setup and compute, which the load source attaches
// to the type. With METH_O the second parameter is the argument itself, with METH_VARARGS a tuple
// to parse, so flag and function must change together. The null entry ends the table and stays
// last.
PyMethodDef methods[] = {{"_lib_add", lib_add, METH_VARARGS, nullptr},
                         {"_lib_setup", lib_setup, METH_VARARGS, nullptr},
                         {"_lib_frame", lib_frame, METH_O, nullptr},
                         {"_lib_frames", lib_frames, METH_O, nullptr},
                         {"_frames_apart", frames_apart, METH_NOARGS, nullptr},
                         {"_lib_clear", lib_clear, METH_NOARGS, nullptr},
                         {"_not_set_up", not_set_up, METH_NOARGS, nullptr},
                         {"_renew", renew, METH_NOARGS, nullptr},
                         {"post_process", post_process, METH_NOARGS, "ActLane.post_process(self)"},
                         NUBRIX_REFUSE_PICKLING,
                         {nullptr, nullptr, 0, nullptr}};

// The module state, in its order; the computed defaults are made once and shared.
constexpr const char* load = R"py(
from nubrix.analysis.action_ext.action_ext import ActionDict
from nubrix.trajectory.shared_methods import iterframe_master
from nubrix.core.c_core import ArgList as _ArgList


def _get_arglist(arg):
    if isinstance(arg, _ArgList):
        return arg
    return _ArgList(arg)


_get_arglist.__doc__ = "_get_arglist(arg)"

# Frames handed to the library at once where they run on threads (views of the trajectory's
# rows: a block costs no copy).
_block_frames = 1024


def _members():
    from nubrix.analysis.action_ext.action_ext import Action
    from nubrix.core.coordinate_info_ext import CoordinateInfo
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList
    from nubrix.topology.topology import Topology
    from nubrix.trajectory.frame import Frame

    pipe_dslist = DatasetList()
    init_defaults = (None, None, DatasetList(), DataFileList(), {})
    add_defaults = ("", "", None, DatasetList(), DataFileList(), False)
    setup_crdinfo = {}
    compute_traj = Frame()

    def __init__(self, *args, **kwargs):
        commands, top, dslist, dflist, crdinfo = _parse_args(
            "__init__", ("commands", "top", "dslist", "dflist", "crdinfo"), 0, args, kwargs,
            init_defaults)
        _check_argument(top, Topology, "top", True)
        _check_argument(dslist, DatasetList, "dslist", True)
        _check_argument(dflist, DataFileList, "dflist", True)
        self._dslist = dslist
        self._dflist = dflist
        self._crdinfo = crdinfo
        self._top = top
        if commands is None or top is None:
            return
        for line in commands:
            line = line.rstrip().lstrip()
            try:
                keyword, command = line.split(" ", 1)
            except ValueError:
                keyword, command = line.split(" ", 1)[0], ""
            keyword = keyword.rstrip().lstrip()
            self.add(keyword, command=command, top=top, dslist=dslist, dflist=dflist)

    def add(self, *args, **kwargs):
        action, command, top, dslist, dflist, check_status = _parse_args(
            "add", ("action", "command", "top", "dslist", "dflist", "check_status"), 0, args,
            kwargs, add_defaults)
        _check_argument(dslist, DatasetList, "dslist", True)
        _check_argument(dflist, DataFileList, "dflist", True)
        if action is None:
            _check_argument(action, Action, "action", False)
        # None leaves no library list to initialise the action in.
        _check_argument(dslist, DatasetList, "dslist", False)
        _check_argument(dflist, DataFileList, "dflist", False)
        if isinstance(action, str):
            wrapper = ActionDict()[action]
        else:
            wrapper = action
        _check_cast(wrapper, Action)
        if top is not None:
            self._top = top
        arglist = _get_arglist(command)
        _check_cast(arglist, _ArgList)
        status, reason = self._lib_add(wrapper, arglist, dslist, dflist)
        if status != 0:
            raise ValueError("ERROR: " + str(action) + " " + str(command) +
                             ("\n" + reason.rstrip("\n") if reason.strip() else ""))

    def setup(self, *args, **kwargs):
        quiet = kwargs.pop("_quiet", False)
        top, crdinfo, n_frames_t, exit_on_error = _parse_args(
            "setup", ("top", "crdinfo", "n_frames_t", "exit_on_error"), 1, args, kwargs,
            (None, setup_crdinfo, 0, True))
        _check_argument(top, Topology, "top", True)
        if not crdinfo:
            crdinfo = self._crdinfo
        info = dict((key, value) for key, value in crdinfo.items())
        if "box" not in info:
            info["box"] = top.box
        if top is None:
            _check_argument(top, Topology, "top", False)
        record = CoordinateInfo(info)
        n = _int32(n_frames_t)
        self._lib_setup(top, record, n, bool(exit_on_error), bool(quiet))
        # With exit_on_error the first failure stops the set-up: it raises with its reason.
        for i, selected_nothing, reason in self._not_set_up() if exit_on_error else ():
            if not selected_nothing:
                raise ValueError("action %d: its set-up failed" % (i + 1) +
                                 ("\n" + reason.rstrip("\n") if reason.strip() else ""))

    def lane_compute(self, *args, **kwargs):
        traj, = _parse_args("compute", ("traj",), 0, args, kwargs, (compute_traj,))
        if not self.is_setup:
            self.setup(self._top)
            self.is_setup = True
        if isinstance(traj, Frame):
            return self._lib_frame(traj)
        for item in iterframe_master(traj):
            if item is not None:
                _check_cast(item, Frame)
            self.compute(item)

    __init__.__doc__ = ("ActLane(commands=None, Topology top=None, DatasetList "
                        "dslist=DatasetList(), DataFileList dflist=DataFileList(), crdinfo={})")
    add.__doc__ = ("ActLane.add(self, action='', command='', top=None, DatasetList "
                   "dslist=DatasetList(), DataFileList dflist=DataFileList(), "
                   "check_status=False)\n"
                   "add action to ActLane")
    setup.__doc__ = ("ActLane.setup(self, Topology top, crdinfo={}, n_frames_t=0, "
                     "bool exit_on_error=True)\n"
                     "perform Topology checking and some stuff")
    lane_compute.__doc__ = ("ActLane.compute(self, traj=Frame())\n"
                       "perform a series of Actions on Frame or Trajectory")
    lane_compute.__name__ = "compute"
    for f in (__init__, add, setup, lane_compute):
        setattr(ActLane, f.__name__, f)

    def pipe(*args, **kwargs):
        traj, commands, dslist, frame_indices = _parse_args(
            "pipe", ("traj", "commands", "dslist", "frame_indices"), 2, args, kwargs,
            (None, None, pipe_dslist, None))
        _check_argument(dslist, DatasetList, "dslist", True)
        return frames(traj, commands, dslist, frame_indices)

    def frames(traj, commands, dslist, frame_indices, check_selections=False, batch=False,
               keep=False):
        from nubrix.trajectory.trajectory import Trajectory

        if frame_indices is None:
            source = traj
        elif hasattr(traj, "iterframe"):
            source = traj.iterframe(frame_indices=frame_indices)
        else:
            # An in-memory trajectory or a list of frames: the frames themselves, by index.
            source = (traj[int(i)] for i in frame_indices)
        if isinstance(commands, str):
            commands = [line.lstrip().rstrip() for line in commands.split("\n")
                        if line.strip() != ""]
        # The files the commands name ("out rg.dat") are this call's, written once its frames are.
        dflist = DataFileList()
        actlist = ActLane(commands, top=traj.top, dslist=dslist, dflist=dflist)
        # Set up before the first frame. A failed set-up is refused by its line with its reason;
        # with check_selections so is an action whose mask selects nothing, and the lines of
        # both go in that error alone.
        try:
            actlist.setup(traj.top, _quiet=check_selections)
        except ValueError:
            refuse_left_out(actlist, commands, check_selections)
            raise
        actlist.is_setup = True
        refuse_left_out(actlist, commands, check_selections)
        # Actions that measure frames apart take an in-memory trajectory's frames in blocks, on
        # threads (its frames are views of distinct rows; a file's iterator reuses one frame).
        if batch and isinstance(source, Trajectory) and actlist._frames_apart():
            block = []
            for frame in iterframe_master(source):
                _check_cast(frame, Frame)
                block.append(frame)
                if len(block) == _block_frames:
                    actlist._lib_frames(block)
                    yield from block
                    block = []
            actlist._lib_frames(block)
            yield from block
            dflist.write_all_data_files_ext()
            return
        for frame in iterframe_master(source):
            if frame is not None:
                _check_cast(frame, Frame)
                # With keep the actions change a copy: the caller's frames stay as they were.
                if keep:
                    frame = frame.copy()
            handed = actlist.compute(frame)
            # A strip hands on a frame of its own: that is the changed frame.
            yield frame if handed is None else handed
        dflist.write_all_data_files_ext()

    # An action left out would return an empty result as if computed: it is refused by its line,
    # with the reason its set-up gave (one whose mask selects nothing only when selections count).
    def refuse_left_out(actlist, commands, selections):
        for i, selected_nothing, reason in actlist._not_set_up():
            line = str(list(commands)[i]).strip()
            if selected_nothing:
                if not selections:
                    continue
                raise ValueError("action '" + line + "': its mask selects no atoms of the topology")
            raise ValueError("action '" + line + "': its set-up failed" +
                             ("\n" + reason.rstrip("\n") if reason.strip() else "")) from None

    def compute(lines, traj, *args, **kwd):
        freq = kwd.get("progress", None)
        color = kwd.get("color", None)
        if color is None:
            color = "#0080FF"
        else:
            kwd.pop("color")
        if not isinstance(lines, (list, tuple, str)):
            if callable(lines):
                return lines(traj, *args, **dict(kwd))
            return None
        ref = kwd.get("ref", None)
        if ref is None:
            reflist = []
        elif isinstance(ref, Frame):
            reflist = [ref]
        else:
            reflist = ref
        dslist = DatasetList()
        if reflist:
            for ref_ in reflist:
                ref_dset = dslist.add("reference")
                ref_dset.top = traj.top
                ref_dset.add_frame(ref_)
        # Measurements leave the trajectory as it was, also after a fit or a centring.
        fi = frames(traj, lines, dslist, None, check_selections=True, batch=True, keep=True)
        if freq is not None:
            from nubrix.utils.progress import make_bar, init_display
            max_frames = traj.n_frames if hasattr(traj, "n_frames") else 1000000
            init_display(color)
        for idx, _ in enumerate(fi):
            if freq is not None:
                if idx % freq == 0:
                    make_bar(idx, max_frames)
                if idx == max_frames - 1:
                    make_bar(max_frames, max_frames)
        if len(dslist) == len(reflist):
            # Actions that only change the frames (strip, autoimage, principal) make no sets.
            from collections import OrderedDict
            return OrderedDict()
        view = dslist[len(reflist):]
        return view.to_dict()

    pipe.__doc__ = ("pipe(traj, commands, DatasetList dslist=DatasetList(), frame_indices=None)\n"
                    "the trajectory's frames, each after the commands' actions ran on it")
    compute.__doc__ = ("compute(lines, traj, *args, **kwd)\n"
                       "the data sets of the commands run over every frame, as a dict")
    globals()["pipe"] = pipe
    globals()["compute"] = compute
    return {"pipe_dslist": pipe_dslist, "init": init_defaults[2:], "add": add_defaults[3:5],
            "setup_crdinfo": setup_crdinfo, "compute_traj": compute_traj}


_defaults = _members()
del _members
)py";

// The order matters: functions and type go into the module first, because the load source sets
// methods on ActLane as soon as it runs. Each step returns -1 at its first failure and leaves the
// exception set for the import to raise.
int exec(PyObject* module) {
    // There is no init slot, since __init__ arrives later by setattr, which also updates the
    // type's slot. Traverse and clear are needed because the object holds Python references that
    // can form cycles. This array may be local, but methods and getset need static storage: the
    // type's descriptors keep pointing into them.
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_lane)},
        {Py_tp_dealloc, reinterpret_cast<void*>(Lane_type::release)},
        {Py_tp_traverse, reinterpret_cast<void*>(Lane_type::traverse)},
        {Py_tp_clear, reinterpret_cast<void*>(Lane_type::clear)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {0, nullptr},
    };
    // The load source calls names such as _parse_args and _check_argument without defining or
    // importing them, so they have to be found among the module's globals.
    if (PyModule_AddFunctions(module, binding::python_helpers) < 0 ||
        PyModule_AddFunctions(module, thread_functions) < 0)
        return -1;
    PyTypeObject* type = binding::make_type(module, "nubrix.analysis.action_ext.actlane.ActLane",
                                            sizeof(Act_lane_object), nullptr, slots, true);
    if (!type)
        return -1;
    // The pointer was needed only for the null test. The load source reaches the type by its name
    // in the module, so the reference held here is given up.
    Py_DECREF(type);
    namespace g = binding::groups;
    if (!binding::import_groups({&g::actions(), &g::dataset_list(), &g::datasets(),
                                 &g::data_files(), &g::frame(), &g::topology(), &g::c_core(),
                                 &g::box(), &g::coordinate_info(), &g::math(), &g::topology_items(),
                                 &g::parameter_records()}))
        return -1;
    // Running load creates the default lists once. Calls that leave out dslist share one object
    // per function, and __init__, add and pipe each have their own. frames is a generator, so pipe
    // checks dslist at once but builds its ActLane and sets it up at the first frame asked for,
    // and the data files are written only if the caller takes the frames to the end.
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::actlane

// This stands outside the namespaces, so exec is named in full. The unnamed namespace does not get
// in the way, as its names are visible through the enclosing one within this source file.
NUBRIX_MODULE(actlane, nubrix::actlane::exec)
