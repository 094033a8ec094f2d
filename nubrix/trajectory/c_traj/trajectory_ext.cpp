// nubrix.trajectory.c_traj.trajectory_ext: trajectory files on disk as a read-only sequence of
// frames, over one library coordinates set that reads frames on demand.
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/python_helpers.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/action.h"
#include "lorimax/atom_mask.h"
#include "lorimax/counted.h"
#include "lorimax/data_set_coords.h"
#include "lorimax/data_set_list.h"
#include "lorimax/options.h"
#include "lorimax/topology.h"
#include "lorimax/trajectory.h"

#include <netcdf.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

namespace nubrix::trajectory_ext {

namespace {

using binding::Ref;
using layouts::Topology_object;
using layouts::Trajectory_object;

// Stays null until exec has imported the sibling modules. make_over tests it because a module
// imported during that phase can already reach the trajectory type and try to build an object, and
// a null type cannot be called.
PyTypeObject* topology_type = nullptr; // nubrix.topology.topology.Topology

// An unchecked cast. It relies on the callers being slots, getters and methods of the trajectory
// type, which Python enters with an instance of that type as self.
Trajectory_object* as_trajectory(PyObject* self) {
    return reinterpret_cast<Trajectory_object*>(self);
}

// The object fields, in release order.
template <class F> void each_field(Trajectory_object* t, F&& f) {
    // One list shared by make_over, traverse and clear. A new PyObject* member of the struct has
    // to be added here, otherwise it starts as null instead of None, is not shown to the garbage
    // collector and loses its reference when the object dies. The set pointer is absent because it
    // is a library object with its own count. Fields are passed as lvalues so that a callback can
    // overwrite them.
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
    // tp_alloc hands back zeroed memory, so thisptr is null at this point. An early return lets
    // the Ref drop the half-built object, and release copes with that by testing thisptr and by
    // clearing fields with a macro that accepts null.
    Ref self(type->tp_alloc(type, 0));
    if (!self)
        return nullptr;
    Trajectory_object* t = as_trajectory(self.get());
    // Plain assignment loses no reference here because the fields are still null. Starting from
    // None rather than null lets the getters take a new reference without testing for null.
    each_field(t, [](PyObject*& f) { f = Py_NewRef(Py_None); });
    // This is a record for Python code to read and write. It does not decide the lifetime of the
    // set: the count taken below is given back in release for either value.
    t->own_memory = own_memory;
    t->being_transformed = 0;
    t->being_superposed = 0;
    t->max_count_to_reset = 50000;
    // Taken before the pointer is stored, so the object owns one count from the moment thisptr is
    // set. If a later step fails, release drops exactly that count, and the caller's own hold on
    // the set is untouched.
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
    // Calling the type without arguments gives a fully initialised Python wrapper, which is then
    // turned into a view. What it points to is replaced below.
    PyObject* top = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(topology_type));
    if (!top)
        return nullptr;
    auto* view = reinterpret_cast<Topology_object*>(top);
    // The wrapper's own library topology has to go before thisptr is overwritten, since nothing
    // else would point to it afterwards. A wrapper that does not own its topology is left to
    // whoever does.
    if (view->own_memory)
        delete static_cast<lorimax::Topology*>(view->thisptr);
    view->thisptr = set->TopPtr();
    // With the flag at 0 the wrapper does not count as owner of a topology that is part of the set
    // and ends with it.
    view->own_memory = 0;
    // Someone may keep `traj.top` after dropping the trajectory, and this reference then keeps the
    // trajectory, and through it the set, alive. It also closes a cycle, object to top to owner to
    // object, which reference counting alone cannot free. That is why the type needs traverse and
    // clear.
    Py_SETREF(view->owner, Py_NewRef(self.get()));
    Py_SETREF(t->top, top);
    return self.release();
}

// An empty trajectory over a new set.
PyObject* new_trajectory(PyTypeObject* type, PyObject*, PyObject*) {
    // The constructor arguments are ignored here. Python passes the same ones to __init__, written
    // in the Python text below, which loads the file when a filename is given. The first argument
    // of guarded is the value returned on failure: nullptr for functions that return objects, -1
    // for setters.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The local holder covers the time before the object has its own count. If make_over
        // fails, the set goes with the holder; if it succeeds, the object's count outlives it.
        lorimax::Held<lorimax::DataSet> set(new lorimax::DataSet_Coords_TRJ());
        return make_over(type, static_cast<lorimax::DataSet_Coords_TRJ*>(set.get()), 1);
    });
}

// each_field has no way to stop early, so the first nonzero result is remembered and later fields
// are skipped. Fields may be null once clear has run, hence the test before the visit.
int traverse(PyObject* self, visitproc visit, void* arg) {
    int failed = 0;
    each_field(as_trajectory(self), [&](PyObject* f) {
        if (!failed && f)
            failed = visit(f, arg);
    });
    if (failed)
        return failed;
    // An instance of a type created at run time holds a reference to that type, so the type is
    // reported too. Without this the collector could not account for that reference and a cycle
    // through the type would stay.
    Py_VISIT(Py_TYPE(self));
    return 0;
}

// Leaves the fields null, not None, and Py_CLEAR nulls a field before it drops the reference, so
// code run by a destructor does not find a dying object there. The set itself is kept until
// release, because the collector may clear an object that other code in the cycle still touches.
int clear(PyObject* self) {
    each_field(as_trajectory(self), [](PyObject*& f) { Py_CLEAR(f); });
    return 0;
}

// The order matters. The type is read first because self is gone after tp_free, and its reference
// is dropped last. Untracking comes before the fields are taken apart, so that a collection
// started by one of the destructors does not walk a half-dismantled object.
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
    // Py_SETREF stores the new value before it drops the old one. Dropping can run arbitrary
    // Python code, which then finds a valid object in the field. The other setters use it for the
    // same reason.
    Py_SETREF(as_trajectory(self)->base, Py_NewRef(value ? value : Py_None));
    return 0;
}

PyObject* get_own_memory(PyObject* self, void*) {
    return PyBool_FromLong(as_trajectory(self)->own_memory);
}

int set_own_memory(PyObject* self, PyObject* value, void*) {
    bool v = false;
    // Python calls a setter with a null value for `del`, so that case has to be turned away before
    // the conversion looks at the value. On either failure the error is already set and the stored
    // flag is unchanged.
    if (binding::refuse_delete(value) || !binding::to_bool(value, v))
        return -1;
    as_trajectory(self)->own_memory = v ? 1 : 0;
    return 0;
}

