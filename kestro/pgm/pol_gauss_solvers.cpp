// The iterative solvers of the induced dipoles. The matrix is never stored: every product is a
// dip-dip field sum plus the diagonal 1/alpha; components of atoms that are not polarizable are
// cleared after each sum so that they stay out of the system.
#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "kestro/pgm/pgm_report.h"
#include "kestro/pgm/pol_gauss_induced.h"
#include "kestro/pgm/pol_gauss_interface.h"
#include "kestro/pgm/pol_gauss_mdin.h"
#include "lib/mexit.h"
#include "lib/units.h"

namespace kestro::pol_gauss_induced {

namespace {

namespace pgi = pol_gauss_interface;
// The unit for messages; the product functions below have a parameter of the same name that hides
// it.
constexpr int out = pgm_report::out;

// The entries of frozen index single components, not atoms, and are used on v without scaling by
// 3.
void clear_frozen(std::span<double> v) {
    for (const std::int32_t k : frozen)
        v[k] = 0.0;
}

// out = A y (full) or A_short y.
void full_product(std::int32_t n, std::span<const double> x, std::span<const double> y,
                  std::span<double> out) {
    // The output is not zeroed here, so the product relies on the field routine setting it. It
    // must not overlap y, which is read again for the diagonal after the fields are written.
    pgi::pgm_nonbond_dip_dip_fields(n, x, y, out);
    for (std::size_t k = 0; k < y.size(); ++k)
        out[k] += ip[k] * y[k];
    // A cleared row makes the residual there equal to b itself, so b has to be zero in these
    // components for the solve to converge.
    clear_frozen(out);
}

void short_product(std::int32_t n, std::span<const double> x, std::span<const double> y,
                   std::span<double> out) {
    pgi::pgm_nonbond_dip_dip_fields_short(n, x, y, out);
    for (std::size_t k = 0; k < y.size(); ++k)
        out[k] += ip[k] * y[k];
    clear_frozen(out);
}

double dot(std::span<const double> a, std::span<const double> b) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += a[k] * b[k];
    return s;
}

double abs_sum(std::span<const double> a) {
    double s = 0.0;
    for (const double v : a)
        s += std::abs(v);
    return s;
}

// The largest |r_k / b_k|, 0/0 skipped; a zero b_k with a nonzero residual is measured against
// the largest |b| of the system. NaN when no component has a defined ratio.
double max_relative(std::span<const double> r, std::span<const double> b) {
    // With r = {0.001, 0.002} and b = {0.5, 0}, the first ratio is 0.002 and the second, measured
    // against bmax 0.5, is 0.004, which is returned. The start value -1 lies below any ratio and
    // so marks that none was found.
    double bmax = 0.0;
    for (const double v : b)
        bmax = std::max(bmax, std::abs(v));
    double m = -1.0;
    for (std::size_t k = 0; k < r.size(); ++k) {
        if (b[k] != 0.0)
            m = std::max(m, std::abs(r[k] / b[k]));
        else if (r[k] != 0.0)
            m = std::max(m, bmax > 0.0 ? std::abs(r[k]) / bmax
                                       : std::numeric_limits<double>::infinity());
    }
    return m < 0.0 ? std::numeric_limits<double>::quiet_NaN() : m;
}

// The value is what the tolerance is compared with; rho, the ratio of the absolute sums, is kept
// for the closing report. With use_average equal to 1 the two are the same number.
struct Measure {
    double value, rho;
};

Measure measure(std::span<const double> r, std::span<const double> b, double b_norm) {
    const double rho = abs_sum(r) / b_norm;
    return {pgm_ctrl_int.use_average == 1 ? rho : max_relative(r, b), rho};
}

// True when the solve ends; an unconverged test at the cap ends the run.
bool stop_test(double value, double counter, std::int32_t cap, std::string_view fatal) {
    // Convergence is checked before the cap, so a solve that meets the tolerance on its last
    // permitted test still succeeds.
    if (value <= pgm_ctrl_dbl.dipole_scf_tol)
        return true;
    if (static_cast<std::int32_t>(counter) >= cap) {
        units::write(out, "(a)", {fatal});
        mexit(out, 1);
    }
    return false;
}

void iteration_line(std::string_view fmt, std::string_view label, double counter, double value) {
    if (pgm_ctrl_int.pol_gauss_verbose == 2)
        units::write(out, fmt, {label, static_cast<int>(counter), ", residue norm: ", value});
}

// zv = J(r), then the local iteration on A_short zv = r from there.
void precondition(std::int32_t n, std::span<const double> x, std::span<const double> r) {
    // The scaled residual is only the starting guess; local_precondition refines zv in place. It
    // works in zu, ru and pu, which leaves the outer loop's rv and pv intact.
    for (std::size_t k = 0; k < r.size(); ++k)
        zv[k] = ap[k] * r[k];
    local_precondition(n, x, r, zv, pgm_ctrl_int.scf_local_niter);
}

// The conjugate gradients shared by CG (zv = r, no preconditioner), PCG and PKCG.
Measure pcg_loop(std::int32_t n, std::span<const double> x, double& iters,
                 std::span<const double> b, std::span<double> y, bool preconditioned,
                 std::string_view fmt, std::string_view label, std::string_view fatal) {
    const auto apply = [&] {
        if (preconditioned)
            precondition(n, x, rv);
        else
            std::copy(rv.begin(), rv.end(), zv.begin());
    };
    const double b_norm = abs_sum(b);
    if (preconditioned && pgm_ctrl_int.pol_gauss_verbose != 0)
        units::write(out, "(a, f14.9)", {"initial dip norm", abs_sum(y)});
    // The guess in y is used as it comes in. zv serves two purposes in this function: it holds a
    // matrix product here and after each search step, and the preconditioned residual after
    // apply().
    full_product(n, x, y, zv);
    for (std::size_t k = 0; k < b.size(); ++k)
        rv[k] = b[k] - zv[k];
    apply();
    std::copy(zv.begin(), zv.end(), pv.begin());
    double gamma = dot(rv, zv);
    double counter = 0.0;
    Measure m{};
    for (;;) {
        // This overwrites the preconditioned residual, so pv and gamma must already have been
        // taken from it. For one unknown with A = 4, b = 2, y = 0 and no preconditioner, pv = 2
        // and gamma = 4; the product is 8, pz = 16, the step 0.25, y becomes 0.5 and the residual
        // 0.
        full_product(n, x, pv, zv);
        // A zero search direction means the guess already solves the system.
        const double pz = dot(pv, zv);
        const double a = pz != 0.0 ? gamma / pz : 0.0;
        counter += 1.0;
        for (std::size_t k = 0; k < b.size(); ++k) {
            y[k] += a * pv[k];
            rv[k] -= a * zv[k];
        }
        // The residual tested is the one updated by recurrence, not a fresh b - A y. As the test
        // follows the step, even an exact guess costs one iteration.
        m = measure(rv, b, b_norm);
        iteration_line(fmt, label, counter, m.value);
        // Leaving before apply() saves a preconditioning and keeps rv as the residual belonging to
        // y, which pgm_pkcg uses afterwards.
        if (stop_test(m.value, counter, pgm_ctrl_int.scf_cg_niter, fatal))
            break;
        apply();
        const double g = dot(rv, zv), beta = g / gamma;
        gamma = g;
        // The new direction mixes the fresh preconditioned residual with the old direction, so zv
        // must be read before the next product replaces it.
        for (std::size_t k = 0; k < b.size(); ++k)
            pv[k] = zv[k] + beta * pv[k];
    }
    iters = counter;
    return m;
}

void closing(std::string_view text, double counter, const Measure& m) {
    units::write(out, "(/a,i5,1x,2e20.9/)", {text, static_cast<int>(counter), m.value, m.rho});
}

} // namespace

