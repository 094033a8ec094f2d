/*
 * Matches a Python call against a Signature and leaves borrowed argument pointers in the caller's
 * array. Positional arguments fill the first slots, keywords are matched by name into the others,
 * and a last pass looks for required slots still empty. The first mismatch sets TypeError and ends
 * the parse.
 */
#include "nubrix/core/binding/args.h"

namespace nubrix::binding {

namespace {
bool wrong_count(const Signature& sig, const char* bound, Py_ssize_t expected, Py_ssize_t given) {
    // Two required names and three arguments give "takes exactly 2 positional arguments (3
    // given)". The result is false in every case, so callers return it directly.
    PyErr_Format(PyExc_TypeError, "%.200s() takes %.8s %zd positional argument%.1s (%zd given)",
                 sig.function, bound, expected, expected == 1 ? "" : "s", given);
    return false;
}
} // namespace

bool parse_args(const Signature& sig, PyObject* args, PyObject* kwds, PyObject** values) {
    const Py_ssize_t count = static_cast<Py_ssize_t>(sig.names.size());
    const Py_ssize_t given = args ? PyTuple_GET_SIZE(args) : 0;
    // values needs room for one pointer per name. Clearing the unused slots matters, because the
    // later checks read null as not given.
    for (Py_ssize_t i = 0; i < count; ++i)
        values[i] = i < given ? PyTuple_GET_ITEM(args, i) : nullptr;
    if (given > count)
        return wrong_count(sig, sig.required == count ? "exactly" : "at most", count, given);

    if (kwds) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            if (!PyUnicode_Check(key)) {
                PyErr_Format(PyExc_TypeError, "%.200s() keywords must be strings", sig.function);
                return false;
            }
            Py_ssize_t index = 0;
            for (const char* name : sig.names) {
                if (PyUnicode_CompareWithASCIIString(key, name) == 0)
                    break;
                ++index;
            }
            if (index == count) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             sig.function, key);
                return false;
            }
            // A filled slot here usually means the parameter already came by position.
            if (values[index]) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for keyword argument '%U'",
                             sig.function, key);
                return false;
            }
            values[index] = value;
        }
    }
    // given counts positional arguments only: if a is required and just b comes by keyword, the
    // message says 0 given.
    for (Py_ssize_t i = 0; i < sig.required; ++i)
        if (!values[i])
            return wrong_count(sig, sig.required == count ? "exactly" : "at least", sig.required,
                               given);
    return true;
}

} // namespace nubrix::binding
