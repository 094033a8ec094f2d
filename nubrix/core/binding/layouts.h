// Instance layouts of the binding types that other modules read and write directly: the field
// order is part of each type's interface, and importers check the sizes against these.
#pragma once

#include "nubrix/core/binding/python.h"

namespace nubrix::layouts {

// The object header and one library pointer, nothing else: the parameter records, ArgList,
// AtomMask, NameType and the plain types of c_core, Box.
// clang-format off
struct Library_object {
    PyObject_HEAD
    void* thisptr;
};
// clang-format on
using Parameter_record = Library_object;

// nubrix.topology.topology.Topology: the library topology, whether the object deletes it, and
// the object that keeps alive what a topology it does not own views (None otherwise).
// clang-format off
struct Topology_object {
    PyObject_HEAD
    void* thisptr;
    int own_memory;
    PyObject* owner;
};
// clang-format on

} // namespace nubrix::layouts
