// Process-wide records of path-integral MD (each process group moves one bead of the whole system)
// and of the nudged elastic band, and the entry points the force routine and the reports call.
// Arrays of (3, natom) hold x, y, z per atom; (P, P) matrices are column-major. The set-up,
// transforms and springs are in kestro/sampling (pimd.h).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestro/core/allocatable.h"

namespace kestro::pimd_vars {

// Path-integral modes; ipimd 0 is classical dynamics.
inline constexpr std::int32_t pripimd = 1, nmpimd = 2, cmd = 3, rpmd = 4;
inline std::int32_t ipimd = 0;
inline std::int32_t nbead = 1;
inline double nbead_inv = 1.0;
inline std::int32_t natomcl = 0; // atoms per bead
inline std::int32_t itimass = 0; // > 0: integrate with respect to the masses (estimator 1 or 2)
// Per atom: dm/dlambda divided by the mass at the current lambda.
inline Allocatable<double> dmdlm;
inline std::vector<double> real_mass; // physical masses, before any scaling
inline Allocatable<double> tempbuf;   // (3, natom) scratch of the transforms
inline Allocatable<double> x_centroid;
// Potential energy of each bead (bead b at index b - 1), filled while ipimd > 0.
inline std::vector<double> nrg_all;
inline double equal_part = 0; // 1.5 natomcl kT
inline double eimp_virial = 0, epot_spring = 0, epot_deriv = 0;
inline std::array<double, 9> bnd_vir{};
inline Allocatable<double> cartpos, cartvel; // (3, natom)
inline double tau_vol = 20.455;

} // namespace kestro::pimd_vars

namespace kestro::part_pimd_vars {

// Work arrays of path integrals over LES copies, sized by their set-up (or a test): the per-copy
// net forces of the reciprocal sum (3 per copy), the forces summed over the copies' passes
// (3 per atom) and the charges of the current pass (per atom).
inline std::vector<double> frcx_copy, ftmp, pimd_mmchg;

} // namespace kestro::part_pimd_vars

namespace kestro::full_pimd_vars {

inline std::int32_t mybeadid = 1; // this process's bead, 1-based
// (3, natom, nbead): one quantity of every bead as gathered for the current operation.
inline Allocatable<double> xall;
inline double totener = 0, totenert = 0, totenert2 = 0;

// Puts this bead's (3, natom) values into its slot of xall; with one group per process the
// slots of the other beads are filled by whoever plays them.
void gather(const double* q);

} // namespace kestro::full_pimd_vars

namespace kestro::cmd_vars {

// Bead-to-mode matrices (P, P), eigenvalues and thermostat frequencies of the modes (element
// k - 1 for mode k; frequencies in inverse internal time).
inline Allocatable<double> nmode_to_cart, cart_to_nmode, fcart_to_fnmode, lambda_nmode;
inline std::vector<double> omega_nmode;
inline double eke_cmd = 0, etot_cmd = 0, t_cmd = 0, temp_cmd = 0;
inline int file_pos_cmd = 0, file_vel_cmd = 0; // the centroid positions' and velocities' units
inline std::int32_t nstep_cmd = 0;
inline bool activate = true;

} // namespace kestro::cmd_vars

namespace kestro::parallel_multi {

// The run's process layout; one process in this engine unless a caller plays more.
inline std::int32_t worldrank = 0, worldsize = 1;
inline bool ng_sequential = true; // replica groups run in sequential mode

} // namespace kestro::parallel_multi

namespace kestro::neb_vars {

inline std::int32_t neb_nbead = 0;
inline std::vector<double> neb_nrg_all;
inline Allocatable<double> springforce, tangents, xprev, xnext, neb_force; // 3 natom each
inline std::int32_t last_neb_atom = 0;

} // namespace kestro::neb_vars

namespace kestro {

// The per-replicate energies of a nudged-elastic-band run on `unit`.
void pimd_neb_energy_report(std::int32_t unit);

// Springs of this bead to its ring neighbours in xall and the estimator terms: x this bead's
// positions (3 natom), f its forces (already divided by the bead count), mass the physical
// masses; espring the bead's spring energy, evirial its centroid-virial share, dvdl the
// mass-derivative term when itimass > 0.
void pimd_full_spring_force(const double* x, double* f, const double* mass, double& espring,
                            double& evirial, double& dvdl);
// The same between the LES copies of each multiplied atom, all in this process.
void pimd_part_spring_force(const double* x, double* f, const double* mass, double& espring,
                            double& evirial, double& dvdl);

} // namespace kestro
