// nubrix.core.topology_items_ext: the library's atoms, residues and molecules as objects that
// own one record each.
#include "nubrix/core/topology_items.h"

#include "nubrix/core/binding/imports.h"
#include "nubrix/core/binding/module.h"

namespace nubrix::topology_items {

PyObject* module_dict = nullptr;

PyObject* global(const char* name) {
    PyObject* v = PyDict_GetItemString(module_dict, name);
    if (!v)
        PyErr_Format(PyExc_NameError, "name '%s' is not defined", name);
    return v;
}

PyTypeObject* name_type() {
    return binding::imported("nubrix.core.c_core", "NameType");
}

namespace {

// The text forms read the properties by attribute lookup, so a subclass's overrides take part.
constexpr const char* members = R"py(
def _members():
    def atom_text(self):
        if not self.atomic_number > 0:
            return "Atom()"
        name = self.name.strip()
        if name == "":
            return "Atom()"
        return "Atom(name={}, type={}, atomic_number={}, index={}, resid={})".format(
            name, self.type.strip(), self.atomic_number, self.index, self.resid)

    def residue_text(self):
        if self.n_atoms > 0:
            return ("<" + self.name.split()[0] + str(self.original_resid - 1) + ", " +
                    str(self.n_atoms) + " atoms>")
        return "<Emtpy Residue>"

    def repr_by_str(self):
        return self.__str__()

    Atom.__str__ = atom_text
    Atom.__repr__ = repr_by_str
    Residue.__str__ = residue_text
    Residue.__repr__ = repr_by_str


_members()
del _members
)py";

// Bound after the imports: the members read these names at every call.
constexpr const char* load = R"py(
from nubrix.core.vocabulary_ext import get_key, AtomicElementDict
from nubrix.core.elements import Element
import numpy as np
__test__ = {}
)py";

int exec(PyObject* module) {
    module_dict = PyModule_GetDict(module);
    // The types first: the modules imported below import them while this one loads.
    if (!add_atom(module) || !add_residue(module) || !add_molecule(module) ||
        !binding::run_in_module(module, members))
        return -1;
    namespace g = binding::groups;
    if (!binding::import_groups({&g::math(), &g::box(), &g::parameter_records(), &g::topology(),
                                 &g::coordinate_info(), &g::frame(), &g::datasets(),
                                 &g::dataset_list(), &g::data_files(), &g::c_core()}))
        return -1;
    return binding::run_in_module(module, load) ? 0 : -1;
}

} // namespace

} // namespace nubrix::topology_items

NUBRIX_MODULE(topology_items_ext, nubrix::topology_items::exec)