void pgm_cg(std::int32_t n, std::span<const double> x, double& conv, double& iters,
            std::span<const double> b, std::span<double> y) {
    const Measure m = pcg_loop(n, x, iters, b, y, false, "(a,i3,a,f14.10)",
                               " pGM CG: iter = ", " pGM CG: FATAL maxitn exceeded!");
    conv = m.value;
    if (pgm_ctrl_int.pol_gauss_verbose != 0)
        closing(" pGM CG: out of loop, iter, rel norm = ", iters, m);
}

void pgm_pcg(std::int32_t n, std::span<const double> x, double& conv, double& iters,
             std::span<const double> b, std::span<double> y) {
    const Measure m = pcg_loop(n, x, iters, b, y, true, "(a,i3,a,e14.9)",
                               " pGM PCG: iter = ", " pGM PCG: FATAL maxitn exceeded!");
    conv = m.value;
    if (pgm_ctrl_int.pol_gauss_verbose != 0)
        closing(" pGM PCG: out of loop, iter, rel norm = ", iters, m);
}

// Runs the same loop as pgm_pcg, then improves the converged dipoles by one relaxation step built
// from the residual the loop left in rv.
void pgm_pkcg(std::int32_t n, std::span<const double> x, double& conv, double& iters,
              std::span<const double> b, std::span<double> y) {
    const Measure m = pcg_loop(n, x, iters, b, y, true, "(a,i3,a,f14.10)",
                               " pGM PKCG: iter = ", " pGM PKCG: FATAL maxitn exceeded!");
    conv = m.value;
    const int verbose = pgm_ctrl_int.pol_gauss_verbose;
    if (verbose > 0)
        closing(" pGM PCG: out of loop, iter, rel norm = ", iters, m);
    const double omega = pgm_ctrl_dbl.scf_sor_coefficient;
    for (std::size_t k = 0; k < b.size(); ++k)
        y[k] += omega * ap[k] * rv[k];
    // The silent case returns here to save a full product. conv then describes the dipoles before
    // the extra step, while with output on it is replaced by the value measured after it.
    if (verbose == 0)
        return;
    // The extra step changed y without updating rv, so the residual has to be formed again.
    full_product(n, x, y, zv);
    for (std::size_t k = 0; k < b.size(); ++k)
        rv[k] = b[k] - zv[k];
    const Measure after = measure(rv, b, abs_sum(b));
    conv = after.value;
    units::write(out, "(/a,2e20.9/)",
                 {" pGM PKCG: after peek, rel norm = ", after.value, after.rho});
}

