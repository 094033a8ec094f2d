// Test support: a molecule read into the basis record with normalised coefficients and an SCF
// record made for it, as the job set-up leaves them before the first energy.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/scratch.h"

namespace zarku::testing {

struct Atom {
    int z;
    double x, y, z_coord; // bohr
};

// Closed-shell energy (Eh) of the reference water in tests/data/basis/STO-3G.BAS, converged
// tightly: psi4 1.7 with this basis file given as its own basis (cartesian, integrals in full,
// energy and density converged to 1e-12 and 1e-10) gives -74.942079954043. (Its built-in STO-3G,
// whose coefficients carry more digits, gives -74.942079928192.)
inline constexpr double reference_water_sto3g_energy = -74.942079954043;

// Puts the atoms in the molecule record, resets the job card (with the debug switch as given)
// and reads the basis file at `path` for them; returns readbasis's status.
inline int read_test_basis(const std::string& path, const std::vector<Atom>& atoms,
                           bool debug = false) {
    namespace mol = zarku_molspec_module;
    auto& m = mol::zarku_molspec;
    mol::natom = static_cast<int>(atoms.size());
    m.natom = &mol::natom;
    m.atomicno.clear();
    m.nuccharge.clear();
    mol::xyz.clear();
    for (const Atom& a : atoms) {
        m.atomicno.push_back(a.z);
        m.nuccharge.push_back(a.z);
        mol::xyz.insert(mol::xyz.end(), {a.x, a.y, a.z_coord});
    }
    m.xyz = &mol::xyz;
    // Distances as the job set-up leaves them (the grid's partition weights read them).
    m.nearestdist.assign(atoms.size(), 0.0);
    m.distance.assign(atoms.size() * atoms.size(), 0.0);
    mol::set_distances(m);
    zarku_method_module::zarku_method = {};
    zarku_method_module::zarku_method.debug = debug;
    zarku_files_module::basisfilename = path;
    int ierr = 0, first = 0, last = 0;
    readbasis(mol::natom, 0, 0, first, last, ierr);
    return ierr;
}

// Reads `basis_file` (a file of tests/data/basis) for the atoms, normalises the basis and makes
// and zeroes the SCF record under a default job card (with the debug switch as given). With
// `normalise` false the coefficients stay as in the file.
inline void set_up_scf_record(const std::string& basis_file, const std::vector<Atom>& atoms,
                              bool debug = false, bool normalise = true) {
    namespace bas = zarku_basis_module;
    namespace calc = zarku_calculated_module;
    ASSERT_EQ(read_test_basis(std::string(KESTRO_TEST_DATA) + "/basis/" + basis_file, atoms, debug),
              0);
    if (normalise)
        bas::normalize_basis();
    auto& rec = calc::zarku_qm_struct;
    calc::deallocate_zarku_qm_struct(rec);
    zarku_scratch_module::deallocate_zarku_scratch(zarku_scratch_module::zarku_scratch);
    zarku_scratch_module::allocate_zarku_scratch(zarku_scratch_module::zarku_scratch, bas::nbasis);
    rec.nbasis = &bas::nbasis;
    calc::allocate_zarku_qm_struct(rec);
    calc::init_zarku_qm_struct(rec);
}

} // namespace zarku::testing
