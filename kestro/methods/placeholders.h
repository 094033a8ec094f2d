// Switches and entry points of the sampling methods (charge relocation, the switches of
// accelerated and scaled MD, path integrals, energy decomposition,
// MUSIC) that the force routine reads and calls before the subsystem is built. Each switch starts
// off; a call made with its switch on stops the run naming the missing method (not_implemented) and
// never returns zeros as if it had computed. Building the subsystem replaces these.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kestro/core/state.h"
#include "kestro/methods/nfe_switches.h"

namespace kestro::crg_reloc {

inline std::int32_t ifcr = 0;

} // namespace kestro::crg_reloc

namespace kestro::amd_mod {

inline std::int32_t iamd = 0;
inline double amd_dih_noh = 0;
inline double amd_dih_h = 0;

} // namespace kestro::amd_mod

namespace kestro::scaledmd_mod {

inline std::int32_t scaledmd = 0;
inline double scaledmd_lambda = 1.0;

} // namespace kestro::scaledmd_mod

namespace kestro::pimd_vars {

// Path-integral modes; ipimd 0 is classical dynamics.
inline constexpr std::int32_t pripimd = 1, nmpimd = 2, cmd = 3, rpmd = 4;
inline std::int32_t ipimd = 0;
inline std::int32_t nbead = 1;
inline double nbead_inv = 1.0;
// Potential energy of each bead (bead b at index b - 1), filled while ipimd > 0.
inline std::vector<double> nrg_all;
inline double epot_spring = 0;
inline double epot_deriv = 0;
inline std::array<double, 9> bnd_vir{};
inline std::vector<double> real_mass;

} // namespace kestro::pimd_vars

namespace kestro::part_pimd_vars {

// Work arrays of path integrals over LES copies, sized by their set-up (or a test): the per-copy
// net forces of the reciprocal sum (3 per copy), the forces summed over the copies' passes
// (3 per atom) and the charges of the current pass (per atom).
inline std::vector<double> frcx_copy, ftmp, pimd_mmchg;

} // namespace kestro::part_pimd_vars

namespace kestro::full_pimd_vars {

inline std::int32_t mybeadid = 1; // this process's bead, 1-based

} // namespace kestro::full_pimd_vars

namespace kestro::cmd_vars {

// Normal-mode frequency of each bead (internal inverse time), element k-1 for bead k.
inline std::vector<double> omega_nmode;

} // namespace kestro::cmd_vars

namespace kestro::softcore {

inline std::int32_t ifsc = 0; // soft-core free-energy run

} // namespace kestro::softcore

namespace kestro {

// The per-replicate energies of a nudged-elastic-band run on `unit`.
void pimd_neb_energy_report(std::int32_t unit);

void pimd_full_spring_force(const double* x, double* f, const double* real_mass,
                            double& epot_spring, double& epot_deriv, double& dvdl);
// The spring forces between the LES copies that are one process's beads (same arguments).
void pimd_part_spring_force(const double* x, double* f, const double* real_mass,
                            double& epot_spring, double& epot_deriv, double& dvdl);

} // namespace kestro
