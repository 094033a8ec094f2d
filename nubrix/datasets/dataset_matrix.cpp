// The members of the two-dimensional sets: the storage operations every matrix set shares, and
// the double and float matrices, which hand out copies of their values in three forms (the full
// matrix, the upper triangle, the raw storage).
#include "nubrix/datasets/dataset_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/buffer.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/data_set_2d.h"

#include <array>

namespace nubrix::dataset_types {

namespace {

using binding::Ref;
using layouts::Dataset_dim_leaf_object;
using layouts::Dataset_dim_object;
using lorimax::DataSet_2D;
using lorimax::DataSet_MatrixDbl;

// The set behind the 2-D pointer.
DataSet_2D* matrix_of(PyObject* self) {
    // Callers return failure on a null without raising anything themselves, so both ways of
    // getting null here have to leave a Python error set.
    auto* set = held_set<lorimax::DataSet>(reinterpret_cast<Dataset_dim_object*>(self)->dim, self);
    // The dim pointer is held as the general DataSet, so only a run-time cast can tell whether the
    // object behind it has rows and columns.
    auto* m = set ? dynamic_cast<DataSet_2D*>(set) : nullptr;
    if (set && !m)
        wrong_class(self);
    return m;
}

// Members that need more than the shared DataSet_2D interface come through here, reading the set
// from the leaf layout instead of casting the dim pointer.
DataSet_MatrixDbl* double_matrix(PyObject* self) {
    return leaf_set<DataSet_MatrixDbl, Dataset_dim_leaf_object>(self);
}

// (x, y) inside the matrix's rows and columns, else IndexError naming the index.
bool element_within(const DataSet_2D& m, std::size_t x, std::size_t y) {
    // The row is tested first and the column only if it passed, so at most one error is raised.
    // Both indices are unsigned, which leaves only the upper end to test: in a 3 by 4 matrix, (2,
    // 3) is the last pair accepted.
    return index_within(x, m.RowCount(), "row index") &&
           index_within(y, m.ColumnCount(), "column index");
}

// Two size arguments x and y.
bool two_sizes(const char* function, PyObject* args, PyObject* kwds, std::size_t& x,
               std::size_t& y) {
    std::array<PyObject*, 2> a{};
    // Stops at the first failure, so x may already be written when the result is false; callers
    // use the pair only on true.
    return binding::parse_args({function, {"x", "y"}, 2}, args, kwds, a.data()) &&
           binding::to_size(a[0], x) && binding::to_size(a[1], y);
}

// Takes signed 32-bit indices, unlike element below, which converts straight to size_t. A negative
// index therefore passes the conversion and is turned away by the range check instead.
PyObject* get_element(PyObject* self, PyObject* args, PyObject* kwds) {
    std::array<PyObject*, 2> a{};
    std::int32_t x = 0, y = 0;
    if (!binding::parse_args({"get_element", {"x", "y"}, 2}, args, kwds, a.data()) ||
        !binding::to_int32(a[0], x) || !binding::to_int32(a[1], y))
        return nullptr;
    DataSet_2D* m = matrix_of(self);
    if (!m)
        return nullptr;
    // Widened with their sign: a negative index lies beyond every matrix.
    const auto ux = static_cast<std::size_t>(static_cast<std::int64_t>(x));
    // With a 64-bit size_t, -1 becomes 18446744073709551615, which the column check refuses.
    const auto uy = static_cast<std::size_t>(static_cast<std::int64_t>(y));
    if (!element_within(*m, ux, uy))
        return nullptr;
    // ElementAt belongs to the shared 2-D interface, so this one method serves every matrix set
    // and always answers with a Python float, whatever type the set stores.
    return PyFloat_FromDouble(m->ElementAt(ux, uy));
}

PyObject* resize(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t x = 0, y = 0;
        // Arguments are converted before the set is looked up, so a bad size ends the call with
        // the present storage untouched.
        DataSet_2D* m = two_sizes("resize", args, kwds, x, y) ? matrix_of(self) : nullptr;
        if (!m)
            return nullptr;
        m->AllocateFullStorage(x, y);
        Py_RETURN_NONE;
    });
}

// Hands both sizes to the general Allocate as one list, where resize asks for full storage
// explicitly.
PyObject* allocate_2d(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t x = 0, y = 0;
        DataSet_2D* m = two_sizes("_allocate_2D", args, kwds, x, y) ? matrix_of(self) : nullptr;
        if (!m)
            return nullptr;
        m->Allocate({x, y});
        Py_RETURN_NONE;
    });
}

