// The per-element parameter tables of the built-in NDDO methods, filled at every semi-empirical
// set-up: built-in values, then the orbital counts and the zinc set the method asks for, then
// the user's overrides. Tables are indexed by atomic number 1..86; Gaussian terms by (term,
// element); pair tables by (larger, smaller atomic number), the first index fastest.
#pragma once

#include <array>
#include <cstdint>

#include "kestro/qmmm/qmtheory.h"

namespace kestro::qm2_parameters {

inline constexpr int nelements = 86;

template <class T> struct Element_table {
    std::array<T, nelements> v{};
    T& operator()(int z) { return v[static_cast<std::size_t>(z - 1)]; }
    const T& operator()(int z) const { return v[static_cast<std::size_t>(z - 1)]; }
};

// n slots per element, the slots of one element adjacent: (slot, z).
template <int N> struct Slot_table {
    std::array<double, N * nelements> v{};
    double& operator()(int slot, int z) {
        return v[static_cast<std::size_t>((z - 1) * N + slot - 1)];
    }
    double operator()(int slot, int z) const {
        return v[static_cast<std::size_t>((z - 1) * N + slot - 1)];
    }
};
using Term_table = Slot_table<4>;

// (a, b[, k]) with a fastest.
template <int K> struct Pair_table {
    std::array<double, nelements * nelements * K> v{};
    double& operator()(int a, int b, int k = 1) { return v[index(a, b, k)]; }
    double operator()(int a, int b, int k = 1) const { return v[index(a, b, k)]; }

private:
    static std::size_t index(int a, int b, int k) {
        return static_cast<std::size_t>(((k - 1) * nelements + (b - 1)) * nelements + (a - 1));
    }
};

// One parameter set's tables (each set fills the families it has; the others stay 0).
struct Parameter_set {
    Element_table<double> uss, upp, udd, betas, betap, betad;
    Element_table<double> gss, gpp, gsp, gp2, hsp, gdd;
    Element_table<double> s_orb_exp, p_orb_exp, d_orb_exp;
    Element_table<double> s_orb_exp_tail, p_orb_exp_tail, d_orb_exp_tail;
    Element_table<double> rho_core, alp, gnn;
    Element_table<double> pddgc1, pddgc2, pddge1, pddge2, elec_eng;
    Element_table<double> eisol, f0sd, g2sd;
    Term_table fn1, fn2, fn3; // K, L, M of the Gaussian core-core terms
    Element_table<std::int32_t> num_fn;
    Element_table<bool> supported;
    Element_table<std::int32_t>
        ref_index; // citation printed for the element (pm3znb: PM3/ZNB runs)
};

struct Tables {
    Parameter_set mndo, mndod, am1, am1d, pm3, pm3carb1, pm3znb, pddgpm3, pddgpm3_08, pddgmndo, rm1,
        pm6;
    Element_table<bool> pm6_alp_present; // PM6 elements that have ALP
    Pair_table<1> xab_pm6, alpab_pm6;
    Pair_table<3> alpab_pm3mais, betab_pm3mais, gamab_pm3mais;
    Element_table<bool> supported_pm3mais, supported_pm3mmx, supported_pm3mmx2;
    Slot_table<2> scale_f1_pm3mmx, scale_f2_pm3mmx, scale_f1_pm3mmx2, scale_f2_pm3mmx2;
    Element_table<double> rho_pm3mmx2;
    Element_table<double> heat_of_form;
    Element_table<double> qxd_s, qxd_z0, qxd_zq, qxd_d0, qxd_dq, qxd_q0, qxd_qq, qxd_neff;
    Element_table<bool> qxd_supported;
    Element_table<std::int32_t> core_chg, natomic_orbs, ios, iop, nsshell;
};

inline Tables tables;

// The built-in tables alone, without any method's changes or a user's parameter file.
void built_in_tables(Tables& t);

// Clears and fills every table for the method flags given.
void initializeparameter(const qmmm_qmtheorymodule::Qmtheorytype& qmtheory);

} // namespace kestro::qm2_parameters
