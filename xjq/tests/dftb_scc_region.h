// Test helper: a QM region run through the SCC-DFTB energy step with the hand-made parameter
// files — positions and point charges set, parameters loaded, tight convergence — and the
// energy (kcal/mol) as a function of the QM positions for central differences.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestro/qmmm/qm2_dftb_module.h"
#include "kestro/qmmm/qmmm_module.h"
#include "xjq/qm2_dftb_load_params.h"
#include "xjq/qm2_dftb_scc.h"
#include "xjq/tests/dftb_test_tables.h"

namespace kestro::dftb_test {

struct Scc_setup {
    Scc_setup(std::vector<int> z, std::vector<double> x, std::vector<double> q = {},
              bool third = false, int charge = 0)
        : zs(std::move(z)), xyz(std::move(x)), charges(std::move(q)), dftb3(third),
          qmcharge(charge) {}
    std::vector<int> zs;
    std::vector<double> xyz;     // (3, n), A
    std::vector<double> charges; // (4, pairs): x, y, z, q
    bool dftb3 = false;
    int qmcharge = 0;
    double scfconv = 1e-13;
    double density_conv = 1e-11;
    int verbosity = 0;
};

// The region, its positions, point charges and options, with the files written into dir.
inline void prepare_scc_region(const Scc_setup& c, const std::string& dir) {
    write_set(dir, c.zs);
    region(c.zs, dir, c.dftb3);
    auto& s = qmmm_module::qmmm_struct;
    auto& n = qmmm_module::qmmm_nml;
    const auto count = static_cast<std::int64_t>(c.zs.size());
    s.qm_positions.release();
    s.qm_positions.allocate(3 * count);
    std::copy(c.xyz.begin(), c.xyz.end(), s.qm_positions.data());
    s.qm_atom_number_list.release();
    s.qm_atom_number_list.allocate(count);
    for (std::int64_t a = 1; a <= count; ++a)
        s.qm_atom_number_list(a) = static_cast<std::int32_t>(a);
    s.nlink = 0;
    const auto pairs = static_cast<std::int64_t>(c.charges.size() / 4);
    s.qm_mm_pair_count = static_cast<std::int32_t>(pairs);
    s.pair_mm_xyzq.release();
    s.pair_mm_xyzq.allocate(std::max<std::int64_t>(4 * pairs, 4));
    std::copy(c.charges.begin(), c.charges.end(), s.pair_mm_xyzq.data());
    n.qmcharge = c.qmcharge;
    n.itrmax = 1000;
    n.scfconv = c.scfconv;
    n.density_conv = c.density_conv;
    n.verbosity = c.verbosity;
    n.qmmm_int = pairs > 0 ? 1 : 0;
    n.qm_ewald = 0;
    n.qmgb = 0;
    qmmm_module::qmmm_mpi.is_master = 1;
}

// prepare_scc_region, then the parameters loaded from dir.
inline void load_scc_region(const Scc_setup& c, const std::string& dir) {
    prepare_scc_region(c, dir);
    qm2_dftb_load::qm2_dftb_load_params(1);
}

// The SCF energy (kcal/mol) at the current QM positions.
inline double scc_energy() {
    auto& q = qmmm_module::qm2_struct;
    double escf = 0;
    qm2_dftb_scc::qm2_dftb_energy(escf,
                                  {q.scf_mchg.data(), static_cast<std::size_t>(q.scf_mchg.size())});
    return escf;
}

inline void release_scc_region() {
    auto& s = qmmm_module::qmmm_struct;
    s.qm_positions.release();
    s.qm_atom_number_list.release();
    s.pair_mm_xyzq.release();
    s.qm_mm_pair_count = 0;
    release();
}

} // namespace kestro::dftb_test
