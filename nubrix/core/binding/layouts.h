// Instance layouts of the binding types that other modules read and write directly: the field
// order is part of each type's interface, and importers check the sizes against these.
#pragma once

#include "nubrix/core/binding/python.h"

namespace nubrix::layouts {

// The force-field parameter records: the object header and the library record, nothing else.
struct Parameter_record {
    PyObject_HEAD void* thisptr;
};

} // namespace nubrix::layouts
