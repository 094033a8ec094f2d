// Module functions that let a binding module's Python-level methods parse and check their
// arguments with the same texts as its C functions. A module adds them with
// PyModule_AddFunctions(module, python_helpers).
#pragma once

#include "nubrix/core/binding/python.h"

namespace nubrix::binding {

// _parse_args(function, names, required, args, kwargs, defaults): the tuple of values in the order
// of `names`, each omitted one taken from `defaults`; TypeError with the interpreter's texts.
// _check_argument(value, type, name, none_ok), _check_cast(value, type): check_argument and
// check_cast. _int32(value), _uint32(value): the integer conversions.
extern PyMethodDef python_helpers[];

} // namespace nubrix::binding
