// Argument parsing of the binding functions and constructors with the interpreter's own texts:
// "f() takes exactly/at least/at most n positional argument(s) (m given)", unexpected and
// repeated keywords, "keywords must be strings".
#pragma once

#include "nubrix/core/binding/python.h"

#include <initializer_list>

namespace nubrix::binding {

// The parameters of one function: `function` as the messages name it, the parameter names in
// order (each may be given by position or by keyword), the first `required` of them required.
struct Signature {
    const char* function;
    std::initializer_list<const char*> names;
    Py_ssize_t required = 0;
};

// Fills values[0 .. names.size()) with borrowed references, nullptr for an omitted argument.
// False with TypeError set on a wrong call; `kwds` may be null.
bool parse_args(const Signature& sig, PyObject* args, PyObject* kwds, PyObject** values);

} // namespace nubrix::binding
