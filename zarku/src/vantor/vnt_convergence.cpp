/*
 * Decides whether an iteration has converged. Gradient and step vectors are reduced to their
 * largest element and RMS in module variables, either from data a caller supplies through
 * convergence_set_info or, failing that, from the optimiser's global state. convergence_test then
 * derives the tolerances, compares, applies the special cases for some coordinate types and
 * publishes the verdict as a task flag. The reference energy for the energy change lives in the
 * global state and carries over from one test to the next.
 */
#include "zarku/src/vantor/vnt_convergence.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "lib/units.h"
#include "zarku/src/modules/geometry.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_task.h"
#include "zarku/src/vantor/vnt_util.h"

namespace zarku::vnt_convergence {

double tolg = 0.0, tole = 0.0, tolrmsg = 0.0, tols = 0.0, tolrmss = 0.0;
double valg = 0.0, vale = 0.0, valrmsg = 0.0, vals = 0.0, valrmss = 0.0;
std::int32_t locg = 0, locs = 0;
// One-shot flag: raised by convergence_set_info and cleared by convergence_test, so supplied
// measurements serve a single test.
bool texternal = false;
std::string message(30, ' ');

namespace {

// Largest |v(i)| ignoring NaN elements (NaN when all are), its first position, and the RMS.
void measure(std::int32_t n, std::span<const double> v, double& largest, std::int32_t& loc,
             double& rms) {
    // For n = 0 the largest value is the lowest double, which passes any tolerance test, while 0.0
    // / 0 makes the RMS a NaN, which fails its own.
    if (n < 1) {
        largest = std::numeric_limits<double>::lowest();
        loc = 0;
        rms = std::sqrt(0.0 / n);
        return;
    }
    largest = std::numeric_limits<double>::quiet_NaN();
    loc = 0;
    double sum = 0.0;
    for (std::int32_t i = 0; i < n; ++i) {
        const double a = std::abs(v[i]);
        // NaN elements do enter the sum, so a single one turns the RMS into NaN although the
        // largest value skips it. For (-3, NaN, 3) the results are largest 3, position 1, RMS NaN.
        sum += v[i] * v[i];
        if (std::isnan(a))
            continue;
        // The loc == 0 case accepts the first number, since comparing with the initial NaN is
        // false. The strict comparison keeps the earliest of equal elements.
        if (loc == 0 || a > largest) {
            largest = a;
            loc = i + 1;
        }
    }
    rms = std::sqrt(sum / n);
}

void criterion_line(std::string_view label, double value, double tolerance) {
    kestro::units::write(vnt_global::stdout_unit, "(a,e20.10,a,e12.5,a)",
                         {label, value, " (REQUEST= ", tolerance, " )"});
}

} // namespace

// Both spans must hold at least n entries, because measure indexes them without a check.
void convergence_set_info(std::string_view caption, std::int32_t n, double energy,
                          std::span<const double> gradient, std::span<const double> step) {
    message.assign(caption.substr(0, std::min<std::size_t>(caption.size(), 30)));
    message.resize(30, ' ');
    vale = energy;
    texternal = true;
    measure(n, gradient, valg, locg, valrmsg);
    measure(n, step, vals, locs, valrmss);
}

void convergence_test(std::int32_t, bool testene, bool& converged) {
    auto& g = vnt_global::glob;
    const bool print = vnt_global::printl > 0;
    if (g.tolerance < 0.0)
        vnt_fail("Convergence tolerance < 0");
    tolg = g.tolerance;
    tole = g.tolerance_e;
    // The other limits scale with the gradient tolerance: 4.5e-4 gives an RMS gradient limit of
    // 3e-4, a largest step of 1.8e-3 and an RMS step of 1.2e-3.
    tolrmsg = tolg / 1.5;
    tols = 4.0 * tolg;
    tolrmss = tolg * 8.0 / 3.0;
    if (!texternal)
        convergence_set_info("", g.nivar, g.energy, g.igradient.flat(), g.step.flat());
    // Cleared only after the measuring, because convergence_set_info raises the flag in the
    // fallback call too.
    texternal = false;
    if (print)
        kestro::units::write_line(vnt_global::stdout_unit, " OPTIMIZATION STATISTICS:");

    // Without a reference energy the energy and step criteria count as met, so only the
    // gradient decides (also for a test that does not move the reference).
    bool energy_ok = true, step_ok = true, rms_step_ok = true;
    if (g.conv_energy_set) {
        const double d = std::abs(vale - g.conv_energy);
        energy_ok = d < tole;
        step_ok = vals < tols;
        rms_step_ok = valrmss < tolrmss;
        if (print) {
            criterion_line(" ENERGY CHANGE           = ", d, tole);
            criterion_line(" MAXIMUM GEOMETRY CHANGE = ", vals, tols);
            criterion_line(" GEOMETRY CHANGE RMS     = ", valrmss, tolrmss);
        }
        // The reference moves only after the change against the old one has been taken.
        if (testene)
            g.conv_energy = vale;
    } else if (testene) {
        g.conv_energy_set = true;
        g.conv_energy = vale;
    }
    // Strict comparisons fail for NaN, and a tolerance of zero is not met even by a zero gradient.
    const bool grad_ok = valg < tolg;
    const bool rms_grad_ok = valrmsg < tolrmsg;
    if (print) {
        criterion_line(" MAXIMUM GRADIENT ELEMENT= ", valg, tolg);
        criterion_line(" GRADIENT NORM           = ", valrmsg, tolrmsg);
    }
    // Once a reference exists the step criteria count in either mode, whereas the energy change
    // counts only with testene, even though its line is printed regardless.
    converged = grad_ok && rms_grad_ok && step_ok && rms_step_ok && (!testene || energy_ok);
    // Internal coordinates that miss a direction (a linear bend) show a small gradient where the
    // atoms still feel a force: the Cartesian gradient, rigid motions left out (a grid that
    // turns with the axes gives the energy a small torque), must pass the same test.
    if (converged && g.icoord >= 1 && g.icoord <= 4 && g.ncons == 0 && g.nat > 1 &&
        g.xgradient.allocated() && g.xcoords.allocated() &&
        g.xgradient.flat().size() == 3 * static_cast<std::size_t>(g.nat) &&
        g.xcoords.flat().size() == 3 * static_cast<std::size_t>(g.nat)) {
        // Works on a copy, so the projection leaves the stored Cartesian gradient unchanged.
        std::vector<double> x(g.xgradient.flat().begin(), g.xgradient.flat().end());
        const std::vector<double> unit_weights(static_cast<std::size_t>(g.nat), 1.0);
        project_out(rigid_motions(g.xcoords.flat(), unit_weights), x);
        double largest = 0.0, rms = 0.0;
        std::int32_t at = 0;
        measure(static_cast<std::int32_t>(x.size()), x, largest, at, rms);
        // Written as a negated "less than" so that a NaN also withdraws convergence. Only the
        // largest element is compared here; the RMS and position are discarded.
        if (!(largest < tolg)) {
            converged = false;
            if (print)
                criterion_line(" MAXIMUM CARTESIAN GRAD. = ", largest, tolg);
        }
    }
    // Replaces the combined verdict: here the largest gradient element alone decides, whatever the
    // RMS, step and energy criteria gave.
    if (g.icoord == 190)
        converged = grad_ok;
    vnt_task_module::vnt_task_set_l("CONVERGED", converged);
}

// TOLG comes from the global setting rather than from tolg, so it is current even before a test
// has run.
void convergence_get(std::string_view name, double& value) {
    const std::string_view n = vnt_util::trim_trailing(name);
    if (n == "TOLG")
        value = vnt_global::glob.tolerance;
    else if (n == "VALE")
        value = vale;
    else
        vnt_fail("Wrong name in conv_get");
}

// Leaves the reference energy and its flag in the global state as they are.
void convergence_reset() {
    tolg = tole = tolrmsg = tols = tolrmss = 0.0;
    valg = vale = valrmsg = vals = valrmss = 0.0;
    locg = locs = 0;
    texternal = false;
    message.assign(30, ' ');
}

} // namespace zarku::vnt_convergence
