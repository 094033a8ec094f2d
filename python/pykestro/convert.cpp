#include "python/pykestro/convert.h"

#include "lib/threads.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

namespace pykestro {
namespace {

struct Refusal_texts {
    const char* type;
    const char* range;
};
constexpr Refusal_texts int_texts[] = {
    {"%s must be an integer", "%s must fit in a 32-bit integer"},
    {"%s entries must be integers", "%s entries must fit in 32-bit integers"},
};
constexpr Refusal_texts real_texts[] = {
    {"%s must be a number", "%s is too large for a float"},
    {"%s entries must be numbers", "%s entries are too large for floats"},
};

const Refusal_texts& texts(const Refusal_texts (&table)[2], Count count) {
    return table[count == Count::one ? 0 : 1];
}

// Replaces a pending TypeError or OverflowError of the interpreter's conversion by one that names
// the value; anything else (a MemoryError, an error raised by user code) passes unchanged.
void rename_conversion_error(const char* what, const Refusal_texts& t) {
    if (PyErr_ExceptionMatches(PyExc_TypeError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, t.type, what);
    } else if (PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_OverflowError, t.range, what);
    }
}

bool native_float64(const Py_buffer& view) {
    if (view.itemsize != 8 || view.format == nullptr)
        return false;
    const std::string_view f(view.format);
    return f == "d" || f == "@d" || f == "=d" || (f == "<d" && PY_LITTLE_ENDIAN);
}

// Walks a strided buffer in C order.
void copy_strided(const Py_buffer& v, int dim, const char* at, double*& out) {
    if (dim == v.ndim) {
        std::memcpy(out++, at, sizeof(double));
        return;
    }
    for (Py_ssize_t i = 0; i < v.shape[dim]; ++i)
        copy_strided(v, dim + 1, at + i * v.strides[dim], out);
}

} // namespace

bool to_int32(PyObject* value, const char* what, std::int32_t& out, Count count) {
    const long long v = PyLong_AsLongLong(value);
    if (v == -1 && PyErr_Occurred()) {
        rename_conversion_error(what, texts(int_texts, count));
        return false;
    }
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, texts(int_texts, count).range, what);
        return false;
    }
    out = static_cast<std::int32_t>(v);
    return true;
}

bool to_double(PyObject* value, const char* what, double& out, Count count) {
    if (PyFloat_CheckExact(value)) {
        out = PyFloat_AS_DOUBLE(value);
        return true;
    }
    const double v = PyFloat_AsDouble(value);
    if (v == -1.0 && PyErr_Occurred()) {
        rename_conversion_error(what, texts(real_texts, count));
        return false;
    }
    out = v;
    return true;
}

// A str not yet in ready form is readied; a failure counts as not a string.
extern "C" __attribute__((visibility("default"))) int PyObject_IS_STRING(PyObject* object) {
    if (!PyUnicode_Check(object))
        return 0;
    if (PyUnicode_IS_READY(object))
        return 1;
    if (PyUnicode_READY(object) == 0)
        return 1;
    PyErr_Clear();
    return 0;
}

bool to_text_field(PyObject* value, const char* name, char* field, std::size_t size) {
    if (!PyObject_IS_STRING(value)) {
        PyErr_Format(PyExc_ValueError, "%s must be a string", name);
        return false;
    }
    Py_ssize_t length = 0;
    const char* utf8 = PyUnicode_AsUTF8AndSize(value, &length);
    if (utf8 == nullptr)
        return false; // UnicodeEncodeError, a ValueError
    const auto n = static_cast<std::size_t>(length);
    if (n >= size) {
        PyErr_Format(PyExc_ValueError, "%s must be smaller than %zu characters", name, size);
        return false;
    }
    // The engine reads a NUL as the end of the text, which would silently shorten a file name.
    if (std::memchr(utf8, '\0', n) != nullptr) {
        PyErr_Format(PyExc_ValueError, "%s must not contain NUL characters", name);
        return false;
    }
    std::memcpy(field, utf8, n);
    std::memset(field + n, ' ', size - n);
    return true;
}

bool to_int32_field(PyObject* list, const char* what, std::int32_t* field, std::size_t count) {
    std::fill_n(field, count, 0);
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list) && static_cast<std::size_t>(i) < count; ++i) {
        PyObject* item = PyList_GET_ITEM(list, i);
        Py_INCREF(item); // the conversion may run code that changes the list
        const bool ok = to_int32(item, what, field[i], Count::entries);
        Py_DECREF(item);
        if (!ok)
            return false;
    }
    return true;
}

Real_input::~Real_input() {
    if (has_view_)
        PyBuffer_Release(&view_);
}