// thisptr is untyped, so it must be cast back to the exact class it was stored as before it is
// converted to a base class. Casting it straight to DataSet would skip the pointer adjustment a
// base class can need. There is no null test: make_over stores the set before it returns an
// object.
lorimax::DataSet_Coords_TRJ& set_of(PyObject* self) {
    return *static_cast<lorimax::DataSet_Coords_TRJ*>(as_trajectory(self)->thisptr);
}

using binding::library_of;

// Null means that the Python error is already set, so callers just return their failure value. The
// last string is the argument name that goes with the check.
lorimax::Frame* frame_of(PyObject* v) {
    return library_of<lorimax::Frame>(v, "nubrix.trajectory.frame", "Frame", "frame");
}

// Read from the set at each call and not cached, so the count follows added or closed files.
// position checks its indices against the same Size().
PyObject* get_n_frames(PyObject* self, void*) {
    return PyLong_FromSize_t(set_of(self).Size());
}

// The wrapper in `top` views the set's own topology: re-pointed at every read, so it follows a
// set the cast or a list put in place.
PyObject* get_top(PyObject* self, void*) {
    Trajectory_object* t = as_trajectory(self);
    // There is one shared wrapper per trajectory. Re-pointing it also updates references to `top`
    // that were handed out earlier, since they are the same Python object.
    if (t->top != Py_None)
        reinterpret_cast<Topology_object*>(t->top)->thisptr = set_of(self).TopPtr();
    return Py_NewRef(t->top);
}

int set_top(PyObject* self, PyObject* value, void*) {
    if (binding::refuse_delete(value))
        return -1;
    // The assigned topology is copied into the set, so the Python object on the right-hand side is
    // neither stored nor kept alive. After `traj.top = x`, reading `traj.top` gives the
    // trajectory's own wrapper and not x, and later changes to x do not reach the set.
    return binding::guarded<int>(-1, [&]() -> int {
        auto* top =
            library_of<lorimax::Topology>(value, "nubrix.topology.topology", "Topology", "other");
        if (!top)
            return -1;
        const lorimax::Topology copy = *top; // the argument may view the set's own topology
        // The call below replaces topology and coordinate information together. The current
        // information is therefore taken out first and handed back unchanged; set_info does the
        // same with the roles swapped.
        const lorimax::CoordinateInfo info = set_of(self).CoordsInfo();
        set_of(self).SetTopologyAndInfo(copy, info);
        return 0;
    });
}

// Hands out the live list and not a copy. _load depends on this: it appends the absolute path
// through this getter, after _add_trajin has accepted the file.
PyObject* get_filelist(PyObject* self, void*) {
    return Py_NewRef(as_trajectory(self)->filelist);
}

// _actlane and _cdslist take an object of their type (or a subclass) or None; deleting stores
// None.
template <PyObject* Trajectory_object::*Field, const char* Module, const char* Type>
PyObject* get_object(PyObject* self, void*) {
    return Py_NewRef(as_trajectory(self)->*Field);
}

template <PyObject* Trajectory_object::*Field, const char* Module, const char* Type>
int set_object(PyObject* self, PyObject* value, void*) {
    if (value && value != Py_None) {
        // The type is looked up when a value is assigned, not when this module loads, so the order
        // in which the sibling modules load does not matter. None and `del` skip the lookup. The
        // check also supports renew_lists, which casts the stored objects to their struct layouts
        // without checking again.
        PyTypeObject* type = binding::imported(Module, Type);
        if (!type || !binding::check_cast(value, type))
            return -1;
    }
    Py_SETREF(as_trajectory(self)->*Field, Py_NewRef(value ? value : Py_None));
    return 0;
}

// Named arrays are needed here because a string literal cannot be a template argument, whereas the
// address of a constant with static storage can.
constexpr char actlane_module[] = "nubrix.analysis.action_ext.actlane";
constexpr char actlane_name[] = "ActLane";
constexpr char list_module[] = "nubrix.datasets.dataset_list_ext";
constexpr char list_name[] = "DatasetList";

template <int Trajectory_object::*Field> PyObject* get_flag(PyObject* self, void*) {
    return PyBool_FromLong(as_trajectory(self)->*Field);
}

// Both flags steer the Python methods. _being_transformed makes the read loops run the action lane
// on a frame after reading it, and _being_superposed makes _initialize_actlane empty the old lists
// through _renew_lists before it builds new ones.
template <int Trajectory_object::*Field> int set_flag(PyObject* self, PyObject* value, void*) {
    bool v = false;
    if (binding::refuse_delete(value) || !binding::to_bool(value, v))
        return -1;
    as_trajectory(self)->*Field = v ? 1 : 0;
    return 0;
}

// Also the live list: _add_transformation appends its (name, command) pairs through it.
PyObject* get_commands(PyObject* self, void*) {
    return Py_NewRef(as_trajectory(self)->transform_commands);
}

// _reset_transformation copies the list, stores an empty one here and then replays the copy. The
// empty list is needed because a replayed command appends itself again; with the old list still in
// place, two recorded commands would become four. Deleting the attribute stores None, which cannot
// be appended to until a list is assigned.
int set_commands(PyObject* self, PyObject* value, void*) {
    if (value && !binding::check_exact_field(value, &PyList_Type))
        return -1;
    Py_SETREF(as_trajectory(self)->transform_commands, Py_NewRef(value ? value : Py_None));
    return 0;
}

PyObject* get_max_count(PyObject* self, void*) {
    return PyLong_FromLong(as_trajectory(self)->max_count_to_reset);
}

int set_max_count(PyObject* self, PyObject* value, void*) {
    std::int32_t n = 0;
    if (binding::refuse_delete(value) || !binding::to_int32(value, n))
        return -1;
    as_trajectory(self)->max_count_to_reset = n;
    return 0;
}

// _info_flags(): velocity, temperature, time, force, box and replica-dimension flags of the set's
// coordinate information.
PyObject* info_flags(PyObject* self, PyObject*) {
    // The position of a flag in the tuple is its meaning. get_crdinfo unpacks all six by position
    // and _load_traj_by_indices takes the first, third and fourth, so a reordering or an added
    // flag has to be made in those places as well.
    const lorimax::CoordinateInfo info = set_of(self).CoordsInfo();
    // The format code N gives the new references to the tuple. With O the tuple would take
    // references of its own and the ones created here would be left over.
    return Py_BuildValue("(NNNNNN)", PyBool_FromLong(info.HasVel()), PyBool_FromLong(info.HasTemp()),
                         PyBool_FromLong(info.HasTime()), PyBool_FromLong(info.HasForce()),
                         PyBool_FromLong(info.HasBox()),
                         PyBool_FromLong(info.ReplicaDimensions().Ndims() != 0));
}

