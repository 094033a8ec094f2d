// nubrix.analysis.analysis_ext.analysis_ext: the wrapper base Analysis and one wrapper type per
// library analysis, each owning the analysis its construction creates.
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/families.h"
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/library_lines.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/python_helpers.h"

#include "lorimax/analyses.h"
#include "lorimax/data_set_list.h"
#include "lorimax/options.h"

#include <string>

namespace nubrix::analysis_ext {

namespace {

using layouts::Analysis_leaf_object;

// Each instantiation serves as the tp_new of one leaf type. Constructor arguments are ignored; the
// input comes later through read_input.
template <class T> PyObject* new_leaf(PyTypeObject* type, PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // tp_alloc also takes a reference to the heap type, which release gives back.
        PyObject* self = type->tp_alloc(type, 0);
        if (!self)
            return nullptr;
        auto* analysis = new T();
        // This is the wrapper's own hold on the analysis; the Drop in release balances it.
        analysis->Hold();
        auto* o = reinterpret_cast<Analysis_leaf_object*>(self);
        // Two pointers to one analysis: help reads typed, while thisptr is converted to the base
        // class first, because code that works on any analysis casts back to that class.
        o->typed = analysis;
        o->head.thisptr = static_cast<lorimax::Analysis*>(analysis);
        return self;
    });
}

// Deallocator of the base and the leaves alike. The type is read first because self is gone after
// tp_free, and its reference goes last because tp_free is reached through it. A wrapper without a
// library pointer skips the Drop.
void release(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    if (void* p = binding::library_pointer(self))
        static_cast<lorimax::Analysis*>(p)->Drop();
    type->tp_free(self);
    Py_DECREF(type);
}

using binding::library_of;

// The pointer stays owned by the wrapper. Null means ValueError is set, so callers return at once.
lorimax::Analysis* analysis_of(PyObject* self) {
    auto* a = static_cast<lorimax::Analysis*>(binding::library_pointer(self));
    if (!a)
        PyErr_Format(PyExc_ValueError, "%s holds no library analysis",
                     binding::short_name(Py_TYPE(self)));
    return a;
}

// _lib_setup(arglist, dslist, dflist): the library set-up's status (debug level 0) and, when it
// refused, the lines it wrote.
PyObject* lib_setup(PyObject* self, PyObject* args) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        PyObject *al = nullptr, *dsl = nullptr, *dfl = nullptr;
        if (!PyArg_ParseTuple(args, "OOO:_lib_setup", &al, &dsl, &dfl))
            return nullptr;
        lorimax::Analysis* an = analysis_of(self);
        // Each conversion runs only if the one before it succeeded, so the first error stays set
        // and the single test of f covers the wrapper and the three arguments.
        auto* a = an ? library_of<lorimax::ArgList>(al, "nubrix.core.c_core", "ArgList", "command")
                     : nullptr;
        auto* s = a ? library_of<lorimax::DataSetList>(dsl, "nubrix.datasets.dataset_list_ext",
                                                       "DatasetList", "dslist")
                    : nullptr;
        auto* f = s ? library_of<lorimax::DataFileList>(dfl, "nubrix.data_files_ext.data_files_ext",
                                                        "DataFileList", "dflist")
                    : nullptr;
        if (!f)
            return nullptr;
        lorimax::ActionInit init(*s, *f);
        // Has to exist before Setup runs in order to collect what it writes. Status 0 passes the
        // lines on and returns (0, ""); another status returns the lines as the second item for
        // read_input to use.
        lorimax::Error_capture lines;
        const int r = static_cast<int>(an->Setup(*a, init, 0));
        if (r == 0)
            lines.pass_on();
        return Py_BuildValue("(is)", r, r == 0 ? "" : lines.text().c_str());
    });
}

// do_analysis(): runs the analysis; one that fails raises ValueError with the library's reason.
PyObject* do_analysis(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        lorimax::Analysis* an = analysis_of(self);
        if (!an)
            return nullptr;
        // Declared ahead of Analyze so that the lines written during a failure can go into the
        // exception; after a success they are passed on instead.
        lorimax::Error_capture lines;
        if (an->Analyze() != lorimax::Analysis::OK) {
            return binding::refuse_with(
                std::string(binding::short_name(Py_TYPE(self))) + ": the analysis failed", lines);
        }
        lines.pass_on();
        Py_RETURN_NONE;
    });
}

// Kept out of the methods table below and given to add_leaf_types_with_help instead, so the base
// type's own table has no help entry.
PyObject* help(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        auto* an =
            static_cast<lorimax::Analysis*>(reinterpret_cast<Analysis_leaf_object*>(self)->typed);
        if (!an) {
            PyErr_Format(PyExc_ValueError, "%s holds no library analysis",
                         binding::short_name(Py_TYPE(self)));
            return nullptr;
        }
        an->Help();
        Py_RETURN_NONE;
    });
}

// These sit on the base type and the leaves inherit them. The script in load calls _lib_setup from
// read_input and replaces do_analysis with a wrapped form.
PyMethodDef methods[] = {{"_lib_setup", lib_setup, METH_VARARGS, nullptr},
                         {"do_analysis", do_analysis, METH_NOARGS, "Analysis.do_analysis(self)"},
                         NUBRIX_REFUSE_PICKLING,
                         {nullptr, nullptr, 0, nullptr}};