bool Real_input::open(PyObject* object, const char* what, bool& failed) {
    what_ = what;
    failed = false;
    if (PyList_Check(object)) {
        if (PyList_GET_SIZE(object) > 0 &&
            (PyList_Check(PyList_GET_ITEM(object, 0)) || PyTuple_Check(PyList_GET_ITEM(object, 0))))
            return open_rows(object, failed);
        list_ = object;
        return true;
    }
    if (!PyObject_CheckBuffer(object))
        return false;
    if (PyObject_GetBuffer(object, &view_, PyBUF_RECORDS_RO) != 0) {
        failed = true;
        return true;
    }
    has_view_ = true;
    if (!native_float64(view_)) {
        PyErr_Format(PyExc_TypeError, "%s must hold float64 values", what);
        failed = true;
    }
    return true;
}

// Rows are copied at once: every row must be a list or tuple of three numbers.
bool Real_input::open_rows(PyObject* list, bool& failed) {
    has_rows_ = true;
    const Py_ssize_t n = PyList_GET_SIZE(list);
    rows_.reserve(3 * static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
        PyObject* row = PyList_GET_ITEM(list, i);
        if (!(PyList_Check(row) || PyTuple_Check(row)) || PySequence_Fast_GET_SIZE(row) != 3) {
            PyErr_Format(PyExc_ValueError,
                         "%s given as rows must have 3 numbers in every row; row %zd has %s", what_,
                         i + 1,
                         PyList_Check(row) || PyTuple_Check(row)
                             ? std::to_string(PySequence_Fast_GET_SIZE(row)).c_str()
                             : "none (it is no list or tuple)");
            failed = true;
            return true;
        }
        // The row is only borrowed from the list, and the conversions may run code that changes
        // or frees it: its entries are read from a copy this call owns.
        PyObject* entries = PySequence_Tuple(row);
        if (entries == nullptr) {
            failed = true;
            return true;
        }
        bool ok = PyTuple_GET_SIZE(entries) == 3;
        if (!ok)
            PyErr_Format(PyExc_ValueError, "%s row %zd changed length while it was read", what_,
                         i + 1);
        for (Py_ssize_t k = 0; ok && k < 3; ++k) {
            double v = 0.0;
            ok = to_double(PyTuple_GET_ITEM(entries, k), what_, v, Count::entries);
            rows_.push_back(v);
        }
        Py_DECREF(entries);
        if (!ok) {
            failed = true;
            return true;
        }
    }
    return true;
}

Py_ssize_t Real_input::size() const {
    if (has_rows_)
        return static_cast<Py_ssize_t>(rows_.size());
    if (list_)
        return PyList_GET_SIZE(list_);
    return has_view_ ? view_.len / view_.itemsize : 0;
}

bool Real_input::flat_or_rows_of_three() const {
    if (!has_view_)
        return true;
    return view_.ndim <= 1 || (view_.ndim == 2 && view_.shape[1] == 3);
}

std::string Real_input::shape_text() const {
    std::vector<Py_ssize_t> shape;
    if (has_rows_)
        shape = {size() / 3, 3};
    else if (has_view_ && view_.ndim > 1)
        shape.assign(view_.shape, view_.shape + view_.ndim);
    else
        shape = {size()};
    std::string text = "(";
    for (std::size_t k = 0; k < shape.size(); ++k)
        text += (k ? ", " : "") + std::to_string(shape[k]);
    return text + (shape.size() == 1 ? ",)" : ")");
}

bool Real_input::copy_to(double* out, Py_ssize_t count) const {
    if (size() != count) {
        PyErr_Format(PyExc_ValueError, "%s changed length while it was read", what_);
        return false;
    }
    if (has_rows_) {
        std::copy(rows_.begin(), rows_.end(), out);
        return true;
    }
    if (has_view_) {
        if (PyBuffer_IsContiguous(&view_, 'C'))
            std::memcpy(out, view_.buf, static_cast<std::size_t>(view_.len));
        else
            copy_strided(view_, 0, static_cast<const char*>(view_.buf), out);
        return true;
    }
    const Py_ssize_t n = count;
    for (Py_ssize_t i = 0; i < n; ++i) {
        if (i >= PyList_GET_SIZE(list_))
            break;
        PyObject* item = PyList_GET_ITEM(list_, i);
        Py_INCREF(item); // the conversion may run code that changes the list
        const bool ok = to_double(item, what_, out[i], Count::entries);
        Py_DECREF(item);
        if (!ok)
            return false;
    }
    if (PyList_GET_SIZE(list_) != n) {
        PyErr_Format(PyExc_ValueError, "%s changed length while it was read", what_);
        return false;
    }
    return true;
}

const double* Real_input::values_in_place(Py_ssize_t count) const {
    if (!has_view_ || size() != count || !PyBuffer_IsContiguous(&view_, 'C') ||
        reinterpret_cast<std::uintptr_t>(view_.buf) % alignof(double) != 0)
        return nullptr;
    return static_cast<const double*>(view_.buf);
}

PyObject* float_list(const double* values, std::size_t count) {
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(count));
    if (!list)
        return nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* f = PyFloat_FromDouble(values[i]);
        if (!f) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), f);
    }
    return list;
}