// The allocation call is a template argument, so one body yields a separate plain function for
// half and for triangle storage, each with the two-parameter signature that METH_O expects. A
// single size is enough because both forms describe a square.
template <int (DataSet_2D::*Allocate)(std::size_t)>
PyObject* allocate_square(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t n = 0;
        DataSet_2D* m = binding::to_size(value, n) ? matrix_of(self) : nullptr;
        if (!m)
            return nullptr;
        (m->*Allocate)(n);
        Py_RETURN_NONE;
    });
}

// Placeholder in the shared table: the double and float tables each register their own
// get_full_matrix, which is found first on their objects.
PyObject* must_override_full(PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "must over-write in subclass");
    return nullptr;
}

PyObject* must_override_frame(PyObject*, PyObject*) {
    PyErr_SetString(PyExc_NotImplementedError, "must overwrite in subclass");
    return nullptr;
}

PyObject* get_kind(PyObject* self, void*) {
    DataSet_2D* m = matrix_of(self);
    if (!m)
        return nullptr;
    const int code = m->StorageKind();
    // Indexed directly by the storage code, so the order is part of the contract: 0 is full, 1 is
    // half, 2 is tri. A new kind needs its name at the matching position and a wider range check
    // below.
    static const char* const names[] = {"full", "half", "tri"};
    if (code < 0 || code > 2) {
        // An unknown code raises KeyError carrying the number itself, as a failed dict lookup
        // would. If even the number object can't be created, the error from that attempt stays in
        // place.
        Ref key(PyLong_FromLong(code));
        if (key)
            PyErr_SetObject(PyExc_KeyError, key.get());
        return nullptr;
    }
    return PyUnicode_FromString(names[code]);
}

PyObject* get_n_rows(PyObject* self, void*) {
    DataSet_2D* m = matrix_of(self);
    return m ? PyLong_FromSize_t(m->RowCount()) : nullptr;
}

PyObject* get_n_cols(PyObject* self, void*) {
    DataSet_2D* m = matrix_of(self);
    return m ? PyLong_FromSize_t(m->ColumnCount()) : nullptr;
}

// An attribute of the object as a 32-bit count, refused when negative.
bool count_attribute(PyObject* self, const char* name, std::size_t& out) {
    // Goes through normal attribute lookup instead of asking the set, so a Python subclass that
    // redefines the attribute is respected. This can run arbitrary Python code, which is why
    // callers fetch their set pointer only afterwards.
    Ref v(PyObject_GetAttrString(self, name));
    std::int32_t n = 0;
    if (!v || !binding::to_int32(v.get(), n))
        return false;
    // The sign is tested before the cast to size_t; -1 would otherwise turn into an enormous
    // count. The message names the attribute, for example "n_rows is -1".
    if (n < 0) {
        PyErr_Format(PyExc_ValueError, "%s is %d", name, n);
        return false;
    }
    out = static_cast<std::size_t>(n);
    return true;
}

// Ties a C++ type to its buffer format character and its numpy type string. The two must describe
// the same element, since arrays are created with dtype and then opened with format. The primary
// template has no body, so using another type fails to compile.
template <class T> struct Element;
template <> struct Element<double> {
    static constexpr char format = 'd';
    static constexpr const char* dtype = "f8";
};
template <> struct Element<float> {
    static constexpr char format = 'f';
    static constexpr const char* dtype = "f4";
};

// A new (n_rows, n_cols) array of element type T holding ElementAt(i, j) at [i, j], the counts
// read through the object's attributes.
template <class T> PyObject* full_matrix(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t rows = 0, cols = 0;
        if (!count_attribute(self, "n_rows", rows) || !count_attribute(self, "n_cols", cols))
            return nullptr;
        // Looked up after both attribute reads, so the pointer doesn't predate any Python code
        // they ran.
        DataSet_2D* m = matrix_of(self);
        if (!m)
            return nullptr;
        // The counts came from attributes and may disagree with the set, so they are checked
        // against it. Testing the last corner covers the whole loop: for 3 by 4 that is (2, 3).
        // With a zero count the test is skipped, because 0 - 1 would wrap around, and the loops
        // below then do nothing.
        if ((rows > 0 && cols > 0) && !element_within(*m, rows - 1, cols - 1))
            return nullptr;
        const std::array<Py_ssize_t, 2> shape{static_cast<Py_ssize_t>(rows),
                                              static_cast<Py_ssize_t>(cols)};
        Ref arr(new_array(shape, Element<T>::dtype));
        // Declared after arr, so the buffer is given up before arr is destroyed on every way out.
        binding::Buffer b;
        if (!arr || !b.acquire(arr.get(), 2, Element<T>::format, true))
            return nullptr;
        auto* out = static_cast<T*>(b.data());
        // Row-major fill of the new array: with 4 columns, element (2, 1) lands at 2 * 4 + 1 = 9.
        // For float the cast narrows the value that ElementAt returns.
        for (std::size_t i = 0; i < rows; ++i)
            for (std::size_t j = 0; j < cols; ++j)
                out[i * cols + j] = static_cast<T>(m->ElementAt(i, j));
        return arr.release();
    });
}

