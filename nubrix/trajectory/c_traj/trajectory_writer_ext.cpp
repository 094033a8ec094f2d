// nubrix.trajectory.c_traj.trajectory_writer_ext: frames written to trajectory files through the
// library's output-trajectory list, which the writer always owns.
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/python_helpers.h"

#include "lorimax/options.h"
#include "lorimax/trajectory.h"

#include <string>

namespace nubrix::trajectory_writer {

namespace {

using layouts::Trajectory_writer_object;

Trajectory_writer_object* as_writer(PyObject* self) {
    return reinterpret_cast<Trajectory_writer_object*>(self);
}

// The pointer is dereferenced untested, so this relies on new_writer having stored a list before
// the object reaches Python code. The list stays owned by the writer object; callers must not keep
// the reference beyond their own call.
lorimax::TrajoutList& list_of(PyObject* self) {
    return *static_cast<lorimax::TrajoutList*>(as_writer(self)->thisptr);
}

// The constructor arguments are ignored here. Python hands the same arguments to __init__, which
// the script below defines and which calls open() when there are some; a writer made without
// arguments therefore holds an empty list until open() is called.
PyObject* new_writer(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject* self = type->tp_alloc(type, 0);
        if (!self)
            return nullptr;
        auto* w = as_writer(self);
        // The first frame goes out as number 0, and write() advances the counter from there.
        w->count = 0;
        w->thisptr = new lorimax::TrajoutList();
        return self;
    });
}

using binding::library_of;

// ValueError with the library's reason (its lines less the last newline), else `fallback`.
PyObject* raise_reason(const lorimax::Error_capture& lines, const char* fallback) {
    // The text may end in several newlines, and the loop strips the whole run: "no such
    // format\n\n" becomes "no such format". Newlines between lines stay, so a reason of two lines
    // keeps both. If nothing is left, the fallback becomes the message.
    std::string reason = lines.text();
    while (!reason.empty() && reason.back() == '\n')
        reason.pop_back();
    // PyErr_SetString makes its own string object from the text, so the local string may go
    // afterwards. The null return lets a caller report and leave in one statement.
    PyErr_SetString(PyExc_ValueError, reason.empty() ? fallback : reason.c_str());
    return nullptr;
}

lorimax::Topology* topology_of(PyObject* v) {
    return library_of<lorimax::Topology>(v, "nubrix.topology.topology", "Topology", "top");
}

// _add(filename, arglist, top): one more output; ValueError with the library's reason when it
// refuses it (the trajectory being read, an unknown format).
PyObject* add(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        const char* name = nullptr;
        Py_ssize_t n = 0;
        PyObject *al = nullptr, *top = nullptr;
        // The y# format takes bytes, which is why open() encodes the file name to UTF-8 first. The
        // name comes with its length and points into the bytes object, so it is valid while the
        // arguments live; the std::string made below is an independent copy.
        if (!PyArg_ParseTuple(args, "y#OO:_add", &name, &n, &al, &top))
            return nullptr;
        auto* a = library_of<lorimax::ArgList>(al, "nubrix.core.c_core", "ArgList", "options");
        // The topology is looked at only once the options have converted, so a null t covers both
        // failures and the error of the first one is not overwritten by a second lookup.
        lorimax::Topology* t = a ? topology_of(top) : nullptr;
        if (!t)
            return nullptr;
        // The capture has to exist before the library call, because the lines it gathers become
        // the text of the exception. On success they are not an error and pass_on() is called
        // instead.
        lorimax::Error_capture lines;
        if (list_of(self).AddTrajout(std::string(name, static_cast<std::size_t>(n)), *a, t) != 0)
            return raise_reason(lines, "the output trajectory cannot be written");
        lines.pass_on();
        Py_RETURN_NONE;
    });
}

