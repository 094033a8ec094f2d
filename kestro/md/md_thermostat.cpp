/*
 * Changes the velocities of the flat MD arrays in place and works out the numbers that steer it.
 * The constants from langevin_constants go into langevin_update, while berendsen_factor and
 * resample_factor return a factor that takes effect once it is handed to scale_velocities. No
 * state is kept here between calls, but the random stream is shared, so the order of the drawing
 * calls is part of the result.
 */
#include "kestro/md/md_thermostat.h"

#include <cmath>

#include "kestro/md/resamplekin.h"
#include "kestro/output/velocities.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro::md_thermostat {

namespace {

std::size_t atom_entries(const md_steps::Md_arrays& a) {
    return 3 * static_cast<std::size_t>(a.natom);
}

// Keeps the random stream in step by drawing without using the values; zero or a negative count
// draws nothing.
void discard(std::int64_t n) {
    for (std::int64_t k = 0; k < n; ++k)
        random::gauss(0.0, 1.0);
}

} // namespace

Langevin langevin_constants(double gamma_ln, double dt_int, double temp0) {
    Langevin c;
    c.gamma_int = gamma_ln / 20.455;
    c.dt = dt_int;
    c.sd_fac = std::sqrt(4.0 * c.gamma_int * md_steps::half_kb * temp0 / dt_int);
    return c;
}

void langevin_update(const md_steps::Md_arrays& a, const Langevin& c) {
    const double h = 0.5 * c.dt;
    // With gamma_int * h = 0.1, keep is 0.9 and inv is 1/1.1, so a velocity without force or noise
    // shrinks to 0.818 of itself.
    const double keep = 1.0 - c.gamma_int * h;
    const double inv = 1.0 / (1.0 + c.gamma_int * h);
    discard(c.skip_before);
    for (std::int32_t i = 0; i < a.natom; ++i) {
        const double w = a.winv[i];
        const double width = c.les_width && md_steps::in_les_region(a, i) ? c.sd_les : c.sd_fac;
        const double sigma = width * std::sqrt(a.mass[i]);
        for (int k = 0; k < 3; ++k) {
            double r = 0;
            random::gauss(0.0, sigma, r);
            double& v = a.v[3 * i + k];
            v = ((a.f[3 * i + k] + r) * c.dt * w + keep * v) * inv;
        }
    }
    discard(c.skip_after);
}

void chain_scaled_update(const md_steps::Md_arrays& a,
                         std::span<const nose_hoover_module::Thermostat_type> thermo, double dt) {
    const std::size_t n = atom_entries(a);
    for (std::size_t k = 0; k < n; ++k) {
        // Half the friction acts before the kick and half after it, hence s squared on the old
        // velocity but a single s on the force term.
        const double s = std::exp(-0.5 * dt * thermo[k].v(1));
        a.vprev[k] = a.v[k];
        a.v[k] = s * s * a.v[k] + s * dt * a.winv[k / 3] * a.f[k];
    }
}

void andersen_reassign(const md_steps::Md_arrays& a, double temp, bool friction, double half_dt,
                       std::int32_t nstep1, bool report, double les_scale) {
    if (report)
        units::write(6, "(a,i8)", {"Setting new random velocities at step ", nstep1});
    setvel(a.natom, a.v.data(), a.winv.data(), temp, a.nscale, a.scalm);
    if (les_scale != 1.0)
        for (std::int32_t i = 0; i < a.natom; ++i)
            if (md_steps::in_les_region(a, i))
                for (int k = 0; k < 3; ++k)
                    a.v[3 * static_cast<std::size_t>(i) + k] *= les_scale;
    // Without friction the new velocities belong to the full step, so they are moved back to the
    // half step of the leap-frog.
    if (friction)
        return;
    const std::size_t n = atom_entries(a);
    for (std::size_t k = 0; k < n; ++k)
        a.v[k] -= half_dt * a.winv[k / 3] * a.f[k];
}

Step_flags step_flags(std::int32_t ntt, double tautp, double dt, std::int32_t completed,
                      std::int32_t respa_phase) {
    Step_flags s;
    if (ntt == 1) {
        s.compute_ke = true;
        return s;
    }
    if (ntt == 11) {
        const double ratio = tautp / dt;
        // The bounds keep the cast defined when dt is 0 or tiny. A ratio of 2.5 truncates to 2, so
        // completed counts 0, 2 and 4 resample; n = 0 must not reach the modulo.
        const auto n = std::isfinite(ratio) && std::abs(ratio) < 2e9
                           ? static_cast<std::int64_t>(ratio)
                           : std::int64_t{0};
        if (n != 0 && completed % n == 0) {
            s.compute_ke = s.resample = true;
            return s;
        }
    }
    s.compute_ke = respa_phase == 0;
    return s;
}

double berendsen_factor(double rate, double target_ke, double ke_step, double ke_half_new,
                        double ke_half_old) {
    const double rest = ke_half_new + ke_half_old;
    if (rest == 0.0)
        return 1.0;
    return std::sqrt(1.0 + 2.0 * rate * (target_ke - ke_step) / rest);
}

double resample_factor(double ke_step, double target_ke, double rndf, double rate) {
    const auto ndeg = static_cast<std::int32_t>(rndf);
    // The negated test also catches a NaN energy.
    if (!(ke_step > 0.0) || ndeg < 1)
        return 1.0;
    const double k = resamplekin_mod::resamplekin(ke_step, target_ke, ndeg, rate);
    return std::sqrt(k / ke_step);
}

void scale_velocities(const md_steps::Md_arrays& a, double lambda, double lambda_les) {
    // The nscale entries follow the atoms and have no atom index, so the bound is tested before
    // the region lookup.
    const std::size_t n = atom_entries(a) + static_cast<std::size_t>(a.nscale);
    for (std::size_t k = 0; k < n; ++k)
        a.v[k] *=
            k < atom_entries(a) && md_steps::in_les_region(a, static_cast<std::int32_t>(k / 3))
                ? lambda_les
                : lambda;
}

} // namespace kestro::md_thermostat
