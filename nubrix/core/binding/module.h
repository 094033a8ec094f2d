// What every binding module shares at load and at each entry: one initialisation per process in
// one interpreter, the type import with its size check, the pickling refusal and the C++
// exception barrier.
#pragma once

#include "nubrix/core/binding/python.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>

namespace nubrix::binding {

// The load state of one module. Its create slot calls create_once: a second interpreter gets
// ImportError "Interpreter change detected - this module can only be loaded into one interpreter
// per process.", a second initialisation RuntimeError "Module '<name>' has already been
// imported. Re-initialisation is not supported.".
struct Module_once {
    const char* name; // the last part of the module's name
    std::int64_t interpreter = -1;
    bool initialised = false;
};
PyObject* create_once(Module_once& once, PyObject* spec);

// `module`.`name` as a type whose instances are `size` bytes. TypeError "<module>.<name> is not a
// type object"; ValueError "<module>.<name> size changed, may indicate binary incompatibility.
// Expected <size> from C header, got <n> from PyObject" when smaller; the same text as a
// RuntimeWarning when larger. A new reference, or null with the exception set.
PyTypeObject* import_type(const char* module, const char* name, std::size_t size);

// Method-table entries of every binding type: __reduce__ and __reduce_ex__ raise TypeError "no
// default __reduce__ due to non-trivial __cinit__", so neither pickle nor copy can duplicate an
// object that owns a library record.
PyObject* refuse_reduce(PyObject* self, PyObject* unused);
#define NUBRIX_REFUSE_PICKLING                                                                     \
    {"__reduce__", nubrix::binding::refuse_reduce, METH_NOARGS, nullptr}, {                        \
        "__reduce_ex__", nubrix::binding::refuse_reduce, METH_O, nullptr                           \
    }

// A METH_VARARGS | METH_KEYWORDS function in the pointer type of a method table.
inline PyCFunction with_keywords(PyObject* (*function)(PyObject*, PyObject*, PyObject*)) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(function));
}

// Sets the Python exception for a C++ exception that reached a binding entry (call inside a
// catch block): std::bad_alloc MemoryError, others RuntimeError with their text.
void set_error_from_exception();

// Runs `body` with the exception barrier: returns `failure` with the Python exception set when a
// C++ exception escapes it.
template <class R, class F> R guarded(R failure, F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        set_error_from_exception();
        return failure;
    }
}

} // namespace nubrix::binding

// The module definition of a binding module `NAME` (at global scope): the create slot with the
// load rules above, `EXEC` (int(PyObject* module)) as the exec slot, and PyInit_NAME.
#define NUBRIX_MODULE(NAME, EXEC)                                                                  \
    namespace {                                                                                    \
    nubrix::binding::Module_once NAME##_once{#NAME};                                               \
    PyObject* NAME##_create(PyObject* spec, PyModuleDef*) {                                        \
        return nubrix::binding::create_once(NAME##_once, spec);                                    \
    }                                                                                              \
    PyModuleDef_Slot NAME##_slots[] = {                                                            \
        {Py_mod_create, reinterpret_cast<void*>(NAME##_create)},                                   \
        {Py_mod_exec, reinterpret_cast<void*>(EXEC)},                                              \
        {0, nullptr},                                                                              \
    };                                                                                             \
    PyModuleDef NAME##_definition = {PyModuleDef_HEAD_INIT, #NAME,   nullptr, 0,      nullptr,     \
                                     NAME##_slots,          nullptr, nullptr, nullptr};            \
    }                                                                                              \
    PyMODINIT_FUNC PyInit_##NAME() {                                                               \
        return PyModuleDef_Init(&NAME##_definition);                                               \
    }
