// Set-up shared by the QM benchmarks: the molecule in the molecule record (and the job card)
// is the caller's; this reads 6-31G* for it and makes the SCF record, then stands in a density
// for a converged one: half the overlap matrix, which decays with distance as a real density
// does, so the screens drop what they would drop in an SCF.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "zarku/src/modules/basis.h"
#include "zarku/src/modules/basis_reader.h"
#include "zarku/src/modules/calculated.h"
#include "zarku/src/modules/files_names.h"
#include "zarku/src/modules/method.h"
#include "zarku/src/modules/molecule.h"
#include "zarku/src/modules/overlap.h"
#include "zarku/src/modules/tests/molecule_setup.h"
#include "zarku/src/subs/eri_screen.h"

namespace qm_bench {

// Water (bohr) in the molecule record, no point charges.
inline void water_in_molecule_record() {
    namespace mol = zarku::zarku_molspec_module;
    mol::xyz = {0.0,
                -0.143225816552,
                0.0,
                1.638036840407,
                1.136548822547,
                0.0,
                -1.638036840407,
                1.136548822547,
                0.0};
    auto& m = mol::zarku_molspec;
    m.atomicno = {8, 1, 1};
    m.nuccharge = {8.0, 1.0, 1.0};
    mol::natom = 3;
    m.natom = &mol::natom;
    m.xyz = &mol::xyz;
    m.nextatom = 0;
}

// Waters (bohr) on the corners of a cube of edge (nside - 1) x 5.3 bohr, all in the same
// orientation, in the molecule record.
inline void water_cube_in_molecule_record(int nside) {
    const double water[3][3] = {{0.0, 0.0, 0.0}, {1.4305, 0.0, 1.1093}, {-1.4305, 0.0, 1.1093}};
    std::vector<int> elements;
    std::vector<double> xyz;
    for (int a = 0; a < nside; ++a)
        for (int b = 0; b < nside; ++b)
            for (int c = 0; c < nside; ++c)
                for (int k = 0; k < 3; ++k) {
                    xyz.insert(xyz.end(), {water[k][0] + 5.3 * a, water[k][1] + 5.3 * b,
                                           water[k][2] + 5.3 * c});
                    elements.push_back(k == 0 ? 8 : 1);
                }
    zarku::testing::set_test_molecule(elements, xyz);
}

// 6-31G* for the atoms of the molecule record, normalised, and a zeroed SCF record for it.
inline void read_basis_and_record() {
    namespace mol = zarku::zarku_molspec_module;
    namespace bas = zarku::zarku_basis_module;
    namespace calc = zarku::zarku_calculated_module;
    zarku::zarku_files_module::basisfilename = std::string(KESTRO_TEST_DATA) + "/basis/6-31GS.BAS";
    int ierr = 0, first = 0, last = 0;
    zarku::readbasis(mol::natom, 0, 0, first, last, ierr);
    bas::normalize_basis();
    auto& q = calc::zarku_qm_struct;
    calc::deallocate_zarku_qm_struct(q);
    q.nbasis = &bas::nbasis;
    calc::allocate_zarku_qm_struct(q);
    calc::init_zarku_qm_struct(q);
}

// The overlap matrix, the density half of it, the pair tables and the Schwarz bounds.
inline void half_overlap_density_and_bounds() {
    auto& q = zarku::zarku_calculated_module::zarku_qm_struct;
    zarku::zarku_overlap_module::fullx();
    std::transform(q.s.begin(), q.s.end(), q.dense.begin(), [](double s) { return 0.5 * s; });
    zarku::zarku_cshell_eri_module::get_eri_precomputables();
    zarku::zarku_cutoff_module::schwarzoff();
}

// Water for the MP2 benchmarks: its basis and record, the stand-in density and bounds, and
// orthonormal stand-in orbitals (X = S^-1/2) with orbital energies -1 for the five occupied and
// +1 for the virtual orbitals. The job card is reset first; `threads` goes on it (0: the
// process's count).
inline void water_mp2_stand_in(int threads) {
    namespace mol = zarku::zarku_molspec_module;
    namespace bas = zarku::zarku_basis_module;
    water_in_molecule_record();
    mol::zarku_molspec.nelec = 10;
    auto& job = zarku::zarku_method_module::zarku_method;
    job = {};
    job.primitivecutoff = 1e-8;
    job.threads = threads;
    read_basis_and_record();
    half_overlap_density_and_bounds();
    auto& q = zarku::zarku_calculated_module::zarku_qm_struct;
    std::copy(q.x.begin(), q.x.end(), q.co.begin());
    for (int k = 1; k <= bas::nbasis; ++k)
        q.E(k) = k <= 5 ? -1.0 : 1.0;
}

} // namespace qm_bench
