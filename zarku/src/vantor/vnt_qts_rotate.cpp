// The rotation of the instanton path's lowest mode: the whole path is displaced by glob.delta
// along a trial axis, the action gradient there is compared with the one of the undisplaced
// path, and the axis turns towards lower curvature until the turn is within the tolerance.
// The quasi-Newton update of every image's Hessian.
#include <algorithm>
#include <cmath>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_hessian.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_neb_images.h"
#include "zarku/src/vantor/vnt_qts.h"

namespace zarku {

namespace {

using vnt_global::glob;
using vnt_neb::neb;
using vnt_neb::images::count;
using vnt_neb::images::dot;
using vnt_neb::images::norm;
using vnt_qts::qts;
namespace units = kestro::units;
using kestro::ffmt::list_directed;
constexpr int out = vnt_global::stdout_unit;
constexpr int screen = units::run_log;

std::size_t path_size() {
    return count(static_cast<std::int64_t>(neb.varperimage) * neb.nimage);
}

void diagnostic(std::initializer_list<kestro::ffmt::Arg> args, bool blank_after = true) {
    units::write_line(screen, list_directed(args));
    if (blank_after)
        units::write_line(screen, "");
}

void curvature_report(const char* label, double value) {
    units::write(out, "(a,es12.5)", {label, value});
}

double tolerance() {
    return glob.rotation_tolerance * vnt_global::pi / 180.0;
}

// x = x0 + delta v.
void displace(std::span<const double> v) {
    // Starting from the stored midpoint, not from the present coordinates, keeps successive
    // displacements from adding up.
    const auto x = glob.icoords.flat().first(path_size());
    const auto x0 = qts.coords_mid.flat();
    for (std::size_t k = 0; k < x.size(); ++k)
        x[k] = x0[k] + glob.delta * v[k];
}

void back_to_midpoint() {
    const auto x0 = qts.coords_mid.flat();
    std::copy(x0.begin(), x0.begin() + static_cast<long>(path_size()), glob.icoords.flat().begin());
}

void normalise(std::span<double> v) {
    const double l = norm(v);
    for (double& e : v)
        e /= l;
}

// Curvature at the angle phi in the plane of tau and theta. At phi = 0 it is a0/2 + a1, which the
// fit ties to qts.C_Tau; the doubled angle makes phi and phi + pi, an axis and its reverse, equal.
double curvature(double a0, double a1, double b1, double phi) {
    return a0 / 2.0 + a1 * std::cos(2.0 * phi) + b1 * std::sin(2.0 * phi);
}

// Ends the rotation with the path back at its midpoint, so no new energy is asked for. The
// gradient that belongs to this point is the one in qts.grad_mid.
void converged(std::int32_t& recompute_energy, std::int32_t& rotation_done, const char* line) {
    units::write_line(screen, list_directed({line}));
    back_to_midpoint();
    recompute_energy = 0;
    rotation_done = 1;
}

} // namespace

// Opens the rotation. path_grad must hold the gradient at the present icoords, as both are kept as
// the midpoint of all later differences; they are saved before displace overwrites icoords. Status
// 2 goes with a path displaced along tau, whose gradient part 1 evaluates, and status 3 with one
// displaced along tau_trial, for part 2.
void vnt_qts_phi_1(std::int32_t& recompute_energy, std::int32_t& rotation_done) {
    const std::size_t m = path_size();
    std::copy_n(qts.path_grad.flat().begin(), m, qts.grad_mid.flat().begin());
    std::copy_n(glob.icoords.flat().begin(), m, qts.coords_mid.flat().begin());
    displace(qts.tau.flat());
    rotation_done = 0;
    recompute_energy = 1;
    qts.status = 2;
}

void vnt_qts_min_phi_part1(std::int32_t& recompute_energy, std::int32_t& rotation_done) {
    const std::size_t m = path_size();
    const auto g1 = qts.path_grad.flat(), g0 = qts.grad_mid.flat();
    const auto tau = qts.tau.flat().first(m);
    const auto theta = qts.theta.flat().first(m);
    std::vector<double> dg(m), minus_force(m);
    for (std::size_t k = 0; k < m; ++k)
        dg[k] = g1[k] - g0[k];
    const double s = dot(dg, tau);
    // For a tau of unit length this is twice the part of dg perpendicular to it; the part along
    // tau measures curvature and cannot turn the axis.
    for (std::size_t k = 0; k < m; ++k)
        minus_force[k] = 2.0 * dg[k] - 2.0 * s * tau[k];
    diagnostic({"svar", s});

    vnt_lbfgs_select("dimer rotation", false);
    vnt_lbfgs_step(tau, minus_force, theta);
    vnt_lbfgs_deselect();
    const double theta_length = norm(theta);

    qts.C_Tau = dg.empty() ? 0.0 : dot(dg, tau) / glob.delta;
    diagnostic({"qts%C_Tau", qts.C_Tau});
    curvature_report("Curvature before dimer rotation           ", qts.C_Tau);

    // No rotational force, or no curvature to compare it with: the axis stays.
    if (!(theta_length > 0.0) || qts.C_Tau == 0.0) {
        qts.b_1 = 0.0;
        qts.phi_1 = 0.0;
        diagnostic({"phi_1", 0.0, 0.0}, false);
        diagnostic({"b_1", 0.0}, false);
        converged(recompute_energy, rotation_done, "QTS rotation converged 1, translation");
        return;
    }
    normalise(theta);
    qts.b_1 = dot(dg, theta) / glob.delta;
    // The fitted curvature has the slope 2 b_1 at phi = 0, so the minus sign turns downhill, and
    // the absolute value keeps that sign for a negative C_Tau. With C_Tau = -0.02 and b_1 = 0.02
    // the ratio is 1 and phi_1 is -pi/8, or -22.5 degrees. The arctangent limits the turn to 45
    // degrees either way.
    qts.phi_1 = -0.5 * std::atan(qts.b_1 / std::abs(qts.C_Tau));
    diagnostic({"phi_1", qts.phi_1, qts.phi_1 * 180.0 / vnt_global::pi}, false);
    diagnostic({"b_1", qts.b_1}, false);

    if (std::abs(qts.phi_1) > tolerance()) {
        const auto trial = qts.tau_trial.flat().first(m);
        const double c = std::cos(qts.phi_1), sn = std::sin(qts.phi_1);
        for (std::size_t k = 0; k < m; ++k)
            trial[k] = c * tau[k] + sn * theta[k];
        normalise(trial);
        // qts.tau keeps the old axis here, because part 2 fits the curvature from tau, theta,
        // phi_1, b_1 and C_Tau as they stand now.
        displace(trial);
        qts.status = 3;
        rotation_done = 0;
        recompute_energy = 1;
        return;
    }
    converged(recompute_energy, rotation_done, "QTS rotation converged 1, translation");
}

void vnt_qts_min_phi_part2(std::int32_t& recompute_energy, std::int32_t& rotation_done) {
    const double pi = vnt_global::pi;
    const std::size_t m = path_size();
    const auto g2 = qts.path_grad.flat(), g0 = qts.grad_mid.flat();
    const auto tau = qts.tau.flat().first(m);
    const auto theta = qts.theta.flat().first(m);
    const auto trial = qts.tau_trial.flat().first(m);
    double c_phi1 = 0.0;
    for (std::size_t k = 0; k < m; ++k)
        c_phi1 += (g2[k] - g0[k]) * trial[k];
    c_phi1 /= glob.delta;
    curvature_report("Curvature after dimer rotation            ", c_phi1);

    const double phi1 = qts.phi_1, b1 = qts.b_1;
    const double denominator = 1.0 - std::cos(2.0 * phi1);
    // A turn of zero: nothing to fit, the axis stays.
    if (denominator == 0.0) {
        converged(recompute_energy, rotation_done, "QTS rotation converged 2, translation");
        curvature_report("Curvature after rotations converged       ", qts.C_Tau);
        return;
    }
    // The fit at angle 0 minus the fit at phi1 gives C_Tau - c_phi1 = a1 (1 - cos 2 phi1) - b1 sin
    // 2 phi1, solved here for a1. With C_Tau = b1 = 0.02, phi1 = -22.5 degrees and c_phi1 = 0.01,
    // a1 is about -0.0141, a0 about 0.0683 and phi_min about -27.4 degrees, with an expected
    // curvature of about 0.0096.
    const double a1 = (b1 * std::sin(2.0 * phi1) + qts.C_Tau - c_phi1) / denominator;
    const double a0 = 2.0 * (qts.C_Tau - a1);
    double phi_min = 0.5 * std::atan(b1 / a1);
    // 0/0 arises when a1 and b1 both vanish; the fitted curvature is then the same at every angle,
    // so no turn is made.
    if (std::isnan(phi_min))
        phi_min = 0.0;
    if (std::abs(phi_min - phi1) > pi / 2.0)
        phi_min = phi1 > phi_min ? phi_min + pi : phi_min - pi;
    diagnostic({"phi_min", phi_min, phi_min * 180.0 / pi}, false);
    diagnostic({"phi_min, phi1 deg", phi_min * 180.0 / pi, phi1 * 180.0 / pi});
    diagnostic({"a_1", a1});
    diagnostic({"a_0", a0});

    double c_min = curvature(a0, a1, b1, phi_min);
    curvature_report("Expected curvature at dimer minimum       ", c_min);
    // The arctangent gives a stationary angle, which may be the maximum. The fit passes through
    // C_Tau at angle 0, so a value above C_Tau marks the maximum, and the minimum lies 90 degrees
    // away.
    if (c_min > qts.C_Tau) {
        phi_min -= pi / 2.0;
        c_min = curvature(a0, a1, b1, phi_min);
    }
    // The axis is turned even by an angle within the tolerance, which only decides whether another
    // gradient is needed.
    const double c = std::cos(phi_min), sn = std::sin(phi_min);
    for (std::size_t k = 0; k < m; ++k)
        tau[k] = c * tau[k] + sn * theta[k];
    normalise(tau);

    if (std::abs(phi_min) > tolerance()) {
        displace(tau);
        diagnostic({"C_Tau2", c_min});
        qts.status = 2;
        rotation_done = 0;
        recompute_energy = 1;
        return;
    }
    converged(recompute_energy, rotation_done, "QTS rotation converged 2, translation");
    curvature_report("Curvature after rotations converged       ", c_min);
}

// Each image's Hessian is updated on its own from the change of coordinates and gradient since
// that image's reference point. The gradients come from qts.grad_store, not from the path_grad
// used by the rotation.
void vnt_qts_update_hessian() {
    const std::int32_t N = neb.nimage, n = neb.varperimage;
    const std::size_t nn = count(n);
    bool recalc = false;
    for (std::int32_t i = 1; i <= N; ++i) {
        if (vnt_global::printl > 3)
            units::write_line(out, list_directed({"updating hessian ", i, " from last step"}));
        bool have_hessian = true, updated = false;
        const auto y = vnt_neb::images::of(glob.icoords, i);
        const auto g = vnt_neb::images::of(qts.grad_store, i);
        const auto oc = qts.old_coords.flat().subspan(count(i - 1) * nn, nn);
        const auto og = qts.old_grad.flat().subspan(count(i - 1) * nn, nn);
        const auto h = qts.hess.flat().subspan(count(i - 1) * nn * nn, nn * nn);
        vnt_hessian_update(n, y, oc, g, og, h, have_hessian, recalc, updated);
        // The reference point moves on only after an update that took place; otherwise the next
        // difference also spans this step.
        if (updated && n > 0) {
            std::copy(y.begin(), y.end(), oc.begin());
            std::copy(g.begin(), g.end(), og.begin());
        }
    }
}

} // namespace zarku
