// Path-integral set-up (bead masses, velocities, the report file), the ring-polymer normal-mode
// transforms with the centroid rescaling, the nudged-elastic-band arrays and four small vector
// routines of the replica code. The records are in kestro/methods/pimd_vars.h.
#pragma once

#include <cstdint>

#include "kestro/methods/pimd_vars.h"

namespace kestro {

inline constexpr double pimd_boltzmann = 0.0019872158728366637; // kcal/(mol K)
inline constexpr double pimd_hbar = 0.310480097797136;          // kcal/mol times internal time
inline constexpr int pimd_report_unit = 277;

// amass (in/out) and winv (out) are the engine's mass arrays (natom), v (3 natom, out) the
// velocities, drawn unless the run restarts.
void pimd_init(std::int32_t natom, double* amass, double* winv, double* v, std::int32_t ipimd);
void full_pimd_init();
// True when the beads are AMOEBA replicas in this process (am_nbead > 1): natom holds nbead
// blocks of natomcl atoms, and xall is filled from the positions of all of them.
bool pimd_beads_in_process();
// The springs of every bead of that layout: x and f hold all beads, mass one bead's atoms; the
// spring energy, the virial-estimator term, eimp_virial and dV/dlambda are the sums over beads.
void pimd_beads_spring_force(const double* x, double* f, const double* mass, double& espring,
                             double& evirial, double& dvdl);
void pimd_finalize(std::int32_t ipimd);
void full_pimd_finalize();
// LES build, the beads being the copies of each atom: nbead = ncopy, natomcl the atoms of copy
// number 0 or 1, the copy layout checked, the per-copy work arrays of part_pimd_vars allocated
// (freed by part_pimd_finalize; a second allocation or a free of nothing fails an assertion).
void part_pimd_init();
void part_pimd_finalize();
void neb_init();
void neb_finalize();

// Normal modes of a ring of nbead beads (even): C, its inverse, the mode eigenvalues and the
// thermostat frequencies.
void transformation_matrix(std::int32_t nbead);
// out (3 natom) = sum_i M(mybeadid, i) xall(:, :, i) for the (P, P) matrix M.
void trans_full(double* out, const double* m);
void trans_pos_cart_to_nmode(double* x);
// in (modes) is left as it is; out receives the beads' positions or velocities.
void trans_pos_nmode_to_cart(const double* in, double* out);
void trans_frc_cart_to_nmode(double* f);
void trans_vel_nmode_to_cart(const double* in, double* out);
void trans_vel_from_cart_to_nmode(double* v);
// LES build, the beads being the copies of each atom: out(:, i) = sum_j M(k, j) in(:, first + j -
// 1) for copy k of atom i whose copies start at atom first; atoms without a copy number pass
// through. out must not be in. Stops first, naming the atom, unless every family is nbead
// consecutive atoms with copy numbers 1 ... nbead.
void trans_part(const double* in, double* out, const double* m);
void part_check_copy_layout();
// On the centroid bead: the range's total momentum removed and its temperature set to temp0.
void full_scale_vel_centroid(double* v, const double* amass, std::int32_t istart,
                             std::int32_t iend);
// LES build: the same over the atoms of copy number 0 or 1 within istart ... iend, the momentum
// shared out over natomcl; the other copies are left alone.
void part_scale_vel_centroid(double* v, const double* amass, std::int32_t istart,
                             std::int32_t iend);

namespace pimd_vectors {
// dst(j0 + (k-1) sj) = src(i0 + (k-1) si) for k = 1..n (1-based).
void dispatch(std::int32_t n, std::int32_t i0, std::int32_t si, std::int32_t j0, std::int32_t sj,
              const double* src, double* dst);
// The x, y, z of n atoms a, a+sa, ... of src to atoms b, b+sb, ... of dst.
void dispatch3(std::int32_t n, std::int32_t a, std::int32_t sa, std::int32_t b, std::int32_t sb,
               const double* src, double* dst);
// Each of the n points x(:, i) replaced by R x(:, i); R column by column.
void rotate(const double* r, std::int32_t n, double* x);
// v / |v| when |v|^2 > 1e-6, else zero.
void normalize(double* v, std::int32_t n);
} // namespace pimd_vectors

} // namespace kestro
