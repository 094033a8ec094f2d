// AMOEBA induced dipoles: the atomic polarizabilities, the damping factor of every atom that the
// Thole terms of the pair kernels use, the two induced-dipole sets and the field work arrays of
// the solver, and the module's switch word.
//
// The d set answers the permanent field with masked pairs scaled by the direct weights, the p set
// the one scaled by the polar weights. Vector records hold 3 reals per atom, atom after atom;
// fields are potential gradients (minus the electric field) without the Coulomb constant.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/allocatable.h"

namespace kestro::amoeba_induced {

// Bit value 1: polarizabilities read; 2: switched on by the user. The solver runs at 3.
inline std::int32_t do_flag = 0;

// Atoms whose polarizability is at most this are not polarizable; their damping factor is
// 1/sqrt of it.
inline constexpr double polarizable_min = 1e-12;
inline constexpr double sq_polinv_unpolarizable = 1e6;
// Divalent ions that get a damping exponent of their own, recognised by their masses.
struct Ion_damping {
    const char* label;
    double mass; // the single-precision value of the mass, widened
    double factor;
};
inline constexpr Ion_damping ion_damping[3] = {{"Ca damp", 40.077999114990234, 0.40644210740232684},
                                               {"Mg damp", 24.30500030517578, 0.24414062499999994},
                                               {"Zn damp", 65.40899658203125, 0.4156096328338259}};
inline constexpr double ion_mass_tolerance = 1e-4;

inline Allocatable<double> polarizability; // A^3
inline Allocatable<std::int32_t> is_polarizable;
inline Allocatable<double> sq_polinv; // 1/sqrt(alpha), times the ion factor
inline Allocatable<double> ind_dip_d, ind_dip_p;
inline Allocatable<double> dip_field_d, dip_field_p;
inline Allocatable<double> cart_dipole_field;      // the permanent field both sets share
inline Allocatable<double> dip_d_perm, dip_p_perm; // -alpha times the permanent fields
inline Allocatable<double> old_dip_d, old_dip_p;
inline Allocatable<double> cg_r_d, cg_r_p, cg_d_d, cg_d_p; // conjugate-gradient runs only

// Set-up: creates every record, reads "AMOEBA_POLARIZABILITY_" and sets the damping factors.
// Returns 1 when polarizabilities were read (bit 1 set), 0 when the topology has none. A count
// other than natom, a value that is not finite, or records that exist already stop the run.
// Each of the ions above that is polarizable gets one line on unit 6 and its factor.
int am_induced_readparm(int unit, std::int32_t natom, std::span<const double> masses);
// 1 switches the induced dipoles on (and the engine's induced-dipole report with them), any other
// value off.
void am_induced_set_user_bit(int value);
void am_induced_set_induced_flags();
// The conjugate-gradient records, with dipole_scf_use_cg set; the step count is raised to 2.
void cg_init(std::int32_t natom);
void cg_fini();
// The solve of both sets on one force call (only when do_flag is 3, and only with a polarizable
// atom): over-relaxation from the direct dipoles until the larger rms change of the two sets (D)
// falls below dipole_scf_tol, or a fixed number of conjugate-gradient steps with dipole_scf_use_cg.
// A growing change ("rms increasing", a first one above 1 D included) or more than
// dipole_scf_iter_max passes stop the run. measure and iterations are written only by a solve:
// the over-relaxation's last change and pass count, or the conjugate gradients' negated largest
// residue (D) and steps done. crd, x (the engine's real work array) and the pair-list words only
// reach the field drivers.
void am_induced_eval(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
                     std::span<const std::uint32_t> pairs, double& measure, double& iterations);
void cg_eval(std::int32_t natom, std::span<const double> crd, std::span<const double> x,
             std::span<const std::uint32_t> pairs, double& measure, double& iterations);

// Element-wise steps of the solve over natom atoms (3 per atom).
// field_d and field_p += shared on polarizable atoms.
void am_induced_add_cart_to_dip(std::int32_t natom, std::span<const std::int32_t> is_pol,
                                std::span<const double> shared, std::span<double> field_d,
                                std::span<double> field_p);
// dipole = -alpha field on polarizable atoms, 0 elsewhere.
void am_induced_fields_to_ind_dips(std::int32_t natom, std::span<const std::int32_t> is_pol,
                                   std::span<const double> field_d, std::span<const double> field_p,
                                   std::span<const double> alpha, std::span<double> dip_d,
                                   std::span<double> dip_p);
// dipole = omega dipole + (1 - omega) previous on polarizable atoms.
void am_induced_sor_update(std::int32_t natom, std::span<const std::int32_t> is_pol, double omega,
                           std::span<double> dip_d, std::span<double> dip_p,
                           std::span<const double> old_d, std::span<const double> old_p);
// The rms change over polarizable atoms of each set, in Debye; none stops the run ("
// AM_INDUCED_rms_diff: num polarizable = 0!!").
void am_induced_rms_diff(std::int32_t natom, std::span<const std::int32_t> is_pol, double& change_d,
                         double& change_p, std::span<const double> dip_d,
                         std::span<const double> dip_p, std::span<const double> old_d,
                         std::span<const double> old_p);

inline constexpr double debye_per_eA = 4.8033324;

// Releases every record and clears bit 1, so a later set-up may read again.
void am_induced_deallocate();

} // namespace kestro::amoeba_induced
