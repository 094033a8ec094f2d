// The moves of one MD step over the loop's flat arrays: the start-up half step back of the
// velocities, the leap-frog kick and drift, the velocity limit, the middle scheme's split drift,
// the velocity correction after the position constraints, the three kinetic-energy measures, the
// energy record of a step and the removal of the centre-of-mass velocity of a periodic system.
//
// Positions, velocities, previous velocities and forces hold 3*natom atom entries (x, y, z per
// atom) followed by nscale NMR scaling variables, which move like coordinates with the common
// mass scalm. During a step the force array keeps the positions before the drift. Times are in
// internal units (20.455 per ps).
#pragma once

#include <cstdint>
#include <span>

#include "kestro/core/state.h"

namespace kestro::md_steps {

struct Md_arrays {
    std::span<double> x, v, vprev, f;   // 3*natom + nscale each
    std::span<const double> mass, winv; // natom each
    std::int32_t natom = 0;
    std::int32_t nscale = 0;
    double scalm = 1.0;
    // A separate LES bath: per atom 1 for the LES region (the copies), 0 for the rest, which the
    // NMR scaling variables join. Empty: one region.
    std::span<const std::uint8_t> les;
};

// Atom i (0-based) in the LES region of a split bath.
inline bool in_les_region(const Md_arrays& a, std::int32_t i) {
    return !a.les.empty() && a.les[static_cast<std::size_t>(i)] != 0;
}

inline constexpr double half_kb = 0.000993595841300191; // kcal/(mol K)

// Fewer degrees of freedom than this are none.
inline constexpr double least_ndf = 0.1;

// Kinetic energy to temperature for ndf degrees of freedom: 1 / (half_kb ndf), or 1e6 when
// ndf < least_ndf (a system without free motion reports no infinite temperature).
inline double ke_to_temp(double ndf) {
    return ndf < least_ndf ? 1.0e6 : 1.0 / (half_kb * ndf);
}

// Velocity limits at or below this are off.
inline constexpr double vlimit_off = 1e-7;

// Start-up of a fresh run: returns the kinetic energy of the incoming velocities (NMR variables
// included), then moves every velocity back half a step (half_dt) and, when vlimit is on, clamps
// the atoms' new components to it.
// With a split bath the result covers the first region and les_ke (when given) the LES region.
double startup_velocities(const Md_arrays& a, double half_dt, double vlimit,
                          double* les_ke = nullptr);

// Half of sum m v^2 over the stored velocities (NMR variables included); vprev becomes v.
double store_half_step(const Md_arrays& a, double* les_ke = nullptr);

// v += dt w f over the atoms.
void leapfrog_kick(const Md_arrays& a, double dt);

// Clamps every atom velocity component to magnitude vlimit (when on) and, above it, writes the
// "vlimit exceeded" line with the step count when `report`; then kicks the NMR variables by
// dt f / scalm. Returns the largest magnitude before clamping (0 when the limit is off).
double limit_velocities(const Md_arrays& a, double vlimit, double dt, std::int32_t nstep,
                        bool report);

// f <- x, then x += dt v, over atoms and NMR variables.
void leapfrog_drift(const Md_arrays& a, double dt);
// leapfrog_kick, limit_velocities and leapfrog_drift in one pass over the atoms, each entry
// taking the three moves in turn: the same numbers, one pass of the threads instead of three.
double leapfrog_kick_limit_drift(const Md_arrays& a, double dt, double vlimit, std::int32_t nstep,
                                 bool report);
// The drifts of the middle scheme around its thermostat step: the first keeps the old positions
// in f as leapfrog_drift does, the second only moves.
void half_drift_first(const Md_arrays& a, double half_dt);
void half_drift_second(const Md_arrays& a, double half_dt);

// After the position constraints: leap-frog v <- (x - f) / dt; the middle scheme adds the
// constraints' displacement from `before` (the positions ahead of them) / dt to v. Atoms only.
void constraint_velocities(const Md_arrays& a, double dt);
void constraint_velocities_middle(const Md_arrays& a, std::span<const double> before, double dt);

// to <- from, element by element (to holds at least from.size()), split over the threads for a
// large system as the moves are: the velocities kept for the next step, the loop's force copy.
void copy_on_threads(std::span<const double> from, std::span<double> to);

struct Kinetic {
    double ke_step = 0;     // from the mean of the two half-step velocities
    double ke_half_new = 0; // of the new half step
    double ke_cross = 0;    // half of sum m v vprev
    // With a split bath the two above cover the first region and these the LES region.
    double ke_step_les = 0, ke_half_new_les = 0;
};
// The three measures. With Langevin friction (gamma_int != 0) only ke_step, scaled by
// 1 + gamma_int half_dt (ntt 9: (4/3) m v^2 instead); the other two are then 0.
Kinetic kinetic_measures(const Md_arrays& a, double gamma_int, double half_dt, bool isokinetic);

// kinetic_measures without friction, then vprev <- v (copy_on_threads), in one pass over the
// atoms: for a step whose velocities nothing changes between the two. The same sums.
Kinetic kinetic_measures_storing(const Md_arrays& a);

// Slots 0 to 3 (0-based) of the step's energy record from the measures and the potential energy
// in its potential record; `reassigned`: the velocities were moved back half a step by a
// reassignment, so the kinetic slot takes the previous total less the potential. previous_total
// is read then overwritten with the new total. The LES build keeps the kinetic energies of the
// first and the LES region in slots 2 and 3 (0 for an LES region without a split bath) and their
// sum in slot 1.
void step_record(state::State_rec& ener, const Kinetic& k, bool reassigned, double& previous_total);

// Periodic systems: removes the centre-of-mass velocity (total inverse mass tmassinv) from every
// atom and, when `report`, writes its magnitude and temperature (ke_to_temp) on unit 6.
void remove_com_velocity(const Md_arrays& a, double tmassinv, double ke_to_temp, bool report);

} // namespace kestro::md_steps