// _set_info(crdinfo): the CoordinateInfo object's record becomes the set's, with its topology.
PyObject* set_info(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto* info = library_of<lorimax::CoordinateInfo>(value, "nubrix.core.coordinate_info_ext",
                                                         "CoordinateInfo", "crdinfo");
        if (!info)
            return nullptr;
        // A copy and not a reference, because the call below writes to the set's own topology and
        // would otherwise read its source while overwriting it. The info comes from the Python
        // setter of _crdinfo, which fills in the topology's box when the dict has no "box" key.
        const lorimax::Topology top = set_of(self).Top();
        set_of(self).SetTopologyAndInfo(top, *info);
        Py_RETURN_NONE;
    });
}

// The number of atoms a trajectory file states (NetCDF files, text restarts, PDB models), or -1
// when its format does not state one.
long stated_atoms(const std::string& path) {
    // Serves the wording of an error in add_trajin and nothing else. It therefore reports trouble
    // as -1 and raises no Python error, so a file that cannot be opened as NetCDF does not hide
    // the library's own reason.
    switch (lorimax::DetectTrajFormat(path)) {
    case lorimax::VELMONETCDF:
    case lorimax::VELMORESTARTNC: {
        int ncid = 0, dim = 0;
        std::size_t n = 0;
        if (nc_open(path.c_str(), NC_NOWRITE, &ncid) != NC_NOERR)
            return -1;
        // The length is asked for only if the dimension was found. The result is kept in a
        // variable so that the file is closed on both outcomes before returning.
        const bool ok = nc_inq_dimid(ncid, "atom", &dim) == NC_NOERR &&
                        nc_inq_dimlen(ncid, dim, &n) == NC_NOERR;
        nc_close(ncid);
        return ok ? static_cast<long>(n) : -1;
    }
    case lorimax::VELMORESTART: {
        std::ifstream in(path);
        std::string line;
        // The count is the first number on the second line: a title line followed by "5000
        // 0.1E+02" gives 5000. With fewer than two lines the condition below stops early and -1
        // stays. A failed extraction writes 0 into n, so it has to be set back to -1, or an
        // unreadable line would be reported as a file of 0 atoms.
        long n = -1;
        if (std::getline(in, line) && std::getline(in, line) && !(std::istringstream(line) >> n))
            n = -1;
        return n;
    }
    case lorimax::PDBFILE: {
        std::ifstream in(path);
        std::string line;
        long n = 0;
        // rfind with position 0 is a prefix test. Counting stops at the first end of a model, so a
        // file with two models of 3 atoms gives 3 and not 6. A bare "END" needs its own comparison
        // because the prefix tested before it includes a space.
        while (std::getline(in, line) && line.rfind("ENDMDL", 0) != 0 &&
               line.rfind("END ", 0) != 0 && line != "END")
            if (line.rfind("ATOM  ", 0) == 0 || line.rfind("HETATM", 0) == 0)
                ++n;
        return n;
    }
    default:
        return -1;
    }
}

// ValueError with the library's lines (less the last newline), or `fallback` when it wrote none.
PyObject* raise_library_reason(const lorimax::Error_capture& lines, const char* fallback) {
    std::string reason = lines.text();
    // Strips as many newlines as there are, so "bad file\n\n" becomes "bad file", and text made of
    // newlines alone becomes empty and gives the fallback. The function returns nullptr so that a
    // caller can raise and return in one statement.
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    PyErr_SetString(PyExc_ValueError, reason.empty() ? fallback : reason.c_str());
    return nullptr;
}

// _add_trajin(path, arglist, top): one more trajectory file of the set. A file the library cannot
// read with the topology raises ValueError naming it (and both atom counts where the file states
// its own, else the library's reason) and leaves the set as it was, as does a frame range that
// selects nothing; a topology without atoms is the library's to report.
PyObject* add_trajin(PyObject* self, PyObject* args) {
    // A refused load is diagnosed by a second one. All frames of the same file are loaded into a
    // scratch set: if that works, the requested range was at fault, otherwise the file or its fit
    // to the topology was. Both refusals put the old topology and coordinate information back
    // before raising.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* path = nullptr;
        Py_ssize_t n = 0;
        PyObject *al = nullptr, *top = nullptr;
        // The path arrives as bytes with a length, since _load passes `filename.encode()`. The
        // pointer belongs to the bytes object in args, and the text is copied into `name` with its
        // length further down.
        if (!PyArg_ParseTuple(args, "y#OO:_add_trajin", &path, &n, &al, &top))
            return nullptr;
        // The topology is looked at only if the argument list was accepted. One test of t
        // therefore covers both, and a single error is set.
        auto* a = library_of<lorimax::ArgList>(al, "nubrix.core.c_core", "ArgList", "arglist");
        auto* t = a ? library_of<lorimax::Topology>(top, "nubrix.topology.topology", "Topology",
                                                    "top")
                    : nullptr;
        if (!t)
            return nullptr;
        lorimax::DataSet_Coords_TRJ& set = set_of(self);
        // Taken before the load, because an attempt that fails can already have changed the set's
        // topology and information. `t` may also point into the set itself: _load falls back to
        // `self.top`, which is a view of it.
        const lorimax::Topology kept_top = set.Top();
        const lorimax::CoordinateInfo kept_info = set.CoordsInfo();
        const std::string name(path, static_cast<std::size_t>(n));
        // The library's lines are kept: a refusal raises them, a load writes them once.
        lorimax::Error_capture lines;
        // Zero means success. The captured lines are then passed on, so messages of a load that
        // worked are not lost.
        if (set.AddSingleTrajin(name, *a, t) == 0) {
            lines.pass_on();
            Py_RETURN_NONE;
        }
        // Whether the file itself is readable: all of its frames, into a scratch set.
        lorimax::Topology reader = kept_top.Natom() > 0 ? kept_top : *t;
        // The probe works on a separate set and on a copied topology, so neither the trajectory
        // nor the caller's Topology object is affected by it.
        lorimax::DataSet_Coords_TRJ probe;
        // First frame, last frame and step, in the form _load builds. It adds 1 to the Python
        // start and passes the stop and step as they are, so the default (0, -1, 1) becomes "1 -1
        // 1". A fresh list is needed because *a carries the range that was just refused.
        lorimax::ArgList all_frames("1 -1 1");
        int probed = 0;
        {
            // The capture ends with this block, so the messages of the probe stay apart from those
            // of the first load, which are the ones reported.
            lorimax::Error_capture quiet; // the same reason again
            probed = reader.Natom() == 0 ? 0 : probe.AddSingleTrajin(name, all_frames, &reader);
        }
        if (reader.Natom() == 0) {
            lines.pass_on();
            Py_RETURN_NONE;
        }
        std::string reason = lines.text();
        // Done before either error is raised, so the range refusal and the file refusal both leave
        // the earlier topology and information in place.
        set.SetTopologyAndInfo(kept_top, kept_info);
        // A frame range that selects nothing: the file itself reads, so the range is refused.
        if (probed == 0)
            return raise_library_reason(lines, "the frame range selects no frames");
        // This is the set's topology if it had atoms before the call, and the argument otherwise.
        // The number in the message is thus the one the file was tested against.
        const long want = reader.Natom();
        const long have = stated_atoms(name);
        while (!reason.empty() && reason.back() == '\n')
            reason.pop_back();
        // A file that states 5000 atoms against a topology of 5002 gives a message with both
        // numbers. If the file states no count (-1), or the counts agree, the mismatch is not the
        // explanation and the library's reason is reported instead.
        if (have >= 0 && have != want)
            PyErr_Format(PyExc_ValueError, "%s: the file holds %ld atoms, the topology %ld",
                         name.c_str(), have, want);
        else
            PyErr_Format(PyExc_ValueError,
                         "%s: refused by the trajectory reader (topology of %ld atoms): %s",
                         name.c_str(), want,
                         reason.empty() ? "the reader gave no reason" : reason.c_str());
        return nullptr;
    });
}

