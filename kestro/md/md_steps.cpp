/*
 * Advances velocities and positions through one MD step and measures the kinetic energy on the
 * way. The routines share the caller's flat arrays, and the order matters: a kick must use the
 * forces before a drift overwrites them with the old positions, which the leap-frog constraint
 * correction then needs. The kinetic measures need both the new velocities and those of the
 * previous half step, so vprev may be replaced only after they are taken. Atom loops may run on
 * threads, while the few scaling variables behind the atoms are mostly handled serially.
 */
#include "kestro/md/md_steps.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "kestro_build_config.h"
#include "lib/phase_times.h"
#include "lib/threads.h"
#include "lib/units.h"

namespace kestro::md_steps {

namespace {

std::size_t atom_entries(const Md_arrays& a) {
    return 3 * static_cast<std::size_t>(a.natom);
}

// The NMR scaling variables follow the atom entries.
std::size_t all_entries(const Md_arrays& a) {
    return atom_entries(a) + static_cast<std::size_t>(a.nscale);
}

double clamp_to(double v, double limit) {
    return std::abs(v) > limit ? std::copysign(limit, v) : v;
}

// The per-step loops run on the threads once a system is large enough that a step's energy call
// is short beside them; shorter loops stay on one thread.
int threads_for(std::size_t entries) {
    return threads::for_items(static_cast<long long>(entries), 16384);
}

// Declared early because kinetic_measures calls it ahead of its definition further down.
Kinetic plain_measures(const Md_arrays& a, bool store);

// Sums of `count` values over the atoms, taken by each of nthreads threads over its own run of
// atoms [lo, hi) with part(lo, hi, sums) and added in thread order: a run repeats bit for bit
// with the same count, and one thread sums in atom order.
template <std::size_t count, class Part>
std::array<double, count> atom_sums(std::int32_t natom, int nthreads, Part&& part) {
    std::array<double, count> total{};
    if (nthreads <= 1) {
        part(0, natom, total);
        return total;
    }
    // The entries start at zero, so if OpenMP grants fewer threads than asked for, the unused ones
    // add nothing.
    std::vector<std::array<double, count>> sums(static_cast<std::size_t>(nthreads));
#pragma omp parallel num_threads(nthreads)
    {
        const phase_times::Work work(phase_times::Phase::moves);
        const int t = omp_get_thread_num(), n = omp_get_num_threads();
        // The bounds use the real team size, and the 64-bit product cannot overflow for a 32-bit
        // natom. Ten atoms on four threads split at 0, 2, 5, 7 and 10, so neighbouring runs meet
        // without gap or overlap.
        const auto lo = static_cast<std::int32_t>(static_cast<long long>(natom) * t / n);
        const auto hi = static_cast<std::int32_t>(static_cast<long long>(natom) * (t + 1) / n);
        // Summing into a local array and storing it once keeps threads from repeatedly writing to
        // neighbouring entries of sums.
        std::array<double, count> own{};
        part(lo, hi, own);
        sums[static_cast<std::size_t>(t)] = own;
    }
    for (const auto& own : sums)
        for (std::size_t k = 0; k < count; ++k)
            total[k] += own[k];
    return total;
}

} // namespace

double startup_velocities(const Md_arrays& a, double half_dt, double vlimit, double* les_ke) {
    double sum = 0, les = 0;
    for (std::int32_t i = 0; i < a.natom; ++i) {
        const double m = a.mass[i], w = a.winv[i];
        double& region = in_les_region(a, i) ? les : sum;
        for (int c = 0; c < 3; ++c) {
            double& v = a.v[3 * i + c];
            // The energy is taken before the velocity changes, so it belongs to the incoming
            // velocities and not to the shifted, perhaps clamped ones.
            region += m * v * v;
            v -= half_dt * w * a.f[3 * i + c];
            if (vlimit > vlimit_off)
                v = clamp_to(v, vlimit);
        }
    }
    // The scaling variables use the common mass scalm, count in the first region and are never
    // clamped.
    for (std::size_t k = atom_entries(a); k < all_entries(a); ++k) {
        sum += a.scalm * a.v[k] * a.v[k];
        a.v[k] -= half_dt * a.f[k] / a.scalm;
    }
    // A caller with a split bath that passes no les_ke loses the LES share, as the return value
    // does not contain it.
    if (les_ke != nullptr)
        *les_ke = 0.5 * les;
    return 0.5 * sum;
}

double store_half_step(const Md_arrays& a, double* les_ke) {
    double sum = 0, les = 0;
    for (std::int32_t i = 0; i < a.natom; ++i) {
        double& region = in_les_region(a, i) ? les : sum;
        for (int c = 0; c < 3; ++c)
            region += a.mass[i] * a.v[3 * i + c] * a.v[3 * i + c];
    }
    for (std::size_t k = atom_entries(a); k < all_entries(a); ++k)
        sum += a.scalm * a.v[k] * a.v[k];
    // The copy includes the scaling variables, whose vprev the kinetic measures read as well.
    std::copy_n(a.v.begin(), all_entries(a), a.vprev.begin());
    if (les_ke != nullptr)
        *les_ke = 0.5 * les;
    return 0.5 * sum;
}

// Only atoms are kicked here. The scaling variables get their kick in limit_velocities, so the
// separate-call route needs that call even when the limit is off.
void leapfrog_kick(const Md_arrays& a, double dt) {
#pragma omp parallel for num_threads(threads_for(atom_entries(a))) schedule(static)
    for (std::int32_t i = 0; i < a.natom; ++i) {
        const double s = dt * a.winv[i];
        for (int c = 0; c < 3; ++c)
            a.v[3 * i + c] += s * a.f[3 * i + c];
    }
}

double limit_velocities(const Md_arrays& a, double vlimit, double dt, std::int32_t nstep,
                        bool report) {
    double vmax = 0;
    if (vlimit > vlimit_off) {
        const auto n = static_cast<std::int64_t>(atom_entries(a));
#pragma omp parallel for num_threads(threads_for(atom_entries(a))) schedule(static)                \
    reduction(max                                                                                  \
              : vmax)
        for (std::int64_t k = 0; k < n; ++k) {
            // The maximum is taken before clamping; afterwards it could not show by how much the
            // limit was exceeded.
            vmax = std::max(vmax, std::abs(a.v[k]));
            a.v[k] = clamp_to(a.v[k], vlimit);
        }
        if (vmax > vlimit && report)
            units::write_fitted(6, "(a,i6,a,f10.4)",
                                {"vlimit exceeded for step ", nstep, "; vmax = ", vmax});
    }
    // This runs whether or not the limit is on, and must come before leapfrog_drift replaces f
    // with positions.
    for (std::size_t k = atom_entries(a); k < all_entries(a); ++k)
        a.v[k] += dt * a.f[k] / a.scalm;
    return vmax;
}

void leapfrog_drift(const Md_arrays& a, double dt) {
    const auto n = static_cast<std::int64_t>(all_entries(a));
#pragma omp parallel for num_threads(threads_for(all_entries(a))) schedule(static)
    for (std::int64_t k = 0; k < n; ++k) {
        // From here on the forces are gone from f, so anything that still needs them must have
        // read or copied them earlier.
        a.f[k] = a.x[k];
        a.x[k] += dt * a.v[k];
    }
}

double leapfrog_kick_limit_drift(const Md_arrays& a, double dt, double vlimit, std::int32_t nstep,
                                 bool report) {
    const bool limit = vlimit > vlimit_off;
    double vmax = 0;
#pragma omp parallel num_threads(threads_for(atom_entries(a)))
    {
        const phase_times::Work work(phase_times::Phase::moves);
#pragma omp for schedule(static) reduction(max : vmax) nowait
        // With nowait the reduced vmax is complete only at the barrier that ends the parallel
        // region, so it is read only after that.
        for (std::int32_t i = 0; i < a.natom; ++i) {
            const double s = dt * a.winv[i];
            for (int c = 0; c < 3; ++c) {
                const std::size_t k = 3 * static_cast<std::size_t>(i) + c;
                // The force is read here, before the same entry of f takes the old position below.
                // No entry depends on another atom's, which is why one pass can replace three.
                double v = a.v[k] + s * a.f[k];
                if (limit) {
                    vmax = std::max(vmax, std::abs(v));
                    v = clamp_to(v, vlimit);
                }
                a.v[k] = v;
                a.f[k] = a.x[k];
                a.x[k] += dt * v;
            }
        }
    }
    if (limit && vmax > vlimit && report)
        units::write_fitted(6, "(a,i6,a,f10.4)",
                            {"vlimit exceeded for step ", nstep, "; vmax = ", vmax});
    // The scaling variables follow the same kick and drift order but stay outside both the limit
    // and vmax.
    for (std::size_t k = atom_entries(a); k < all_entries(a); ++k) {
        a.v[k] += dt * a.f[k] / a.scalm;
        a.f[k] = a.x[k];
        a.x[k] += dt * a.v[k];
    }
    return vmax;
}

void half_drift_first(const Md_arrays& a, double half_dt) {
    leapfrog_drift(a, half_dt);
}

void half_drift_second(const Md_arrays& a, double half_dt) {
    // f is left alone, so it still holds the positions from before the first half drift.
    for (std::size_t k = 0; k < all_entries(a); ++k)
        a.x[k] += half_dt * a.v[k];
}

void constraint_velocities(const Md_arrays& a, double dt) {
    const double r = 1.0 / dt;
    // Replaces v by the displacement actually made, constraints included: x = 1.02, f = 1.00 and
    // dt = 0.02 give v = 1. It needs f untouched since the drift. The scaling variables keep their
    // kicked velocities.
    for (std::size_t k = 0; k < atom_entries(a); ++k)
        a.v[k] = (a.x[k] - a.f[k]) * r;
}

void constraint_velocities_middle(const Md_arrays& a, std::span<const double> before, double dt) {
    const double r = 1.0 / dt;
    // The thermostat may change v between the two half drifts, so total displacement over dt would
    // not be the final velocity. Only the constraints' share is added: a shift from 1.00 to 0.99
    // with dt 0.02 changes v by -0.5.
    for (std::size_t k = 0; k < atom_entries(a); ++k)
        a.v[k] += (a.x[k] - before[k]) * r;
}

void copy_on_threads(std::span<const double> from, std::span<double> to) {
    const std::size_t n = from.size();
    const int nthreads = threads_for(n);
    if (nthreads <= 1) {
        std::copy(from.begin(), from.end(), to.begin());
        return;
    }
#pragma omp parallel num_threads(nthreads)
    {
        const phase_times::Work work(phase_times::Phase::moves);
        const auto t = static_cast<std::size_t>(omp_get_thread_num());
        const auto nt = static_cast<std::size_t>(omp_get_num_threads());
        // The last thread's hi is exactly n, so no remainder is left over when n does not divide
        // evenly.
        const std::size_t lo = n * t / nt, hi = n * (t + 1) / nt;
        std::copy(from.begin() + lo, from.begin() + hi, to.begin() + lo);
    }
}

Kinetic kinetic_measures(const Md_arrays& a, double gamma_int, double half_dt, bool isokinetic) {
    Kinetic k;
    // Zero friction takes the plain route at the end, where isokinetic has no effect.
    if (gamma_int != 0.0) {
        const double scale = 1.0 + gamma_int * half_dt;
        double s = 0, s_les = 0;
        for (std::int32_t i = 0; i < a.natom; ++i) {
            double& region = in_les_region(a, i) ? s_les : s;
            for (int c = 0; c < 3; ++c) {
                const std::size_t e = 3 * static_cast<std::size_t>(i) + c;
                if (isokinetic) {
                    region += (4.0 / 3.0) * a.mass[i] * a.v[e] * a.v[e];
                } else {
                    const double vm = a.v[e] + a.vprev[e];
                    // A quarter of (v + vprev)^2 is the square of the mean velocity: v = 1, vprev
                    // = 3 and m = 2 give 8 before scaling, which is m times 2^2. The final halving
                    // is done after the loops.
                    region += 0.25 * scale * a.mass[i] * vm * vm;
                }
            }
        }
        // The scaling variables get neither the friction scale nor the 4/3 factor, and count in
        // the first region.
        for (std::size_t e = atom_entries(a); e < all_entries(a); ++e) {
            const double vm = a.v[e] + a.vprev[e];
            s += 0.25 * a.scalm * vm * vm;
        }
        k.ke_step = 0.5 * s;
        k.ke_step_les = 0.5 * s_les;
        return k;
    }
    return plain_measures(a, false);
}

Kinetic kinetic_measures_storing(const Md_arrays& a) {
    return plain_measures(a, true);
}

namespace {

// The three measures without friction; `store`: each entry's v goes to vprev once read.
Kinetic plain_measures(const Md_arrays& a, bool store) {
    Kinetic k;
    // step, half, cross, step_les, half_les
    const auto add = [](std::array<double, 5>& s, double m, double v, double vp, bool les) {
        const double vm = v + vp;
        s[les ? 3 : 0] += 0.25 * m * vm * vm;
        // The cross term is not split by region; it covers the LES atoms as well.
        s[2] += m * v * vp;
        s[les ? 4 : 1] += m * v * v;
    };
    std::array<double, 5> sum =
        atom_sums<5>(a.natom, threads_for(atom_entries(a)),
                     [&](std::int32_t lo, std::int32_t hi, std::array<double, 5>& s) {
                         for (std::int32_t i = lo; i < hi; ++i) {
                             const bool les = in_les_region(a, i);
                             for (int c = 0; c < 3; ++c) {
                                 const std::size_t e = 3 * static_cast<std::size_t>(i) + c;
                                 add(s, a.mass[i], a.v[e], a.vprev[e], les);
                                 // vprev may be overwritten only after add has read it. Each atom
                                 // belongs to one thread, so these writes do not collide.
                                 if (store)
                                     a.vprev[e] = a.v[e];
                             }
                         }
                     });
    for (std::size_t e = atom_entries(a); e < all_entries(a); ++e) {
        add(sum, a.scalm, a.v[e], a.vprev[e], false);
        if (store)
            a.vprev[e] = a.v[e];
    }
    const double step = sum[0], half = sum[1], cross = sum[2], step_les = sum[3], half_les = sum[4];
    k.ke_step = 0.5 * step;
    k.ke_half_new = 0.5 * half;
    k.ke_cross = 0.5 * cross;
    k.ke_step_les = 0.5 * step_les;
    k.ke_half_new_les = 0.5 * half_les;
    return k;
}

} // namespace

void step_record(state::State_rec& ener, const Kinetic& k, bool reassigned,
                 double& previous_total) {
    const double pot = ener.pot.tot;
    if constexpr (build::les) {
        ener.head[3] = k.ke_step_les;
        ener.head[2] = k.ke_step;
        ener.head[1] = k.ke_step + k.ke_step_les;
    } else {
        ener.head[3] = k.ke_cross + pot;
        ener.head[1] = ener.head[2] = k.ke_step;
    }
    // The total is carried over instead of measured: a previous total of -100 and a potential of
    // -130 give a kinetic slot of 30 and again a total of -100. previous_total must therefore hold
    // the last step's value on entry; slot 2 keeps the measured energy.
    if (reassigned)
        ener.head[1] = previous_total - pot;
    ener.head[0] = ener.head[1] + pot;
    previous_total = ener.head[0];
}

void remove_com_velocity(const Md_arrays& a, double tmassinv, double ke_to_temp, bool report) {
    double p[3] = {0, 0, 0};
    for (std::int32_t i = 0; i < a.natom; ++i)
        for (int c = 0; c < 3; ++c)
            p[c] += a.mass[i] * a.v[3 * i + c];
    // The momentum vanishes only if tmassinv is the inverse of the sum of these same masses. A
    // tmassinv of 0 gives a zero centre-of-mass velocity, so nothing is removed.
    const double vcm[3] = {p[0] * tmassinv, p[1] * tmassinv, p[2] * tmassinv};
    const double v2 = vcm[0] * vcm[0] + vcm[1] * vcm[1] + vcm[2] * vcm[2];
    if (report) {
        const double total_mass = tmassinv != 0.0 ? 1.0 / tmassinv : 0.0;
        units::write(6, "(a,f15.6,f9.2,a)",
                     {"check COM velocity, temp: ", std::sqrt(v2),
                      0.5 * total_mass * v2 * ke_to_temp, "(Removed)"});
    }
    // Only v changes; vprev and the scaling variables keep their values.
    for (std::int32_t i = 0; i < a.natom; ++i)
        for (int c = 0; c < 3; ++c)
            a.v[3 * i + c] -= vcm[c];
}

} // namespace kestro::md_steps
