// Test support: the process molecule record set to given atoms (atomic numbers, positions in
// bohr), with its distances, as a job's set-up leaves it.
#pragma once

#include <vector>

#include "zarku/src/modules/molecule.h"

namespace zarku::testing {

inline void set_test_molecule(const std::vector<int>& elements, const std::vector<double>& bohr) {
    namespace mol = zarku_molspec_module;
    auto& rec = mol::zarku_molspec;
    int ierr = 0;
    mol::init_zarku_molspec(rec, ierr);
    mol::natom = static_cast<int>(elements.size());
    mol::allocate_zarku_molspec(rec, ierr);
    rec.atomicno = elements;
    mol::xyz = bohr;
    mol::set_zarku_molspec(rec, ierr);
}

} // namespace zarku::testing
