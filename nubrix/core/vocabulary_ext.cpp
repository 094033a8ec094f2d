// nubrix.core.vocabulary_ext: the analysis library's enumerations as dicts of capital names, in
// the order that decides which alias get_key reports, and get_key itself.
#include "nubrix/core/binding/args.h"
#include "nubrix/core/binding/convert.h"
#include "nubrix/core/binding/module.h"
#include "nubrix/core/binding/ref.h"

#include "lorimax/atom.h"
#include "lorimax/box.h"
#include "lorimax/meta_data.h"

#include <initializer_list>

namespace nubrix::vocabulary_ext {

namespace {

using binding::Ref;

// Builds a Python module of dicts that map names to integer codes, plus a function that searches a
// dict the other way, from value to name. The data sits in static tables, each a dict's name with
// its rows. At import, PyInit_vocabulary_ext returns the module definition, whose slots lead
// CPython first to create and then to exec, which turns each table into a dict and adds it to the
// module. Rows are inserted in table order, and the reverse search depends on that order wherever
// two names share a code.
struct Entry {
    const char* name;
    int value;
};

// entries does not own its rows: it refers to an array that lives as long as the Table initialised
// from the braces. That suits the static tables below, but a copy that outlived its source would
// refer to a dead array.
struct Table {
    const char* name;
    std::initializer_list<Entry> entries;
};

// The library's enumerators, written out: the module calls nothing of the library, and the
// checks below hold the tables to the library's headers where it declares them.
static_assert(lorimax::MetaData::OMEGA == 17 && lorimax::MetaData::UNDEFINED == 33);
// These run at compile time on values at the end of an enum, so a library change that shifts the
// tail stops the build. Codes may have gaps: no element row has 75.
static_assert(lorimax::Atom::LUTETIUM == 74 && lorimax::Atom::EXTRAPT == 76);
static_assert(lorimax::Box::RHOMBIC_DODECAHEDRON == 9);
// Where names share a code, the earlier row wins the reverse search: in TrajFormatDict, 3 gives
// "PDBFILE" and not "PDB", and in DataTypeDict, 9 gives "GRID_FLT", ahead of "GRID_FLOAT" and
// "GRID". Moving such rows changes what callers get back.
const Table tables[] = {
    {"ScalarTypeDict",
     {{"ALPHA", 0},    {"BETA", 1},       {"GAMMA", 2}, {"DELTA", 3},    {"EPSILON", 4},
      {"ZETA", 5},     {"NU1", 7},        {"NU2", 8},   {"H1P", 11},     {"C2P", 12},
      {"CHIN", 13},    {"PHI", 14},       {"PSI", 15},  {"CHIP", 16},    {"OMEGA", 17},
      {"PUCKER", 22},  {"NOE", 23},       {"DIST", 24}, {"COVAR", 25},   {"MWCOVAR", 26},
      {"CORREL", 27},  {"DISTCOVAR", 28}, {"IDEA", 29}, {"IREDMAT", 30}, {"DIHCOVAR", 31},
      {"IREDVEC", 32}, {"UNDEFINED", 33}}},
    {"PDBWRITEMODEDict", {{"NONE", 0}, {"SINGLE", 1}, {"MODEL", 2}, {"MULTI", 3}}},
    {"ParmFormatDict",
     {{"VELMOPARM", 0},
      {"PDBFILE", 1},
      {"MOL2FILE", 2},
      {"CHARMMPSF", 3},
      {"CIFFILE", 4},
      {"GMXTOP", 5},
      {"SDFFILE", 6},
      {"TINKER", 7},
      {"UNKNOWN_PARM", 8}}},
    {"AtomicElementDict",
     {{"UNKNOWN_ELEMENT", 0}, {"HYDROGEN", 1},    {"BORON", 2},      {"CARBON", 3},
      {"NITROGEN", 4},        {"OXYGEN", 5},      {"FLUORINE", 6},   {"PHOSPHORUS", 7},
      {"SULFUR", 8},          {"CHLORINE", 9},    {"BROMINE", 10},   {"IRON", 11},
      {"CALCIUM", 12},        {"IODINE", 13},     {"MAGNESIUM", 14}, {"COPPER", 15},
      {"LITHIUM", 16},        {"POTASSIUM", 17},  {"RUBIDIUM", 18},  {"CESIUM", 19},
      {"ZINC", 20},           {"SODIUM", 21},     {"ALUMINUM", 22},  {"ARGON", 23},
      {"ARSENIC", 24},        {"SILVER", 25},     {"GOLD", 26},      {"ASTATINE", 27},
      {"BERYLLIUM", 28},      {"BARIUM", 29},     {"BISMUTH", 30},   {"CHROMIUM", 31},
      {"COBALT", 32},         {"CADMIUM", 33},    {"FRANCIUM", 34},  {"GALLIUM", 35},
      {"GERMANIUM", 36},      {"HELIUM", 37},     {"HAFNIUM", 38},   {"MERCURY", 39},
      {"INDIUM", 40},         {"IRIDIUM", 41},    {"KRYPTON", 42},   {"MANGANESE", 43},
      {"MOLYBDENUM", 44},     {"NEON", 45},       {"NICKEL", 46},    {"NIOBIUM", 47},
      {"OSMIUM", 48},         {"PALLADIUM", 49},  {"PLATINUM", 50},  {"LEAD", 51},
      {"POLONIUM", 52},       {"RUTHENIUM", 53},  {"RHODIUM", 54},   {"RHENIUM", 55},
      {"RADON", 56},          {"RADIUM", 57},     {"SILICON", 58},   {"SCANDIUM", 59},
      {"SELENIUM", 60},       {"STRONTIUM", 61},  {"TIN", 62},       {"ANTIMONY", 63},
      {"TITANIUM", 64},       {"TECHNETIUM", 65}, {"TELLURIUM", 66}, {"TANTALUM", 67},
      {"THALLIUM", 68},       {"VANADIUM", 69},   {"TUNGSTEN", 70},  {"XENON", 71},
      {"ZIRCONIUM", 72},      {"YTTRIUM", 73},    {"LUTETIUM", 74},  {"EXTRAPT", 76}}},
    {"MOL2WRITEMODEDict", {{"NONE", 0}, {"SINGLE", 1}, {"MOL", 2}, {"MULTI", 3}}},
    {"BoxTypeDict",
     {{"NO_SHAPE", 0},
      {"CUBIC", 1},
      {"TETRAGONAL", 2},
      {"ORTHORHOMBIC", 3},
      {"MONOCLINIC", 4},
      {"TRICLINIC", 5},
      {"HEXAGONAL", 6},
      {"RHOMBOHEDRAL", 7},
      {"OCTAHEDRAL", 8},
      {"RHOMBIC_DODECAHEDRON", 9}}},
    {"TrajFormatDict",
     {{"VELMONETCDF", 0},
      {"VELMORESTARTNC", 1},
      {"PDBFILE", 3},
      {"PDB", 3},
      {"MOL2FILE", 4},
      {"MOL2", 4},
      {"CIF", 5},
      {"CHARMMDCD", 6},
      {"DCD", 6},
      {"GMXTRX", 7},
      {"TRX", 7},
      {"BINPOS", 10},
      {"VELMORESTART", 11},
      {"VELMOTRAJ", 16},
      {"XJQ", 17},
      {"SDF", 18},
      {"CONFLIB", 20}}},
    {"DataTypeDict",
     {{"UNKNOWN_DATA ", 29}, {"DOUBLE", 0},     {"FLOAT", 1},         {"INTEGER", 2},
      {"STRING", 3},         {"MATRIX_DBL", 4}, {"MATRIX_DOUBLE", 4}, {"MATRIX_FLT", 5},
      {"MATRIX_FLOAT", 5},   {"COORDS", 6},     {"REF_FRAME", 14},    {"REFERENCE", 14},
      {"VECTOR", 7},         {"MODES", 8},      {"GRID_FLT", 9},      {"GRID_FLOAT", 9},
      {"GRID_DOUBLE", 10},   {"GRID", 9},       {"REMLOG", 11},       {"XYMESH", 12},
      {"MESH", 12},          {"TRAJ", 13},      {"MAT3X3", 15},       {"MATRIX3X3", 15},
      {"TOPOLOGY", 16}}},
    {"RetActionDict", {{"OK", 0}, {"ERR", 1}}},
};

// The first key whose value equals `value` (value on the right of ==), walking the dict in
// insertion order and refusing a dict that changes size meanwhile.
PyObject* first_key(PyObject* value, PyObject* dict) {
    const Py_ssize_t size = PyDict_GET_SIZE(dict);
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* entry = nullptr;
    while (true) {
        // Tested before each PyDict_Next, because a comparison in the previous round may have
        // added or removed keys and left pos meaningless. Replacing the value of an existing key
        // keeps the size and goes unnoticed, and a match returns before the test is reached again.
        if (PyDict_GET_SIZE(dict) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            return nullptr;
        }
        if (!PyDict_Next(dict, &pos, &key, &entry))
            break;
        // The comparison may run Python code that changes the dict: hold both.
        Ref held_key = Ref::borrow(key);
        Ref held_entry = Ref::borrow(entry);
        // Python equality, not identity or type, decides: 3.0 finds an entry of 3, and True finds
        // 1. The result can be an object other than a bool, so its truth is taken in a separate
        // step that can fail too.
        Ref equal(PyObject_RichCompare(entry, value, Py_EQ));
        if (!equal)
            return nullptr;
        bool truth = false;
        if (!binding::to_bool(equal.get(), truth))
            return nullptr;
        if (truth)
            return held_key.release();
    }
    // Finding nothing is not an error: 2 looked up in TrajFormatDict gives None, as does a search
    // of an empty dict.
    Py_RETURN_NONE;
}

PyObject* get_key(PyObject*, PyObject* args, PyObject* kwds) {
    return binding::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // Not initialised, so the entries may be read only after parse_args has succeeded.
        PyObject* values[2];
        if (!binding::parse_args({"get_key", {"value", "Dict"}, 2}, args, kwds, values))
            return nullptr;
        PyObject* dict = values[1];
        if (!binding::check_exact_argument(dict, &PyDict_Type, "Dict", true))
            return nullptr;
        // None is turned away here because first_key uses PyDict_GET_SIZE and PyDict_Next, which
        // need a real dict. The message is the one Python gives for calling items on None.
        if (dict == Py_None) {
            PyErr_SetString(PyExc_AttributeError, "'NoneType' object has no attribute 'items'");
            return nullptr;
        }
        return first_key(values[0], dict);
    });
}

