// The analytic derivative of the NDDO interaction energy of one pair of QM atoms with s (and p)
// orbitals at a fixed density: resonance, electron-core attraction, two-centre Coulomb and
// exchange and the core-core repulsion, with the derivatives of the two-centre integrals in the
// molecular frame.
#pragma once

#include <span>

#include "kestro/qmmm/qm2_params.h"
#include "xjq/qm2_core_core.h"
#include "xjq/qm2_repp.h"

namespace kestro {

// d[k - 1] = dRI(k)/dR (eV/bohr) of the 22 local integrals at rb bohr, for na and nb orbitals
// (1 or 4); the integrals the pair kind lacks are set to 0.
void local_integral_derivatives(double rb, int na, int nb, const Pair_multipoles& m,
                                std::span<double, 22> d);

// The local frame of v = r_A - r_B (rows sigma, pi, pi'; t[k][c] component c of row k) and its
// derivatives dt[c][k][.] with respect to v_c (1/A); near a coordinate axis fixed frames.
struct Pair_frame {
    double t[3][3];
    double dt[3][3][3];
};
Pair_frame pair_frame(const double* v);

// How the region's pairs are computed.
struct Qmqm_method {
    int ntypes = 0;
    Core_core_method core;
    bool d_method = false;
};

// One ordered pair: A (first, the later atom of the region) and B (second). The Gaussian tables
// are the 36-value blocks of the record for the type pair named (ab: type of A first).
struct Qmqm_pair_gradient_input {
    int first_atom, second_atom;
    int type_first, type_second;
    int z_first, z_second; // atomic numbers
    int norbs_first, norbs_second;
    double core_first, core_second;
    double beta_ss, beta_sp, beta_ps, beta_pp;
    double vec[3]; // r_A - r_B, A
    Pair_multipoles multipoles;
    const double *gexp_ss, *gder_ss;
    const double *gexp_sp_ab, *gexp_sp_ba;
    const double *gder_sp_b_ab, *gder_sp_c_ab, *gder_sp_b_ba, *gder_sp_c_ba;
    const double *gder_sp_a_ab, *gder_sp_a_ba;
    const double *gexp_pp, *gder_pp_a, *gder_pp_b;
};

// The input of atoms i > j of the region (coords 3 x n, A; type indices and atomic numbers n).
Qmqm_pair_gradient_input qmqm_pair_gradient_input(const qm2_params_module::Qm2_params_type& params,
                                                  int ntypes, std::span<const double> coords,
                                                  std::span<const std::int32_t> type_index,
                                                  std::span<const std::int32_t> atomic_number,
                                                  int i, int j);

// pair_gradient (kcal/(mol A)) = the derivative of the pair energy with respect to the position
// of B. pair_density: the pair's packed density block, B's orbitals first. pair_integrals: the
// pair's 22 local integrals when stored, else filled here.
void qm2_deriv_qm_analyt(const qm2_params_module::Qm2_params_type& params,
                         const Qmqm_method& method, const Qmqm_pair_gradient_input& in,
                         std::span<double, 22> pair_integrals, bool integrals_stored,
                         std::span<const double> pair_density, double* pair_gradient);

} // namespace kestro
