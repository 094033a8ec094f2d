// The built-in functionals: B3LYP against libxc's, the derivative routines against central
// differences of their energy routines, the spin identities of Becke 88, the parts of the
// closed-shell B3LYP, the clamping and the zero-gradient limits.
#include "zarku/src/modules/dft_functionals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "zarku/src/modules/libxc_setup.h"

namespace zarku {
namespace {

namespace dft = zarku_dft_module;

// Fourth-order central difference: the gradient parts are small beside the whole energy
// density, so a wide step keeps rounding out of the difference.
double central(const std::function<double(double)>& f, double x, double h) {
    return (-f(x + 2 * h) + 8 * f(x + h) - 8 * f(x - h) + f(x - 2 * h)) / (12 * h);
}

double rel(double a, double b) {
    return std::abs(a - b) / std::max(std::abs(b), 1e-300);
}

const double rhos[] = {1e-6, 1e-4, 1e-2, 0.3, 1.0, 10.0, 1e3};
// Reduced gradients s = |grad rho| / rho^(4/3) of every size a molecule shows, and zero.
const double reduced[] = {0.0, 1e-3, 0.1, 1.0, 5.0, 30.0};

TEST(B3lyp, EqualsTheLibraryFunctionalUnpolarised) {
    const libxc::Functional f(libxc::functional_number("HYB_GGA_XC_B3LYP"), false);
    ASSERT_TRUE(f.ok());
    for (double rho : rhos)
        for (double s : reduced) {
            const double sigma = s * s * std::pow(rho, 8.0 / 3.0);
            SCOPED_TRACE("rho " + std::to_string(rho) + " s " + std::to_string(s));
            double zk = 0, vrho = 0, vsigma = 0;
            f.exc_vxc(&rho, &sigma, zk, &vrho, &vsigma);
            double v = 0, w = 0;
            dft::b3lypf(rho, sigma, v, w);
            EXPECT_LT(rel(dft::b3lyp_e(rho, sigma), rho * zk), 1e-12);
            EXPECT_LT(rel(v, vrho), 1e-12);
            EXPECT_LT(rel(w, 4 * vsigma), 1e-12);
            // The one-pass road the quadrature takes: the same three.
            double e1 = 0, v1 = 0, w1 = 0;
            dft::b3lyp_evw(rho, sigma, e1, v1, w1);
            EXPECT_LT(rel(e1, rho * zk), 1e-12);
            EXPECT_LT(rel(v1, vrho), 1e-12);
            EXPECT_LT(rel(w1, 4 * vsigma), 1e-12);
        }
}

TEST(B3lyp, DerivativesAreCentralDifferences) {
    for (double rho : {1e-3, 0.3, 4.0})
        for (double s : {0.05, 1.0, 8.0}) {
            SCOPED_TRACE("rho " + std::to_string(rho) + " s " + std::to_string(s));
            const double sigma = s * s * std::pow(rho, 8.0 / 3.0);
            double v = 0, w = 0;
            dft::b3lypf(rho, sigma, v, w);
            const double dr =
                central([&](double r) { return dft::b3lyp_e(r, sigma); }, rho, 1e-3 * rho);
            const double ds =
                central([&](double x) { return dft::b3lyp_e(rho, x); }, sigma, 1e-2 * sigma);
            EXPECT_LT(rel(v, dr), 1e-9);
            EXPECT_LT(rel(w, 4 * ds), 1e-8);
        }
}

// The closed-shell B3LYP is 0.8 Slater + 0.72 Becke 88 correction + 0.81 LYP + 0.19 VWN (the
// library's random-phase fit) of the spin formulas at rho_a = rho_b.
TEST(B3lyp, IsTheSumOfItsSpinParts) {
    const libxc::Functional vwn(libxc::functional_number("LDA_C_VWN_RPA"), false);
    ASSERT_TRUE(vwn.ok());
    for (double rho : {1e-3, 0.3, 4.0})
        for (double s : {0.0, 0.5, 3.0}) {
            const double sigma = s * s * std::pow(rho, 8.0 / 3.0);
            const double g[3] = {0.0, std::sqrt(sigma) / 2, 0.0};
            const double zero[3] = {0, 0, 0};
            const double h = rho / 2;
            const double slater = dft::becke_e(h, h, zero, zero);
            const double b88 = dft::becke_e(h, h, g, g) - slater;
            double zk = 0, vr = 0, vs = 0;
            vwn.exc_vxc(&rho, &sigma, zk, &vr, &vs);
            const double sum =
                0.8 * slater + 0.72 * b88 + 0.81 * dft::lyp_e(h, h, g, g) + 0.19 * rho * zk;
            EXPECT_LT(rel(dft::b3lyp_e(rho, sigma), sum), 1e-12) << rho << " " << s;
        }
}

TEST(Becke, SpinIdentitiesAndDerivatives) {
    const double ga[3] = {0.02, -0.01, 0.03}, gb[3] = {-0.01, 0.04, 0.0};
    EXPECT_EQ(dft::becke_e(0.2, 0.0, ga, gb), dft::becke_e(0.2, 0.0, ga, ga));
    EXPECT_DOUBLE_EQ(dft::becke_e(0.2, 0.2, ga, ga), 2 * dft::becke_e(0.2, 0.0, ga, gb));
    const double zero[3] = {0, 0, 0};
    for (double ra : {0.01, 0.2, 3.0}) {
        double d = 0, gaa = 0, gab = 1;
        dft::becke(ra, ga, gb, d, gaa, gab);
        EXPECT_EQ(gab, 0.0);
        const double dr =
            central([&](double r) { return dft::becke_e(r, 0.0, ga, gb); }, ra, 1e-3 * ra);
        EXPECT_LT(rel(d, dr), 1e-9) << ra;
        // gamma_aa moved by scaling the gradient.
        const double gamma = ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2];
        const auto at = [&](double gm) {
            const double k = std::sqrt(gm / gamma);
            const double g2[3] = {ga[0] * k, ga[1] * k, ga[2] * k};
            return dft::becke_e(ra, 0.0, g2, gb);
        };
        EXPECT_LT(rel(gaa, central(at, gamma, 1e-2 * gamma)), 1e-8) << ra;
        // Zero gradient: the limit.
        dft::becke(ra, zero, gb, d, gaa, gab);
        EXPECT_LT(rel(gaa, -0.0042 / std::pow(ra, 4.0 / 3.0)), 1e-14);
        EXPECT_TRUE(std::isfinite(d));
    }
}

TEST(Lyp, DerivativesAreCentralDifferences) {
    const double ga[3] = {0.05, -0.02, 0.03}, gb[3] = {-0.01, 0.06, 0.02};
    for (double ra : {0.01, 0.3, 2.0})
        for (double rb : {0.005, 0.3, 1.0}) {
            SCOPED_TRACE(std::to_string(ra) + " " + std::to_string(rb));
            double d = 0, gaa = 0, gab = 0;
            dft::lyp(ra, rb, ga, gb, d, gaa, gab);
            EXPECT_LT(
                rel(d, central([&](double r) { return dft::lyp_e(r, rb, ga, gb); }, ra, 1e-3 * ra)),
                1e-9);
            const double gamma_aa = ga[0] * ga[0] + ga[1] * ga[1] + ga[2] * ga[2];
            const double gamma_ab = ga[0] * gb[0] + ga[1] * gb[1] + ga[2] * gb[2];
            // The invariants are the energy's arguments: difference them through a gradient
            // pair built for each value (grad_a along x, grad_b in the x-y plane).
            const double gamma_bb = gb[0] * gb[0] + gb[1] * gb[1] + gb[2] * gb[2];
            const auto with = [&](double aa, double ab) {
                const double a2[3] = {std::sqrt(aa), 0, 0};
                const double bx = ab / a2[0];
                const double b2[3] = {bx, std::sqrt(gamma_bb - bx * bx), 0};
                return dft::lyp_e(ra, rb, a2, b2);
            };
            EXPECT_LT(rel(gaa, central([&](double x) { return with(x, gamma_ab); }, gamma_aa,
                                       1e-2 * gamma_aa)),
                      1e-8);
            EXPECT_LT(rel(gab, central([&](double x) { return with(gamma_aa, x); }, gamma_ab,
                                       1e-2 * std::abs(gamma_ab))),
                      1e-8);
        }
}

TEST(B3lyp, NegativeInputsActAsZeroAndZeroGradientHasItsLimit) {
    double v0 = 0, w0 = 0, v = 0, w = 0;
    dft::b3lypf(0.3, 0.0, v0, w0);
    dft::b3lypf(0.3, -2.0, v, w);
    EXPECT_EQ(dft::b3lyp_e(0.3, -2.0), dft::b3lyp_e(0.3, 0.0));
    EXPECT_EQ(v, v0);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(dft::b3lyp_e(-1.0, 0.5), 0.0);
    dft::b3lypf(-1.0, 0.5, v, w);
    EXPECT_EQ(v, 0.0);
    EXPECT_EQ(w, 0.0);
    // The sigma derivative at 0 is the limit of small gradients.
    double vs = 0, ws = 0;
    dft::b3lypf(0.3, 1e-14, vs, ws);
    EXPECT_TRUE(std::isfinite(w0));
    EXPECT_NEAR(w0, ws, 1e-6 * std::abs(ws));
    EXPECT_NEAR(v0, vs, 1e-9 * std::abs(vs));
}

} // namespace
} // namespace zarku
