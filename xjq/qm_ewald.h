// The k-vector Ewald terms of a periodic QM/MM run: the k vectors of the half space and their
// prefactors for the current cell, the per-atom cos/sin tables, the Ewald potentials of the MM
// charges and of the QM images at the QM slots (QM atoms, then link atoms), their terms in the
// Fock matrix and the energy, and their gradients. The record is qmmm_module::qmewald; the
// kernels below work on flat arrays so they can be checked and timed alone.
//
// Tables are (6, atoms, k): per atom and k vector cos and sin of x gx, y gy, z gz. Potentials are
// in e/A, gradients dE/dx in kcal/(mol A).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kestro::qm_ewald {

// ---- kernels --------------------------------------------------------------------------------

struct Kvec_limits {
    std::int32_t kmaxqx = 0, kmaxqy = 0, kmaxqz = 0, ksqmaxq = 0;
};

// Number of k vectors of the half space kx > 0, or kx = 0 and ky > 0, or kx = ky = 0 and kz > 0,
// with 0 < kx^2 + ky^2 + kz^2 <= ksqmaxq.
std::int64_t count_kvectors(const Kvec_limits& lim);

// A lower bound of count_kvectors found without the walk.
double kvector_floor(const Kvec_limits& lim);

// The Ewald coefficient a negative kappa stands for: 10 / V^0.333333333.
double default_kappa(double volume);

// Prefactors of the kept triplets numbered first..last (1-based, walk order) at local positions
// 1..: k_vec (3, n) = 2 pi m, k_prefac (n) = exp(-pi^2 m^2 / kappa^2) / (pi V m^2), k_grad_prefac
// (3, n) = 4 pi k_prefac m, with m from the reciprocal vectors (columns of recip, no 2 pi).
// Returns the number of triplets kept over the whole walk; `computed` the number written.
std::int64_t fill_kvectors(const Kvec_limits& lim, std::int64_t first, std::int64_t last,
                           const double* recip, double volume, double kappa,
                           std::span<double> k_prefac, std::span<double> k_grad_prefac,
                           std::span<double> k_vec, std::int64_t& computed);

// The tables (6, n, nk) of n positions xyz (3, n) for the k vectors whose integer triplets
// (kx, ky, kz) are listed (3 per k vector) in the cell of reciprocal vectors recip (columns, no
// 2 pi): per atom and axis exp(i u) is formed as the product of per-atom powers of the three
// reciprocal vectors' phases, so no cosine is taken per k vector. work is scratch space.
void fill_tables(std::int32_t n, const double* xyz, const double* recip,
                 std::span<const std::int32_t> triplets, double* table, std::vector<double>& work);

// The reciprocal sums of one source set seen at one target set: per k vector the eight pattern
// sums of the sources, then per target d the potential
//   pot(d) += 2 k_prefac(k) sum_s q_s cos(gx dx) cos(gy dy) cos(gz dz)   (d = target - source)
// or, for the gradient form, per axis a
//   grad(a, d) += weight(d) D(a, k) sum_s q_s sin(ga da) cos(gb db) cos(gc dc).
struct Recip_pair {
    std::int32_t nk = 0;
    std::int32_t n_src = 0;
    const double* src_table = nullptr; // (6, n_src, nk)
    const double* src_q = nullptr;     // n_src
    std::int32_t n_dst = 0;
    const double* dst_table = nullptr; // (6, n_dst, nk)
};
void recip_potential(const Recip_pair& p, const double* k_prefac, double* pot);
void recip_gradient(const Recip_pair& p, const double* k_grad_prefac, const double* weight,
                    double* grad);

// The real-space and constant terms of the image potential of n slot charges q at xyz (3, n):
// for each source slot i = first..last, -erf(kappa r_ij) q_i / r_ij at every other slot j, the
// self term -2 kappa q_i / sqrt(pi) at i, and the background -pi q_i / (kappa^2 V) at every slot.
void image_potential_real(std::int32_t n, const double* q, const double* xyz, double kappa,
                          double volume, std::int32_t first, std::int32_t last, double* pot);