// Turns an entry (A, B) of NUBRIX_ANALYSES into {"A", new_leaf<lorimax::B>}, so a new entry in
// that list yields its Python type without further code here.
#define NUBRIX_ANALYSIS_LEAF(python, lib) {#python, new_leaf<lorimax::lib>},
const binding::Leaf_type leaves[] = {NUBRIX_ANALYSES(NUBRIX_ANALYSIS_LEAF)};
#undef NUBRIX_ANALYSIS_LEAF

// Calling an analysis runs _master, which does read_input and then do_analysis. read_input turns a
// string into an ArgList or takes one as given, raises ValueError on status 1 and returns other
// statuses. A refused command " out a.dat " gives "ERROR: ", the type's name and " out a.dat",
// then the library's lines; an ArgList adds no command text. The default lists are built once, so
// calls that omit them share the same objects.
constexpr const char* load = R"py(
from nubrix.utils.decorators import makesureABC


def _members():
    from nubrix.core.c_core import ArgList
    from nubrix.data_files_ext.data_files_ext import DataFileList
    from nubrix.datasets.dataset_list_ext import DatasetList

    defaults = ("", DatasetList(), DataFileList())

    def read_input(self, *args, **kwargs):
        command, dslist, dflist = _parse_args(
            "read_input", ("command", "dslist", "dflist"), 0, args, kwargs, defaults)
        _check_argument(dslist, DatasetList, "dslist", False)
        _check_argument(dflist, DataFileList, "dflist", False)
        if isinstance(command, str):
            arglist = ArgList(command)
        elif isinstance(command, ArgList):
            arglist = command
        else:
            raise ValueError()
        status, reason = self._lib_setup(arglist, dslist, dflist)
        if status == 1:
            line = command.strip() if isinstance(command, str) else ""
            raise ValueError("ERROR: " + type(self).__name__ + (" " + line if line else "") +
                             ("\n" + reason.rstrip("\n") if reason.strip() else ""))
        return status

    def _master(self, *args, **kwargs):
        self.read_input(*args, **kwargs)
        return self.do_analysis()

    def __call__(self, *args, **kwargs):
        return self._master(*args, **kwargs)

    read_input.__doc__ = (
        "Analysis.read_input(self, command=u'', DatasetList dslist=DatasetList(), "
        "DataFileList dflist=DataFileList())\n\n"
        "command: Type of actions, mask, ... (see Analysis_Clustering().help())\n"
        "top: the topology (not used here)\ndslist: the sets to analyse, and the results\n"
        "dflist: the data files the analysis writes\ndebug: always 0")
    _master.__doc__ = "Analysis._master(self, *args, **kwd)"
    __call__.__doc__ = "Analysis.__call__(self, *args, **kwd)"
    Analysis._master = _master
    Analysis.__call__ = __call__
    Analysis.read_input = makesureABC("Analysis")(read_input)
    Analysis.do_analysis = makesureABC("Analysis")(Analysis.__dict__["do_analysis"])
    return {"read_input": defaults[1:]}


_defaults = _members()
del _members
)py";

// The order matters: the base type must exist before the leaves that derive from it, and both
// before the script, which sets attributes on Analysis. A return of -1 makes the import fail with
// the Python error already set.
int exec(PyObject* module) {
    PyType_Slot base_slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(binding::new_plain)},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {Py_tp_methods, methods},
        {Py_tp_doc, const_cast<char*>("calling lorimax' methods")},
        {0, nullptr},
    };
    if (PyModule_AddFunctions(module, binding::python_helpers) < 0)
        return -1;
    // The reference returned here is given up right after the check, while the pointer still
    // serves as the leaves' base, so the module's reference has to keep the type alive.
    PyTypeObject* analysis = binding::add_library_type(
        module, "nubrix.analysis.analysis_ext.analysis_ext.Analysis", base_slots);
    if (!analysis)
        return -1;
    // The leaves have no documentation text of their own.
    Py_DECREF(analysis);
    // tp_new has no function here because it differs per leaf; the leaves table supplies it. The
    // deallocator is repeated for the leaf types.
    const PyType_Slot leaf_slots[] = {
        {Py_tp_new, nullptr},
        {Py_tp_dealloc, reinterpret_cast<void*>(release)},
        {0, nullptr},
    };
    if (!binding::add_leaf_types_with_help(module, "nubrix.analysis.analysis_ext.analysis_ext.",
                                           analysis, sizeof(Analysis_leaf_object), leaves,
                                           leaf_slots, false, help))
        return -1;
    namespace g = binding::groups;
    if (!binding::import_groups({&g::c_core(), &g::dataset_list(), &g::data_files(), &g::datasets(),
                                 &g::topology(), &g::frame(), &g::box(), &g::coordinate_info(),
                                 &g::math(), &g::topology_items(), &g::parameter_records()}))
        return -1;
    // Runs last, and at once builds a DatasetList and a DataFileList for the defaults, so the
    // modules of both must be importable by now.
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::analysis_ext

NUBRIX_MODULE(analysis_ext, nubrix::analysis_ext::exec)
