// One array type over library storage: a C-contiguous block of doubles, floats or 32-bit ints of
// rank 1 to 3 that keeps the object owning the storage alive. It exports the buffer protocol (so
// NumPy takes it without a copy), reads and writes single items, "Out of bounds on buffer access
// (axis n)" for an index outside an axis, hands slices to a memory view over itself and iterates
// over the items of its first axis.
#pragma once

#include "nubrix/core/binding/python.h"

#include <span>

namespace nubrix::binding {

// A new array over `data` with `shape` (1 to 3 extents), `format` 'd', 'f' or 'i'. `owner` is
// kept alive as long as the array or any view of it. ValueError when `data` is null ("the array
// has no storage") or an extent is not positive ("Invalid shape in axis n: m.").
PyObject* typed_array(PyObject* owner, void* data, char format, std::span<const Py_ssize_t> shape,
                      bool writable);

} // namespace nubrix::binding