// _setup(top, crdinfo): opens the outputs for the topology and coordinate information;
// ValueError with the reason when one cannot be (a missing folder, a file another run writes).
PyObject* setup(PyObject* self, PyObject* args) {
    // Comes after _add, as open() does it: an output has to be in the list before the list can be
    // set up for a topology.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *top = nullptr, *ci = nullptr;
        if (!PyArg_UnpackTuple(args, "_setup", 2, 2, &top, &ci))
            return nullptr;
        lorimax::Topology* t = topology_of(top);
        // A failed topology leaves info null without a second conversion, so the one test below
        // answers for both arguments.
        auto* info = t ? library_of<lorimax::CoordinateInfo>(ci, "nubrix.core.coordinate_info_ext",
                                                             "CoordinateInfo", "crdinfo")
                       : nullptr;
        if (!info)
            return nullptr;
        lorimax::Error_capture lines;
        if (list_of(self).SetupTrajout(t, *info, 0) != 0)
            return raise_reason(lines, "the output trajectory cannot be written");
        lines.pass_on();
        Py_RETURN_NONE;
    });
}

// write(frame): the frame goes to every open output under the counter's number; ValueError
// with the reason when an output fails (it is then closed and its earlier file kept).
PyObject* write(PyObject* self, PyObject* frame) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto* f = library_of<lorimax::Frame>(frame, "nubrix.trajectory.frame", "Frame", "frame");
        if (!f)
            return nullptr;
        Trajectory_writer_object* w = as_writer(self);
        lorimax::Error_capture lines;
        const int status = list_of(self).WriteTrajout(w->count, *f);
        // The counter moves on before the status is tested, so a frame that fails still uses up
        // its number: if frame 2 fails, the next write is frame 3. The sum is done unsigned
        // because signed overflow is undefined; after 2147483647 the counter wraps to -2147483648.
        w->count = static_cast<int>(static_cast<unsigned>(w->count) + 1u);
        if (status != 0)
            return raise_reason(lines, "the frame could not be written");
        lines.pass_on();
        Py_RETURN_NONE;
    });
}

// close(): the outputs put in place; ValueError with the reason when one cannot be.
PyObject* close(PyObject* self, PyObject*) {
    // Also reached from __exit__, whether or not the with block raised. __exit__ returns None, so
    // an exception from the block goes on to the caller after the outputs are closed.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Error_capture lines;
        if (list_of(self).CloseTrajout() != 0)
            return raise_reason(lines, "the output trajectory could not be written");
        lines.pass_on();
        Py_RETURN_NONE;
    });
}

// _drop(): the outputs closed leaving their earlier files (a save that did not finish).
PyObject* drop(PyObject* self, PyObject*) {
    // Unlike close(), this tests no status and captures no lines, so it raises no ValueError with
    // a library reason.
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        list_of(self).DropTrajout();
        Py_RETURN_NONE;
    });
}

// The type keeps pointing at this table, so it needs static storage. _add and _setup are the two
// steps of the Python open(); the script below adds open, help, get_formats and the with-statement
// methods to the same type.
PyMethodDef methods[] = {{"_add", add, METH_VARARGS, nullptr},
                         {"_drop", drop, METH_NOARGS, nullptr},
                         {"_setup", setup, METH_VARARGS, nullptr},
                         {"write", write, METH_O, "TrajectoryWriter.write(self, Frame frame)"},
                         {"close", close, METH_NOARGS, "TrajectoryWriter.close(self)"},
                         NUBRIX_REFUSE_PICKLING,
                         {nullptr, nullptr, 0, nullptr}};

// Run inside the module, where TrajectoryWriter must already exist. Work is done in _members() so
// that its imports and helpers do not stay behind as module names; just its returned defaults are
// kept. open() builds one options line: format "NetCDF" with options "nobox" gives "netcdf nobox",
// while "infer" adds no word, and an empty line becomes an empty ArgList. A box missing from
// crdinfo is taken from the topology. _add comes before _setup, and an exception in either leaves
// open() at once.
constexpr const char* load = R"py(
from nubrix.core.vocabulary_ext import TrajFormatDict
from nubrix.utils.check_and_assert import file_exist


