// AMOEBA masked pairs: the pairs close in the covalent structure (all of them among the
// topology's excluded pairs, so the pair list leaves them out) with the class of each, the five
// weight tables the classes index, the per-entry dipole tensors of the field corrections, and the
// separation every masked-pair kernel works from.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/core/allocatable.h"

namespace kestro::amoeba_adjust {

// Bit values: 1 a non-empty list was read, 4 fields, 8 energies and forces.
inline std::int32_t do_flag = 0;

inline constexpr int num_classes = 9;
inline std::int32_t num_adjust_list = 0;
inline Allocatable<std::int32_t> adjust_list; // 3 per entry: atom i, atom j, class 1..9
inline std::array<double, num_classes> vdw_weight{}, mpole_weight{}, direct_weight{},
    polar_weight{}, mutual_weight{};
inline Allocatable<double> dipole_dipole_tensor; // 6 per entry: xx xy xz yy yz zz, zero at start

// Reads "AMOEBA_ADJUST_" and the five weight sections (van der Waals, multipole, direct, polar,
// mutual). Returns 1 with bit 1 set after a non-empty list, 0 with bit 1 cleared when there is
// none. Each entry's atoms must lie in 1..natom, its class in 1..9, and the pair must be one of
// the topology's excluded pairs (numex per atom, natex the partners, as the topology holds them),
// else the run stops naming the entry; a weight that is not finite stops it too.
int am_adjust_readparm(int unit, std::int32_t natom, std::span<const std::int32_t> numex,
                       std::span<const std::int32_t> natex);
// 1 fields and energies, 2 fields only, 3 energies only, 0 neither; other values stop the run.
void am_adjust_set_user_bit(int value);

// r_j - r_i of a masked pair from the coordinates (3 per atom), with no image taken. In a
// periodic run a pair farther apart than half the smallest face width of the cell (a molecule
// split by wrapping) stops the run naming both atoms and the distance.
std::array<double, 3> am_adjust_separation(std::span<const double> crd, std::int32_t i,
                                           std::int32_t j);

// The weight tables the multipole kernels read, by class.
struct Multipole_weights {
    const std::array<double, num_classes>& mpole;
    const std::array<double, num_classes>& polar;  // permanent field of the d set
    const std::array<double, num_classes>& direct; // permanent field of the p set
    const std::array<double, num_classes>& mutual; // induced dipole - induced dipole
};
Multipole_weights current_weights();

// Energy kernels over `count` entries of `list` (3 per entry): every masked pair gets its weighted
// interaction, permanent multipoles undamped, every term with an induced dipole Thole-damped at any
// distance. The Ewald form also removes the pair's share of the reciprocal sum (erf(beta r)/r);
// the isotropic periodic sum form keeps the sum's correction whatever the weight. Energies,
// forces, the symmetric virial (column-major) and sites.torque_field are added to; nothing happens
// unless do_flag holds bits 1 and 8. Stops the run on eedmeth 4 ("eedmeth is 4 inside
// AM_ADJUST_calc_ene_frc!!") or any other method without a switch before anything is added, on a
// separation the switch table does not reach, on coincident atoms, and on an entry whose atoms or
// class lie outside the system or the tables.
void am_adjust_calc_ene_frc(std::span<const double> crd, std::int32_t count,
                            std::span<const std::int32_t> list,
                            const amoeba_direct::Ewald_switch& sw, double thole_expon_coeff,
                            const amoeba_direct::Sites& sites, const Multipole_weights& w,
                            double& e_perm, double& e_ind, std::span<double> frc,
                            std::span<double, 9> virial);
void am_adjust_ips_ene_frc(std::span<const double> crd, std::int32_t count,
                           std::span<const std::int32_t> list,
                           const amoeba_direct::Ewald_switch& sw, double thole_expon_coeff,
                           const amoeba_direct::Sites& sites, const Multipole_weights& w,
                           double& e_perm, double& e_ind, std::span<double> frc,
                           std::span<double, 9> virial);

// Permanent-field corrections: for every entry with a polarizable atom, the field of the partner's
// multipoles weighted by direct_weight is added to field_d and by polar_weight to field_p at each
// polarizable atom of the pair, and the pair's mutual-weighted dipole tensor (xx xy xz yy yz zz)
// is stored in tensor(6 n ..). Only with bits 1 and 4 of do_flag. The Ewald form stops on eedmeth
// 4 ("eedmeth is 4 inside AM_ADJUST_calc_permfield!!") at the first entry it visits.
void am_adjust_calc_permfield(std::span<const double> crd, std::int32_t count,
                              std::span<const std::int32_t> list,
                              const amoeba_direct::Ewald_switch& sw, double thole_expon_coeff,
                              const amoeba_direct::Sites& sites, const Multipole_weights& w,
                              std::span<double> field_d, std::span<double> field_p,
                              std::span<double> tensor);
void am_adjust_ips_permfield(std::span<const double> crd, std::int32_t count,
                             std::span<const std::int32_t> list,
                             const amoeba_direct::Ewald_switch& sw, double thole_expon_coeff,
                             const amoeba_direct::Sites& sites, const Multipole_weights& w,
                             std::span<double> field_d, std::span<double> field_p,
                             std::span<double> tensor);
// field_d(i) -= T d(j), field_d(j) -= T d(i), the same for p, for every entry's tensor T.
void am_adjust_calc_dip_dip_fields(std::int32_t count, std::span<const std::int32_t> list,
                                   std::span<const double> tensor, std::span<const double> dip_d,
                                   std::span<const double> dip_p, std::span<double> field_d,
                                   std::span<double> field_p);

// The module's entries over its own list and the run's records (x: the engine's real work array,
// which holds the switch tables). The permanent-field pass must precede the dipole-field passes of
// a force call: it refreshes the tensors they read.
void am_adjust_permfield(std::span<const double> crd, std::span<const double> x,
                         std::span<double> field_d, std::span<double> field_p);
void am_adjust_dip_dip_fields(std::span<const double> ind_dip_d, std::span<const double> ind_dip_p,
                              std::span<double> field_d, std::span<double> field_p);
// The three energies set: the masked pairs' van der Waals share, then the multipole kernel of
// the run's form.
void am_adjust_ene_frc(std::span<const double> crd, std::span<const double> x,
                       std::span<const double> ind_dip_d, std::span<const double> ind_dip_p,
                       double& ene_perm, double& ene_ind, double& ene_vdw, std::span<double> frc,
                       std::span<double, 9> virial);

// Releases the list and the tensors and clears bit 1.
void am_adjust_deallocate();

} // namespace kestro::amoeba_adjust
