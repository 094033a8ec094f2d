// The adaptive chain family of ntt 5 to 8: two sub-steps per MD step, the first of which moves
// the system velocities; a Langevin term on the last link (or on the velocities of an empty
// chain); an adaptive variable in link nchain+1 that adds its own friction.
#include <cmath>

#include "kestro/core/run_options.h"
#include "kestro/md/nose_hoover.h"
#include "kestro/md/nose_hoover_region.h"
#include "lib/mexit.h"
#include "lib/random.h"

namespace kestro::nose_hoover_module {

namespace {

using detail::check_arguments;
using detail::Region_set;

struct Substep_links {
    int first_velocity; // links whose velocities move: every second one from here
    int first_force;    // links whose accelerations are renewed
    int first_position; // links whose positions move
};
// Sub-step 1 moves even velocities, odd accelerations from 3 and odd positions; sub-step 2 the
// others.
constexpr Substep_links substep_links[2] = {{2, 3, 1}, {1, 2, 2}};

// Steps 3 to 5 of a sub-step on one chain; Langevin only on ordinary records, never the volume's.
void move_links(std::int32_t n, Thermostat_type& t, const Region_set& m, bool langevin,
                const Substep_links& s, double dt) {
    const double h = 0.5 * dt;
    for (int j = s.first_velocity; j <= n; j += 2) {
        t.v_old(j) = t.v(j);
        if (j < n) {
            const double e = std::exp(-h * t.v(j + 1));
            t.v(j) = (t.v(j) * e + t.f(j) * dt) * e;
        } else if (langevin) {
            const double c = std::exp(-dt * m.friction);
            double r_noise = 0;
            random::gauss(0.0, std::sqrt((1.0 - c * c) * t.kt / m.q(n)), r_noise);
            const double p = h * t.f(n);
            const double s0 = t.v(n) + p;
            const double r = c * s0 + r_noise;
            t.v(n) = p + r;
            t.heat += 0.5 * (r * r * m.q(n) - s0 * s0 * m.q(n));
        } else {
            t.v(j) += t.f(j) * dt;
        }
    }
    for (int j = s.first_force; j <= n; j += 2)
        t.f(j) = (t.v(j - 1) * t.v(j - 1) * m.q(j - 1) - t.kt) * m.q_inv(j);
    for (int j = s.first_position; j <= n; j += 2) {
        t.x_old(j) = t.x(j);
        t.x(j) += t.v(j) * dt;
    }
}

// Sub-step 1 on the system velocities of one record. False when nothing more is to be done for
// the record in this sub-step.
bool move_system(std::int32_t n, Thermostat_type& t, const Region_set& m, double dt) {
    const double h = 0.5 * dt;
    auto& coords = *t.system_coords;
    if (t.active == 0) {
        for (const Systemcoordinate_type& c : coords)
            *c.v += *c.f / c.mass * dt;
        return false;
    }
    double zeta = 0;
    if (n >= 1) {
        zeta = t.v(1) + (t.adaptive != 0 ? t.v(n + 1) : 0.0);
    } else if (t.langevin != 0) {
        // The Langevin step sits between the two halves of the adaptive friction and the
        // variable is driven by the kinetic energy there, so the second half uses the adaptive
        // velocity that sub-step 2 will leave: each half of the friction is then centred on the
        // velocity it shares with the drive, and the step is time-symmetric (second order).
        const double c = std::exp(-dt * m.friction);
        const bool adaptive = t.adaptive != 0;
        const double e = adaptive ? std::exp(-h * t.v(1)) : 1.0;
        double before = 0, after = 0;
        for (const Systemcoordinate_type& k : coords) {
            const double a = *k.f / k.mass;
            double r_noise = 0;
            random::gauss(0.0, std::sqrt((1.0 - c * c) * t.kt / k.mass), r_noise);
            const double u = (*k.v + a * h) * e;
            before += k.mass * u * u;
            const double w = c * u + r_noise;
            after += k.mass * w * w;
            *k.v = w;
        }
        t.mv2 = 0.5 * (before + after);
        t.heat += 0.5 * (after - before);
        double e2 = 1.0;
        if (adaptive) {
            t.f(1) = (0.5 * (before + after) - t.nkt) * m.q_inv(1);
            e2 = std::exp(-h * (t.v(1) + t.f(1) * dt));
        }
        for (const Systemcoordinate_type& k : coords)
            *k.v = *k.v * e2 + *k.f / k.mass * h;
        if (adaptive) {
            t.x_old(1) = t.x(1);
            t.x(1) += t.v(1) * dt;
        }
        return false;
    } else if (t.adaptive != 0) {
        zeta = t.v(1);
    } else {
        detail::stop({{"One of the thermostats isnt doing anything. Stopping ..."}});
    }
    // The friction variables are driven by the kinetic energy of the advanced velocities, as
    // in the plain chain: they then sit on whole steps between the half-step velocities that
    // drive them, and the pair of updates is time-symmetric (second order).
    const double e = std::exp(-zeta * h);
    double s = 0, advanced = 0;
    for (const Systemcoordinate_type& k : coords) {
        const double a = *k.f / k.mass;
        const double u = (*k.v + a * h) * e;
        s += k.mass * u * u;
        *k.v = u * e + a * h;
        advanced += k.mass * *k.v * *k.v;
    }
    t.mv2 = s;
    t.f(1) = (advanced - t.nkt) * m.q_inv(1);
    if (t.adaptive != 0)
        t.f(n + 1) = (advanced - t.nkt) * m.q_inv(n + 1);
    return true;
}

void move_adaptive_variable(std::int32_t n, Thermostat_type& t, std::int32_t istep, double dt) {
    if (istep == 1) {
        t.x_old(n + 1) = t.x(n + 1);
        t.x(n + 1) += t.v(n + 1) * dt;
    } else {
        t.v_old(n + 1) = t.v(n + 1);
        t.v(n + 1) += t.f(n + 1) * dt;
    }
}

double adaptive_energy(std::int32_t n, const Thermostat_type& t, const Region_set& m, double c1) {
    double e = 0;
    for (int j = 1; j <= n; ++j) {
        const double c = j == 1 ? c1 : t.kt;
        if (j % 2 == 1) {
            e += 0.5 * m.q(j) * t.v_old(j) * t.v_old(j) + c * 0.5 * (t.x(j) + t.x_old(j));
        } else {
            const double vm = 0.5 * (t.v(j) + t.v_old(j));
            e += 0.5 * m.q(j) * vm * vm + c * t.x_old(j);
        }
    }
    return e;
}

} // namespace

void adaptive_thermostat_integrate(std::int32_t nchain, std::span<Thermostat_type> thermo,
                                   std::int32_t nthermo, double dt, std::int32_t ntp,
                                   std::int32_t istep) {
    if (istep != 1 && istep != 2)
        detail::stop({{"bad call to Thermostat_integrate. stop."}});
    check_arguments(nchain, thermo, nthermo);
    const Substep_links& links = substep_links[istep - 1];
    for (Thermostat_type& t : thermo.first(static_cast<std::size_t>(nthermo))) {
        detail::check_ready(t);
        const Region_set m = detail::region_set(t);
        if (istep == 1 && !move_system(nchain, t, m, dt))
            continue;
        move_links(nchain, t, m, t.langevin != 0, links, dt);
        if (t.adaptive != 0)
            move_adaptive_variable(nchain, t, istep, dt);
    }
    if (ntp > 0) {
        Thermostat_type& t = thermo_lnv;
        const double h = 0.5 * dt;
        if (istep == 1) {
            const double e = std::exp(-h * t.v(1));
            v_lnv = ((f_lnv_v + f_lnv_p) / mass_lnv * dt + v_lnv * e) * e;
            t.f(1) = (mass_lnv * v_lnv * v_lnv - t.kt) * t.q_inv(1);
        }
        move_links(nchain, t, Region_set{t.q, t.q_inv, t.friction}, false, links, dt);
    }
}

double adaptive_thermostat_hamiltonian(std::int32_t nchain, std::span<const Thermostat_type> thermo,
                                       std::int32_t nthermo) {
    check_arguments(nchain, thermo, nthermo);
    double e = 0;
    for (const Thermostat_type& t : detail::run_records(thermo)) {
        const Region_set m = detail::region_set(t);
        e += adaptive_energy(nchain, t, m, t.nkt);
        if (t.adaptive != 0) {
            const int a = nchain + 1;
            e += 0.5 * m.q(a) * t.v_old(a) * t.v_old(a) + t.nkt * t.x_old(a);
        }
        if (t.langevin != 0)
            e -= t.heat;
    }
    if (run_options::mdi.ntp > 0) {
        const Thermostat_type& t = thermo_lnv;
        e += adaptive_energy(nchain, t, Region_set{t.q, t.q_inv, t.friction}, t.kt);
    }
    return e;
}

} // namespace kestro::nose_hoover_module
