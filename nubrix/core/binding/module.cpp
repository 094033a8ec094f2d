/*
 * Implements the load rules and error handling that binding modules share. create_once guards a
 * module's create slot using the state kept in its Module_once, import_type fetches a type and
 * compares its instance size with the caller's struct, and set_error_from_exception translates the
 * C++ exceptions caught by guarded.
 */
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/ref.h"

#include <stdexcept>

namespace nubrix::binding {

PyObject* create_once(Module_once& once, PyObject* spec) {
    const std::int64_t current = PyInterpreterState_GetID(PyInterpreterState_Get());
    // -1 is the error result and also marks an unset once.interpreter, so it must not be stored.
    if (current == -1)
        return nullptr;
    if (once.interpreter == -1) {
        once.interpreter = current;
    } else if (once.interpreter != current) {
        PyErr_SetString(PyExc_ImportError, "Interpreter change detected - this module can only be "
                                           "loaded into one interpreter per process.");
        return nullptr;
    }
    if (once.initialised) {
        PyErr_Format(PyExc_RuntimeError,
                     "Module '%s' has already been imported. Re-initialisation is not supported.",
                     once.name);
        return nullptr;
    }
    Ref name(PyObject_GetAttrString(spec, "name"));
    if (!name)
        return nullptr;
    PyObject* module = PyModule_NewObject(name.get());
    // Set only once the module object exists, so a failed creation does not block another attempt.
    if (module)
        once.initialised = true;
    return module;
}

PyTypeObject* import_type(const char* module, const char* name, std::size_t size) {
    Ref imported(PyImport_ImportModule(module));
    if (!imported)
        return nullptr;
    Ref object(PyObject_GetAttrString(imported.get(), name));
    if (!object)
        return nullptr;
    if (!PyType_Check(object.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s.%.200s is not a type object", module, name);
        return nullptr;
    }
    auto* type = reinterpret_cast<PyTypeObject*>(object.get());
    const auto basic = static_cast<std::size_t>(type->tp_basicsize);
    constexpr const char* text = "%.200s.%.200s size changed, may indicate binary "
                                 "incompatibility. Expected %zd from C header, got %zd from "
                                 "PyObject";
    // With 40 expected and 32 found, the struct's last fields would lie outside the object, so
    // this is an error. A larger type keeps room for them and only warns.
    if (basic < size) {
        PyErr_Format(PyExc_ValueError, text, module, name, static_cast<Py_ssize_t>(size),
                     static_cast<Py_ssize_t>(basic));
        return nullptr;
    }
    // The result is negative when warning filters turn the warning into an exception; the import
    // then fails too.
    if (basic > size &&
        PyErr_WarnFormat(PyExc_RuntimeWarning, 0, text, module, name, static_cast<Py_ssize_t>(size),
                         static_cast<Py_ssize_t>(basic)) < 0)
        return nullptr;
    return reinterpret_cast<PyTypeObject*>(object.release());
}

PyObject* refuse_reduce(PyObject*, PyObject*) {
    PyErr_SetString(PyExc_TypeError, "no default __reduce__ due to non-trivial __cinit__");
    return nullptr;
}

void set_error_from_exception() {
    try {
        // Rethrows the exception being handled to sort it by type; with none active, this would
        // terminate the process. bad_alloc comes first because it derives from std::exception.
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception in a binding call");
    }
}

} // namespace nubrix::binding
