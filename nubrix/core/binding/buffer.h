// A caller's buffer acquired as a C-contiguous array of one item type and rank, released when the
// object goes out of scope. Refusals: ValueError "Buffer has wrong number of dimensions (expected
// n, got m)", "Buffer dtype mismatch, expected 'double' but got 'float'"; a read-only or
// non-contiguous buffer is refused with the exporter's own error; no buffer at all is the
// interpreter's TypeError.
#pragma once

#include "nubrix/core/binding/python.h"

namespace nubrix::binding {

class Buffer {
public:
    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer();

    // `format` one struct character: 'd' double, 'f' float, 'i' 32-bit int.
    // `strided`: any strides (read them with stride()), else C-contiguous only.
    bool acquire(PyObject* exporter, int ndim, char format, bool writable, bool strided = false);
    void* data() const { return view_.buf; }
    Py_ssize_t shape(int axis) const { return view_.shape[axis]; }
    // Bytes between neighbours along an axis.
    Py_ssize_t stride(int axis) const {
        return view_.strides ? view_.strides[axis] : shape_stride(axis);
    }
    Py_ssize_t size() const { return view_.itemsize ? view_.len / view_.itemsize : 0; }

private:
    Py_ssize_t shape_stride(int axis) const {
        Py_ssize_t s = view_.itemsize;
        for (int k = view_.ndim - 1; k > axis; --k)
            s *= view_.shape[k];
        return s;
    }
    Py_buffer view_{};
    bool held_ = false;
};

// The item name the messages use: "double", "float", "int", ...
const char* item_name(char format);
// The struct character of a buffer format ("<d", "=f", "d" ...), 0 for anything composite.
char plain_format(const char* format);

} // namespace nubrix::binding
