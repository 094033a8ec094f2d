// Checked conversions between Python objects and the engine's fixed-layout values. Every function
// that can fail returns false with a Python exception set, so nothing half-converted reaches the
// engine.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pykestro {

// Whether a refused value is a member ("igb must be an integer") or an entry of a list
// ("iqmatoms entries must be integers").
enum class Count { one, entries };

// The interpreter's integer conversion, then the 32-bit range: TypeError "<what> must be an
// integer", OverflowError "<what> must fit in a 32-bit integer".
bool to_int32(PyObject* value, const char* what, std::int32_t& out, Count count = Count::one);
// The interpreter's float conversion: TypeError "<what> must be a number", OverflowError "<what>
// is too large for a float".
bool to_double(PyObject* value, const char* what, double& out, Count count = Count::one);

// A str copied into a blank-filled field of `size` bytes (UTF-8, no terminator). Refused with
// ValueError: not a str, `size` bytes or more, or a NUL inside.
bool to_text_field(PyObject* value, const char* name, char* field, std::size_t size);

// The entries of a list converted into the first positions of `count` 32-bit integers, the rest
// set to 0. The caller has checked that the list is not longer than `count`.
bool to_int32_field(PyObject* list, const char* what, std::int32_t* field, std::size_t count);

// Positions or box values given either as a list (each entry through the float conversion), as a
// list of rows (lists or tuples of 3 numbers each), or as an object that exports a buffer of
// float64 values (a NumPy array of any shape and strides, read in C order).
class Real_input {
public:
    Real_input() = default;
    ~Real_input();
    Real_input(const Real_input&) = delete;
    Real_input& operator=(const Real_input&) = delete;

    // False when `object` is neither a list nor a buffer exporter (no exception set); a buffer of
    // other values sets TypeError "<what> must hold float64 values" and sets *failed.
    bool open(PyObject* object, const char* what, bool& failed);
    Py_ssize_t size() const;
    // Whether the values come as one flat sequence or as rows of three (x, y, z).
    bool flat_or_rows_of_three() const;
    // The shape as Python prints it: "(21, 3)", "(66,)".
    std::string shape_text() const;
    // All `count` values (size() when the caller sized `out`) into `out`. Entries that are not
    // numbers raise TypeError "<what> entries must be numbers"; a list whose length is no longer
    // `count`, or changes on the way, raises ValueError.
    bool copy_to(double* out, Py_ssize_t count) const;
    // The values where the buffer holds them, when they lie in one aligned C-ordered block of
    // `count` values (read without a copy); nullptr otherwise.
    const double* values_in_place(Py_ssize_t count) const;

private:
    bool open_rows(PyObject* list, bool& failed);

    const char* what_ = "";
    PyObject* list_ = nullptr; // borrowed
    std::vector<double> rows_; // a list of rows, read at open
    bool has_rows_ = false;
    Py_buffer view_{};
    bool has_view_ = false;
};

// A new list of floats.
PyObject* float_list(const double* values, std::size_t count);

// The last two lists of floats a call returned, kept so that a later call of the same length can
// write its values into one its caller has let go of instead of making `count` new floats (for a
// large system most of what the call costs its caller). A list is taken again only when nobody
// else holds it, and each of its floats is written in place only when the list alone holds it, so
// no list or float a caller can reach ever changes; any other item gets a new float.
class Float_lists {
public:
    // With `on_threads` a list is filled on the suite's threads where it is long enough.
    explicit Float_lists(bool on_threads) : on_threads_(on_threads) {}
    Float_lists(const Float_lists&) = delete;
    Float_lists& operator=(const Float_lists&) = delete;
    // A list of the values (new reference), or null with an exception set.
    PyObject* list(const double* values, std::size_t count);
    // Lets the kept lists go (the system is released, or the module).
    void release();

private:
    PyObject* kept_[2] = {nullptr, nullptr}; // [0] the last one returned
    bool on_threads_;
};
// A new NumPy float64 array of shape (rows, 3).
PyObject* float_array(const double* values, std::size_t rows);
// The same left unset, its data (3 rows reals, C order) at `data`; null with an exception set.
PyObject* empty_float_array(std::size_t rows, double*& data);

} // namespace pykestro