// The raw stored values in storage order, as many as `size` says (within the storage).
template <class T, class Set> PyObject* raw_values(PyObject* self, PyObject*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t n = 0;
        if (!count_attribute(self, "size", n))
            return nullptr;
        Set* m = leaf_set<Set, Dataset_dim_leaf_object>(self);
        // Checking the last index, n - 1, is enough for the whole copy. Zero is let through
        // without the check and gives an empty array; a size smaller than the storage copies just
        // its first n values.
        if (!m || (n > 0 && !index_within(n - 1, m->Size(), "storage index")))
            return nullptr;
        const std::array<Py_ssize_t, 1> shape{static_cast<Py_ssize_t>(n)};
        Ref arr(new_array(shape, Element<T>::dtype));
        binding::Buffer b;
        if (!arr || !b.acquire(arr.get(), 1, Element<T>::format, true))
            return nullptr;
        auto* out = static_cast<T*>(b.data());
        // Plain indexing walks the storage itself, so the result follows the storage form and
        // carries no row or column layout, unlike full_matrix.
        for (std::size_t i = 0; i < n; ++i)
            out[i] = (*m)[i];
        return arr.release();
    });
}

// An omitted n_times leaves times null and n at 1. A zero or negative count is accepted and does
// nothing.
PyObject* increment_snapshots(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject* times = nullptr;
    std::int32_t n = 1;
    if (!binding::parse_args({"_increment_snapshots", {"n_times"}, 0}, args, kwds, &times) ||
        (times && !binding::to_int32(times, n)))
        return nullptr;
    DataSet_MatrixDbl* m = double_matrix(self);
    if (!m)
        return nullptr;
    for (std::int32_t k = 0; k < n; ++k)
        m->IncrementSnapshots();
    Py_RETURN_NONE;
}

PyObject* element(PyObject* self, PyObject* args, PyObject* kwds) {
    std::size_t x = 0, y = 0;
    DataSet_MatrixDbl* m = two_sizes("element", args, kwds, x, y) ? double_matrix(self) : nullptr;
    if (!m || !element_within(*m, x, y))
        return nullptr;
    return PyFloat_FromDouble(m->Element(x, y));
}

// The int from AddElement is handed back as the Python result; no value of it is turned into an
// exception here.
PyObject* append(PyObject* self, PyObject* value) {
    double v = 0.0;
    DataSet_MatrixDbl* m = binding::to_double(value, v) ? double_matrix(self) : nullptr;
    return m ? PyLong_FromLong(m->AddElement(v)) : nullptr;
}

PyObject* set_element(PyObject* self, PyObject* args, PyObject* kwds) {
    std::array<PyObject*, 3> a{};
    std::size_t x = 0, y = 0;
    double d = 0.0;
    if (!binding::parse_args({"set_element", {"x", "y", "d"}, 3}, args, kwds, a.data()) ||
        !binding::to_size(a[0], x) || !binding::to_size(a[1], y) || !binding::to_double(a[2], d))
        return nullptr;
    // By now all three arguments are converted, and the range check comes before the write, so any
    // refusal leaves the matrix unchanged.
    DataSet_MatrixDbl* m = double_matrix(self);
    if (!m || !element_within(*m, x, y))
        return nullptr;
    m->SetElementAt(x, y, d);
    Py_RETURN_NONE;
}

PyObject* vect(PyObject* self, PyObject*) {
    DataSet_MatrixDbl* m = double_matrix(self);
    return m ? float_list(m->Vect().data(), m->Vect().size()) : nullptr;
}

PyObject* allocate_vector(PyObject* self, PyObject* value) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::size_t n = 0;
        DataSet_MatrixDbl* m = binding::to_size(value, n) ? double_matrix(self) : nullptr;
        if (!m)
            return nullptr;
        // Takes one element count, not a row and column pair, so the caller works out the number
        // of stored values.
        m->AllocateVector(n);
        Py_RETURN_NONE;
    });
}

