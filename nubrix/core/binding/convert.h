// Conversions of Python values into the library's C types, and the type checks of declared
// binding arguments and fields, each with its fixed message. Every function returns false with
// the exception set, having stored nothing.
#pragma once

#include "nubrix/core/binding/python.h"

#include <cstddef>
#include <cstdint>

namespace nubrix::binding {

// Integers: an int directly, anything else through its __int__ (a float truncates toward zero).
// TypeError "an integer is required" without one; OverflowError "value too large to convert to
// int", "can't convert negative value to unsigned int" / "value too large to convert to unsigned
// int", and the same with size_t.
bool to_int32(PyObject* value, std::int32_t& out);
bool to_uint32(PyObject* value, std::uint32_t& out);
bool to_size(PyObject* value, std::size_t& out);
// The interpreter's float conversion; its TypeError passes through.
bool to_double(PyObject* value, double& out);
// The interpreter's truth test; an exception it raises passes through.
bool to_bool(PyObject* value, bool& out);

// An argument declared as a binding type: an instance of `type` or a subclass; None passes when
// `none_ok`. TypeError "Argument '<name>' has incorrect type (expected <type>, got <given>)".
bool check_argument(PyObject* value, PyTypeObject* type, const char* name, bool none_ok);
// The same for a parameter that takes exactly `type` (no subclass).
bool check_exact_argument(PyObject* value, PyTypeObject* type, const char* name, bool none_ok);
// A value produced inside a method that must be a `type` (or subclass): TypeError "Cannot convert
// <given> to <type>"; None is refused.
bool check_cast(PyObject* value, PyTypeObject* type);
// A field that holds exactly `type` or None: TypeError "Expected <type>, got <given>".
bool check_exact_field(PyObject* value, PyTypeObject* type);

// Property setters receive null for `del obj.prop`: NotImplementedError "__del__". True when the
// call was a deletion (the setter then returns -1).
bool refuse_delete(PyObject* value);

} // namespace nubrix::binding
