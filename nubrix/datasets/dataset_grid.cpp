// The members of the grid sets: element access by an (x, y, z) index, extents and resizing, and
// the typed view of the grid's own storage that NumPy reads without a copy.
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

// Declared without a definition, so using the templates below with an element type other than
// float or double fails to compile.
template <class T> struct Grid_traits;
template <> struct Grid_traits<float> {
    using Set = lorimax::DataSet_GridFlt;
    // The buffer-protocol code for C float. set_data demands it of the source array and get_data
    // reports it for the view, so it must match the element type of Set.
    static constexpr char format = 'f';
};
template <> struct Grid_traits<double> {
    using Set = lorimax::DataSet_GridDbl;
    // The buffer-protocol code for C double.
    static constexpr char format = 'd';
};

// Null means an exception is pending, and callers hand the failure straight on without raising
// their own.
template <class T> typename Grid_traits<T>::Set* grid_of(PyObject* self) {
    return leaf_set<typename Grid_traits<T>::Set, Dataset_dim_leaf_object>(self);
}

// Returns false so that unpack_point can raise and fail in one return statement.
bool unpack_error_too_many() {
    PyErr_Format(PyExc_ValueError, "too many values to unpack (expected %zd)", Py_ssize_t{3});
    return false;
}

bool unpack_error_too_few(Py_ssize_t n) {
    // "%.1s" prints the plural ending: n = 1 gives "1 value", while 0 and 2 give "0 values" and "2
    // values".
    PyErr_Format(PyExc_ValueError, "need more than %zd value%.1s to unpack", n, n == 1 ? "" : "s");
    return false;
}

// x, y, z of a tuple or list of three, or of any iterable that yields exactly three.
bool unpack_point(PyObject* idx, std::array<Ref, 3>& items) {
    // Exact types take the direct path. A subclass may define its own iteration, so it goes
    // through the iterator below.
    if (PyTuple_CheckExact(idx) || PyList_CheckExact(idx)) {
        const Py_ssize_t n = PySequence_Fast_GET_SIZE(idx);
        if (n > 3)
            return unpack_error_too_many();
        if (n < 3)
            return unpack_error_too_few(n);
        // Takes references instead of keeping borrowed pointers: converting one item may run
        // Python code that changes the list, and the other items must survive that.
        for (Py_ssize_t k = 0; k < 3; ++k)
            items[static_cast<std::size_t>(k)] = Ref::borrow(PySequence_Fast_GET_ITEM(idx, k));
        return true;
    }
    Ref it(PyObject_GetIter(idx));
    if (!it)
        return false;
    // k is also the number of items received so far. An iterable that ends after two stops with k
    // = 2 and reports "need more than 2 values to unpack".
    for (Py_ssize_t k = 0; k < 3; ++k) {
        items[static_cast<std::size_t>(k)] = Ref(PyIter_Next(it.get()));
        // PyIter_Next returns null at the end and on an error. A pending exception tells them
        // apart and is kept as it is.
        if (!items[static_cast<std::size_t>(k)])
            return PyErr_Occurred() ? false : unpack_error_too_few(k);
    }
    // A fourth item is requested to prove there is none. At most four are drawn, so an endless
    // iterator still ends in the error.
    Ref extra(PyIter_Next(it.get()));
    if (extra)
        return unpack_error_too_many();
    return !PyErr_Occurred();
}

// The point as sizes, each inside its extent.
template <class T> bool point_of(PyObject* self, PyObject* idx, std::array<std::size_t, 3>& p) {
    std::array<Ref, 3> items;
    if (!unpack_point(idx, items))
        return false;
    // All three items are converted before the grid is looked up, so the extents compared below
    // are those in force after any Python code the conversions ran.
    for (std::size_t k = 0; k < 3; ++k)
        if (!binding::to_size(items[k].get(), p[k]))
            return false;
    auto* g = grid_of<T>(self);
    if (!g)
        return false;
    const std::array<std::size_t, 3> n{g->ExtentX(), g->ExtentY(), g->ExtentZ()};
    static const char* const names[] = {"grid index x", "grid index y", "grid index z"};
    for (std::size_t k = 0; k < 3; ++k)
        if (!index_within(p[k], n[k], names[k]))
            return false;
    return true;
}

