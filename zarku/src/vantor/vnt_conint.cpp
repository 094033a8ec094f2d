/*
 * Turns the energies and gradients of two electronic states into the objective energy and
 * Cartesian gradient of a seam search, and rejects option sets that the chosen method cannot use.
 * The options are checked once, then a dispatcher hands each evaluation to the selected method.
 * Input and result both pass through the shared record glob, so its state arrays must be filled
 * before the dispatcher runs. The penalty and projection methods finish their gradient here, while
 * the Lagrange-Newton branch only prepares Cartesian vectors that still need conversion to
 * internal coordinates and a second stage.
 */
#include "zarku/src/vantor/vnt_conint.h"

#include <cmath>
#include <span>
#include <string_view>

#include "lib/units.h"
#include "zarku/src/vantor/vnt_fail.h"
#include "zarku/src/vantor/vnt_global.h"

namespace zarku {

namespace {

using kestro::units::write;
using kestro::units::write_line;
using vnt_conint::kcal_per_hartree;
using vnt_global::glob;
using vnt_global::printl;
constexpr int out = vnt_global::stdout_unit;

// Relies on vnt_fail not returning, which lets the default branches of the switches end here
// without a break or a return value.
[[noreturn]] void unknown_method() {
    write(vnt_global::stderr_unit, "(a,i4,1x,a)",
          {"Multistate calculation", glob.imultistate, "not implemented"});
    vnt_fail("Multistate calculation option error");
}

void refuse_if(bool condition, std::string_view message) {
    if (condition)
        vnt_fail(message);
}

// The state arrays the main loop fills: both gradients cover every Cartesian component, and
// the coupling does too where a method reads it.
void check_state_arrays(bool coupling) {
    // With nat = 3, n is 9: msgradient needs at least 18 values and xgradient 9.
    const std::int64_t n = 3LL * glob.nat;
    if (!glob.msenergy.allocated() || glob.msenergy.size() < 2 || glob.msgradient.size() < 2 * n ||
        glob.xgradient.size() < n || (coupling && glob.mscoupling.size() < n))
        vnt_fail("Multistate arrays are not set up for this geometry");
}

void value_lines(std::string_view title, double value) {
    write_line(out, title);
    write(out, "(f20.10)", {value});
}

void atom_lines(std::string_view title, std::span<const double> v) {
    write_line(out, title);
    for (std::size_t i = 0; i + 2 < v.size(); i += 3)
        write(out, "(3f20.10)", {v[i], v[i + 1], v[i + 2]});
}

double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

// Divides v by its length unless that is negligible.
void normalise(std::span<double> v) {
    // A vector of length 1e-10 or less stays unscaled. This avoids dividing by almost nothing when
    // the two state gradients coincide or the coupling is parallel to their difference.
    const double length = std::sqrt(dot(v, v));
    if (length > 1e-10)
        for (double& x : v)
            x /= length;
}

struct States {
    double e1, e2;
    std::span<const double> g1, g2;
};

// Returns views into glob, not copies, so run check_state_arrays first. The states lie one after
// the other: with nat = 3, g1 covers elements 0 to 8 and g2 elements 9 to 17.
States states() {
    const std::size_t n = 3 * static_cast<std::size_t>(glob.nat);
    const auto g = glob.msgradient.flat();
    return {glob.msenergy(1), glob.msenergy(2), g.first(n), g.subspan(n, n)};
}

} // namespace

// A value of 0 for imultistate also ends in the default branch, so call this only when a
// multistate search is selected.
void vnt_conint_check_consistency() {
    switch (glob.imultistate) {
    case 1:
        refuse_if(glob.icoord > 9,
                  "A standard coordinate system must be used with the penalty function method");
        refuse_if(glob.iopt == 30 || glob.iopt == 40,
                  "The selected optimiser is not compatible with the penalty function method");
        refuse_if(glob.nzero != 0, "Soft mode skipping with nzero is not compatible with the "
                                   "penalty function method");
        break;
    case 2:
        refuse_if(glob.icoord > 9,
                  "A standard coordinate system must be used with the gradient projection method");
        refuse_if(glob.iopt == 30 || glob.iopt == 40,
                  "The selected optimiser is not compatible with the gradient projection method");
        // This method sets glob.energy to zero at each evaluation, which leaves no energy change
        // to judge a step by.
        refuse_if(glob.iline == 1,
                  "Energy-based trust radius not possible with the gradient projection method");
        refuse_if(glob.nzero != 0, "Soft mode skipping with nzero is not compatible with the "
                                   "gradient projection method");
        break;
    case 3:
        refuse_if(glob.iopt != 40,
                  "The Lagrange-Newton optimiser must be used with the Lagrange-Newton method");
        refuse_if(glob.icoord < 10 || glob.icoord > 19,
                  "A Lagrange-Newton coordinate system must be used with the Lagrange-Newton "
                  "method");
        refuse_if(glob.inithessian == 0,
                  "The Hessian for the Lagrange-Newton method cannot be calculated externally");
        refuse_if(glob.nzero != 0, "Soft mode skipping with nzero is not supported with the "
                                   "Lagrange-Newton method");
        break;
    default:
        unknown_method();
    }
    refuse_if(glob.microiter_mode > 0,
              "Microiterative conical intersection search is not yet implemented");
    // The states' gradients are per atom: there is nothing to hold them for plain variables.
    refuse_if(!glob.atom_input, "A multistate search needs atoms (atom input)");
}

void vnt_make_conint_gradient() {
    switch (glob.imultistate) {
    case 1:
        return vnt_make_pf_gradient();
    case 2:
        return vnt_make_gp_gradient();
    case 3:
        return vnt_make_ln_gradient_pretrans();
    default:
        unknown_method();
    }
}

void vnt_make_pf_gradient() {
    if (printl > 5)
        write_line(out, "Calculating penalty function gradient");
    check_state_arrays(false);
    const States s = states();
    const double sigma = glob.penalty_c1 * kcal_per_hartree;
    const double alpha = glob.penalty_c2 / kcal_per_hartree;
    const double de = s.e2 - s.e1;
    // The penalty is sigma * alpha^2 * ln(q). For sigma = 1, alpha = 0.01 and de = 0.01, q is 2
    // and the penalty about 0.000069; at de = 0 it vanishes and the energy is the plain mean.
    const double q = 1.0 + de * de / (alpha * alpha);
    glob.energy = 0.5 * (s.e1 + s.e2) + sigma * alpha * alpha * std::log(q);
    // Derivative of the penalty with respect to de. The numbers above give w = 0.01, so the loop
    // weights the gradients 0.49 and 0.51; the weights always sum to one.
    const double w = 2.0 * sigma * de / q;
    const auto g = glob.xgradient.flat();
    for (std::size_t i = 0; i < s.g1.size(); ++i)
        g[i] = (0.5 - w) * s.g1[i] + (0.5 + w) * s.g2[i];
    if (printl > 5) {
        value_lines("PF energy:", glob.energy);
        atom_lines("PF gradient:", g.first(s.g1.size()));
    }
}

void vnt_make_gp_gradient() {
    if (printl > 5)
        write_line(out, "Calculating gradient projection gradient");
    check_state_arrays(true);
    const States s = states();
    glob.energy = 0.0;
    const std::size_t n = s.g1.size();
    vnt_allocate::Real_work u_work(static_cast<std::int64_t>(n)),
        v_work(static_cast<std::int64_t>(n));
    const auto u = u_work.flat(), v = v_work.flat();
    for (std::size_t i = 0; i < n; ++i)
        u[i] = s.g1[i] - s.g2[i];
    normalise(u);
    const auto h = glob.mscoupling.flat().first(n);
    const double hu = dot(h, u);
    // Removes the part of h along u, so that u and v span the plane in which the states split. u
    // must be normalised before this step.
    for (std::size_t i = 0; i < n; ++i)
        v[i] = h[i] - hu * u[i];
    normalise(v);
    const double ug2 = dot(u, s.g2), vg2 = dot(v, s.g2);
    const double c3 = glob.projection_c3, c4 = glob.projection_c4;
    // Proportional to the signed gap, so following -u closes it from either side; f is zero on the
    // seam.
    const double f = 2.0 * (s.e1 - s.e2);
    const auto g = glob.xgradient.flat();
    for (std::size_t i = 0; i < n; ++i) {
        // p is the second state's gradient without its parts along u and v, the motion that keeps
        // to the seam. c4 mixes the two aims: 0 leaves only p, 1 only the gap term, and c3 scales
        // the sum.
        const double p = s.g2[i] - ug2 * u[i] - vg2 * v[i];
        g[i] = c3 * ((1.0 - c4) * p + c4 * f * u[i]);
    }
    if (printl > 5) {
        value_lines("GP energy:", glob.energy);
        atom_lines("Normalised gradient difference:", u);
        atom_lines("Orthonormal interstate coupling:", v);
        atom_lines("GP gradient:", g.first(n));
    }
}

} // namespace zarku