// _alloc_frame(frame): the frame becomes one able to receive any frame of the set.
PyObject* alloc_frame(PyObject* self, PyObject* frame) {
    // Assigns into the library frame inside the wrapper, so the Python object stays the same. The
    // iterators call this once and then read into that one frame, which means the frame they yield
    // is overwritten by the next step. `list(traj)` therefore holds the same object many times; a
    // caller that wants to keep a frame has to copy it.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Frame* f = frame_of(frame);
        if (!f)
            return nullptr;
        *f = set_of(self).AllocateFrame();
        Py_RETURN_NONE;
    });
}

// Negative indices are not wrapped here; the Python methods that accept them call get_positive_idx
// first. For 10 frames, 9 passes while 10 and -1 raise IndexError. The output i is written on
// success only, and a false result means the error is set.
bool position(PyObject* self, PyObject* value, int& i) {
    std::int32_t k = 0;
    if (!binding::to_int32(value, k))
        return false;
    const std::size_t n = set_of(self).Size();
    if (k < 0 || static_cast<std::size_t>(k) >= n) {
        PyErr_Format(PyExc_IndexError, "frame %d is outside the trajectory of %zu frames", k, n);
        return false;
    }
    i = k;
    return true;
}

// _read(i, frame): frame i of the set into the frame (sized for it by _alloc_frame).
PyObject* read(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *index = nullptr, *frame = nullptr;
        if (!PyArg_UnpackTuple(args, "_read", 2, 2, &index, &frame))
            return nullptr;
        int i = 0;
        // The index is checked before the frame, and f is null if either fails, so the one test
        // below covers both.
        lorimax::Frame* f = position(self, index, i) ? frame_of(frame) : nullptr;
        if (!f)
            return nullptr;
        // The capture must exist before the read starts, since the text written during the read
        // becomes the message of the ValueError. A nonzero result of ReadFrame is the failure
        // sign.
        lorimax::Error_capture lines;
        if (set_of(self).ReadFrame(i, *f) != 0)
            return raise_library_reason(lines, "the frame could not be read");
        Py_RETURN_NONE;
    });
}

// _read_masked(i, frame, mask): the mask's atoms of frame i.
PyObject* read_masked(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *index = nullptr, *frame = nullptr, *mask = nullptr;
        if (!PyArg_UnpackTuple(args, "_read_masked", 3, 3, &index, &frame, &mask))
            return nullptr;
        int i = 0;
        lorimax::Frame* f = position(self, index, i) ? frame_of(frame) : nullptr;
        // Index, frame and mask are checked in turn, and the first bad one leaves its error. The
        // iterator behind iterframe hands in a frame allocated for the full set: with 5000 atoms
        // and a mask of 20, the first call sets the frame up for 20 atoms, and later calls with
        // the same mask find the size right and skip that step.
        auto* m = f ? library_of<lorimax::AtomMask>(mask, "nubrix.core.c_core", "AtomMask", "mask")
                    : nullptr;
        if (!m)
            return nullptr;
        // The buffer frame takes the mask's size at its first masked read.
        if (f->Natom() != m->Nselected())
            f->SetupFrame(m->Nselected());
        lorimax::Error_capture lines;
        if (set_of(self).ReadFrame(i, *f, *m) != 0)
            return raise_library_reason(lines, "the frame could not be read");
        Py_RETURN_NONE;
    });
}

// _point_frame(frame, xyz, i): the frame's coordinates live in row i of the C-contiguous float64
// array xyz (frames x atoms x 3) from now on; the frame keeps the array alive.
PyObject* point_frame(PyObject*, PyObject* args) {
    // Lets _load_traj_by_indices read without an extra copy: it points one frame at row i, calls
    // _read, and the coordinates land in the result array. It takes this road only for sets
    // without velocities and forces; otherwise it reads into an ordinary frame and copies the
    // parts over.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *frame = nullptr, *array = nullptr;
        Py_ssize_t row = 0;
        if (!PyArg_ParseTuple(args, "OOn:_point_frame", &frame, &array, &row))
            return nullptr;
        lorimax::Frame* f = frame_of(frame);
        binding::Buffer b;
        if (!f || !b.acquire(array, 3, 'd', true))
            return nullptr;
        // The atom count must match exactly, because the frame will write 3 values per atom at the
        // computed address. A row outside the array would place those writes in foreign memory.
        if (b.shape(2) != 3 || b.shape(1) != f->Natom() || row < 0 || row >= b.shape(0)) {
            PyErr_Format(PyExc_ValueError,
                         "row %zd of an array of %zd x %zd x %zd cannot hold a frame of %d atoms",
                         row, b.shape(0), b.shape(1), b.shape(2), f->Natom());
            return nullptr;
        }
        auto* base = static_cast<double*>(b.data());
        // A row takes 3 values per atom, so row 2 of an array of 10 x 100 x 3 starts 600 doubles
        // after the base. The product is computed in Py_ssize_t, so large arrays do not overflow a
        // 32-bit int: row 100000 with 10000 atoms is already at 3000000000.
        f->SetCoordinates(f->Natom(), base + row * 3 * b.shape(1));
        auto* o = reinterpret_cast<layouts::Frame_object*>(frame);
        // Follows SetCoordinates on purpose. Replacing the owner may free the array used before,
        // and by then the frame no longer points into it. The local buffer hold ends when this
        // function returns, so from then on this reference is what keeps the memory alive.
        Py_SETREF(o->owner, Py_NewRef(array));
        Py_RETURN_NONE;
    });
}

