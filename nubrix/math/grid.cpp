// The Grid type of nubrix.math.math_ext: one single-precision library grid the object owns, read
// and written point by point with every index checked.
#include "nubrix/math/math_types.h"

#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/owned.h"

#include "lib/memory_bounds.h"
#include "lorimax/grid.h"

#include <cstdio>

namespace nubrix::math_ext {

namespace {

using binding::Ref;
using Grid = lorimax::Grid<float>;

// Wraps one single-precision library grid as a Python type whose points are read and written by
// three indices. Keys pass through unpacking, conversion to sizes and a bounds check before the
// library is touched, and a failed step returns at once with the exception set. Sizes take a
// similar path, with a memory estimate in place of the bounds check. The constructor sets its size
// through the Python-level resize, and the copies made by the Python members read their values
// through _element.
Grid* held(PyObject* self) {
    return binding::held<Grid>(self);
}

// Converts in order and stops at the first value that is no size, so on false the later entries of
// out keep what they held; callers must not use them.
bool three_sizes(PyObject* const* values, std::array<std::size_t, 3>& out) {
    for (int k = 0; k < 3; ++k)
        if (!binding::to_size(values[k], out[k]))
            return false;
    return true;
}

// IndexError for a point outside the grid (an empty grid has none).
bool inside(const Grid& g, std::size_t x, std::size_t y, std::size_t z) {
    // The bounds test comes before every access to an element in this type; the library call that
    // follows relies on it.
    if (g.InGrid(x, y, z))
        return true;
    PyErr_Format(PyExc_IndexError, "point (%zu, %zu, %zu) lies outside the grid of %zu x %zu x %zu",
                 x, y, z, g.NX(), g.NY(), g.NZ());
    return false;
}

// The product is formed in double because it could wrap as a size_t: three sizes of 4194304 make
// 2^66 points, which is 0 in 64 bits, while the double holds the 2^68 bytes and can be refused.
bool resize_grid(Grid& g, const std::array<std::size_t, 3>& n) {
    // The cost judged before the values are made: the machine's memory and the process's limits.
    const double bytes = static_cast<double>(n[0]) * static_cast<double>(n[1]) *
                         static_cast<double>(n[2]) * sizeof(float);
    // Three 64-bit sizes of at most 20 digits and the 23 characters of text need 83, so 160 leaves
    // room.
    char what[160];
    std::snprintf(what, sizeof what, "a grid of %zu x %zu x %zu values", n[0], n[1], n[2]);
    if (const auto why = kestro::memory_bounds::refusal_for(what, bytes)) {
        PyErr_SetString(PyExc_MemoryError, why->c_str());
        return false;
    }
    // The estimate above can pass and the library still fail to get its memory; a nonzero result
    // is turned into the same exception type.
    if (g.resize(n[0], n[1], n[2]) != 0) {
        PyErr_Format(PyExc_MemoryError, "a grid of %zu x %zu x %zu values does not fit in memory",
                     n[0], n[1], n[2]);
        return false;
    }
    return true;
}

// Grid(*args): empty, or resized through the object's resize when given three sizes.
PyObject* new_grid(PyTypeObject* type, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        if (kwds && PyDict_GET_SIZE(kwds) != 0) {
            PyErr_SetString(PyExc_TypeError, "Grid() takes no keyword arguments");
            return nullptr;
        }
        // The Ref owns the new object until release(), so each failing return below also frees the
        // object and its grid.
        Ref self(binding::own(type, new Grid()));
        // Two cases leave here: a null self, for which release() hands back null, and an argument
        // count other than three, which gives the grid as first constructed.
        if (!self || PyTuple_GET_SIZE(args) != 3)
            return self.release();
        std::array<std::size_t, 3> n{};
        if (!three_sizes(&PyTuple_GET_ITEM(args, 0), n))
            return nullptr;
        // Calling by name lets a Python subclass that overrides resize take part in construction.
        // The result only tells success from failure and is dropped.
        Ref done(PyObject_CallMethod(self.get(), "resize", "nnn", static_cast<Py_ssize_t>(n[0]),
                                     static_cast<Py_ssize_t>(n[1]), static_cast<Py_ssize_t>(n[2])));
        return done ? self.release() : nullptr;
    });
}

PyObject* resize(PyObject* self, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        std::array<PyObject*, 3> a{};
        std::array<std::size_t, 3> n{};
        if (!binding::parse_args({"resize", {"x", "y", "z"}, 3}, args, kwds, a.data()) ||
            !three_sizes(a.data(), n))
            return nullptr;
        Grid* g = held(self);
        if (!g || !resize_grid(*g, n))
            return nullptr;
        Py_RETURN_NONE;
    });
}

