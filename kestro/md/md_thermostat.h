// The MD loop's own temperature control over its flat arrays (md_steps.h): the Langevin leap-frog
// update, the chain-scaled update of the plain Nose-Hoover chains, Andersen reassignment, the
// weak-coupling and resampling scale factors and the step flags that decide when the kinetic
// energy is measured and resampled. Times are in internal units (20.455 per ps).
#pragma once

#include <cstdint>
#include <span>

#include "kestro/md/md_steps.h"
#include "kestro/md/nose_hoover.h"

namespace kestro::md_thermostat {

struct Langevin {
    double gamma_int = 0; // collision frequency per internal time unit
    double dt = 0;        // full step
    double sd_fac = 0;    // sqrt(4 gamma_int half_kb temp0 / dt)
    // With les_width the atoms of the LES region take sd_les (the same at temp0les) instead.
    double sd_les = 0;
    bool les_width = false;
    // Unit deviates drawn and discarded around the atoms (other beads' atoms); both 0 when the
    // seed came from the clock.
    std::int64_t skip_before = 0, skip_after = 0;
};
Langevin langevin_constants(double gamma_ln, double dt_int, double temp0);

// v <- ((f + r) dt w + (1 - gamma h) v) / (1 + gamma h) over the atoms in order, r a normal
// deviate of width sd_fac sqrt(m) per component (h = dt/2).
void langevin_update(const md_steps::Md_arrays& a, const Langevin& c);

// ntt 4: v <- s^2 v + s (dt/m) f with s = exp(-dt/2 zeta), zeta the first chain velocity of the
// coordinate's own thermostat (three per atom); vprev keeps the velocities before.
void chain_scaled_update(const md_steps::Md_arrays& a,
                         std::span<const nose_hoover_module::Thermostat_type> thermo, double dt);

// Andersen: new Maxwell velocities at temp (NMR variables included), those of the LES region
// times les_scale, and, without friction, the half step back v <- v - half_dt w f. `report`: the
// run-log line naming step nstep1.
void andersen_reassign(const md_steps::Md_arrays& a, double temp, bool friction, double half_dt,
                       std::int32_t nstep1, bool report, double les_scale = 1.0);

// Which measures a step takes (before its velocity update).
struct Step_flags {
    bool compute_ke = false;
    bool resample = false;
};
// completed: steps completed before this one.
Step_flags step_flags(std::int32_t ntt, double tautp, double dt, std::int32_t completed,
                      std::int32_t respa_phase);

// Weak coupling: sqrt(1 + 2 rate (target - ke_step) / (ke_half_new + ke_half_old)); 1 for a
// region at rest (the denominator 0).
double berendsen_factor(double rate, double target_ke, double ke_step, double ke_half_new,
                        double ke_half_old);
// Resampling: sqrt(K / ke_step) with K drawn by resamplekin; 1 (and no draw) when ke_step is not
// positive or fewer than one degree of freedom remains.
double resample_factor(double ke_step, double target_ke, double rndf, double rate);

// v *= lambda over the atoms and the NMR scaling variables; with a split bath the LES region's
// atoms take lambda_les instead.
void scale_velocities(const md_steps::Md_arrays& a, double lambda, double lambda_les);
inline void scale_velocities(const md_steps::Md_arrays& a, double lambda) {
    scale_velocities(a, lambda, lambda);
}

} // namespace kestro::md_thermostat
