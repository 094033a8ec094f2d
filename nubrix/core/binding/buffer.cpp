/*
 * Ties a Python buffer view to the lifetime of a C++ object and refuses buffers whose dimension
 * count or item type is not the one asked for. acquire gets the view, reduces its format to one
 * letter with plain_format and compares; item_name words the mismatch.
 */
#include "nubrix/core/binding/buffer.h"

#include <cstring>
#include <string>

namespace nubrix::binding {

const char* item_name(char format) {
    switch (format) {
    case 'd':
        return "double";
    case 'f':
        return "float";
    case 'i':
        return "int";
    case 'I':
        return "unsigned int";
    case 'l':
        return "long";
    case 'L':
        return "unsigned long";
    case 'q':
        return "long long";
    case 'Q':
        return "unsigned long long";
    case 'h':
        return "short";
    case 'H':
        return "unsigned short";
    case 'b':
        return "signed char";
    case 'B':
        return "unsigned char";
    case '?':
        return "bool";
    case 'e':
        return "half";
    default:
        return "unknown";
    }
}

char plain_format(const char* format) {
    // The buffer protocol reads a missing format as unsigned bytes.
    if (!format)
        return 'B';
    // Native or standard little-endian order: this machine's layout.
    if (*format == '@' || *format == '=' || *format == '<')
        ++format;
    // "<d" becomes 'd', while ">d", "2d" and an empty format give 0.
    if (std::strlen(format) != 1)
        return 0;
    return *format;
}

Buffer::~Buffer() {
    if (held_)
        PyBuffer_Release(&view_);
}

bool Buffer::acquire(PyObject* exporter, int ndim, char format, bool writable, bool strided) {
    // Lets one object be reused: the earlier view is released before view_ is overwritten.
    if (held_) {
        PyBuffer_Release(&view_);
        held_ = false;
    }
    // Without strided the exporter must supply C-contiguous memory, so a caller may walk the items
    // with a plain pointer.
    int flags = (strided ? PyBUF_STRIDES : PyBUF_C_CONTIGUOUS) | PyBUF_FORMAT;
    if (writable)
        flags |= PyBUF_WRITABLE;
    if (PyObject_GetBuffer(exporter, &view_, flags) != 0)
        return false;
    // Set before the checks, so a buffer refused below is still released, by the destructor or the
    // next acquire.
    held_ = true;
    if (view_.ndim != ndim) {
        PyErr_Format(PyExc_ValueError,
                     "Buffer has wrong number of dimensions (expected %d, got %d)", ndim,
                     view_.ndim);
        return false;
    }
    const char given = plain_format(view_.format);
    if (given != format) {
        // A format that does not reduce to one letter is quoted as the exporter gave it.
        const std::string got = given ? std::string("'") + item_name(given) + "'"
                                      : std::string("'") + (view_.format ? view_.format : "") + "'";
        PyErr_Format(PyExc_ValueError, "Buffer dtype mismatch, expected %s%s%s but got %s", "'",
                     item_name(format), "'", got.c_str());
        return false;
    }
    return true;
}

} // namespace nubrix::binding