// CPython picks the calling form from the flags, so they must match the three parameters of
// get_key.
PyMethodDef functions[] = {
    {"get_key", binding::with_keywords(get_key), METH_VARARGS | METH_KEYWORDS,
     "get_key(value, dict Dict)\nreturn the first key having Dict[key] == value"},
    {nullptr, nullptr, 0, nullptr},
};

binding::Module_once once{"vocabulary_ext"};

PyObject* create(PyObject* spec, PyModuleDef*) {
    return binding::create_once(once, spec);
}

// Runs on the module that create returned. A -1 makes the import fail, with the Python error
// already set by the call that failed.
int exec(PyObject* module) {
    if (PyModule_AddFunctions(module, functions) < 0)
        return -1;
    for (const Table& table : tables) {
        Ref dict(PyDict_New());
        if (!dict)
            return -1;
        for (const Entry& e : table.entries) {
            Ref value(PyLong_FromLong(e.value));
            // The dict takes its own reference to the value, so the Ref may drop its one each
            // round. A name repeated within a table would keep its first position but take the
            // later value.
            if (!value || PyDict_SetItemString(dict.get(), e.name, value.get()) < 0)
                return -1;
        }
        // Unlike PyModule_AddObject, this call does not steal the reference, so the Ref still has
        // to release its own.
        if (PyModule_AddObjectRef(module, table.name, dict.get()) < 0)
            return -1;
    }
    return 0;
}

PyModuleDef_Slot slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create)},
    {Py_mod_exec, reinterpret_cast<void*>(exec)},
    {0, nullptr},
};

// The size of 0 means no per-module state. The definition must be static, because CPython keeps
// using it after the init function returns.
PyModuleDef definition = {
    PyModuleDef_HEAD_INIT, "vocabulary_ext", nullptr, 0, nullptr, slots, nullptr, nullptr, nullptr};

} // namespace

} // namespace nubrix::vocabulary_ext

// The import system finds this function by name, so the part after PyInit_ must match the module's
// name. It returns the definition, not a finished module; the dicts do not exist until exec has
// run.
PyMODINIT_FUNC PyInit_vocabulary_ext() {
    return PyModuleDef_Init(&nubrix::vocabulary_ext::definition);
}
