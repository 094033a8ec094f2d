// The Eckart tunnelling factor against adaptive quadrature of the analytic transmission, the
// splitting determinant against the closed-form spectrum of a free-ended harmonic chain, and the
// path-length report.
#include <gsl/gsl_errno.h>
#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_constants.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_tunnel.h"

namespace zarku {
namespace {

using testing::contains;
using vnt_global::glob;
using Vec = std::vector<double>;

const double pi = std::acos(-1.0);

// Transmission of V0 / cosh^2(a x) (unit mass, hbar 1) at energy e: sinh^2(pi k / a) /
// (sinh^2(pi k / a) + cosh^2(pi/2 sqrt(8 V0 / a^2 - 1))), written as 1 / (1 + ratio^2).
double transmission(double e, double v0, double a) {
    if (e <= 0.0)
        return 0.0;
    const double s = pi * std::sqrt(2.0 * e) / a;
    const double c = 0.5 * pi * std::sqrt(8.0 * v0 / (a * a) - 1.0);
    // cosh(c) / sinh(s) without overflow.
    const double ratio = std::exp(c - s) * (1.0 + std::exp(-2.0 * c)) / (1.0 - std::exp(-2.0 * s));
    return 1.0 / (1.0 + ratio * ratio);
}

struct Barrier {
    double beta, v0, a;
};

double integrand(double e, void* p) {
    const auto* b = static_cast<const Barrier*>(p);
    return transmission(e, b->v0, b->a) * std::exp(-b->beta * e);
}

double kappa_by_quadrature(double beta, double A, double alpha) {
    // A y / (1 + y)^2 with y = exp(alpha x) is (A/4) / cosh^2(alpha x / 2).
    Barrier b{beta, A / 4.0, alpha / 2.0};
    gsl_function f{&integrand, &b};
    gsl_integration_workspace* w = gsl_integration_workspace_alloc(2000);
    double result = 0.0, error = 0.0;
    const int status = gsl_integration_qagiu(&f, 0.0, 0.0, 1e-11, 2000, w, &result, &error);
    gsl_integration_workspace_free(w);
    EXPECT_EQ(status, GSL_SUCCESS);
    return beta * std::exp(beta * A / 4.0) * result;
}

class Tunnel : public ::testing::Test {
protected:
    void SetUp() override {
        here_ = std::filesystem::current_path();
        std::filesystem::current_path(testing::scratch_dir("qts_tunnel"));
        testing::reset_optimiser();
        vnt_constants::vnt_constants_init();
        vnt_global::printl = 0;
    }
    void TearDown() override {
        vnt_neb::neb_reset();
        testing::reset_optimiser();
        std::filesystem::current_path(here_);
    }
    std::filesystem::path here_;
};

TEST_F(Tunnel, EckartFactorAgreesWithQuadrature) {
    const double kb = 1.3806504e-23 / 4.3597439428956295e-18; // hartree per kelvin
    struct Case {
        const char* name;
        double temperature, A, alpha;
    };
    // A 12.5 kcal/mol barrier with a 1000 1/cm imaginary mode (transmission passes 1 - 1e-10
    // early), a wide low barrier (all grid points), and a temperature whose 30 k_B T exceeds
    // ten barrier heights.
    const double omega = 1000.0 / 219474.63;
    const double A = 0.08, alpha = std::sqrt(8.0 * omega * omega / A);
    const std::vector<Case> cases = {
        {"low temperature", 150.0, A, alpha},
        {"wide, low barrier", 300.0, 0.01, 0.1},
        {"high temperature", 8000.0, A, alpha},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const double beta = 1.0 / (kb * c.temperature);
        double kappa = 0.0;
        kappa_eckart(beta, c.A, c.alpha, kappa);
        const double want = kappa_by_quadrature(beta, c.A, c.alpha);
        EXPECT_NEAR(kappa, want, 1e-4 * want);
        EXPECT_GT(kappa, 1.0);
    }
}

TEST_F(Tunnel, NoEckartBarrierGivesMinusOne) {
    double kappa = 0.0;
    const auto o =
        testing::run_guarded("eckart_none", [&] { kappa_eckart(1000.0, 0.01, 0.3, kappa); });
    EXPECT_EQ(kappa, -1.0);
    EXPECT_TRUE(contains(o.report, "A =")) << o.report;
    EXPECT_TRUE(contains(o.report, "alpha =")) << o.report;
}

// Chain of N images, one variable each, Hessian h in every image: the closed path matrix.
Vec closed_path(std::size_t N, double h) {
    const std::size_t M = 2 * N;
    Vec m(M * M, 0.0);
    for (std::size_t i = 0; i < M; ++i)
        m[i * (M + 1)] = h;
    return m;
}

TEST_F(Tunnel, SplittingDeterminantOfHarmonicChains) {
    const std::size_t N = 7;
    const double bh = 300.0, tau = bh / (2.0 * N), ts = -2e-4, rs = 3e-4;
    glob.nat = 1;
    glob.nzero = 0;
    glob.iopt = 12;
    glob.icoord = 190;
    vnt_allocate::allocate_r1(glob.mass, 1);
    vnt_allocate::allocate_r2(glob.xcoords, 3, 1);
    glob.mass(1) = 1.0;
    vnt_neb::beta_hbar = bh;
    // One variable per image: a reactant file of one atom with one variable.
    const Vec at = {0.5, 0.25, -0.125};
    write_qts_hessian(1, 1, 1, -1.0, Vec{0.0}, at, Vec{rs}, 0.0, Vec{-1, -1}, "rs");
    double lndet = 0.0;
    const Vec dtau(N + 1, tau);
    qts_det_tsplitting(static_cast<std::int32_t>(N), 1, dtau, closed_path(N, ts), lndet);
    // Free-ended chain: eigenvalues h + 4 sin^2(pi j / 2N) / tau^2, j = 0..N-1; the lowest of
    // the instanton's is left out.
    double want = 0.0;
    for (std::size_t j = 0; j < N; ++j) {
        const double s = std::sin(pi * j / (2.0 * N));
        const double spring = 4.0 * s * s / (tau * tau);
        if (j > 0)
            want += 0.5 * std::log(std::abs(ts + spring));
        want -= 0.5 * std::log(std::abs(rs + spring));
    }
    EXPECT_NEAR(lndet, want, 1e-10 * std::abs(want));
    // The reactant's coordinates replace the current ones.
    for (std::size_t k = 0; k < 3; ++k)
        EXPECT_EQ(glob.xcoords.flat()[k], at[k]);

    // Without a usable reactant file: a warning and 0.
    write_qts_hessian(1, 1, 1, -1.0, Vec{0.0}, at, Vec{rs}, 0.0, Vec{-1, -1}, "other");
    std::filesystem::remove("qts_hessian_rs.txt");
    vnt_global::printl = 2;
    const auto o = testing::run_guarded("splitting_missing", [&] {
        qts_det_tsplitting(static_cast<std::int32_t>(N), 1, dtau, closed_path(N, ts), lndet);
    });
    EXPECT_EQ(lndet, 0.0);
    EXPECT_TRUE(contains(o.report, "Warning: full reactant state Hessian not available "
                                   "(qts_hessian_rs.txt)"));
}

TEST_F(Tunnel, SplittingLeavesOutTheZeroModes) {
    // nz 6, N 10, V 9: the instanton's sum starts at eigenvalue 8, the reactant's at 7.
    const std::int32_t N = 10, V = 9;
    glob.nat = 3;
    glob.nzero = 6;
    vnt_allocate::allocate_r1(glob.mass, 3);
    vnt_allocate::allocate_r2(glob.xcoords, 3, 3);
    vnt_neb::beta_hbar = 500.0;
    const std::size_t M = 2 * N * V;
    Vec hess(M * M, 0.0);
    for (std::size_t i = 0; i < M; ++i)
        hess[i * (M + 1)] = 1e-5 * static_cast<double>(i % V);
    Vec h_rs(81, 0.0);
    for (std::size_t i = 0; i < 9; ++i)
        h_rs[i * 10] = 2e-5 * static_cast<double>(i);
    write_qts_hessian(3, 1, 9, -1.0, Vec{0.0}, Vec(9, 0.0), h_rs, 0.0, Vec{-1, -1}, "rs");
    double lndet = 0.0;
    vnt_global::printl = 4;
    const auto o = testing::run_guarded(
        "splitting_counts", [&] { qts_det_tsplitting(N, V, Vec(N + 1, 25.0), hess, lndet); });
    EXPECT_TRUE(contains(o.report, "Eigenvalues of the linear chain for T-splittings,           7  "
                                   "are ignored"))
        << o.report;
    EXPECT_TRUE(contains(o.report,
                         "Eigenvalues of the RS linear chain for T-splittings,           6  "
                         "are ignored"));
    EXPECT_TRUE(contains(o.report, "Determinant for Tunnelling splitting:"));
    EXPECT_TRUE(std::isfinite(lndet));
}

TEST_F(Tunnel, PathLengthReport) {
    glob.nat = 2;
    vnt_neb::neb.nimage = 3;
    vnt_allocate::allocate_r2(vnt_neb::neb.xcoords_img, 6, 3);
    // Atom 1 moves 3-4-5 steps (5 bohr) then 1 bohr; atom 2 stays.
    const Vec images = {0, 0, 0, 9, 9, 9, 3, 4, 0, 9, 9, 9, 3, 4, 1, 9, 9, 9};
    std::copy(images.begin(), images.end(), vnt_neb::neb.xcoords_img.flat().begin());
    vnt_global::printl = 3;
    const auto quiet = testing::run_guarded("length_quiet", [] { report_qts_pathlength(); });
    EXPECT_TRUE(quiet.report.empty()) << quiet.report;
    vnt_global::printl = 4;
    const auto o = testing::run_guarded("length", [] { report_qts_pathlength(); });
    const double ang = 0.52917720810086394;
    EXPECT_EQ(o.report, "Atom   length of instanton path (Bohr and Ang)\n" +
                            kestro::ffmt::format("(i6,2f10.5)", {1, 6.0, 6.0 * ang}) + "\n");
    vnt_neb::neb.nimage = 1;
    const auto one = testing::run_guarded("length_one", [] { report_qts_pathlength(); });
    EXPECT_EQ(one.report, "Atom   length of instanton path (Bohr and Ang)\n");
}

} // namespace
} // namespace zarku
