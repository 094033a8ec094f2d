// nubrix.core.options_ext: the analysis library's process-wide settings (build features, default
// random-number generator, error and ordinary output switches) and the library version the
// bindings are built against.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/options.h"

#include <cstdint>
#include <string>

namespace nubrix::options_ext {

namespace {

using binding::Ref;

// Fixed when the module is built and not asked of the library at run time; exec publishes it under
// two names.
constexpr const char* lorimax_version = "V6.24.0";

PyObject* info(PyObject*, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [] {
        const std::string text = lorimax::Defines();
        // The length is passed along, so the text is not cut at a null character. "strict" raises
        // UnicodeDecodeError for bytes that are not UTF-8.
        return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "strict");
    });
}

// A value that does not convert leaves the library's setting alone. Once the library has been
// called, the result is None whichever number was passed.
PyObject* set_default_rng(PyObject*, PyObject* rtype) {
    std::int32_t value = 0;
    if (!binding::to_int32(rtype, value))
        return nullptr;
    lorimax::EXT_SetDefaultRng(value); // a refusal is the library's own error line
    Py_RETURN_NONE;
}

// The truth value of the one optional argument `name` (true when omitted).
bool switch_argument(const char* function, const char* name, PyObject* args, PyObject* kwds,
                     bool& on) {
    PyObject* value = nullptr;
    if (!binding::parse_args({function, {name}, 0}, args, kwds, &value))
        return false;
    // Set before the conversion so that an omitted argument counts as true. A given argument is
    // judged by its truth value, so 0 and an empty list mean false.
    on = true;
    return !value || binding::to_bool(value, on);
}

// Without an argument it passes true to the library; set_error_silent(False) passes false.
PyObject* set_error_silent(PyObject*, PyObject* args, PyObject* kwds) {
    bool turnoff = true;
    if (!switch_argument("set_error_silent", "turnoff", args, kwds, turnoff))
        return nullptr;
    lorimax::SuppressErrorMsg(turnoff);
    Py_RETURN_NONE;
}

// Also the function that set_lorimax_verbose finds by default, so it must stay callable with one
// positional argument.
PyObject* set_world_silent(PyObject*, PyObject* args, PyObject* kwds) {
    bool turnoff = true;
    if (!switch_argument("set_world_silent", "turnoff", args, kwds, turnoff))
        return nullptr;
    lorimax::SetWorldSilent(turnoff);
    Py_RETURN_NONE;
}

// Goes through whatever the module's `set_world_silent` is at the time of the call.
PyObject* set_lorimax_verbose(PyObject* module, PyObject* args, PyObject* kwds) {
    bool cm = true;
    if (!switch_argument("set_lorimax_verbose", "cm", args, kwds, cm))
        return nullptr;
    PyObject* callee = PyDict_GetItemString(PyModule_GetDict(module), "set_world_silent");
    // Falls back to the builtins, the order in which Python itself resolves a global name.
    if (!callee)
        callee = PyDict_GetItemString(PyEval_GetBuiltins(), "set_world_silent");
    if (!callee) {
        PyErr_SetString(PyExc_NameError, "name 'set_world_silent' is not defined");
        return nullptr;
    }
    // The dictionary lookup only lends its reference. The callee may rebind the name while it
    // runs, so it is held for the length of the call.
    Ref held = Ref::borrow(callee);
    // The flag is inverted because verbose is the opposite of silent: set_lorimax_verbose() calls
    // set_world_silent(False).
    Ref result(PyObject_CallOneArg(callee, cm ? Py_False : Py_True));
    if (!result)
        return nullptr;
    Py_RETURN_NONE;
}

// Python passes a keyword dictionary only to functions flagged METH_KEYWORDS, so the three
// functions with an optional named argument carry both flags.
PyMethodDef functions[] = {
    {"info", info, METH_NOARGS, "info()"},
    {"set_default_rng", set_default_rng, METH_O, "set_default_rng(rtype)"},
    {"set_error_silent", binding::with_keywords(set_error_silent), METH_VARARGS | METH_KEYWORDS,
     "set_error_silent(turnoff=True)"},
    {"set_world_silent", binding::with_keywords(set_world_silent), METH_VARARGS | METH_KEYWORDS,
     "set_world_silent(turnoff=True)"},
    {"set_lorimax_verbose", binding::with_keywords(set_lorimax_verbose),
     METH_VARARGS | METH_KEYWORDS, "set_lorimax_verbose(cm=True)"},
    {nullptr, nullptr, 0, nullptr},
};

// Static, so each call of create hands the same object to create_once.
binding::Module_once once{"options_ext"};

PyObject* create(PyObject* spec, PyModuleDef*) {
    return binding::create_once(once, spec);
}

// AddObjectRef takes a reference of its own and `text` drops the local one at the end of each
// round.
int exec(PyObject* module) {
    for (const char* name : {"__lorimax_version__", "__lorimax_internal_version__"}) {
        Ref text(PyUnicode_FromString(lorimax_version));
        if (!text || PyModule_AddObjectRef(module, name, text.get()) < 0)
            return -1;
    }
    if (PyModule_AddFunctions(module, functions) < 0)
        return -1;
    Ref test(PyDict_New());
    return test ? PyModule_AddObjectRef(module, "__test__", test.get()) : -1;
}

// Python runs the create slot first and then exec on the module it returned.
PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

// The size 0 asks for no per-module state. The method table is null because exec adds the
// functions itself.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "options_ext", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};

} // namespace

} // namespace nubrix::options_ext

PyMODINIT_FUNC PyInit_options_ext() {
    // Returns the definition, not a finished module; the import machinery then works through its
    // slots.
    return PyModuleDef_Init(&nubrix::options_ext::definition);
}
