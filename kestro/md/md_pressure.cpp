/*
 * Turns per-axis kinetic energy and virial into pressures, and pressures into box scale factors.
 * measure rewrites the energy record in place, while scale_factors works from pressures and from
 * targets that start_targets first sets and the surface-tension rule later changes. No state is
 * kept here; record and targets belong to the caller.
 */
#include "kestro/md/md_pressure.h"

#include <cmath>

namespace kestro::md_pressure {

namespace {

double& slot(state::State_rec& e, int zero_based) {
    return e(zero_based + 1);
}

// Normal axis (0-based) of the interface named by csurften.
int normal_axis(std::int32_t csurften) {
    return static_cast<int>(std::abs(csurften)) - 1;
}

} // namespace

void measure(state::State_rec& ener, double volume, double total_mass,
             const std::array<double, 3>& box, std::int32_t csurften, std::int32_t ninterface) {
    slot(ener, slot_volume) = volume;
    slot(ener, slot_density) = total_mass / (density_factor * volume);
    double ekcm = 0, vir = 0;
    std::array<double, 3> p{};
    for (int k = 0; k < 3; ++k) {
        double& e = slot(ener, slot_ekcm + k);
        // The halving happens in the record itself, so a second call without refilled kinetic
        // slots would halve again.
        e *= 0.5;
        ekcm += e;
        const double w = slot(ener, slot_virial + k);
        vir += w;
        p[k] = pressure_factor * (e - w) / volume;
        slot(ener, slot_pressure + k) = p[k];
    }
    slot(ener, slot_ekcm + 3) = ekcm;
    slot(ener, slot_virial + 3) = vir;
    slot(ener, slot_pressure + 3) = (p[0] + p[1] + p[2]) / 3.0;
    // An axis above 3 would index past box and a zero ninterface would divide by zero; the tension
    // slot then keeps its old value.
    if (csurften > 0 && csurften <= 3 && ninterface != 0) {
        const int n = normal_axis(csurften);
        const int a = (n + 1) % 3, b = (n + 2) % 3;
        slot(ener, slot_tension) = (p[n] - 0.5 * (p[a] + p[b])) * box[n] / (100.0 * ninterface);
    }
}

std::array<double, 3> start_targets(std::int32_t csurften, double pres0) {
    std::array<double, 3> t{};
    if (csurften >= 1 && csurften <= 3)
        t[static_cast<std::size_t>(csurften - 1)] = pres0;
    else
        t[2] = pres0;
    return t;
}

std::array<double, 3> scale_factors(const Coupling& c, double pbar, const std::array<double, 3>& p,
                                    const std::array<double, 3>& box,
                                    std::array<double, 3>& targets) {
    const auto mu = [&](double target, double pressure) {
        // Pressure above the target makes the box grow: baro_rate 1e-4, target 1 and pressure 301
        // give cbrt(1.03), about 1.0099.
        return std::cbrt(1.0 - c.baro_rate * (target - pressure));
    };
    std::array<double, 3> f{1.0, 1.0, 1.0};
    if (c.ntp == 1) {
        f.fill(mu(c.pres0, pbar));
        return f;
    }
    if (c.csurften > 0) {
        const int n = normal_axis(c.csurften);
        const int a = (n + 1) % 3, b = (n + 2) % 3;
        // This is the tension formula of measure solved for the lateral pressure, so it follows
        // the current box length along the normal.
        const double lateral = targets[n] - 100.0 * c.tension_term / box[n];
        targets[a] = targets[b] = lateral;
        if (c.ntp == 2) {
            for (int k = 0; k < 3; ++k)
                f[k] = mu(targets[k], p[k]);
        } else {
            f[n] = mu(targets[n], p[n]);
            // Both lateral axes share one factor from their mean pressure, which keeps their
            // length ratio fixed.
            f[a] = f[b] = mu(lateral, 0.5 * (p[a] + p[b]));
        }
        return f;
    }
    if (c.ntp == 2) {
        for (int k = 0; k < 3; ++k)
            f[k] = mu(c.pres0, p[k]);
        return f;
    }
    if (c.ntp == 3 && c.csurften < 0) {
        const int n = normal_axis(c.csurften);
        f[n] = mu(targets[n], p[n]);
    }
    return f;
}

} // namespace kestro::md_pressure