// The method grid_data calls for each point. Unlike subscripts it takes its indices as 32-bit
// integers.
PyObject* element(PyObject* self, PyObject* args, PyObject* kwds) {
    std::array<PyObject*, 3> a{};
    std::array<std::int32_t, 3> i{};
    if (!binding::parse_args({"_element", {"x", "y", "z"}, 3}, args, kwds, a.data()))
        return nullptr;
    for (int k = 0; k < 3; ++k)
        if (!binding::to_int32(a[k], i[k]))
            return nullptr;
    Grid* g = held(self);
    if (!g)
        return nullptr;
    // Negative indices must go before the casts below, since -1 would become the largest size_t.
    // They do not count from the end as in a Python list.
    if (i[0] < 0 || i[1] < 0 || i[2] < 0) {
        PyErr_Format(PyExc_IndexError, "point (%d, %d, %d) lies outside the grid", i[0], i[1],
                     i[2]);
        return nullptr;
    }
    const auto x = static_cast<std::size_t>(i[0]), y = static_cast<std::size_t>(i[1]),
               z = static_cast<std::size_t>(i[2]);
    return inside(*g, x, y, z) ? PyFloat_FromDouble(g->element(x, y, z)) : nullptr;
}

// The point a key of three indices names, checked against the grid.
bool point(PyObject* self, PyObject* key, Grid*& g, std::array<std::size_t, 3>& p) {
    // The Refs keep the three items alive while raw, filled below, holds plain pointers to them.
    std::array<Ref, 3> items;
    if (!unpack3(key, items))
        return false;
    std::array<PyObject*, 3> raw{items[0].get(), items[1].get(), items[2].get()};
    if (!three_sizes(raw.data(), p))
        return false;
    g = held(self);
    return g && inside(*g, p[0], p[1], p[2]);
}

PyObject* get_item(PyObject* self, PyObject* key) {
    Grid* g = nullptr;
    std::array<std::size_t, 3> p{};
    return point(self, key, g, p) ? PyFloat_FromDouble(g->element(p[0], p[1], p[2])) : nullptr;
}

// The interpreter uses this slot for deletion too and then passes a null value, so that case is
// sorted out before anything is converted.
int set_item(PyObject* self, PyObject* key, PyObject* value) {
    if (!value) {
        PyErr_SetString(PyExc_NotImplementedError,
                        "Subscript deletion not supported by nubrix.math.math_ext.Grid");
        return -1;
    }
    double v = 0.0;
    Grid* g = nullptr;
    std::array<std::size_t, 3> p{};
    // The value is converted before the key is looked at, so with both wrong the value's error is
    // the one raised; nothing is written until both are good.
    if (!binding::to_double(value, v) || !point(self, key, g, p))
        return -1;
    // The value is narrowed to single precision: 0.1 stored here reads back as
    // 0.10000000149011612.
    g->setGrid(p[0], p[1], p[2], static_cast<float>(v));
    return 0;
}

// One getter for each const size member of the grid, chosen at compile time; the value is asked of
// the library on each read, so it follows a resize.
template <std::size_t (Grid::*Count)() const> PyObject* count(PyObject* self, void*) {
    Grid* g = held(self);
    return g ? PyLong_FromSize_t((g->*Count)()) : nullptr;
}

PyMethodDef methods[] = {
    {"resize", binding::with_keywords(resize), METH_VARARGS | METH_KEYWORDS,
     "Grid.resize(self, size_t x, size_t y, size_t z)"},
    {"_element", binding::with_keywords(element), METH_VARARGS | METH_KEYWORDS,
     "Grid._element(self, int x, int y, int z)"},
    NUBRIX_REFUSE_PICKLING,
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef getset[] = {
    {"size", count<&Grid::size>, nullptr, nullptr, nullptr},
    {"nx", count<&Grid::NX>, nullptr, nullptr, nullptr},
    {"ny", count<&Grid::NY>, nullptr, nullptr, nullptr},
    {"nz", count<&Grid::NZ>, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

bool add_grid(PyObject* module) {
    PyType_Slot slots[] = {
        {Py_tp_new, reinterpret_cast<void*>(new_grid)},
        {Py_tp_dealloc, reinterpret_cast<void*>(binding::release_owned<Grid>)},
        {Py_tp_methods, methods},
        {Py_tp_getset, getset},
        {Py_mp_subscript, reinterpret_cast<void*>(get_item)},
        {Py_mp_ass_subscript, reinterpret_cast<void*>(set_item)},
        {0, nullptr},
    };
    // No global keeps this type, unlike vec3_type and matrix_type, so the reference is dropped
    // here. Afterwards the pointer is only compared with null, never followed.
    PyTypeObject* type = binding::add_library_type(module, "nubrix.math.math_ext.Grid", slots);
    Py_XDECREF(type);
    return type != nullptr;
}

} // namespace nubrix::math_ext
