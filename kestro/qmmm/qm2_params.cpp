/*
 * Sizes and fills the semi-empirical parameter record for one choice of method and options. Each
 * array is made at its full flat length and given a start value, so entries that a later step does
 * not set hold a defined number. Arrays that the method or options do not call for stay
 * unallocated, and code reading them has to follow the same conditions. Release needs no such
 * conditions, as it goes through the whole record.
 */
#include "kestro/qmmm/qm2_params.h"

#include "lib/mexit.h"

namespace kestro::qm2_params_module {
namespace {

constexpr const char* source = "xjq/qm2_params_module";

// The caller passes its own line so that a failure report points to the array's call and not to
// this template.
template <class T> void make(Allocatable<T>& a, std::int64_t n, T fill, int line) {
    if (n < 0 || !a.allocate(n))
        aass("ier == 0", source, line);
    for (T& v : a)
        v = fill;
}

} // namespace

void allocate_qm2_params_type(Qm2_params_type& p, std::int32_t ntypes, std::int32_t natoms,
                              const qmmm_qmtheorymodule::Qmtheorytype& q,
                              std::int32_t modified_interface, std::int32_t opnq_on) {
    // ntypes is widened before it is squared: 50000 types give 2500000000 pairs, beyond the 32-bit
    // range.
    const std::int64_t t = ntypes, n = natoms, tt = std::int64_t{ntypes} * ntypes;
    if (ntypes < 0 || natoms < 0)
        aass("ier == 0", source, __LINE__);
    // The integer flags are joined bitwise, so one nonzero flag is enough. PDDG_PM3 and
    // PDDG_PM3_08 turn on both groups, while PDDG_MNDO turns on only the pddg one.
    const bool gaussian_core = (q.AM1 | q.AM1_D | q.PM3 | q.PDDG_PM3 | q.PM3_CARB1 | q.RM1 |
                                q.PDDG_PM3_08 | q.PM6 | q.PM3_ZNB | q.PM3_MAIS) != 0;
    const bool pddg = (q.PDDG_PM3 | q.PDDG_MNDO | q.PDDG_PM3_08) != 0;
    make(p.sp_pqn, t, 0, __LINE__);
    make(p.d_pqn, t, 0, __LINE__);
    make(p.type_gss, t, 0.0, __LINE__);
    make(p.type_hsp, t, 0.0, __LINE__);
    make(p.type_hpp, t, 0.0, __LINE__);
    // Starts at 1.0, unlike the other arrays here, which start at zero.
    make(p.type_gnn, t, 1.0, __LINE__);
    make(p.type_dd, 6 * t, 0.0, __LINE__);
    make(p.type_po, 9 * t, 0.0, __LINE__);
    make(p.type_f0sd, t, 0.0, __LINE__);
    make(p.type_g2sd, t, 0.0, __LINE__);
    make(p.atom_core_chg, n, 0.0, __LINE__);
    make(p.atom_norbs, n, 0, __LINE__);
    make(p.atom_orb_range, 2 * n, 0, __LINE__);
    make(p.atom_onec_2e, 5 * n, 0.0, __LINE__);
    make(p.atom_multipole, 6 * n, 0.0, __LINE__);
    if (q.PM6 != 0) {
        make(p.pm6_alpha_ab, tt, 0.0, __LINE__);
        make(p.pm6_x_ab, tt, 0.0, __LINE__);
    } else if (q.PM3_MAIS != 0) {
        // Three values per ordered type pair: with 2 types tt is 4 and each array holds 12.
        make(p.mais_alpha_ab, 3 * tt, 0.0, __LINE__);
        make(p.mais_beta_ab, 3 * tt, 0.0, __LINE__);
        make(p.mais_gamma_ab, 3 * tt, 0.0, __LINE__);
    }
    make(p.atom_alpha, n, 0.0, __LINE__);
    make(p.atom_uspd, 3 * n, 0.0, __LINE__);
    for (Allocatable<double>* b :
         {&p.beta_ss, &p.beta_sp, &p.beta_sd, &p.beta_pp, &p.beta_pd, &p.beta_dd})
        make(*b, tt, 0.0, __LINE__);
    if (opnq_on != 0) {
        make(p.opnq_supported, t, 0, __LINE__);
        for (Allocatable<double>* a : {&p.opnq_s, &p.opnq_z0, &p.opnq_zq, &p.opnq_d0, &p.opnq_dq,
                                       &p.opnq_q0, &p.opnq_qq, &p.opnq_neff})
            make(*a, t, 0.0, __LINE__);
    }
    if (gaussian_core) {
        make(p.gauss_k, 4 * t, 0.0, __LINE__);
        make(p.gauss_l, 4 * t, 0.0, __LINE__);
        make(p.gauss_m, 4 * t, 0.0, __LINE__);
        make(p.gauss_count, t, 0, __LINE__);
    }
    if (pddg) {
        make(p.atom_pddg_e1, n, 0.0, __LINE__);
        make(p.atom_pddg_e2, n, 0.0, __LINE__);
        for (Allocatable<double>* a : {&p.pddg_c11, &p.pddg_c12, &p.pddg_c21, &p.pddg_c22})
            make(*a, tt, 0.0, __LINE__);
    }
    if (modified_interface != 0) {
        make(p.mmx_scale_f1, 2 * t, 0.0, __LINE__);
        make(p.mmx_scale_f2, 2 * t, 0.0, __LINE__);
        make(p.mmx_rho, t, 0.0, __LINE__);
    }
    for (Allocatable<double>* a :
         {&p.s_exp, &p.p_exp, &p.d_exp, &p.s_exp_tail, &p.p_exp_tail, &p.d_exp_tail})
        make(*a, t, 0.0, __LINE__);
}

void deallocate_qm2_params_type(Qm2_params_type& params, const qmmm_qmtheorymodule::Qmtheorytype&,
                                std::int32_t) {
    // This also releases the Gaussian overlap tables and the tri_ arrays, which other steps make.
    // Absent arrays are passed over because the result of release is ignored.
    for_each_array(params, [](auto& a) { a.release(); });
}

} // namespace kestro::qm2_params_module
