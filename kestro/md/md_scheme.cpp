/*
 * Rewrites velocities in place, either by a random thermostat step or by projecting them onto the
 * force. thermostat_step checks its atom range, turns temperature and inverse mass into a velocity
 * spread and applies one of two random updates; quench draws no random numbers. Settings come from
 * shared option modules, and sizes that do not fit end the run through mexit.
 */
#include "kestro/md/md_scheme.h"

#include <cmath>

#include "kestro/core/lesi.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro_build_config.h"
#include "lib/mexit.h"
#include "lib/random.h"
#include "lib/units.h"

namespace kestro::md_scheme {

namespace {

constexpr double boltzmann = 0.0019871916826003826; // kcal/(mol K)
constexpr double internal_per_ps = 20.455;

// The count is of single deviates, not atoms: thermostat_step draws one per velocity component, so
// a skipped atom stands for three. Zero or less draws nothing.
void discard(std::int64_t count) {
    for (std::int64_t k = 0; k < count; ++k)
        random::gauss(0.0, 1.0);
}

} // namespace

void thermostat_step(std::span<double> v, std::span<const double> winv, double dt,
                     std::int32_t istart, std::int32_t iend, std::int64_t nskip_before,
                     std::int64_t nskip_after) {
    // An empty range (iend < istart) is allowed; anything else must lie inside the arrays.
    if (istart < 1 || (iend >= istart && (static_cast<std::size_t>(iend) > winv.size() ||
                                          3 * static_cast<std::size_t>(iend) > v.size()))) {
        units::write(6, "(a,i0,a,i0,a,i0,a)",
                     {" thermostat_step: atoms ", istart, " to ", iend,
                      " lie outside the arrays of ", static_cast<long long>(winv.size()),
                      " atoms"});
        mexit(6, 1);
    }
    const double dt_ps = dt / internal_per_ps;
    const double s_t = std::sqrt(run_options::mdr.temp0 * boltzmann);
    // A separate LES bath draws the copies' velocities at its own temperature.
    const double temp0les = les::lesr.temp0les;
    const bool les_bath = build::les && temp0les >= 0.0;
    const auto& cnum = les::lesi.les_cnum;
    if (les_bath && iend >= istart && cnum.size() < static_cast<std::size_t>(iend)) {
        units::write(6, "(a,i0,a,i0,a)",
                     {" thermostat_step: copy numbers of ", static_cast<long long>(cnum.size()),
                      " atoms for atoms up to ", iend, " of the LES bath"});
        mexit(6, 1);
    }
    // A negative temp0les means no separate bath, so its root must not be taken; s_les then equals
    // the common value.
    const double s_les = les_bath ? std::sqrt(temp0les * boltzmann) : s_t;
    const auto atoms = [&](auto&& per_component) {
        for (std::int32_t i = istart; i <= iend; ++i) {
            const auto a = static_cast<std::size_t>(i - 1);
            const double sigma = std::sqrt(winv[a]) * (les_bath && cnum[a] > 0 ? s_les : s_t);
            for (std::size_t j = 0; j < 3; ++j)
                per_component(v[3 * a + j], sigma);
        }
    };
    if (ithermostat == 1) {
        const double c = std::exp(-therm_par * dt_ps);
        // Since c^2 + s^2 = 1, a Maxwell distribution at the bath temperature is left unchanged.
        // With therm_par 5 and dt_ps 0.002, c is about 0.990 and s about 0.141.
        const double s = std::sqrt(1.0 - c * c);
        discard(nskip_before);
        atoms([&](double& vk, double sigma) {
            double r = 0;
            random::gauss(0.0, sigma, r);
            vk = r * s + vk * c;
        });
        discard(nskip_after);
    } else if (ithermostat == 2) {
        const double p = 1.0 - std::exp(-therm_par * dt_ps);
        double u = 0;
        random::vxrand(u);
        // One uniform number decides for the whole system, and without a reassignment even the
        // skipped deviates are not drawn. Processes at the same stream position therefore decide
        // alike and stay aligned.
        if (u < p) {
            discard(nskip_before);
            atoms([&](double& vk, double sigma) { random::gauss(0.0, sigma, vk); });
            discard(nskip_after);
        }
    } else {
        units::write_list(6, {"Error in thermostat_step: unknown ithermostat"});
        mexit(6, 1);
    }
}

} // namespace kestro::md_scheme

namespace kestro {

void quench(std::span<const double> f, std::span<double> v) {
    const std::int32_t natom = memory_module::memory.natom;
    // A negative natom counts as 0 here so that the unsigned conversion cannot wrap; the test
    // below still ends the run.
    const auto n = 3 * static_cast<std::size_t>(natom > 0 ? natom : 0);
    if (natom < 0 || f.size() < n || v.size() < n) {
        units::write(6, "(a,i0,a,i0,a,i0,a)",
                     {" quench: natom = ", natom, " does not fit arrays of ",
                      static_cast<long long>(f.size()), " forces and ",
                      static_cast<long long>(v.size()), " velocities"});
        mexit(6, 1);
    }
    double d = 0, f2 = 0;
    for (std::size_t k = 0; k < n; ++k) {
        d += f[k] * v[k];
        f2 += f[k] * f[k];
    }
    // With zero force s stays 0 and the last loop zeroes the velocities. Otherwise p is the
    // velocity along the unit force: f = (3, 4, 0) and v = (1, 0, 0) give s = 0.2, p = 0.6 and a
    // new v of (0.36, 0.48, 0).
    double s = 0, p = d;
    if (f2 != 0) {
        s = 1.0 / std::sqrt(f2);
        p = d * s;
    }
    if (p <= 0)
        p *= run_options::mdr.vfac;
    for (std::size_t k = 0; k < n; ++k)
        v[k] = f[k] * p * s;
}

} // namespace kestro
