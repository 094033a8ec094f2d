/*
 * Holds the tables of binding types that modules import from each other, fetches those types at
 * load time and hands them out later. Each function in groups returns one table pairing a module's
 * type names with instance sizes taken from layouts.h. import_groups passes every entry to
 * import_type and stores the result in a process-wide list, which imported then searches, so a
 * type can be looked up only after its group was imported. run_in_module is separate: it executes
 * Python source in a module's namespace.
 */
#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/families.h"
#include "nubrix/core/binding/layouts.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/ref.h"

#include <cstring>
#include <string>

namespace nubrix::binding {

namespace {

// The names are copied into strings, so a lookup compares text and works with any pointer to the
// same characters.
struct Kept {
    std::string module;
    std::string name;
    PyTypeObject* type;
};

// The types this module imported; they live as long as the process.
std::vector<Kept>& kept() {
    // Built on first use, so it does not depend on the initialisation order of other static
    // objects.
    static std::vector<Kept> k;
    return k;
}

// The size of a type with just the object header and one pointer: 24 bytes on a 64-bit build with
// a 16-byte header.
constexpr std::size_t library = sizeof(layouts::Library_object);

} // namespace

namespace groups {

const Type_group& math() {
    // As in the other groups, the table is built on the first call and the same object is returned
    // afterwards, so import_groups can take its address.
    static const Type_group g{
        "nubrix.math.math_ext",
        {{"Grid", library}, {"Matrix_3x3", library}, {"Vec3", sizeof(layouts::Vec3_object)}}};
    return g;
}

const Type_group& box() {
    static const Type_group g{"nubrix.core.box", {{"Box", library}}};
    return g;
}

const Type_group& parameter_records() {
    static const Type_group g{"nubrix.core.parameter_records_ext",
                              {{"AngleType", library},
                               {"NonbondParmType", library},
                               {"LES_AtomType", library},
                               {"AngleParmType", library},
                               {"CmapType", library},
                               {"LES_ParmType", library},
                               {"HB_ParmType", library},
                               {"NonbondType", library},
                               {"TrelbaParmType", library},
                               {"BondParmType", library},
                               {"CmapGridType", library},
                               {"DihedralType", library},
                               {"BondType", library},
                               {"CapParmType", library},
                               {"DihedralParmType", library}}};
    return g;
}

const Type_group& topology() {
    // Topology adds an own flag and an owner to the library pointer, so it cannot share the plain
    // size that ParmFile uses.
    static const Type_group g{
        "nubrix.topology.topology",
        {{"Topology", sizeof(layouts::Topology_object)}, {"ParmFile", library}}};
    return g;
}

const Type_group& coordinate_info() {
    static const Type_group g{"nubrix.core.coordinate_info_ext", {{"CoordinateInfo", library}}};
    return g;
}

const Type_group& datasets() {
    using namespace layouts;
    // The sizes follow the inheritance levels, each struct starting with its parent. With a
    // 16-byte header and 8-byte pointers, base is 16+8+8 = 32 and dim is 40; dim_leaf adds a
    // pointer, an int and padding for 56, while leaf adds the same to base for 48. coords comes to
    // 64 and coords_leaf to 72.
    constexpr std::size_t base = sizeof(Dataset_object), dim = sizeof(Dataset_dim_object),
                          dim_leaf = sizeof(Dataset_dim_leaf_object),
                          leaf = sizeof(Dataset_leaf_object),
                          coords = sizeof(Dataset_coords_object),
                          coords_leaf = sizeof(Dataset_coords_leaf_object);
    // A type's entry must match the struct it is accessed through. DatasetRemLog and ReplicaFrame
    // use the plain library size because they lack the Dataset fields.
    static const Type_group g{"nubrix.datasets.dataset_types_ext",
                              {{"Dataset", base},
                               {"Dataset1D", dim},
                               {"DatasetDouble", dim_leaf},
                               {"DatasetFloat", dim_leaf},
                               {"DatasetInteger", dim_leaf},
                               {"DatasetString", dim_leaf},
                               {"DatasetVector", leaf},
                               {"Dataset2D", dim},
                               {"DatasetMatrixDouble", dim_leaf},
                               {"DatasetMatrixFloat", dim_leaf},
                               {"Dataset3D", dim},
                               {"DatasetGridFloat", dim_leaf},
                               {"DatasetGridDouble", dim_leaf},
                               {"DatasetModes", leaf},
                               {"DatasetRemLog", library},
                               {"ReplicaFrame", library},
                               {"DatasetMatrix3x3", leaf},
                               {"DatasetMesh", dim_leaf},
                               {"DatasetCoords", coords},
                               {"DatasetCoordsCRD", coords_leaf},
                               {"DatasetCoordsRef", coords_leaf},
                               {"DatasetTopology", leaf}}};
    return g;
}

const Type_group& dataset_list() {
    static const Type_group g{"nubrix.datasets.dataset_list_ext",
                              {{"DatasetList", sizeof(layouts::Dataset_list_object)}}};
    return g;
}

const Type_group& data_files() {
    // Both types share one struct, so a field added for one changes the size expected of the
    // other.
    static const Type_group g{"nubrix.data_files_ext.data_files_ext",
                              {{"DataFile", sizeof(layouts::Data_file_object)},
                               {"DataFileList", sizeof(layouts::Data_file_object)}}};
    return g;
}

const Type_group& c_core() {
    static const Type_group g{"nubrix.core.c_core",
                              {{"LorimaxState", library},
                               {"BaseIOtype", library},
                               {"DispatchObject", library},
                               {"FunctPtr", library},
                               {"AtomMask", library},
                               {"FileName", library},
                               {"NameType", library},
                               {"ArgList", library}}};
    return g;
}

const Type_group& topology_items() {
    static const Type_group g{
        "nubrix.core.topology_items_ext",
        {{"Atom", sizeof(layouts::Atom_object)}, {"Residue", library}, {"Molecule", library}}};
    return g;
}

const Type_group& frame() {
    static const Type_group g{"nubrix.trajectory.frame",
                              {{"Frame", sizeof(layouts::Frame_object)}}};
    return g;
}

const Type_group& actions() {
// NUBRIX_ACTIONS applies this macro to each action; #python turns the name into the string to
// import, and lib is unused here. All leaves have one size, since each adds just a typed pointer
// to Action.
#define NUBRIX_ACTION_REF(python, lib) {#python, sizeof(layouts::Action_leaf_object)},
    static const Type_group g{
        "nubrix.analysis.action_ext.action_ext",
        {{"Action", sizeof(layouts::Action_object)}, NUBRIX_ACTIONS(NUBRIX_ACTION_REF)}};
#undef NUBRIX_ACTION_REF
    return g;
}

const Type_group& actlane() {
    static const Type_group g{"nubrix.analysis.action_ext.actlane",
                              {{"ActLane", sizeof(layouts::Act_lane_object)}}};
    return g;
}

const Type_group& trajectory() {
    static const Type_group g{"nubrix.trajectory.c_traj.trajectory_ext",
                              {{"TrajectoryLorimax", sizeof(layouts::Trajectory_object)}}};
    return g;
}

} // namespace groups

// Stops at the first failure. Types fetched before it stay in the list, and a group imported twice
// is stored twice.
bool import_groups(std::initializer_list<const Type_group*> list) {
    for (const Type_group* g : list)
        for (const Type_ref& t : g->types) {
            PyTypeObject* type = import_type(g->module, t.name, t.size);
            if (!type)
                return false;
            // import_type returned a new reference, which the list holds and never gives back;
            // that keeps the borrowed pointers from imported valid.
            kept().push_back({g->module, t.name, type});
        }
    return true;
}

// A linear search where the first match wins. The error also covers a misspelled name, as the text
// must match the table entry exactly.
PyTypeObject* imported(const char* module, const char* name) {
    for (const Kept& k : kept())
        if (k.module == module && k.name == name)
            return k.type;
    PyErr_Format(PyExc_ImportError, "%s.%s was not imported by this module", module, name);
    return nullptr;
}

bool run_in_module(PyObject* module, const char* code) {
    PyObject* globals = PyModule_GetDict(module); // borrowed
    if (!globals)
        return false;
    // Builtin names are resolved through this entry of the globals. One that is already there is
    // left alone.
    if (!PyDict_GetItemString(globals, "__builtins__") &&
        PyDict_SetItemString(globals, "__builtins__", PyEval_GetBuiltins()) < 0)
        return false;
    // Py_file_input accepts whole statements and yields None on success, so the result only tells
    // success from failure. Using one dictionary as globals and locals makes assignments module
    // attributes.
    Ref result(PyRun_String(code, Py_file_input, globals, globals));
    return static_cast<bool>(result);
}

} // namespace nubrix::binding