def _members():
    from nubrix.core.c_core import ArgList
    from nubrix.core.coordinate_info_ext import CoordinateInfo
    from nubrix.topology.topology import Topology

    def help(cls):
        print("TrajFormat")
        print(TrajFormatDict.keys())

    def get_formats(cls):
        return list(TrajFormatDict.keys())

    TrajectoryWriter.help = classmethod(help)
    open_defaults = ("", Topology(), {}, "infer", "")

    def __init__(self, *args, **kwargs):
        if args or kwargs:
            self.open(*args, **dict(kwargs))

    def open(self, *args, **kwargs):
        filename, top, crdinfo, format, options = _parse_args(
            "open", ("filename", "top", "crdinfo", "format", "options"), 0, args, kwargs,
            open_defaults)
        info = dict((key, value) for key, value in crdinfo.items())
        if "box" not in info:
            info["box"] = top.box
        record = CoordinateInfo(info)
        filename = filename.encode("UTF-8")
        top_ = None
        if isinstance(top, str):
            top_ = Topology(top)
        elif isinstance(top, Topology):
            top_ = top
        if format.lower() == "infer":
            if isinstance(options, str):
                options += ""
        else:
            options = format.lower() + " " + options
        if options:
            if isinstance(options, str):
                arglist = ArgList(options)
            elif isinstance(options, ArgList):
                arglist = options
            else:
                raise ValueError()
        else:
            arglist = ArgList()
        if top_ is None:
            raise UnboundLocalError("local variable '%s' referenced before assignment" % "top_")
        self._add(filename, arglist, top_)
        self._setup(top_, record)

    def __enter__(self):
        return self

    def __exit__(self, *args, **kwargs):
        _parse_args("__exit__", ("arg1", "arg2", "arg3"), 3, args, kwargs, (None, None, None))
        self.close()

    help.__doc__ = "TrajectoryWriter.help(type cls)"
    get_formats.__doc__ = "TrajectoryWriter.get_formats(type cls)"
    open.__doc__ = (
        "TrajectoryWriter.open(self, filename=u'', top=Topology(), crdinfo=dict(), "
        "format=u'infer', options=u'')\n\n"
        "filename: the output file\n"
        "top: the topology of the frames (a Topology, or a file name)\n"
        "crdinfo: box, has_velocity, has_time, has_temperature, has_force\n"
        "format: 'infer' (from the file name's extension, else a text trajectory) or a format\n"
        "options: further words for the writer (for pdb and mol2 output)")
    for f in (__init__, open, __enter__, __exit__):
        setattr(TrajectoryWriter, f.__name__, f)
    TrajectoryWriter.get_formats = classmethod(get_formats)
    return {"open": open_defaults[1:3]}


_defaults = _members()
del _members
)py";

int exec(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_writer)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<lorimax::TrajoutList>)},
        {Py_tp_methods, methods},
        {0, nullptr},
    };
    // These functions go in before the script runs, since it calls _parse_args without defining
    // it.
    if (PyModule_AddFunctions(module, binding::python_helpers) < 0)
        return -1;
    PyTypeObject* type = binding::make_type(
        module, "nubrix.trajectory.c_traj.trajectory_writer_ext.TrajectoryWriter",
        sizeof(Trajectory_writer_object), nullptr, slots, false);
    if (!type)
        return -1;
    // Gives up this function's own reference. The script then reaches the type by name through the
    // module, not through this pointer.
    Py_DECREF(type);
    namespace g = binding::groups;
    if (!binding::import_groups({&g::frame(), &g::topology(), &g::c_core(), &g::box(),
                                 &g::coordinate_info(), &g::math(), &g::topology_items(),
                                 &g::parameter_records(), &g::datasets(), &g::dataset_list(),
                                 &g::data_files()}))
        return -1;
    // A Python exception in the script turns into -1, which makes the import of the module fail
    // with that exception.
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::trajectory_writer

NUBRIX_MODULE(trajectory_writer_ext, nubrix::trajectory_writer::exec)