template <class T> PyObject* subscript(PyObject* self, PyObject* idx) {
    std::array<std::size_t, 3> p{};
    if (!point_of<T>(self, idx, p))
        return nullptr;
    // grid_of is not tested again because point_of succeeds only when it returned a grid.
    return PyFloat_FromDouble(grid_of<T>(self)->GridValueAt(p[0], p[1], p[2]));
}

template <class T> int assign_subscript(PyObject* self, PyObject* idx, PyObject* value) {
    // Python calls this slot with a null value for "del grid[x, y, z]".
    if (!value)
        return refuse_item_deletion(self);
    std::array<std::size_t, 3> p{};
    double v = 0.0;
    if (!point_of<T>(self, idx, p) || !binding::to_double(value, v))
        return -1;
    // A float grid rounds to single precision: storing 0.1 reads back as 0.10000000149011612.
    grid_of<T>(self)->SetElement(p[0], p[1], p[2], static_cast<T>(v));
    return 0;
}

// The extent's member function is a template argument, so nx, ny and nz each get their own plain
// getter function.
template <class T, std::size_t (lorimax::DataSet_3D::*Extent)() const>
PyObject* get_extent(PyObject* self, void*) {
    auto* g = grid_of<T>(self);
    return g ? PyLong_FromSize_t((g->*Extent)()) : nullptr;
}

template <class T> PyObject* resize(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 3> a{};
        std::array<std::size_t, 3> n{};
        if (!binding::parse_args({"resize", {"x", "y", "z"}, 3}, args, kwds, a.data()))
            return nullptr;
        // Every size is converted before the grid is touched, so a bad argument leaves the old
        // grid as it was.
        for (std::size_t k = 0; k < 3; ++k)
            if (!binding::to_size(a[k], n[k]))
                return nullptr;
        auto* g = grid_of<T>(self);
        if (!g)
            return nullptr;
        g->AllocateGrid(n[0], n[1], n[2], lorimax::GridBin());
        Py_RETURN_NONE;
    });
}

// An extent read through the object's attribute.
bool extent_attribute(PyObject* self, const char* name, std::size_t& out) {
    // Goes through attribute lookup so that a subclass may override nx, ny or nz. get_data
    // therefore cannot take the result as matching the storage.
    Ref v(PyObject_GetAttrString(self, name));
    return v && binding::to_size(v.get(), out);
}

// The grid's storage as a typed array of shape (nx, ny, nz).
template <class T> PyObject* get_data(PyObject* self, void*) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<std::size_t, 3> n{};
        if (!extent_attribute(self, "nx", n[0]) || !extent_attribute(self, "ny", n[1]) ||
            !extent_attribute(self, "nz", n[2]))
            return nullptr;
        auto* g = grid_of<T>(self);
        if (!g)
            return nullptr;
        auto block = g->GridBlock();
        // Extents a subclass reports must stay within the storage.
        const std::size_t stored = block->size();
        // Dividing first keeps the products from overflowing. With 24 stored values, (2, 3, 4)
        // passes as 3 <= 24/2 and 4 <= 24/6, while (2, 3, 5) fails at 5 > 4. A zero extent skips
        // the test, which avoids division by zero and gives an empty view.
        if ((n[0] && n[1] && n[2]) && (n[1] > stored / n[0] || n[2] > stored / (n[0] * n[1]) ||
                                       n[0] * n[1] * n[2] > stored)) {
            PyErr_Format(PyExc_ValueError, "extents (%zu, %zu, %zu) exceed the grid's %zu values",
                         n[0], n[1], n[2], stored);
            return nullptr;
        }
        const std::array<Py_ssize_t, 3> shape{static_cast<Py_ssize_t>(n[0]),
                                              static_cast<Py_ssize_t>(n[1]),
                                              static_cast<Py_ssize_t>(n[2])};
        // Read before the call because block is moved from there. The const is removed because the
        // view is written through, as when a slice of it is assigned.
        auto* data = const_cast<T*>(block->dataptr());
        return storage_view(self, std::move(block), data, Grid_traits<T>::format, shape);
    });
}