// ---- the record's operations ----------------------------------------------------------------

// Reserves the potentials (nquant_plus_nlink) and, without qm_pme, mm_recip_grad (3, natom);
// with qm_pme the per-atom array of the particle-mesh road in the scratch record.
void allocate_qmewald(std::int32_t natom);

// Fixes totkq (stops when there is none) and kappa (a negative one replaced by the default),
// writes the task split and reserves the k-vector arrays and tables.
void qm_ewald_setup(std::int32_t& totkq, double& kappa, std::int32_t kmaxqx, std::int32_t kmaxqy,
                    std::int32_t kmaxqz, std::int32_t ksqmaxq, std::int32_t natom,
                    std::int32_t nquant, std::int32_t nlink);

// The task's k vectors and prefactors for the current cell and the record's kappa.
void qm_ewald_calc_kvec(std::span<double> k_prefac, std::span<double> k_grad_prefac,
                        std::span<double> k_vec, std::int32_t kmaxqx, std::int32_t kmaxqy,
                        std::int32_t kmaxqz, std::int32_t ksqmaxq);

// The tables from coords (3, natom): the full one and the QM slots copied from it, or with qm_pme
// the QM slots alone (the link slots from the MM atoms of the link pairs, which the caller has
// moved onto the link atoms).
void qm_ewald_calc_ktable(std::int32_t natom, std::int32_t nquant, std::int32_t nlink,
                          const double* coords, std::span<const double> k_vec);

// mm_potential and mm_coulomb_potential at the QM slots: the Ewald potential of every MM charge
// and its images less the plain Coulomb potential of the pair list (pair_mm_xyzq: x, y, z, q);
// rij_data the stored pair terms (1/r, r first in each 11-value record) when rij_incore is set.
void qm_ewald_mm_pot(std::span<const double> pair_mm_xyzq, std::int32_t qm_mm_pair_count,
                     std::span<const double> qm_positions, std::int32_t natom, bool rij_incore,
                     std::span<const double> rij_data, std::span<const double> mm_charges,
                     std::span<const double> k_prefac);

// qm_potential: the potential of the periodic images of the slot charges (less the plain
// Coulomb terms among the slots), with the self and neutralising-background terms.
void qm_ewald_qm_pot(std::int32_t nquant, std::int32_t nlink, std::span<const double> charges,
                     std::span<const double> qm_positions, std::span<const double> k_prefac);

// F(mu, mu) -= (qm_potential + mm_potential) of the orbital's slot, in eV.
void qm_ewald_add_fock(std::span<double> fock, std::span<const double> qm_potential,
                       std::span<const double> mm_potential);

// The electronic energy's share of the MM potential not counted by 1/2 tr P (H + F).
void qm_ewald_correct_ee(double& eelect, std::span<const double> mm_potential,
                         std::span<const double> density);

// core_energy (eV) of the core charges in both potentials; ewald_charge_energy of the slot
// charges in the pair list's Coulomb potential.
void qm_ewald_core(double& core_energy, std::span<const double> core_charges,
                   std::span<const double> mm_potential, std::span<const double> qm_potential,
                   std::span<const double> scf_mchg, std::span<const double> mm_coulomb_potential);

// Adds the gradients of the Ewald energy of the slot charges scf_mchg to qm_gradient (3, slots)
// and mm_gradient (3, pairs); without qm_pme also writes mm_recip_grad (3, natom) of the record.
void qm_ewald_get_forces(std::span<const double> pair_mm_xyzq, std::span<const double> qm_positions,
                         std::int32_t natom, std::span<const double> scf_mchg, bool rij_incore,
                         std::span<double> qm_gradient, std::span<double> mm_gradient,
                         std::span<const double> k_grad_prefac, std::span<const double> mm_charges);

} // namespace kestro::qm_ewald
