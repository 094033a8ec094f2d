// The semi-empirical parameters of the QM region for the run: per element type t (1..T), per QM
// atom a (1..N) and per orbital, copied or derived once from the element tables of the chosen
// method. Arrays are 1-based and column-major, the first index fastest: (6, T) is type_dd(k, t)
// at (t - 1) * 6 + k; (T, T) arrays take the first type as their first index.
#pragma once

#include <cstdint>

#include "kestro/core/allocatable.h"
#include "kestro/qmmm/qmtheory.h"

namespace kestro::qm2_params_module {

struct Qm2_params_type {
    double heat_of_form_const = 0;                                               // kcal/mol
    Allocatable<std::int32_t> sp_pqn, d_pqn;                                     // T
    Allocatable<double> type_gss, type_hsp, type_hpp;                            // T
    Allocatable<double> type_dd;                                                 // (6, T)
    Allocatable<double> type_po;                                                 // (9, T)
    Allocatable<double> atom_core_chg;                                           // N
    Allocatable<double> atom_uspd;                                               // (3, N)
    Allocatable<double> beta_ss, beta_sp, beta_sd, beta_pp, beta_pd, beta_dd;    // (T, T)
    Allocatable<double> type_gnn, type_f0sd, type_g2sd;                          // T
    Allocatable<double> gauss_k, gauss_l, gauss_m;                               // (4, T)
    Allocatable<double> atom_onec_2e;                                            // (5, N)
    Allocatable<double> atom_multipole;                                          // (6, N)
    Allocatable<double> atom_alpha;                                              // N
    Allocatable<double> pm6_alpha_ab, pm6_x_ab;                                  // (T, T)
    Allocatable<double> mais_alpha_ab, mais_beta_ab, mais_gamma_ab;              // (T, T, 3)
    Allocatable<double> s_exp, p_exp, d_exp, s_exp_tail, p_exp_tail, d_exp_tail; // T
    Allocatable<double> atom_pddg_e1, atom_pddg_e2;                              // N
    Allocatable<double> mmx_scale_f1, mmx_scale_f2;                              // (2, T)
    Allocatable<double> mmx_rho;                                                 // T
    // Gaussian overlap tables (6, 6, T, T), made by the Gaussian expansion step.
    Allocatable<double> gexp_ss, gexp_sp, gexp_pp, gov_ss, gov_sp, gov_pp_a, gov_pp_b, gov_pp_c,
        gder_ss, gder_sp_a, gder_sp_b, gder_sp_c, gder_pp_a, gder_pp_b;
    Allocatable<double> pddg_c11, pddg_c12, pddg_c21, pddg_c22; // (T, T)
    Allocatable<std::int32_t> atom_norbs;                       // N
    Allocatable<std::int32_t> atom_orb_range;                   // (2, N)
    Allocatable<std::int32_t> tri_offset, tri_diag;             // orbitals, made by the set-up
    Allocatable<std::int32_t> gauss_count;                      // T
    Allocatable<std::int32_t> opnq_supported;                   // T logicals
    Allocatable<double> opnq_s, opnq_z0, opnq_zq, opnq_d0, opnq_dq, opnq_q0, opnq_qq,
        opnq_neff; // T
};

// Calls f on every array of the record.
template <class R, class F> void for_each_array(R& r, F f) {
    for (auto* a : {&r.sp_pqn, &r.d_pqn, &r.atom_norbs, &r.atom_orb_range, &r.tri_offset,
                    &r.tri_diag, &r.gauss_count, &r.opnq_supported})
        f(*a);
    for (auto* a :
         {&r.type_gss,       &r.type_hsp,      &r.type_hpp,     &r.type_dd,      &r.type_po,
          &r.atom_core_chg,  &r.atom_uspd,     &r.beta_ss,      &r.beta_sp,      &r.beta_sd,
          &r.beta_pp,        &r.beta_pd,       &r.beta_dd,      &r.type_gnn,     &r.type_f0sd,
          &r.type_g2sd,      &r.gauss_k,       &r.gauss_l,      &r.gauss_m,      &r.atom_onec_2e,
          &r.atom_multipole, &r.atom_alpha,    &r.pm6_alpha_ab, &r.pm6_x_ab,     &r.mais_alpha_ab,
          &r.mais_beta_ab,   &r.mais_gamma_ab, &r.s_exp,        &r.p_exp,        &r.d_exp,
          &r.s_exp_tail,     &r.p_exp_tail,    &r.d_exp_tail,   &r.atom_pddg_e1, &r.atom_pddg_e2,
          &r.mmx_scale_f1,   &r.mmx_scale_f2,  &r.mmx_rho,      &r.gexp_ss,      &r.gexp_sp,
          &r.gexp_pp,        &r.gov_ss,        &r.gov_sp,       &r.gov_pp_a,     &r.gov_pp_b,
          &r.gov_pp_c,       &r.gder_ss,       &r.gder_sp_a,    &r.gder_sp_b,    &r.gder_sp_c,
          &r.gder_pp_a,      &r.gder_pp_b,     &r.pddg_c11,     &r.pddg_c12,     &r.pddg_c21,
          &r.pddg_c22,       &r.opnq_s,        &r.opnq_z0,      &r.opnq_zq,      &r.opnq_d0,
          &r.opnq_dq,        &r.opnq_q0,       &r.opnq_qq,      &r.opnq_neff})
        f(*a);
}

// Creates the arrays the method and options need for ntypes element types and natoms QM atoms
// (see the presence rules of each field); a failed allocation or a negative count ends the run
// through the assertion report.
void allocate_qm2_params_type(Qm2_params_type& params, std::int32_t ntypes, std::int32_t natoms,
                              const qmmm_qmtheorymodule::Qmtheorytype& qmtheory,
                              std::int32_t modified_interface, std::int32_t opnq_on);

// Releases every array of the record that exists.
void deallocate_qm2_params_type(Qm2_params_type& params,
                                const qmmm_qmtheorymodule::Qmtheorytype& qmtheory,
                                std::int32_t pair_types_in_use);

} // namespace kestro::qm2_params_module

namespace kestro::qmmm_module {
inline qm2_params_module::Qm2_params_type qm2_params;
} // namespace kestro::qmmm_module
