// The AMOEBA molecular-dynamics loop: a Beeman integrator in A/ps with an optional Berendsen
// thermostat (ntt > 0) and isotropic Berendsen-type barostat (ntp 1), its energy reports, running
// and overall averages, trajectories and its own sectioned restart file
// (kestro/amoeba/amoeba_runmd.h). Outside programs call am_runmd in place of runmd when the
// `amoeba` group sets beeman_integrator = 1.
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/state.h"
#include "lib/export.h"
#include "lib/fixed_text.h"

namespace kestro::amoeba_runmd {

// ix, ih: the engine's integer and text work arrays; ipairs: the pair list; winv, amass: natom
// inverse masses and masses; xx: the real work array; x, v, f: 3 natom positions (A), velocities
// (A/ps) and forces. qsetup goes to the force routine. Runs nstlim steps of dt from mdr.t; a run
// that does not continue a Beeman restart starts with a(t) = a(t - dt) from the forces at the
// start positions. Positions, velocities, the module's accelerations and mdr.t are left as at
// the end of the last step.
KESTRO_EXPORT void am_runmd(std::int32_t* ix, Word4* ih, std::int32_t* ipairs, const double* winv,
                            const double* amass, double* xx, double* x, double* v, double* f,
                            std::int32_t& qsetup);

// The pieces of one step, over 3 reals per atom.
namespace step {

// Remembers x in x_old, then with b = 5 a - a_old: x += dt v + dt^2/8 b and v += dt/8 b (the
// velocity at the half step).
void positions(double dt, std::span<double> x, std::span<double> v, std::span<const double> a,
               std::span<const double> a_old, std::span<double> x_old);
// a_old = a, a = 418.4 f / m, then v += dt/8 (3 a + a_old).
void velocities(double dt, std::span<const double> f, std::span<const double> winv,
                std::span<double> v, std::span<double> a, std::span<double> a_old);
// Accelerations from forces: a = a_old = 418.4 f / m.
void start_accelerations(std::span<const double> f, std::span<const double> winv,
                         std::span<double> a, std::span<double> a_old);
// 1/2 sum m v^2 in kcal/mol for velocities in A/ps.
double kinetic_energy(std::span<const double> mass, std::span<const double> v);
// The Berendsen factor sqrt(1 + dt/tautp (temp0/T - 1)); 1 at T = 0 (nothing to scale).
double berendsen_factor(double dt, double tautp, double temp0, double temperature);
// (2 K - W) 68569.5 / (3 V) in bar; 0 without a cell volume.
double pressure(double kinetic, double virial_trace, double volume);
// Subtracts the centre-of-mass velocity; returns its speed (A/ps).
double remove_com(std::span<const double> mass, double total_mass, std::span<double> v);

// Mean and fluctuation of n records from their sum and the sum of their squares; negative
// variances (rounding) give a fluctuation of 0.
void mean_and_fluctuation(const state::State_rec& sum, const state::State_rec& squares,
                          std::int32_t n, state::State_rec& mean, state::State_rec& fluctuation);

} // namespace step

} // namespace kestro::amoeba_runmd