// Every item converted before the masses change.
PyObject* store_mass(PyObject* self, PyObject* masses) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // Accepts any iterable, generators included, not just sequences.
        Ref it(PyObject_GetIter(masses));
        if (!it)
            return nullptr;
        std::vector<double> v;
        // PyIter_Next returns a new reference, which item drops at the end of each pass. Null ends
        // the loop both at exhaustion and when the iterator raised.
        while (Ref item{PyIter_Next(it.get())}) {
            double x = 0.0;
            if (!binding::to_double(item.get(), x))
                return nullptr;
            v.push_back(x);
        }
        // Separates those two endings. Without the test, a generator that raised after two items
        // would have its two masses stored while an exception was pending.
        DataSet_MatrixDbl* m = PyErr_Occurred() ? nullptr : double_matrix(self);
        if (!m)
            return nullptr;
        m->StoreMass(v);
        Py_RETURN_NONE;
    });
}

// Half storage of an n_cols square, filled in storage order from the first vsize values.
PyObject* set_data_half_matrix(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 3> a{};
        if (!binding::parse_args({"_set_data_half_matrix", {"values", "vsize", "n_cols"}, 3}, args,
                                 kwds, a.data()))
            return nullptr;
        binding::Buffer values;
        std::size_t vsize = 0, cols = 0;
        if (!values.acquire(a[0], 1, 'd', true, true) || !binding::to_size(a[1], vsize) ||
            !binding::to_size(a[2], cols))
            return nullptr;
        // vsize may be smaller than the array, in which case the remaining values are ignored. A
        // larger one is refused here, since the loop below would read past the end of the buffer.
        if (vsize > static_cast<std::size_t>(values.shape(0))) {
            PyErr_Format(PyExc_ValueError, "vsize %zu is larger than the %zd values given", vsize,
                         values.shape(0));
            return nullptr;
        }
        DataSet_MatrixDbl* m = double_matrix(self);
        if (!m)
            return nullptr;
        // Everything that can be refused has been checked by now, so a rejected call leaves the
        // old storage as it was.
        m->AllocateHalfStorage(cols);
        // Strides count bytes, hence the char pointer. A view of every second double has stride
        // 16, so item 3 is read at byte 48. The index is made signed because a reversed view has a
        // negative stride.
        const auto* base = static_cast<const char*>(values.data());
        for (std::size_t i = 0; i < vsize; ++i)
            m->AddElement(*reinterpret_cast<const double*>(base + static_cast<Py_ssize_t>(i) *
                                                                      values.stride(0)));
        Py_RETURN_NONE;
    });
}

// Accepts copy so that callers may pass it, but the value isn't looked at: to_ndarray(copy=False)
// also builds a new array.
PyObject* full_matrix_ignoring_copy(PyObject* self, PyObject* args, PyObject* kwds) {
    PyObject* copy = nullptr;
    if (!binding::parse_args({"to_ndarray", {"copy"}, 0}, args, kwds, &copy))
        return nullptr;
    return full_matrix<double>(self, nullptr);
}

// Passes the raw values through np.array, so the caller receives a second array and the first is
// dropped. The float table registers raw_values directly, without this step.
PyObject* raw_double_copy(PyObject* self, PyObject*) {
    Ref raw(raw_values<double, DataSet_MatrixDbl>(self, nullptr));
    PyObject* np = raw ? global("np") : nullptr;
    return np ? PyObject_CallMethod(np, "array", "O", raw.get()) : nullptr;
}

PyObject* get_n_snapshots(PyObject* self, void*) {
    DataSet_MatrixDbl* m = double_matrix(self);
    return m ? PyLong_FromLong(m->Nsnapshots()) : nullptr;
}

PyObject* get_mass(PyObject* self, void*) {
    DataSet_MatrixDbl* m = double_matrix(self);
    // Like vect, builds a list from the container's pointer and length, so changing that list
    // doesn't reach the masses; store_mass does.
    return m ? float_list(m->Mass().data(), m->Mass().size()) : nullptr;
}

// Calls to_ndarray by name, so an override in a subclass also decides what data returns. Each read
// builds a whole new matrix: m.data[0, 0] = 1 changes only a temporary array, while m.data = a
// goes through the setter below.
PyObject* get_double_data(PyObject* self, void*) {
    return PyObject_CallMethod(self, "to_ndarray", nullptr);
}

