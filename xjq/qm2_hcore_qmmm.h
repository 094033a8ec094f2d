// The QM-MM part of the core Hamiltonian: each MM charge of the pair list attracts the electrons
// of the QM atoms (one-electron terms of the NDDO multipole model added to H) and repels their
// cores (the QM-MM core-core energy), with the optional smooth switch-off towards the plain
// Coulomb interaction of the charge with the QM atom's net charge.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/qmmm/qm2_params.h"
#include "kestro/qmmm/qmtheory.h"

namespace kestro {

// s(r) = 10x^3 - 15x^4 + 6x^5, x = (r_hi - r) / (r_hi - r_lo), and its derivative ds/dr.
void qm2_switch_func(double r, double r_lo, double r_hi, double& s);
void qm2_switch_derv(double r, double r_lo, double r_hi, double& ds);

// How the QM atoms meet the charges.
struct Qmmm_interaction {
    std::int32_t qmmm_int = 1;
    bool gaussians = false; // qmmm_int 2 with a method that has Gaussian core terms
    bool modified = false;  // qmmm_int 3 or 4 under PM3: the PM3/MM* forms
    bool switching = false;
    double r_lo = 0, r_hi = 0;
};
Qmmm_interaction qmmm_interaction(const qmmm_qmtheorymodule::Qmtheorytype& qmtheory,
                                  std::int32_t qmmm_int, std::int32_t qmmm_switch, double r_lo,
                                  double r_hi);

// The step's pair list: x, y, z (A) and the charge (electrons) per entry; the MM atomic numbers
// (read by the modified interface for 1-orbital atoms); the pair store (11 rows per column,
// empty: computed on the fly).
struct Qmmm_pair_list {
    std::span<const double> xyzq;
    std::int32_t npairs = 0;
    std::span<const std::int32_t> mm_atomic_number;
    std::span<const double> store;
};

// One QM atom and one charge: the atom's index, type, orbitals and position.
struct Qmmm_pair_input {
    int qm_index, type;
    const double* xyz_qm;
    const double* xyzq_mm;
    std::int32_t mm_atomic_number;
    const double* rij; // the pair's store column or nullptr
};

// The multipole-model quantities of one pair: the distance terms, rows 5-11 of the pair store
// (rows[5..11], 1/bohr; 6-11 for 4-orbital atoms), the atom's dipole and quadrupole separations
// (bohr) and the four local integrals (eV).
struct Qmmm_local {
    double r = 0, rinv = 0;
    double ss = 0, s_sigma = 0, sigma_sigma = 0, pi_pi = 0;
    double exp_qm = 0, exp_mm = 0;
    double rows[12] = {};
    double d1 = 0, d2 = 0;
};
Qmmm_local qmmm_local_integrals(const qm2_params_module::Qm2_params_type& params,
                                const Qmmm_interaction& how, const Qmmm_pair_input& pair,
                                bool heavy);
// The pair's core-core energy before switching (eV); e_ss = -q ss, column the PM3/MM* column.
double qmmm_core_core(const qm2_params_module::Qm2_params_type& params, const Qmmm_interaction& how,
                      const Qmmm_pair_input& pair, const Qmmm_local& local, double e_ss,
                      int column);

// A 1-orbital atom: the (s,s) term and the core-core energy (eV); adds the switched-off share to
// *potential when switching.
void qm2_rotate_qmmm_light(const qm2_params_module::Qm2_params_type& params,
                           const Qmmm_interaction& how, const Qmmm_pair_input& pair, double& e_ss,
                           double& e_core, double* potential);
// A 4-orbital atom: the ten terms of its packed 4 x 4 block and the core-core energy.
void qm2_rotate_qmmm_heavy(const qm2_params_module::Qm2_params_type& params,
                           const Qmmm_interaction& how, const Qmmm_pair_input& pair,
                           std::array<double, 10>& ec, double& e_core, double* potential);

// A 9-orbital atom and one charge (unswitched): the charge's electron-core terms rotated into the
// atom's packed 9 x 9 block (45 values, assigned) and the core-core energy (eV), from the d
// multipole model of a unit charge.
void qm2_qmmm_d_block(const qm2_params_module::Qm2_params_type& params, const Qmmm_pair_input& pair,
                      std::span<double, 45> block, double& e_core);

// Adds every pair of QM atoms first..last with the list to h (packed) and e_qmmm; potential
// (per QM atom, switching only) is reset and summed. coords 3 x n (A), type_index n.
void qm2_hcore_qmmm(const qm2_params_module::Qm2_params_type& params, const Qmmm_interaction& how,
                    std::span<const double> coords, std::span<const std::int32_t> type_index,
                    int first, int last, const Qmmm_pair_list& pairs, std::span<double> h,
                    double& e_qmmm, std::span<double> potential);

// The same from the records: the QM region's positions and pair list, the options, the pair
// store when qmmmrij_incore is on.
void qm2_hcore_qmmm(std::span<double> h, double& e_qmmm, std::span<const double> mm_xyzq);

// Subtracts each QM atom's switched potential from its diagonal elements of h.
void qm2_hcore_add_switched(const qm2_params_module::Qm2_params_type& params, int first, int last,
                            std::span<double> h, std::span<const double> potential);
void qm2_hcore_add_switched(std::span<double> h, std::span<const double> potential);

} // namespace kestro