// __getitem__ stores its latest frame or trajectory here, which keeps that result alive until
// another one takes its place. The price is memory: the result of a large slice stays loaded until
// the next indexing or until the trajectory goes.
PyObject* set_held(PyObject* self, PyObject* value) {
    Py_SETREF(as_trajectory(self)->held_item, Py_NewRef(value));
    Py_RETURN_NONE;
}

// _renew_lists(): the library lists inside the current _cdslist and _actlane are emptied and
// replaced by new empty ones, so whoever still holds those wrappers sees empty lists and the
// sets of a superposition are freed at once.
PyObject* renew_lists(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        Trajectory_object* t = as_trajectory(self);
        // The two fields are None until _initialize_actlane has run. In the Python methods the
        // call comes from there, while _being_superposed is set, and new wrappers are assigned
        // right afterwards.
        if (t->cdslist != Py_None) {
            auto* o = reinterpret_cast<layouts::Dataset_list_object*>(t->cdslist);
            if (auto* old = static_cast<lorimax::DataSetList*>(o->thisptr)) {
                old->Clear();
                old->ClearTop();
                old->ClearRef();
            }
            // The new list is created and given its count before the old one is touched by the
            // swap. If the allocation throws, the wrapper still points to the old, emptied list.
            auto* fresh = new lorimax::DataSetList();
            fresh->Hold();
            // The exchange puts the new pointer in place first and drops the old list second, so
            // the wrapper at no point refers to a list it has already given up.
            if (auto* old = static_cast<lorimax::DataSetList*>(std::exchange(o->thisptr, fresh)))
                old->Drop();
        }
        // The same steps for the actions: empty the old list for other holders, then swap in a new
        // one that carries the wrapper's count.
        if (t->actlane != Py_None) {
            auto* o = reinterpret_cast<layouts::Act_lane_object*>(t->actlane);
            if (auto* old = static_cast<lorimax::ActLane*>(o->thisptr))
                old->Clear();
            auto* fresh = new lorimax::ActLane();
            fresh->Hold();
            if (auto* old = static_cast<lorimax::ActLane*>(std::exchange(o->thisptr, fresh)))
                old->Drop();
        }
        Py_RETURN_NONE;
    });
}

// _close_files(): the files closed (frames read into memory need them no more); the object
// then holds no frames.
PyObject* close_files(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // The new list is made first so that running out of memory leaves both the open files and
        // the file list as they were. Replacing the list instead of emptying it means that code
        // which fetched `filelist` earlier keeps its paths.
        PyObject* none = PyList_New(0);
        if (!none)
            return nullptr;
        set_of(self).CloseFiles();
        Py_SETREF(as_trajectory(self)->filelist, none);
        Py_RETURN_NONE;
    });
}

// The building blocks of the Python methods. Loading ends in _add_trajin. Reading runs
// _alloc_frame once, or _point_frame before each read, then _read or _read_masked, and then the
// action lane if _being_transformed is set. Reading without first sizing the frame breaks the
// contract of _read.
PyMethodDef methods[] = {{"_info_flags", info_flags, METH_NOARGS, nullptr},
                         {"_close_files", close_files, METH_NOARGS, nullptr},
                         {"_set_info", set_info, METH_O, nullptr},
                         {"_add_trajin", add_trajin, METH_VARARGS, nullptr},
                         {"_alloc_frame", alloc_frame, METH_O, nullptr},
                         {"_read", read, METH_VARARGS, nullptr},
                         {"_read_masked", read_masked, METH_VARARGS, nullptr},
                         {"_point_frame", point_frame, METH_VARARGS, nullptr},
                         {"_set_held", set_held, METH_O, nullptr},
                         {"_renew_lists", renew_lists, METH_NOARGS, nullptr},
                         NUBRIX_REFUSE_PICKLING,
                         {nullptr, nullptr, 0, nullptr}};

// An entry without a setter is read-only, so assigning to `n_frames` or `filelist` raises
// AttributeError. The properties computed in Python, such as `n_atoms`, `xyz` and `_crdinfo`, are
// attached to the class later by the `members` text.
PyGetSetDef getset[] = {
    {"_base", get_base, set_base, "the object that keeps the set's owner alive", nullptr},
    {"_own_memory", get_own_memory, set_own_memory, nullptr, nullptr},
    {"n_frames", get_n_frames, nullptr, "the number of frames", nullptr},
    {"top", get_top, set_top, "the topology of the frames (a view of the set's own)", nullptr},
    {"filelist", get_filelist, nullptr, "the absolute paths of the loaded files", nullptr},
    {"_actlane", get_object<&Trajectory_object::actlane, actlane_module, actlane_name>,
     set_object<&Trajectory_object::actlane, actlane_module, actlane_name>, nullptr, nullptr},
    {"_cdslist", get_object<&Trajectory_object::cdslist, list_module, list_name>,
     set_object<&Trajectory_object::cdslist, list_module, list_name>, nullptr, nullptr},
    {"_being_transformed", get_flag<&Trajectory_object::being_transformed>,
     set_flag<&Trajectory_object::being_transformed>, nullptr, nullptr},
    {"_being_superposed", get_flag<&Trajectory_object::being_superposed>,
     set_flag<&Trajectory_object::being_superposed>, nullptr, nullptr},
    {"_transform_commands", get_commands, set_commands, nullptr, nullptr},
    {"_max_count_to_reset", get_max_count, set_max_count, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// view is a module function and gets no type argument, so it takes the type from here. exec fills
// it in.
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
        // A dynamic_cast of a null pointer gives null, so a dataset without a library object and
        // one of another kind both enter the branch below, which tells them apart by testing
        // `set`.
        auto* trj = dynamic_cast<lorimax::DataSet_Coords_TRJ*>(set);
        if (!trj) {
            // The attribute is read only if there is a set. If that lookup itself fails, dtype is
            // null and set is not, so neither message is written and the error from the lookup
            // stands.
            Ref dtype(set ? PyObject_GetAttrString(source, "dtype") : nullptr);
            if (dtype)
                PyErr_Format(PyExc_TypeError, "Cannot convert %S set to TrajectoryLorimax",
                             dtype.get());
            else if (!set)
                PyErr_SetString(PyExc_ValueError, "Dataset holds no library object");
            return nullptr;
        }
        // The 0 is just the recorded flag. make_over takes a count of its own, so the set stays
        // alive after the source Dataset is gone, and both objects work on the same set.
        return make_over(trajectory_type, trj, 0);
    });
}