// A writable 2-D float64 array of any strides (None: 0 by 0) through the object's resize.
int set_double_data(PyObject* self, PyObject* value, void*) {
    return binding::guarded<int>(-1, [&]() -> int {
        // Python calls a setter with a null value for "del obj.data", so this must come before
        // value is used. Failure is -1 here, not null, because setters return an int.
        if (binding::refuse_delete(value))
            return -1;
        binding::Buffer b;
        const bool none = value == Py_None;
        // None skips the buffer altogether; rows and cols are then 0, so the loops never read from
        // b.
        if (!none && !b.acquire(value, 2, 'd', true, true))
            return -1;
        const Py_ssize_t rows = none ? 0 : b.shape(0), cols = none ? 0 : b.shape(1);
        // Resizing goes through the Python method, so a subclass override takes part; the "n"
        // codes match the Py_ssize_t counts. The set is fetched only afterwards, since that call
        // may run other code.
        Ref done(PyObject_CallMethod(self, "resize", "nn", rows, cols));
        DataSet_MatrixDbl* m = done ? double_matrix(self) : nullptr;
        if (!m)
            return -1;
        // An overridden resize need not produce the requested shape, so the last corner is checked
        // against the set before anything is written.
        if (rows > 0 && cols > 0 &&
            !element_within(*m, static_cast<std::size_t>(rows - 1),
                            static_cast<std::size_t>(cols - 1)))
            return -1;
        const auto* base = static_cast<const char*>(b.data());
        // Both strides are in bytes, which lets transposed or sliced arrays work. A column-major 2
        // by 3 array has strides 8 and 16, so (1, 2) is read at 8 + 32 = 40 bytes, its sixth
        // value.
        for (Py_ssize_t i = 0; i < rows; ++i)
            for (Py_ssize_t j = 0; j < cols; ++j)
                m->SetElementAt(
                    static_cast<std::size_t>(i), static_cast<std::size_t>(j),
                    *reinterpret_cast<const double*>(base + i * b.stride(0) + j * b.stride(1)));
        return 0;
    });
}

// Uses get_full_matrix, where the double version uses to_ndarray; the float to_ndarray is added in
// Python below and itself rests on get_full_matrix.
PyObject* get_float_data(PyObject* self, void*) {
    return PyObject_CallMethod(self, "get_full_matrix", nullptr);
}

