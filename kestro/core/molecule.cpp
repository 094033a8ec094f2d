/*
 * Sizes and frees the arrays of mol_info, passing each failed allocation or release to the
 * assertion with the line of the call; natom and nres must be set before allocate_molecule runs.
 */
#include "kestro/core/molecule.h"

#include "lib/mexit.h"

namespace kestro::molecule {

namespace {

void check(bool ok, int line) {
    if (!ok)
        aass(" ier == 0 ", "molecule", line);
}

} // namespace

void allocate_molecule() {
    auto& m = mol_info;
    check(m.molecule_atom_count.allocate(m.nres), __LINE__);
    check(m.atom_massinv.allocate(m.natom), __LINE__);
    check(m.atom_residue.allocate(m.natom), __LINE__);
}

void deallocate_molecule() {
    auto& m = mol_info;
    check(m.molecule_atom_count.release(), __LINE__);
    check(m.atom_massinv.release(), __LINE__);
    check(m.atom_residue.release(), __LINE__);
}

} // namespace kestro::molecule