// A writable 3-D buffer of the grid's element type, any strides (None: extents 0), copied
// through the object's resize.
template <class T> int set_data(PyObject* self, PyObject* value, void*) {
    return binding::guarded<int>(-1, [&]() -> int {
        if (binding::refuse_delete(value))
            return -1;
        binding::Buffer b;
        const bool none = value == Py_None;
        // The element type must match exactly: a float64 array is refused for a float grid instead
        // of being converted.
        if (!none && !b.acquire(value, 3, Grid_traits<T>::format, true, true))
            return -1;
        std::array<std::uint32_t, 3> n{};
        for (int k = 0; k < 3 && !none; ++k) {
            // Extents must fit 32 bits because resize is called below with the "III" format, which
            // takes unsigned ints.
            Ref extent(PyLong_FromSsize_t(b.shape(k)));
            if (!extent || !binding::to_uint32(extent.get(), n[static_cast<std::size_t>(k)]))
                return -1;
        }
        // Called as an attribute so that a subclass's resize takes part. The grid is looked up
        // afterwards, since that call may run Python code.
        Ref done(PyObject_CallMethod(self, "resize", "III", n[0], n[1], n[2]));
        auto* g = done ? grid_of<T>(self) : nullptr;
        if (!g)
            return -1;
        // An overridden resize may leave other extents, and the loops below would then write
        // elements outside the grid.
        if (g->ExtentX() != n[0] || g->ExtentY() != n[1] || g->ExtentZ() != n[2]) {
            PyErr_Format(PyExc_ValueError, "the grid was not resized to (%u, %u, %u)", n[0], n[1],
                         n[2]);
            return -1;
        }
        // Strides count bytes, hence the char pointer. A C-ordered 2 x 3 x 4 array of doubles has
        // strides 96, 32 and 8, so element (1, 2, 3) lies at 96 + 64 + 24 = 184.
        const auto* base = static_cast<const char*>(b.data());
        for (std::uint32_t i = 0; i < n[0]; ++i)
            for (std::uint32_t j = 0; j < n[1]; ++j)
                for (std::uint32_t k = 0; k < n[2]; ++k)
                    g->SetElement(i, j, k,
                                  *reinterpret_cast<const T*>(base + i * b.stride(0) +
                                                              j * b.stride(1) + k * b.stride(2)));
        return 0;
    });
}

template <class T>
PyMethodDef grid_methods[] = {
    {"resize", binding::with_keywords(resize<T>), METH_VARARGS | METH_KEYWORDS,
     "resize(self, size_t x, size_t y, size_t z)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};

// The extents have no setter and change through resize or by assigning data.
template <class T>
PyGetSetDef grid_getset[] = {
    {"nx", get_extent<T, &lorimax::DataSet_3D::ExtentX>, nullptr, nullptr, nullptr},
    {"ny", get_extent<T, &lorimax::DataSet_3D::ExtentY>, nullptr, nullptr, nullptr},
    {"nz", get_extent<T, &lorimax::DataSet_3D::ExtentZ>, nullptr, nullptr, nullptr},
    {"data", get_data<T>, set_data<T>, nullptr, nullptr},
    {"_own_memory", get_own_flag<Dataset_dim_leaf_object>, set_own_flag<Dataset_dim_leaf_object>,
     nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The subscript slots are supplied here because element access is implemented in C++, while shape
// and the conversions come from grid_python.
template <class T> Members grid_members() {
    return {grid_methods<T>,
            grid_getset<T>,
            {{Py_mp_subscript, reinterpret_cast<void*>(subscript<T>)},
             {Py_mp_ass_subscript, reinterpret_cast<void*>(assign_subscript<T>)}}};
}

} // namespace

const Members grid_float_members = grid_members<float>();
const Members grid_double_members = grid_members<double>();

// to_ndarray and tolist detach the values from the grid, whereas the data property shares its
// storage. text reads self.values, which has to be provided outside this string.
const char* const grid_python = R"py(
def _members():
    def shape(self):
        return (self.nx, self.ny, self.nz)

    def to_ndarray(self, copy=True):
        return np.array(self.data[:])

    def tolist(self):
        return np.asarray(self.data).tolist()

    def text(self):
        out = Dataset.__str__(self) + "\n"
        if np:
            out += "values: " + str(self.values)
        return out

    def repr_by_str(self):
        return self.__str__()

    to_ndarray.__doc__ = "to_ndarray(self, copy=True)"
    tolist.__doc__ = "tolist(self)"
    for grid in (DatasetGridFloat, DatasetGridDouble):
        grid.shape = property(shape)
        grid.to_ndarray = to_ndarray
        grid.tolist = tolist
        grid.__str__ = text
        grid.__repr__ = repr_by_str


_members()
del _members
)py";

} // namespace nubrix::dataset_types