// The flags must agree with each function's signature: keyword functions take three parameters and
// need the with_keywords wrapper, METH_O passes the single argument bare, and METH_NOARGS
// functions ignore their second parameter. The null entry ends the table and must stay last.
PyMethodDef dim2_methods[] = {
    {"get_element", binding::with_keywords(get_element), METH_VARARGS | METH_KEYWORDS,
     "Dataset2D.get_element(self, int x, int y)"},
    {"resize", binding::with_keywords(resize), METH_VARARGS | METH_KEYWORDS,
     "Dataset2D.resize(self, size_t x, size_t y)"},
    {"_allocate_2D", binding::with_keywords(allocate_2d), METH_VARARGS | METH_KEYWORDS,
     "Dataset2D._allocate_2D(self, size_t x, size_t y)"},
    {"_allocate_half", allocate_square<&DataSet_2D::AllocateHalfStorage>, METH_O,
     "Dataset2D._allocate_half(self, size_t x)"},
    {"_allocate_triangle", allocate_square<&DataSet_2D::AllocateTriangleStorage>, METH_O,
     "Dataset2D._allocate_triangle(self, size_t x)"},
    {"get_full_matrix", must_override_full, METH_NOARGS, "Dataset2D.get_full_matrix(self)"},
    {"to_dataframe", must_override_frame, METH_NOARGS, "Dataset2D.to_dataframe(self)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// No setters, so these are read-only from Python. full_matrix asks for n_rows and n_cols by these
// exact names, as does the Python code below.
PyGetSetDef dim2_getset[] = {
    {"kind", get_kind, nullptr, nullptr, nullptr},
    {"n_rows", get_n_rows, nullptr, nullptr, nullptr},
    {"n_cols", get_n_cols, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef matrix_double_methods[] = {
    {"_increment_snapshots", binding::with_keywords(increment_snapshots),
     METH_VARARGS | METH_KEYWORDS, "DatasetMatrixDouble._increment_snapshots(self, int n_times=1)"},
    {"element", binding::with_keywords(element), METH_VARARGS | METH_KEYWORDS,
     "DatasetMatrixDouble.element(self, size_t x, size_t y)"},
    {"append", append, METH_O, "DatasetMatrixDouble.append(self, double d)"},
    {"set_element", binding::with_keywords(set_element), METH_VARARGS | METH_KEYWORDS,
     "DatasetMatrixDouble.set_element(self, size_t x, size_t y, double d)"},
    {"vect", vect, METH_NOARGS, "DatasetMatrixDouble.vect(self)"},
    {"_allocate_vector", allocate_vector, METH_O,
     "DatasetMatrixDouble._allocate_vector(self, size_t vsize)"},
    {"store_mass", store_mass, METH_O, "DatasetMatrixDouble.store_mass(self, mIn)"},
    {"get_full_matrix", full_matrix<double>, METH_NOARGS,
     "DatasetMatrixDouble.get_full_matrix(self)"},
    {"_set_data_half_matrix", binding::with_keywords(set_data_half_matrix),
     METH_VARARGS | METH_KEYWORDS,
     "DatasetMatrixDouble._set_data_half_matrix(self, double[:] values, size_t vsize, size_t "
     "n_cols)"},
    {"to_ndarray", binding::with_keywords(full_matrix_ignoring_copy), METH_VARARGS | METH_KEYWORDS,
     "DatasetMatrixDouble.to_ndarray(self, copy=True)"},
    {"_to_lorimax_sparse_matrix", raw_double_copy, METH_NOARGS,
     "DatasetMatrixDouble._to_lorimax_sparse_matrix(self)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// Here data is writable, and the ownership flag uses the same leaf layout that double_matrix
// reads.
PyGetSetDef matrix_double_getset[] = {
    {"n_snapshots", get_n_snapshots, nullptr, nullptr, nullptr},
    {"mass", get_mass, nullptr, nullptr, nullptr},
    {"data", get_double_data, set_double_data, nullptr, nullptr},
    {"_own_memory", get_own_flag<Dataset_dim_leaf_object>, set_own_flag<Dataset_dim_leaf_object>,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// A much smaller set than the double one: element access by index and to_ndarray are attached by
// the Python source below.
PyMethodDef matrix_float_methods[] = {
    {"get_full_matrix", full_matrix<float>, METH_NOARGS,
     "DatasetMatrixFloat.get_full_matrix(self)"},
    {"_to_lorimax_sparse_matrix", raw_values<float, lorimax::DataSet_MatrixFlt>, METH_NOARGS,
     "DatasetMatrixFloat._to_lorimax_sparse_matrix(self)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// data has no setter here, so assigning to it raises AttributeError, unlike on the double matrix.
PyGetSetDef matrix_float_getset[] = {
    {"data", get_float_data, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// The tables stay private to the unnamed namespace; these constants are how they are reached from
// outside it.
const Members dim2_members{dim2_methods, dim2_getset, {}};
const Members matrix_double_members{matrix_double_methods, matrix_double_getset, {}};
const Members matrix_float_members{matrix_float_methods, matrix_float_getset, {}};

// Needs np and both matrix classes as globals where it runs. The helpers live inside _members,
// which is deleted afterwards, so no extra names remain. to_half_matrix fills strictly above the
// diagonal, row by row, from the nonzero raw values; for 4 rows that is 4 * 3 / 2 = 6 places, and
// numpy raises if the counts can't be matched. Indexing builds the full matrix on every call,
// whereas iterating a double matrix builds it once, so loops over rows should iterate.
const char* const matrix_python = R"py(
def _members():
    def to_half_matrix(self):
        a = np.zeros((self.n_rows, self.n_cols))
        m = self._to_lorimax_sparse_matrix()
        a[np.triu_indices(self.n_rows, 1)] = m[m != 0]
        return a

    def item(self, idx):
        return self.data[idx]

    def rows(self):
        for row in self.data:
            yield row

    def float_to_ndarray(self, copy=True):
        return np.array(self.get_full_matrix()).reshape(self.n_rows, self.n_cols)

    to_half_matrix.__doc__ = "to_half_matrix(self)"
    float_to_ndarray.__doc__ = "DatasetMatrixFloat.to_ndarray(self, copy=True)"
    DatasetMatrixDouble.to_half_matrix = to_half_matrix
    DatasetMatrixFloat.to_half_matrix = to_half_matrix
    DatasetMatrixDouble.__getitem__ = item
    DatasetMatrixFloat.__getitem__ = item
    DatasetMatrixDouble.__iter__ = rows
    DatasetMatrixFloat.to_ndarray = float_to_ndarray


_members()
del _members
)py";

} // namespace nubrix::dataset_types
