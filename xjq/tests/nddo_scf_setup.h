// Test and benchmark support: the SCF options of a gas-phase run as the option reader defaults
// them, the point charges of a region, and the heat of formation of one energy step.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "xjq/qm2_energy.h"
#include "xjq/qm2_load_params_and_allocate.h"
#include "xjq/tests/nddo_region.h"

namespace kestro::qmmm_test {

inline void scf_defaults() {
    auto& n = qmmm_module::qmmm_nml;
    n.scfconv = 1.0e-8;
    n.tight_p_conv = 0;
    n.density_conv = 0.05 * 1.0e-4;
    n.errconv = 0.1;
    n.ndiis_matrices = 6;
    n.ndiis_attempts = 0;
    n.pseudo_diag_criteria = 0.05;
    n.allow_pseudo_diag = 1;
    n.itrmax = 1000;
    n.damp = 1.0;
    n.vshift = 0;
    n.density_predict = 0;
    n.fock_predict = 0;
    n.fockp_d1 = 2.4;
    n.fockp_d2 = -1.2;
    n.fockp_d3 = -0.8;
    n.fockp_d4 = 0.6;
    n.verbosity = 0;
    n.print_eigenvalues = 1;
    n.diag_routine = 1;
    n.qmmmrij_incore = 0;
}

// scfconv 1e-12 with tight_p_conv: density_conv equals scfconv.
inline void tight_scf() {
    auto& n = qmmm_module::qmmm_nml;
    n.scfconv = 1.0e-12;
    n.tight_p_conv = 1;
    n.density_conv = 1.0e-12;
}

// Replaces the point charges of the region (same layout).
inline void set_charges(const std::vector<double>& mm_xyzq) {
    auto& rs = qmmm_module::qmmm_struct;
    rs.qm_mm_pair_count = static_cast<std::int32_t>(mm_xyzq.size() / 4);
    rs.pair_mm_xyzq.release();
    rs.pair_mm_xyzq.allocate(static_cast<std::int64_t>(mm_xyzq.size()));
    std::copy(mm_xyzq.begin(), mm_xyzq.end(), rs.pair_mm_xyzq.begin());
}

// One QM/MM force call's energy step: the heat of formation (kcal/mol), the charges in *mchg.
inline double heat(std::vector<double>* mchg = nullptr) {
    auto& rs = qmmm_module::qmmm_struct;
    ++rs.num_qmmm_calls;
    std::vector<double> q(static_cast<std::size_t>(rs.nquant_plus_nlink), 0.0);
    double escf = 0;
    qm2_energy(escf, q, rs.nquant_plus_nlink, {}, {}, {}, {});
    if (mchg)
        *mchg = q;
    return escf;
}

} // namespace kestro::qmmm_test
