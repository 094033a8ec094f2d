// AMOEBA buffered 14-7 van der Waals term: pair energies between reduced sites (a site may sit
// part-way toward a parent atom), mixed radii and well depths per pair of types, a soft-core form
// for pairs with one atom in a listed range, a quintic taper to the cut-off, weighted masked
// pairs, and the long-range correction beyond the taper start, integrated once at set-up and
// divided by the cell volume at every call.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "kestro/amoeba/amoeba_direct.h"
#include "kestro/core/allocatable.h"

namespace kestro::amoeba_vdw {

// Bit value 1: parameters read; 2: switched on by the user. Every evaluation runs at 3.
inline std::int32_t do_flag = 0;

// Per atom (1-based atoms at 0-based storage): type 1..num_vdw_atom_types, parent atom and the
// parent's weight in the reduced site.
inline Allocatable<std::int32_t> vdw_atom_type, vdw_atom_parent;
inline Allocatable<double> vdw_atom_parent_crd_wt;
inline double vdw_buf_delta = 0, vdw_buf_gamma = 0;
inline std::int32_t num_vdw_atom_types = 0;
// nt x nt, column-major: (row, column) at (row - 1) + nt (column - 1). A, kcal/mol.
inline Allocatable<double> vdw_radius, vdw_epsilon;

// The taper S(r) = c0 + c1 r + ... + c5 r^5 from vdw_switch_on to vdw_switch_off (A).
inline double vdw_switch_on = 0, vdw_switch_off = 0, vdw_switch_on_2 = 0, vdw_switch_off_2 = 0;
inline std::array<double, 6> taper_coeffs{};

// Long-range correction: atoms of each type, soft-core memberships of each type, and the two
// factors (kcal/mol A^3) divided by the volume at every call.
inline Allocatable<std::int32_t> vdw_type_count, lig_type_ct;
inline double ene_vdw_longrange_factor = 0, vir_vdw_longrange_factor = 0;

// Reads the "AMOEBA_VDW_" sections of the topology on `unit` for `natom` atoms and sets up the
// taper from the run's cut-off `cut` (A, not squared) and the long-range factors. Returns 0 with
// bit 1 cleared when the topology has no van der Waals atom list, 1 after a complete read. An
// atom count other than natom, a type, parent or table value out of range, a non-positive radius
// or a non-finite value stop the run naming the section and entry.
int am_vdw_read_parm(int unit, std::int32_t natom, double cut);
// Taper from vdw_taper and cut; vdw_taper outside (0, 1) stops the run.
void am_vdw_switch(double cut);
// Type counts and the long-range factors for n atoms.
void am_vdw_longrange_factor(std::int32_t n);
// Points of the long-range integral from r0 to 60 A (100 per A, rounded); 0 from 60 A on.
std::int64_t am_vdw_longrange_points(double r0);

// Energy (kcal/mol) and dE/dr of the buffered 14-7 form at r for radius R and depth eps; with
// soft > 0 the soft-core form of that soft-core shift.
struct Pair_energy {
    double e = 0, de = 0;
};
Pair_energy buffered_14_7(double r, double R, double eps, double delta, double gamma,
                          double soft = 0.0);
// The taper and its slope at r.
double taper_value(double r);
double taper_slope(double r);

// Pair kernel over one atom's pair-list sublist (packed words of kestro/ewald/nblist.h): i the
// atom heading it at image position xyz_i, crd the engine's coordinates (3 per atom, for the
// reduced sites). Energy, forces and the virial (column-major) are added to.
void am_vdw_direct_ene_frc_i(std::int32_t i, std::span<const std::uint32_t> pairs,
                             const std::array<double, 3>& xyz_i, const amoeba_direct::Images& im,
                             std::span<const double> crd, double& ene_vdw, std::span<double> frc,
                             std::span<double, 9> virial);
// Masked pairs (entries i, j, class of `adjust_list`) weighted by vdw_weight(class), without
// periodic images or soft core. ene_vdw is set, forces and virial added to.
void am_vdw_adjust_ene_frc(std::span<const double> crd, std::span<const std::int32_t> adjust_list,
                           std::span<const double> vdw_weight, double& ene_vdw,
                           std::span<double> frc, std::span<double, 9> virial);
// The long-range energy at the current cell volume, its virial added to the diagonal; zero when
// the term or do_vdw_longrange is off.
void am_vdw_longrange_ene(double& ene_vdw_longrange, std::span<double, 9> virial);

// 1 switches the term on, any other value off.
void am_vdw_set_user_bit(int value);
// Releases every array and clears bit 1, so the parameters may be read again.
void am_vdw_deallocate();

} // namespace kestro::amoeba_vdw
