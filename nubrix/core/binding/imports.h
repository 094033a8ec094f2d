// The load-time type imports of the binding modules: every group names one module's types with
// the instance sizes of layouts.h, so all importers check one set of sizes. The imported types
// are kept for the module's own code.
#pragma once

#include "nubrix/core/binding/python.h"

#include <cstddef>
#include <initializer_list>
#include <vector>

namespace nubrix::binding {

struct Type_ref {
    const char* name;
    std::size_t size;
};

struct Type_group {
    const char* module;
    std::vector<Type_ref> types;
};

// The groups, one per module whose types others import.
namespace groups {
const Type_group& math();              // Grid, Matrix_3x3, Vec3
const Type_group& box();               // Box
const Type_group& parameter_records(); // the fifteen parameter-record types
const Type_group& topology();          // Topology, ParmFile
const Type_group& coordinate_info();   // CoordinateInfo
const Type_group& datasets();          // the 22 data-set types
const Type_group& dataset_list();      // DatasetList
const Type_group& data_files();        // DataFile, DataFileList
const Type_group& c_core();            // the eight types of c_core
const Type_group& topology_items();    // Atom, Residue, Molecule
const Type_group& frame();             // Frame
const Type_group& actions();           // Action and the 82 action wrappers
const Type_group& actlane();           // ActLane
const Type_group& trajectory();        // TrajectoryLorimax
} // namespace groups

// Imports the types of every group in order with import_type's checks. False with the
// exception set at the first failure.
bool import_groups(std::initializer_list<const Type_group*> list);

// A type import_groups fetched (borrowed), or null with ImportError when it was not imported.
PyTypeObject* imported(const char* module, const char* name);

// Runs Python statements with the module's namespace as globals (the module-level names a
// module binds when it loads). False with the exception set.
bool run_in_module(PyObject* module, const char* code);

} // namespace nubrix::binding
