/*
 * Turns Python arguments into C values and checks the types of binding arguments and fields. The
 * three integer conversions first get an int object from integer_of; the two unsigned ones then
 * share to_unsigned, which is given the limit and the message texts. A conversion writes its out
 * parameter as the last step before returning true, so a failed call leaves the caller's variable
 * as it was.
 */
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/ref.h"

#include <limits>

namespace nubrix::binding {

namespace {
// The value as an int object: itself, or the result of its __int__.
Ref integer_of(PyObject* value) {
    if (PyLong_Check(value))
        return Ref::borrow(value);
    PyNumberMethods* number = Py_TYPE(value)->tp_as_number;
    // Calling the slot directly keeps text out: PyNumber_Long would parse the string "12", while
    // here str has a number table without nb_int and gets the TypeError.
    if (!number || !number->nb_int) {
        PyErr_SetString(PyExc_TypeError, "an integer is required");
        return Ref();
    }
    Ref result(number->nb_int(value));
    // The raw slot call does not check what __int__ returned, and the PyLong_ calls made later on
    // this object need a real int.
    if (result && !PyLong_Check(result.get())) {
        PyErr_Format(PyExc_TypeError, "__int__ returned non-int (type %.200s)",
                     Py_TYPE(result.get())->tp_name);
        return Ref();
    }
    return result;
}

// Returns false so that a caller can raise and leave in one return statement.
bool overflow(const char* text) {
    PyErr_SetString(PyExc_OverflowError, text);
    return false;
}

// An unsigned value of at most `max`, with the messages naming `ctype`.
bool to_unsigned(PyObject* value, unsigned long long max, const char* negative, const char* large,
                 unsigned long long& out) {
    Ref number = integer_of(value);
    if (!number)
        return false;
    int over = 0;
    const long long small = PyLong_AsLongLongAndOverflow(number.get(), &over);
    if (small == -1 && over == 0 && PyErr_Occurred())
        return false;
    // A negative over means below the long long range, so the number is negative whatever small
    // holds. -0.5 does not get here as a negative: its __int__ has already made it 0.
    if (over < 0 || (over == 0 && small < 0))
        return overflow(negative);
    // Read again as unsigned because values from 2^63 to 2^64-1 overflow the signed read yet are
    // valid here.
    const unsigned long long v = PyLong_AsUnsignedLongLong(number.get());
    // 2^64-1 equals the error marker, so only a pending exception tells a failure. For 2^64 the
    // interpreter's OverflowError is replaced by the text naming the C type.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
        if (!PyErr_ExceptionMatches(PyExc_OverflowError))
            return false;
        PyErr_Clear();
        return overflow(large);
    }
    if (v > max)
        return overflow(large);
    out = v;
    return true;
}
} // namespace

bool to_int32(PyObject* value, std::int32_t& out) {
    Ref number = integer_of(value);
    if (!number)
        return false;
    int over = 0;
    const long long v = PyLong_AsLongLongAndOverflow(number.get(), &over);
    if (v == -1 && PyErr_Occurred())
        return false;
    // 2147483648 fits a long long with over 0 and is stopped by the max test; 2^63 is reported
    // through over, with v set to -1.
    if (over != 0 || v < std::numeric_limits<std::int32_t>::min() ||
        v > std::numeric_limits<std::int32_t>::max())
        return overflow("value too large to convert to int");
    out = static_cast<std::int32_t>(v);
    return true;
}

bool to_uint32(PyObject* value, std::uint32_t& out) {
    unsigned long long v = 0;
    if (!to_unsigned(value, std::numeric_limits<std::uint32_t>::max(),
                     "can't convert negative value to unsigned int",
                     "value too large to convert to unsigned int", v))
        return false;
    out = static_cast<std::uint32_t>(v);
    return true;
}

bool to_size(PyObject* value, std::size_t& out) {
    unsigned long long v = 0;
    if (!to_unsigned(value, std::numeric_limits<std::size_t>::max(),
                     "can't convert negative value to size_t",
                     "value too large to convert to size_t", v))
        return false;
    out = static_cast<std::size_t>(v);
    return true;
}

bool to_double(PyObject* value, double& out) {
    // -1.0 is also an ordinary result, hence the PyErr_Occurred test beside it.
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred())
        return false;
    out = v;
    return true;
}

bool to_bool(PyObject* value, bool& out) {
    const int truth = PyObject_IsTrue(value);
    if (truth < 0)
        return false;
    out = truth == 1;
    return true;
}

namespace {
bool incorrect_type(PyObject* value, PyTypeObject* type, const char* name) {
    PyErr_Format(PyExc_TypeError,
                 "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 type->tp_name, Py_TYPE(value)->tp_name);
    return false;
}
} // namespace

bool check_argument(PyObject* value, PyTypeObject* type, const char* name, bool none_ok) {
    if ((none_ok && value == Py_None) || PyObject_TypeCheck(value, type))
        return true;
    return incorrect_type(value, type, name);
}

bool check_exact_argument(PyObject* value, PyTypeObject* type, const char* name, bool none_ok) {
    if ((none_ok && value == Py_None) || Py_IS_TYPE(value, type))
        return true;
    return incorrect_type(value, type, name);
}

bool check_cast(PyObject* value, PyTypeObject* type) {
    // None needs its own test only when type is object or NoneType, which it would otherwise
    // match.
    if (value != Py_None && PyObject_TypeCheck(value, type))
        return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", Py_TYPE(value)->tp_name,
                 type->tp_name);
    return false;
}

bool check_exact_field(PyObject* value, PyTypeObject* type) {
    if (value == Py_None || Py_IS_TYPE(value, type))
        return true;
    // The expected name is cut to 16 characters, so a 20-character type name loses its last four.
    PyErr_Format(PyExc_TypeError, "Expected %.16s, got %.200s", type->tp_name,
                 Py_TYPE(value)->tp_name);
    return false;
}

// The result is reversed from the functions above: true is the case with an exception set.
bool refuse_delete(PyObject* value) {
    if (value)
        return false;
    PyErr_SetString(PyExc_NotImplementedError, "__del__");
    return true;
}

} // namespace nubrix::binding