// Conjugate gradients on the short-range matrix, starting from the z passed in and scaled by ap.
// It takes a fixed number of steps with no tolerance test. The spans r and z must not overlap zu,
// ru or pu, which are overwritten; pgm_esor passes pv and y, the preconditioner rv and zv.
void local_precondition(std::int32_t n, std::span<const double> x, std::span<const double> r,
                        std::span<double> z, std::int32_t steps) {
    short_product(n, x, z, zu);
    for (std::size_t k = 0; k < r.size(); ++k) {
        ru[k] = r[k] - zu[k];
        zu[k] = ap[k] * ru[k];
    }
    // zu now holds the scaled residual and is reused for the product in the loop, so the first
    // direction has to be copied out before that.
    std::copy(zu.begin(), zu.end(), pu.begin());
    double gamma = dot(ru, zu);
    for (std::int32_t i = 1; i <= steps; ++i) {
        // A zero gamma means a zero preconditioned residual: nothing is left to do.
        if (gamma == 0.0)
            break;
        short_product(n, x, pu, zu);
        const double a = gamma / dot(pu, zu);
        for (std::size_t k = 0; k < r.size(); ++k) {
            z[k] += a * pu[k];
            ru[k] -= a * zu[k];
        }
        if (pgm_ctrl_int.pol_gauss_verbose == 2)
            units::write(out, "(a,i3,a,f14.10)",
                         {" pGM precond: iter = ", static_cast<int>(i),
                          ", residue norm: ", max_relative(ru, r)});
        for (std::size_t k = 0; k < r.size(); ++k)
            zu[k] = ap[k] * ru[k];
        const double g = dot(ru, zu), beta = g / gamma;
        gamma = g;
        for (std::size_t k = 0; k < r.size(); ++k)
            pu[k] = zu[k] + beta * pu[k];
    }
    // A last relaxation step uses up the remaining residual without another product. With steps =
    // 0 this is the only correction to z.
    for (std::size_t k = 0; k < r.size(); ++k)
        z[k] += ap[k] * ru[k];
}