PyMethodDef functions[] = {{"_view", view, METH_O, nullptr}, {nullptr, nullptr, 0, nullptr}};

// Run first, because the methods in `members` use the names it binds in the module, such as np,
// Trajectory and _split_range. _split_range cuts a range into chunks with a shorter last one: a
// chunk size of 4 over 0 to 10 yields (0, 4), (4, 8) and (8, 10), and an empty range yields
// nothing. iterchunk then fills one in-memory Trajectory per pair.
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


_split_range.__doc__ = "_split_range(int chunksize, int start, int stop)"
)py";

// The methods written over the C primitives. The sibling types are looked up at the first call:
// this module may load while those modules are still loading.
constexpr const char* members = R"py(
def _members():
    T = {}

    def types():
        if not T:
            from nubrix.analysis.action_ext.actlane import ActLane
            from nubrix.core.c_core import ArgList, AtomMask
            from nubrix.core.coordinate_info_ext import CoordinateInfo
            from nubrix.datasets.dataset_list_ext import DatasetList
            from nubrix.topology.topology import Topology
            from nubrix.trajectory.frame import Frame
            T.update(ActLane=ActLane, ArgList=ArgList, AtomMask=AtomMask,
                     CoordinateInfo=CoordinateInfo, DatasetList=DatasetList, Topology=Topology,
                     Frame=Frame)
        return T

    def _load(self, *args, **kwargs):
        filename, top, frame_slice = _parse_args(
            "_load", ("filename", "top", "frame_slice"), 0, args, kwargs, (None, None, (0, -1, 1)))
        t = types()
        if top is None:
            top = self.top
        _check_argument(top, t["Topology"], "top", False)
        if isinstance(frame_slice, tuple):
            fs = frame_slice
        elif isinstance(frame_slice, list) and frame_slice and isinstance(frame_slice[0], tuple):
            fs = frame_slice[0]
        else:
            raise ValueError("frame_slice must be a tuple or a list of tuple")
        if len(fs) == 1:
            start, stop, step = fs[0], -1, 1
        elif len(fs) == 2:
            start, stop = fs
            step = 1
        elif len(fs) == 3:
            start, stop, step = fs
        else:
            raise ValueError()
        start = start + 1
        text = " ".join([str(start), str(stop), str(step)])
        if not isinstance(filename, str):
            raise ValueError("filename must a a string")
        filename = os.path.abspath(filename)
        # A file that cannot be opened raises its OSError here, naming it.
        with open(filename, "rb"):
            pass
        self._add_trajin(filename.encode(), t["ArgList"](text), top)
        self.filelist.append(os.path.abspath(filename))
        self._initialize_actlane()

    def __init__(self, filename=None, top=None, frame_slice=(0, -1, 1)):
        # TrajectoryLorimax("md.nc", top) is the empty object with the file loaded, or raises.
        if filename is not None:
            self._load(filename, top, frame_slice)

    def _initialize_actlane(self):
        assert self.top.n_atoms > 0, "must set Topology"
        if self._being_superposed:
            self._renew_lists()
        t = types()
        self._actlane = t["ActLane"](top=self.top)
        self._cdslist = t["DatasetList"]()

    def __len__(self):
        return self.n_frames

    def __str__(self):
        return my_str_method(self)

    def __repr__(self):
        return self.__str__()

    def __call__(self, *args, **kwargs):
        return self.iterframe(*args, **dict(kwargs))

    def __iter__(self):
        n = self.n_frames
        frame = types()["Frame"]()
        self._alloc_frame(frame)
        for i in range(n):
            self._read(i, frame)
            if self._being_transformed:
                self._do_transformation(frame)
            yield frame

    def __enter__(self):
        return self

    def __exit__(self, *args):
        return None

    # Properties written in Python.
    def refuse_delete(self):
        raise NotImplementedError("__del__")

    def n_atoms(self):
        return self.top.n_atoms

    def unitcells(self):
        return _box(self)

    def xyz(self):
        return _xyz(self)

    def metadata(self):
        warnings.warn("deprecated, use crdinfo", DeprecationWarning)
        return self.crdinfo

    def crdinfo(self):
        return self._crdinfo

    def get_crdinfo(self):
        v, temperature, time, force, box, replicas = self._info_flags()
        return {"has_velocity": v, "has_temperature": temperature, "has_time": time,
                "has_force": force, "has_box": box, "has_replcica_dims": replicas,
                "n_frames": self.n_frames, "n_atoms": self.n_atoms,
                "box_type": self.top.box.type}

    def set_crdinfo(self, crdinfo):
        if type(crdinfo) is not dict:
            raise TypeError("Argument 'crdinfo' has incorrect type (expected dict, got %.200s)"
                            % type(crdinfo).__name__)
        info = dict((key, value) for key, value in crdinfo.items())
        if "box" not in info:
            info["box"] = self.top.box
        self._set_info(types()["CoordinateInfo"](info))

    # Indexing.
    def __getitem__(self, idx):
        t = types()
        Frame, AtomMask = t["Frame"], t["AtomMask"]
        if isinstance(idx, AtomMask):
            traj = Trajectory()
            traj.top = self.top._modify_state_by_mask(idx)
            for frame in self:
                traj.append(Frame(frame, idx))
            self._set_held(traj)
            return traj
        if isinstance(idx, str):
            try:
                return self[self.top(idx)]
            except Exception:
                raise NotImplementedError("not supported keyword " + idx) from None
        if isinstance(idx, slice):
            start, stop, step = idx.indices(self.n_frames)
            # A step as long as the trajectory or longer selects its start alone, as in Python.
            span = max(self.n_frames, 1)
            step = max(min(step, span), -span)
            traj = self._load_traj_by_indices(range(_int32(start), _int32(stop), _int32(step)))
            self._set_held(traj)
            return traj
        if isinstance(idx, tuple):
            n = len(idx)
            if n >= 4:
                raise NotImplementedError("number of elements must me smaller than 4")
            if n == 0:
                raise IndexError("an empty tuple selects no frame")
            if n == 1:
                return self[idx[0]]
            if isinstance(idx[0], str):
                idx = tuple(idx[1:]) + (idx[0],)
            first, second = idx[0], idx[1]
            r = self[first]
            if isinstance(r, Frame):
                self._set_held(r)
                if isinstance(second, str):
                    part = Frame(r, self.top(second))
                    self._set_held(part)
                    return part
                r.top = self.top
                return r[tuple(idx[1:])]
            if isinstance(r, Trajectory):
                self._set_held(r)
                if isinstance(second, (AtomMask, str)):
                    if n == 2:
                        return r[second]
                    return r[second][idx[2]]
                try:
                    return r[second]
                except Exception:
                    raise NotImplementedError() from None
            return None
        if is_array(idx) or isinstance(idx, list) or is_range(idx):
            arr = np.asarray(idx)
            index = idx
            if arr.dtype == np.dtype("bool"):
                if arr.shape[0] != self.n_frames:
                    raise IndexError("boolean index did not match the number of frames = %s "
                                     % self.n_frames)
                index = np.arange(self.n_frames, dtype="int")[arr]
            traj = self._load_traj_by_indices(index)
            self._set_held(traj)
            return traj
        try:
            k = get_positive_idx(idx, self.n_frames)
        except IndexError:
            raise ValueError("index is out of range") from None
        k = _int32(k)
        if idx != 0 and k == 0 and self.n_frames > 1:
            raise ValueError("index is out of range")
        frame = Frame()
        self._alloc_frame(frame)
        with self:
            self._read(k, frame)
            if self._being_transformed:
                self._do_transformation(frame)
        self._set_held(frame)
        return frame

    def __setitem__(self, idx, value):
        raise NotImplementedError("Read only Trajectory. Use Trajectory class for __setitem__")

    def __delitem__(self, idx):
        raise NotImplementedError("Subscript deletion not supported by %.200s" % (
            type(self).__module__ + "." + type(self).__qualname__))

    # Iteration.
    def iterframe(self, *args, frame_indices=None, **kwargs):
        # frame_indices (keyword only): the frames at those indices, as the pipelines ask.
        start, stop, step, mask = _parse_args(
            "iterframe", ("start", "stop", "step", "mask"), 0, args, kwargs, (0, -1, 1, None))
        if frame_indices is not None:
            return self._iterframe_indices(frame_indices)
        return frames(self, _int32(start), _int32(stop), _int32(step), mask)

    def frames(self, start, stop, step, mask):
        t = types()
        frame = t["Frame"]()
        n = self.n_frames
        end = n if stop == -1 else stop
        atoms = None
        if mask is not None:
            if isinstance(mask, str):
                atoms = self.top(mask)
                _check_cast(atoms, t["AtomMask"])
            else:
                try:
                    atoms = t["AtomMask"]()
                    atoms.add_selected_indices(mask)
                except TypeError:
                    raise TypeError("dont know how to cast to memoryview") from None
        # A step below 1 would never reach the end; a range outside the file reads nothing real.
        if step < 1:
            raise ValueError("step must be 1 or more, not %d" % step)
        if start < end and (start < 0 or end > n):
            raise IndexError("frames %d to %d are outside the trajectory of %d frames"
                             % (start, end, n))
        self._alloc_frame(frame)
        with self:
            i = start
            while i < end:
                if atoms is None:
                    self._read(i, frame)
                else:
                    self._read_masked(i, frame, atoms)
                if self._being_transformed:
                    self._do_transformation(frame)
                yield frame
                i += step

    def iterchunk(self, *args, **kwargs):
        chunksize, start, stop = _parse_args(
            "iterchunk", ("chunksize", "start", "stop"), 0, args, kwargs, (2, 0, -1))
        return chunks(self, _int32(chunksize), _int32(start), _int32(stop))

    def chunks(self, chunksize, start, stop):
        n = self.n_frames
        if start < 0 or start >= n:
            start = 0
        if stop <= 0 or stop >= n:
            stop = n
        if chunksize <= 1:
            raise ValueError("chunk must be >= 2")
        if chunksize + start > stop:
            raise ValueError("start + chunk must be smaller than max frames")
        with self:
            for a, b in _split_range(chunksize, start, stop):
                chunk = Trajectory()
                chunk._top = self.top
                m = len(range(a, b))
                chunk._allocate(m, chunk.top.n_atoms)
                chunk._boxes = np.empty((m, 6), dtype=np.float64)
                for k, frame in enumerate(self.iterframe(start=a, stop=b)):
                    chunk._xyz[k] = frame.xyz
                    chunk._boxes[k] = frame.box.values
                yield chunk

    def _iterframe_indices(self, *args):
        frame_indices, = _parse_args("_iterframe_indices", ("frame_indices",), 1, args, None,
                                     (None,))
        return indexed_frames(self, frame_indices)

    def indexed_frames(self, frame_indices):
        frame = types()["Frame"]()
        self._alloc_frame(frame)
        for item in frame_indices:
            self._read(get_positive_idx(_int32(item), self.n_frames), frame)
            if self._being_transformed:
                self._do_transformation(frame)
            yield frame

    def _load_traj_by_indices(self, *args):
        indices, = _parse_args("_load_traj_by_indices", ("indices",), 1, args, None, (None,))
        Frame = types()["Frame"]
        n_atoms = self.n_atoms
        n = len(indices)
        traj = Trajectory()
        traj.top = self.top
        if n == 0:
            return traj
        # Every row is read whole below.
        traj._allocate(n, n_atoms, zeroed=False)
        traj.unitcells = np.zeros((n, 6), dtype=np.float64)
        traj.top = self.top
        xyz = traj.xyz
        velocity, _, has_time, force, _, _ = self._info_flags()
        if has_time:
            traj.time = np.zeros(n, dtype=np.float64)
        if not velocity and not force:
            # The library reads every frame straight into its row of the result.
            frame = Frame(n_atoms, xyz[0], _as_ptr=True)
            for i, item in enumerate(indices):
                position = get_positive_idx(_int32(item), self.n_frames)
                self._point_frame(frame, xyz, i)
                self._read(position, frame)
                if self._being_transformed:
                    self._do_transformation(frame)
                traj.unitcells[i] = frame.box.values
                if has_time:
                    traj.time[i] = frame.time
        else:
            traj.velocities = np.zeros((n, n_atoms, 3), dtype=np.float64)
            traj.forces = np.zeros((n, n_atoms, 3), dtype=np.float64)
            frame = Frame()
            self._alloc_frame(frame)
            for i, item in enumerate(indices):
                self._read(get_positive_idx(_int32(item), self.n_frames), frame)
                if self._being_transformed:
                    self._do_transformation(frame)
                xyz[i] = frame.xyz
                traj.unitcells[i] = frame.box.values
                if frame.velocity is not None:
                    traj.velocities[i] = frame.velocity
                if frame.force is not None:
                    traj.forces[i] = frame.force
                if has_time:
                    traj.time[i] = frame.time
        return traj

    # Transformations.
    def _do_transformation(self, frame):
        _check_argument(frame, types()["Frame"], "frame", False)
        self._actlane.compute(frame)

    def _add_transformation(self, name, command):
        if name != "superpose":
            self._actlane.add(name, command)
            self._being_transformed = True
            # The new action is set up before the next frame, as a superposition's is.
            self._actlane.is_setup = False
        else:
            self._align(**command)
        self._transform_commands.append((name, command))
        return self

    def simple(keyword, required):
        if required:
            def register(self, command):
                return self._add_transformation(keyword, command)
        else:
            def register(self, command=""):
                return self._add_transformation(keyword, command)
        register.__name__ = keyword
        register.__doc__ = "TrajectoryLorimax.%s(self, command%s)" % (
            keyword, "" if required else "=''")
        return register

    def superpose(self, mask="", ref=None, ref_mask="", mass=False):
        _check_argument(ref, types()["Frame"], "ref", False)
        return self._add_transformation(
            "superpose", {"mask": mask, "ref": ref, "ref_mask": ref_mask, "mass": mass})

    def _align(self, mask="", ref=None, ref_mask="", mass=False):
        _check_argument(ref, types()["Frame"], "ref", False)
        mass = bool(mass)
        ref_dset = self._cdslist.add("reference")
        ref_dset.top = ref.top if ref.top is not None else self.top
        ref_dset.add_frame(ref)
        ref_dset.name = "myref" + str(self._cdslist.size)
        command = "{mask} {refmask} ref {refname} {mass}".format(
            mask=mask, refmask=ref_mask, refname=ref_dset.name, mass="mass" if mass else "")
        self._actlane.add("align", command, dslist=self._cdslist)
        self._being_transformed = True
        self._being_superposed = True
        self._actlane.is_setup = False
        return self

    def _remove_transformations(self):
        self._initialize_actlane()
        self._being_transformed = False
        self._being_superposed = False
        self._transform_commands = []

    def _reset_transformation(self):
        record = list(self._transform_commands)
        self._transform_commands = []
        self._initialize_actlane()
        for name, command in record:
            self._add_transformation(name, command)

    cls = TrajectoryLorimax
    for f in (__init__, _load, _initialize_actlane, __len__, __str__, __repr__, __call__, __iter__,
              __enter__, __exit__, __getitem__, __setitem__, __delitem__, iterframe, iterchunk,
              _iterframe_indices, _load_traj_by_indices, _do_transformation,
              _add_transformation, superpose, _align, _remove_transformations,
              _reset_transformation):
        setattr(cls, f.__name__, f)
    for keyword, required in (("translate", True), ("scale", True), ("center", False),
                              ("rotate", True), ("autoimage", False), ("image", False),
                              ("principal", True)):
        setattr(cls, keyword, simple(keyword, required))
    for name, getter in (("n_atoms", n_atoms), ("unitcells", unitcells), ("xyz", xyz),
                         ("metadata", metadata), ("crdinfo", crdinfo)):
        setattr(cls, name, property(getter))
    cls._crdinfo = property(get_crdinfo, set_crdinfo, refuse_delete)
    _load.__doc__ = "TrajectoryLorimax._load(self, filename=None, top=None, frame_slice=(0, -1, 1))"
    iterframe.__doc__ = "TrajectoryLorimax.iterframe(self, int start=0, int stop=-1, int step=1, mask=None)"
    iterchunk.__doc__ = "TrajectoryLorimax.iterchunk(self, int chunksize=2, int start=0, int stop=-1)"
    superpose.__doc__ = "TrajectoryLorimax.superpose(self, mask='', Frame ref=None, ref_mask='', mass=False)"


