/*
 * Unpacks the arguments of Python calls, hands them to the toolkit's C++ checks and conversions,
 * and turns the outcome into a Python result, or null when one of them fails. No state is kept
 * between calls. parse does the most work of its own: it turns names known only at run time into
 * the braced list parse_args takes, then fills the gaps from the defaults.
 */
#include "nubrix/core/binding/python_helpers.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"

#include <cstdint>
#include <string>
#include <vector>

namespace nubrix::binding {

namespace {

PyObject* parse(PyObject*, PyObject* a) {
    const char* function = nullptr;
    PyObject* names = nullptr;
    Py_ssize_t required = 0;
    PyObject* args = nullptr;
    PyObject* kwargs = nullptr;
    PyObject* defaults = nullptr;
    if (!PyArg_ParseTuple(a, "sO!nO!OO!:_parse_args", &function, &PyTuple_Type, &names, &required,
                          &PyTuple_Type, &args, &kwargs, &PyTuple_Type, &defaults))
        return nullptr;
    const Py_ssize_t n = PyTuple_GET_SIZE(names);
    // A required count below 0 or above the number of names is refused with the same text. Equal
    // lengths let the last loop read defaults at the index of any name.
    if (PyTuple_GET_SIZE(defaults) != n || required < 0 || required > n) {
        PyErr_SetString(PyExc_ValueError, "_parse_args: names and defaults differ in length");
        return nullptr;
    }
    if (kwargs != Py_None && !PyDict_Check(kwargs)) {
        PyErr_SetString(PyExc_TypeError, "_parse_args: keywords must be a dict");
        return nullptr;
    }
    // Owned copies of the names. All are in place before c takes their c_str pointers, so no
    // growth of the vector can move them afterwards.
    std::vector<std::string> texts;
    texts.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
        const char* t = PyUnicode_AsUTF8(PyTuple_GET_ITEM(names, i));
        if (!t)
            return nullptr;
        texts.emplace_back(t);
    }
    // parse_args takes an initializer list of names: at most eight parameters here.
    constexpr Py_ssize_t most = 8;
    if (n > most) {
        PyErr_SetString(PyExc_ValueError, "_parse_args: too many parameters");
        return nullptr;
    }
    const char* c[most] = {};
    for (Py_ssize_t i = 0; i < n; ++i)
        c[i] = texts[static_cast<std::size_t>(i)].c_str();
    PyObject* values[most] = {};
    PyObject* kw = kwargs == Py_None ? nullptr : kwargs;
    bool ok = false;
    // The length of a braced list is fixed at compile time, so each count needs its own call. n is
    // at most 8 here, which makes the default case exactly 8.
    switch (n) {
    case 0: ok = parse_args({function, {}, required}, args, kw, values); break;
    case 1: ok = parse_args({function, {c[0]}, required}, args, kw, values); break;
    case 2: ok = parse_args({function, {c[0], c[1]}, required}, args, kw, values); break;
    case 3: ok = parse_args({function, {c[0], c[1], c[2]}, required}, args, kw, values); break;
    case 4: ok = parse_args({function, {c[0], c[1], c[2], c[3]}, required}, args, kw, values); break;
    case 5:
        ok = parse_args({function, {c[0], c[1], c[2], c[3], c[4]}, required}, args, kw, values);
        break;
    case 6:
        ok = parse_args({function, {c[0], c[1], c[2], c[3], c[4], c[5]}, required}, args, kw,
                        values);
        break;
    case 7:
        ok = parse_args({function, {c[0], c[1], c[2], c[3], c[4], c[5], c[6]}, required}, args,
                        kw, values);
        break;
    default:
        ok = parse_args({function, {c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7]}, required},
                        args, kw, values);
        break;
    }
    if (!ok)
        return nullptr;
    PyObject* out = PyTuple_New(n);
    if (!out)
        return nullptr;
    for (Py_ssize_t i = 0; i < n; ++i) {
        // A null entry is an omitted parameter. With names (a, b), required 1, args (5,) and
        // defaults (None, 7), values holds 5 and null, and the result is (5, 7).
        PyObject* v = values[i] ? values[i] : PyTuple_GET_ITEM(defaults, i);
        // PyTuple_SET_ITEM steals a reference, while v is borrowed, so the tuple gets one of its
        // own.
        PyTuple_SET_ITEM(out, i, Py_NewRef(v));
    }
    return out;
}

PyObject* argument(PyObject*, PyObject* a) {
    PyObject* value = nullptr;
    PyObject* type = nullptr;
    const char* name = nullptr;
    int none_ok = 0;
    // O! admits only type objects, which makes the cast to PyTypeObject below valid.
    if (!PyArg_ParseTuple(a, "OO!sp:_check_argument", &value, &PyType_Type, &type, &name,
                          &none_ok))
        return nullptr;
    if (!check_argument(value, reinterpret_cast<PyTypeObject*>(type), name, none_ok != 0))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* cast(PyObject*, PyObject* a) {
    PyObject* value = nullptr;
    PyObject* type = nullptr;
    if (!PyArg_ParseTuple(a, "OO!:_check_cast", &value, &PyType_Type, &type))
        return nullptr;
    if (!check_cast(value, reinterpret_cast<PyTypeObject*>(type)))
        return nullptr;
    Py_RETURN_NONE;
}

PyObject* int32(PyObject*, PyObject* value) {
    std::int32_t i = 0;
    return to_int32(value, i) ? PyLong_FromLong(i) : nullptr;
}

PyObject* uint32(PyObject*, PyObject* value) {
    std::uint32_t i = 0;
    // Unsigned, because 4294967295 does not fit a long where long has 32 bits.
    return to_uint32(value, i) ? PyLong_FromUnsignedLong(i) : nullptr;
}

} // namespace

PyMethodDef python_helpers[] = {
    {"_parse_args", parse, METH_VARARGS, nullptr},
    {"_check_argument", argument, METH_VARARGS, nullptr},
    {"_check_cast", cast, METH_VARARGS, nullptr},
    {"_int32", int32, METH_O, nullptr},
    {"_uint32", uint32, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

} // namespace nubrix::binding