// Repeats y += omega ap (b - A y). All components move from one residual, so new values first
// count in the next sweep. With A = 4, ap = 0.25, omega = 0.8, b = 2 and y = 0, y becomes 0.4 and
// the relative residual falls from 1 to 0.2.
void pgm_sor(std::int32_t n, std::span<const double> x, double& conv, double& iters,
             std::span<const double> b, std::span<double> y) {
    const double b_norm = abs_sum(b), omega = pgm_ctrl_dbl.scf_sor_coefficient;
    double counter = 0.0;
    Measure m{};
    for (;;) {
        full_product(n, x, y, zv);
        for (std::size_t k = 0; k < b.size(); ++k)
            rv[k] = b[k] - zv[k];
        counter += 1.0;
        m = measure(rv, b, b_norm);
        iteration_line("(a,i3,a,f14.10)", " pGM SOR: iter = ", counter, m.value);
        const bool done = stop_test(m.value, counter, pgm_ctrl_int.scf_sor_niter,
                                    " pGM SOR: FATAL maxitn exceeded!");
        // The update is applied even when the test has passed, since the residual is already at
        // hand; conv therefore belongs to the dipoles before this last step.
        for (std::size_t k = 0; k < b.size(); ++k)
            y[k] += omega * ap[k] * rv[k];
        if (done)
            break;
    }
    conv = m.value;
    iters = counter;
    if (pgm_ctrl_int.pol_gauss_verbose != 0)
        units::write(out, "(/a,i5,1x,f14.9/)",
                     {" pGM SOR: out of loop, iter, norm = ", static_cast<int>(counter), m.value});
}

// Splits the matrix into its short-range part, which includes the diagonal, and the remaining
// long-range part. Each sweep takes the long-range fields from the old dipoles, moves them to the
// right-hand side and solves the short-range system approximately for the new ones.
void pgm_esor(std::int32_t n, std::span<const double> x, double& conv, double& iters,
              std::span<const double> b, std::span<double> y) {
    const double b_norm = abs_sum(b);
    double counter = 0.0;
    Measure m{};
    for (;;) {
        pgi::pgm_nonbond_dip_dip_fields(n, x, y, zv);
        pgi::pgm_nonbond_dip_dip_fields_short(n, x, y, zu);
        for (std::size_t k = 0; k < b.size(); ++k) {
            // The difference must be taken before the diagonal is added to zv; otherwise the
            // diagonal would be counted here and again in the short-range product.
            pv[k] = zv[k] - zu[k];
            zv[k] += ip[k] * y[k];
        }
        clear_frozen(pv);
        clear_frozen(zv);
        for (std::size_t k = 0; k < b.size(); ++k)
            rv[k] = b[k] - zv[k];
        m = measure(rv, b, b_norm);
        iteration_line("(a,i3,a,f14.10)", " pGM ESOR: iter = ", counter, m.value);
        // The counter is still the number of finished sweeps, starting at 0, so a cap of 3 ends
        // the run at the fourth failed test; pgm_sor counts first and stops at its third.
        const bool done = stop_test(m.value, counter, pgm_ctrl_int.scf_sor_niter,
                                    " pGM ESOR: FATAL maxitn exceeded!");
        counter += 1.0;
        // pv changes from the long-range field to the right-hand side of the local solve. rv
        // serves only the convergence test in this solver.
        for (std::size_t k = 0; k < b.size(); ++k)
            pv[k] = b[k] - pv[k];
        // The old dipoles are the starting guess and are refined in place, once more after
        // convergence too, so conv describes the state before this solve.
        local_precondition(n, x, pv, y, pgm_ctrl_int.scf_local_niter);
        if (done)
            break;
    }
    conv = m.value;
    iters = counter;
    if (pgm_ctrl_int.pol_gauss_verbose != 0)
        units::write(out, "(/a,i5,1x,f14.9/)",
                     {" pGM ESOR: out of loop, iter, norm = ", static_cast<int>(counter), m.value});
}

} // namespace kestro::pol_gauss_induced