_members()
del _members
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
    // The helpers go in before the Python text is run, since that text calls functions such as
    // _parse_args and _int32 as plain module names.
    if (PyModule_AddFunctions(module, functions) < 0 ||
        PyModule_AddFunctions(module, binding::python_helpers) < 0)
        return -1;
    // Creates the class the Python text refers to as TrajectoryLorimax. It has to exist before the
    // sibling modules are imported, because they may in turn look for it in this module while it
    // is still loading.
    PyTypeObject* type =
        binding::make_type(module, "nubrix.trajectory.c_traj.trajectory_ext.TrajectoryLorimax",
                           sizeof(Trajectory_object), nullptr, slots, true);
    if (!type)
        return -1;
    trajectory_type = type; // kept for the process
    namespace g = binding::groups;
    // An import that fails leaves its own error set, and the module load fails with it. Until this
    // has finished, topology_type is null and make_over refuses to build objects.
    if (!binding::import_groups({&g::topology(), &g::frame(), &g::c_core(), &g::box(),
                                 &g::coordinate_info(), &g::dataset_list(), &g::actlane(),
                                 &g::datasets(), &g::actions(), &g::math(), &g::data_files(),
                                 &g::topology_items(), &g::parameter_records()}))
        return -1;
    topology_type = binding::imported("nubrix.topology.topology", "Topology");
    // The order is fixed: `members` needs the class made above and the names bound by `load`. The
    // chain stops at the first step that fails, and its Python error becomes the reason the module
    // does not load.
    return topology_type && binding::run_in_module(module, load) &&
                   binding::run_in_module(module, members)
               ? 0
               : -1;
}

} // namespace

} // namespace nubrix::trajectory_ext

NUBRIX_MODULE(trajectory_ext, nubrix::trajectory_ext::exec)
