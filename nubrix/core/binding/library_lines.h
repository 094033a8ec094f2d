// The error lines the analysis library wrote, handed to Python under a binding's own first line.
// For modules that link the library (the binding toolkit itself does not).
#pragma once

#include "nubrix/core/binding/python.h"

#include "lorimax/options.h"

#include <string>

namespace nubrix::binding {

// ValueError with `first` and, under it, the lines the library wrote (without the last newline);
// null, for the caller to return.
inline PyObject* refuse_with(const std::string& first, const lorimax::Error_capture& lines) {
    std::string text = first;
    if (!lines.text().empty())
        text += "\n" + lines.text().substr(0, lines.text().size() - 1);
    PyErr_SetString(PyExc_ValueError, text.c_str());
    return nullptr;
}

} // namespace nubrix::binding