namespace {

// With free threading a count of 1 may leave out references other threads hold, and from 3.14 on
// the interpreter may hold objects on its stack without counting them: there no list is reused.
#if defined(Py_GIL_DISABLED) || PY_VERSION_HEX >= 0x030E0000
constexpr bool reuse_lists = false;
#else
constexpr bool reuse_lists = true;
#endif

enum class Refill { done, no_memory, foreign };

// The common case, a list the caller let go of as it got it: every float written in place. That
// needs no interpreter call, so it may run on the suite's threads. False when some item needs
// more: a float held elsewhere too, or no float.
bool refill_in_place(PyObject** items, const double* values, std::size_t count, bool on_threads) {
    const auto n = static_cast<std::int64_t>(count);
    bool all = true;
#pragma omp parallel for num_threads(on_threads ? kestro::threads::for_items(n, 8192) : 1) \
    schedule(static) reduction(&& : all)
    for (std::int64_t i = 0; i < n; ++i) {
        PyObject* item = items[i];
        if (item != nullptr && Py_IS_TYPE(item, &PyFloat_Type) && Py_REFCNT(item) == 1)
            reinterpret_cast<PyFloatObject*>(item)->ob_fval = values[i];
        else
            all = false;
    }
    return all;
}

// Writes the values into a list that nothing else holds, of `count` items. A float the list alone
// holds takes its value in place (nobody else can see it); a float held elsewhere too is replaced
// by a new one. An item the caller put there that is no float gives the list up, as letting it go
// could run the caller's code halfway through.
Refill refill(PyObject* list, const double* values, std::size_t count, bool on_threads) {
    PyObject** items = reinterpret_cast<PyListObject*>(list)->ob_item;
    if (refill_in_place(items, values, count, on_threads))
        return Refill::done;
    for (std::size_t i = 0; i < count; ++i) {
        PyObject* item = items[i];
        if (item == nullptr || !PyFloat_CheckExact(item))
            return Refill::foreign;
        if (Py_REFCNT(item) == 1) {
            reinterpret_cast<PyFloatObject*>(item)->ob_fval = values[i];
            continue;
        }
        PyObject* f = PyFloat_FromDouble(values[i]);
        if (!f)
            return Refill::no_memory;
        items[i] = f;
        Py_DECREF(item); // held elsewhere: nothing is freed
    }
    return Refill::done;
}

} // namespace

PyObject* Float_lists::list(const double* values, std::size_t count) {
    PyObject* given_up = nullptr;
    if constexpr (reuse_lists) {
        // The older one first: a caller that keeps the last result drops the one before.
        for (const int k : {1, 0}) {
            PyObject* kept = kept_[k];
            if (kept == nullptr || Py_REFCNT(kept) != 1 || !PyList_CheckExact(kept) ||
                static_cast<std::size_t>(PyList_GET_SIZE(kept)) != count)
                continue;
            const Refill r = refill(kept, values, count, on_threads_);
            if (r == Refill::no_memory)
                return nullptr;
            if (r == Refill::done) {
                if (k == 1)
                    std::swap(kept_[0], kept_[1]);
                return Py_NewRef(kept);
            }
            given_up = kept;
            kept_[k] = nullptr;
            break;
        }
    }
    PyObject* fresh = float_list(values, count);
    if (fresh && reuse_lists) {
        PyObject* oldest = kept_[1];
        kept_[1] = kept_[0];
        kept_[0] = Py_NewRef(fresh);
        Py_XDECREF(oldest);
    }
    // Last, once the kept lists are in order: letting go may run the caller's code.
    Py_XDECREF(given_up);
    return fresh;
}

void Float_lists::release() {
    PyObject* last = kept_[0];
    PyObject* before = kept_[1];
    kept_[0] = kept_[1] = nullptr;
    Py_XDECREF(last);
    Py_XDECREF(before);
}

PyObject* empty_float_array(std::size_t rows, double*& data) {
    data = nullptr;
    PyObject* numpy = PyImport_ImportModule("numpy");
    if (!numpy)
        return nullptr;
    PyObject* array =
        PyObject_CallMethod(numpy, "empty", "((nn))", static_cast<Py_ssize_t>(rows), Py_ssize_t{3});
    Py_DECREF(numpy);
    if (!array)
        return nullptr;
    Py_buffer view;
    if (PyObject_GetBuffer(array, &view, PyBUF_WRITABLE | PyBUF_C_CONTIGUOUS) != 0) {
        Py_DECREF(array);
        return nullptr;
    }
    // The array owns its data, which stay where they are while it lives.
    data = static_cast<double*>(view.buf);
    PyBuffer_Release(&view);
    return array;
}

PyObject* float_array(const double* values, std::size_t rows) {
    double* data = nullptr;
    PyObject* array = empty_float_array(rows, data);
    if (array && rows > 0)
        std::memcpy(data, values, rows * 3 * sizeof(double));
    return array;
}

} // namespace pykestro
