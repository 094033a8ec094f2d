#include "kestro/md/step_guard.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "kestro/core/lesr.h"
#include "kestro/core/memory.h"
#include "kestro/core/run_options.h"
#include "kestro/core/value_checks.h"
#include "lib/phase_times.h"
#include "lib/threads.h"

namespace kestro::step_guard {

namespace {

using value_checks::number_text;

constexpr std::uint64_t exponent_bits = 0x7ff0000000000000ULL;
constexpr std::uint64_t magnitude_bits = 0x7fffffffffffffffULL;
// The temperature a run may reach unasked: far above any molecular system's.
constexpr double blown_up_temperature = 1.0e5;

// The largest magnitude of the values as its bits: the bits of non-negative doubles order as
// their values, and NaN and inf lie above every finite value, so that one branch-free pass tells
// whether an array is finite and within a bound. A large system's array is split over the
// threads, as the step's own loops are: the pass runs every step. A small one's stays on the
// calling thread, without a parallel region to start.
std::uint64_t largest_magnitude_bits(std::span<const double> v) {
    const auto n = static_cast<std::int64_t>(v.size());
    std::uint64_t worst = 0;
    const int nt = threads::for_items(n, 16384);
    if (nt < 2) {
        const double* p = v.data();
#pragma omp simd reduction(max : worst)
        for (std::int64_t k = 0; k < n; ++k)
            worst = std::max(worst, std::bit_cast<std::uint64_t>(p[k]) & magnitude_bits);
        return worst;
    }
#pragma omp parallel num_threads(nt)
    {
        const phase_times::Work work(phase_times::Phase::checks);
#pragma omp for schedule(static) reduction(max : worst) nowait
        for (std::int64_t k = 0; k < n; ++k)
            worst = std::max(worst, std::bit_cast<std::uint64_t>(v[static_cast<std::size_t>(k)]) &
                                        magnitude_bits);
    }
    return worst;
}

// The first atom with a component that is not finite, given the values' largest magnitude bits.
std::int64_t first_nonfinite_atom(std::span<const double> v, std::uint64_t bits) {
    // Only inf and NaN have every exponent bit set.
    if (bits < exponent_bits)
        return -1;
    for (std::size_t k = 0; k < v.size(); ++k)
        if (!std::isfinite(v[k]))
            return static_cast<std::int64_t>(k / 3);
    return -1;
}

std::uint64_t bits_of(double v) {
    return std::bit_cast<std::uint64_t>(v);
}

// The terms by the names of the energy report, in the order it prints them.
struct Term {
    const char* name;
    double state::Potential_energy_rec::*field;
};
using P = state::Potential_energy_rec;
constexpr std::array<Term, 26> terms{{
    {"BOND", &P::bond},      {"ANGLE", &P::angle},
    {"DIHED", &P::dihedral}, {"UB", &P::angle_ub},
    {"IMP", &P::imp},        {"CMAP", &P::cmap},
    {"1-4 NB", &P::vdw_14},  {"1-4 EEL", &P::elec_14},
    {"VDWAALS", &P::vdw},    {"EELEC", &P::elec},
    {"EGB", &P::gb},         {"EPB", &P::pb},
    {"ERISM", &P::rism},     {"RESTRAINT", &P::constraint},
    {"EPOLZ", &P::polar},    {"EHBOND", &P::hbond},
    {"ESURF", &P::surf},     {"EDISPER", &P::disp},
    {"ESCF", &P::scf},       {"EMAP", &P::emap},
    {"NOE", &P::noe},        {"ELES", &P::les},
    {"ECT", &P::ct},         {"EAMD_BOOST", &P::amd_boost},
    {"EML", &P::ml},         {"DV/DL", &P::dvdl},
}};

std::string atom_text(std::span<const double> v, std::int64_t i) {
    const double* p = v.data() + 3 * i;
    return std::to_string(i + 1) + " (" + number_text(p[0]) + ", " + number_text(p[1]) + ", " +
           number_text(p[2]) + ")";
}

std::string head(std::string_view run, std::int64_t step) {
    return " Error: step " + std::to_string(step) + " of the " + std::string(run) + ": ";
}

// A finite step whose atoms have flown off: beyond the coordinate limit, faster than light, or
// far hotter than asked.
// The largest total energy (kcal/mol) of a dynamics run that has not blown up: 1e8, or 1000
// kcal/mol an atom for systems above 1e5 atoms (sound runs hold some -10 kcal/mol an atom).
double energy_ceiling(std::size_t natom) {
    return std::max(1e8, 1e3 * static_cast<double>(natom));
}

// What a blown-up dynamics run most likely did wrong, as a sentence to add; empty when nothing
// stands out. Bonds to hydrogen vibrate in some 10 fs: a step above 2 fs does not follow them
// unless SHAKE holds them.
std::string likely_cause() {
    const auto& r = run_options::mdr;
    const auto& i = run_options::mdi;
    if (i.ntc != 1 || !(r.dt > 0.002) || memory_module::memory.nbonh <= 0)
        return {};
    return ". The time step dt = " + number_text(r.dt) +
           " ps is too long for the bonds to hydrogen without constraints (ntc = 1): give "
           "ntc = 2, ntf = 2 (SHAKE on those bonds) or dt <= 0.002";
}

// The checks of a finite step whose positions and speeds are within their limits.
void too_hot(std::string_view run, std::int64_t step, double etot, std::size_t natom, bool dynamics,
             const Motion& motion) {
    if (const double ceiling = temperature_ceiling(); motion.temperature > ceiling)
        fatal_line(head(run, step) + "the temperature " + number_text(motion.temperature) +
                   " K is above " + number_text(ceiling) +
                   " K (1e5 K, or ten times the highest temperature asked): the run has blown "
                   "up" +
                   (dynamics ? likely_cause() : std::string()));
    // Dynamics only: a minimisation may start from a clash.
    if (const double most = energy_ceiling(natom); dynamics && std::abs(etot) > most)
        fatal_line(head(run, step) + "the total energy Etot = " + number_text(etot) +
                   " kcal/mol is beyond " + number_text(most) +
                   " kcal/mol (1e8, or 1000 an atom): the run has blown up, or starts too far "
                   "from any minimum (minimise it first)" +
                   likely_cause());
}

void blown_up(std::string_view run, std::int64_t step, double etot,
              std::span<const double> positions, std::span<const double> velocities,
              const Motion& motion) {
    if (const std::int64_t i = first_atom_beyond_limit(positions); i >= 0)
        fatal_line(head(run, step) + "the position of atom " + atom_text(positions, i) +
                   " is beyond " + number_text(value_checks::coordinate_limit) +
                   " A: the run has blown up" +
                   (velocities.empty() ? std::string() : likely_cause()));
    if (const std::int64_t i = first_atom_faster_than(velocities, motion.light_speed); i >= 0)
        fatal_line(head(run, step) + "the velocity of atom " + atom_text(velocities, i) +
                   " is above the speed of light: the run has blown up" + likely_cause());
    too_hot(run, step, etot, positions.size() / 3, !velocities.empty(), motion);
}

} // namespace

std::int64_t first_nonfinite_atom(std::span<const double> v) {
    return first_nonfinite_atom(v, largest_magnitude_bits(v));
}

std::uint64_t copy_measured(std::span<const double> from, double* to) {
    const auto n = static_cast<std::int64_t>(from.size());
    const double* p = from.data();
    std::uint64_t worst = 0;
#pragma omp parallel num_threads(threads::for_items(n, 16384)) reduction(max : worst)
    {
        const int t = omp_get_thread_num(), nt = omp_get_num_threads();
        const std::int64_t k0 = n * t / nt, k1 = n * (t + 1) / nt;
        std::uint64_t mine = 0;
#pragma omp simd reduction(max : mine)
        for (std::int64_t k = k0; k < k1; ++k) {
            const double v = p[k];
            to[k] = v;
            mine = std::max(mine, std::bit_cast<std::uint64_t>(v) & magnitude_bits);
        }
        worst = mine;
    }
    return worst;
}

std::int64_t first_atom_faster_than(std::span<const double> v, double limit) {
    // No component above limit / sqrt(3) leaves every speed below the limit.
    if (largest_magnitude_bits(v) <= std::bit_cast<std::uint64_t>(limit / std::sqrt(3.0)))
        return -1;
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
        if (!(v[i] * v[i] + v[i + 1] * v[i + 1] + v[i + 2] * v[i + 2] <= limit * limit))
            return static_cast<std::int64_t>(i / 3);
    return -1;
}

std::int64_t first_atom_beyond_limit(std::span<const double> x) {
    const std::uint64_t limit = std::bit_cast<std::uint64_t>(value_checks::coordinate_limit);
    if (largest_magnitude_bits(x) <= limit)
        return -1;
    for (std::size_t k = 0; k < x.size(); ++k)
        if (!(std::abs(x[k]) <= value_checks::coordinate_limit))
            return static_cast<std::int64_t>(k / 3);
    return -1;
}

double temperature_ceiling() {
    const auto& r = run_options::mdr;
    const double asked = std::max({r.tempi, r.temp0, les::lesr.temp0les});
    return std::max(blown_up_temperature, 10.0 * asked);
}

std::string evaluation_problem(const state::Potential_energy_rec& pot,
                               std::span<const double> forces) {
    return evaluation_problem(pot, forces, largest_magnitude_bits(forces));
}

std::string evaluation_problem(const state::Potential_energy_rec& pot,
                               std::span<const double> forces, std::uint64_t force_bits) {
    const std::int64_t atom = first_nonfinite_atom(forces, force_bits);
    const auto bad_term = std::find_if(terms.begin(), terms.end(),
                                       [&](const Term& t) { return !std::isfinite(pot.*t.field); });
    if (std::isfinite(pot.tot) && bad_term == terms.end() && atom < 0)
        return {};
    std::string what;
    if (bad_term != terms.end())
        what = "the energy term " + std::string(bad_term->name) + " is " +
               number_text(pot.*bad_term->field);
    if (what.empty() && !std::isfinite(pot.tot))
        what = "the potential energy EPtot is " + number_text(pot.tot);
    if (atom >= 0)
        what += (what.empty() ? "the force on atom " : "; the first non-finite force is on atom ") +
                atom_text(forces, atom);
    else
        what += "; every force is finite";
    return what;
}

void check_evaluation(std::string_view run, std::int64_t step,
                      const state::Potential_energy_rec& pot, std::span<const double> forces) {
    if (const std::string what = evaluation_problem(pot, forces); !what.empty())
        fatal_line(head(run, step) + what);
}

void check_state(std::string_view run, std::int64_t step, double etot, double ekin,
                 std::span<const double> positions, std::span<const double> velocities,
                 const Motion& motion) {
    // One pass over each array answers the common step: every position finite and within the
    // coordinate limit, every velocity component below light speed / sqrt(3).
    if (std::isfinite(etot) && std::isfinite(ekin) &&
        largest_magnitude_bits(positions) <= bits_of(value_checks::coordinate_limit) &&
        largest_magnitude_bits(velocities) <= bits_of(motion.light_speed / std::sqrt(3.0))) {
        too_hot(run, step, etot, positions.size() / 3, !velocities.empty(), motion);
        return;
    }
    const std::int64_t at_x = first_nonfinite_atom(positions);
    const std::int64_t at_v = first_nonfinite_atom(velocities);
    if (std::isfinite(etot) && std::isfinite(ekin) && at_x < 0 && at_v < 0) {
        blown_up(run, step, etot, positions, velocities, motion);
        return;
    }
    if (at_x >= 0)
        fatal_line(head(run, step) + "the position of atom " + atom_text(positions, at_x) +
                   " is not finite");
    if (at_v >= 0)
        fatal_line(head(run, step) + "the velocity of atom " + atom_text(velocities, at_v) +
                   " is not finite");
    fatal_line(head(run, step) + (std::isfinite(ekin)
                                      ? "the total energy Etot is " + number_text(etot)
                                      : "the kinetic energy EKtot is " + number_text(ekin)));
}

std::string last_energy_problem(const state::Potential_energy_rec& pot, std::size_t natom) {
    const double most = energy_ceiling(natom);
    // The term that is beyond the limit says where to look; EPtot only when no term is.
    const auto bad = std::find_if(terms.begin(), terms.end(),
                                  [&](const Term& t) { return !(std::abs(pot.*t.field) <= most); });
    std::string what;
    double value = pot.tot;
    if (bad != terms.end()) {
        what = "the energy term " + std::string(bad->name);
        value = pot.*bad->field;
    } else if (!(std::abs(pot.tot) <= most)) {
        what = "the potential energy EPtot";
    } else {
        return {};
    }
    return what + " = " + number_text(value) + " kcal/mol is beyond " + number_text(most) +
           " kcal/mol (1e8, or 1000 an atom): atoms overlap, or the system is far from any "
           "sound structure";
}

void check_last_energy(std::string_view run, std::int64_t step,
                       const state::Potential_energy_rec& pot, std::size_t natom) {
    if (const std::string what = last_energy_problem(pot, natom); !what.empty())
        fatal_line(head(run, step) + what);
}

void check_averages(std::string_view run, std::int64_t step, std::int64_t steps,
                    const state::State_rec& mean, const state::State_rec& fluctuation) {
    for (const auto& [what, e] : {std::pair{"average", &mean}, {"fluctuation", &fluctuation}}) {
        std::string bad;
        double value = 0;
        const std::pair<const char*, double> totals[] = {
            {"Etot", e->head[0]}, {"EKtot", e->head[1]}, {"EPtot", e->pot.tot}};
        for (const auto& [name, v] : totals)
            if (bad.empty() && !std::isfinite(v)) {
                bad = name;
                value = v;
            }
        for (const Term& t : terms)
            if (bad.empty() && !std::isfinite(e->pot.*t.field)) {
                bad = t.name;
                value = e->pot.*t.field;
            }
        if (!bad.empty())
            fatal_line(head(run, step) + "the " + what + " of " + bad + " over " +
                       std::to_string(steps) + " steps is " +
                       number_text(std::isnan(value) ? std::abs(value) : value) +
                       " (a step's value too large to sum)");
    }
}

} // namespace kestro::step_guard
