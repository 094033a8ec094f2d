// The types of nubrix.core.topology_items_ext, each made by its own file.
#pragma once

#include "nubrix/core/binding/python.h"

namespace nubrix::topology_items {

// The module's namespace (borrowed: the module lives as long as the process), set before the
// types are made.
extern PyObject* module_dict;

// A module global as the members look it up at every call (borrowed), or null with NameError.
PyObject* global(const char* name);

// c_core's NameType, imported when the module loads (borrowed), or null with ImportError.
PyTypeObject* name_type();

bool add_atom(PyObject* module);
bool add_residue(PyObject* module);
bool add_molecule(PyObject* module);

} // namespace nubrix::topology_items
