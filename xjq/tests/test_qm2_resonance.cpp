// The six-Gaussian expansions and the resonance block: overlaps of normalised Slater orbitals
// against a quadrature in prolate spheroidal coordinates, and the symmetries of the block.
#include "xjq/qm2_h1elec.h"

#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <vector>

#include "xjq/qm2_orbital_expansion.h"

namespace kestro {
namespace {

using qm2_params_module::Qm2_params_type;
using qm2_setup_orb_exp_module::qm2_setup_orb_exp;
constexpr double bohr = 1.8897259885789233;

// A record for two types with the given exponents, all resonance sums 2 so the block is S.
struct Pair_record {
    Qm2_params_type p;
    std::vector<std::int32_t> types;
};

Pair_record record(std::vector<std::int32_t> types, std::vector<std::array<double, 2>> zeta) {
    Pair_record r;
    r.types = types;
    const int nt = static_cast<int>(types.size());
    qmmm_qmtheorymodule::Qmtheorytype q{};
    q.MNDO = 1;
    qm2_params_module::allocate_qm2_params_type(r.p, nt, nt, q, 0, 0);
    for (int t = 1; t <= nt; ++t) {
        r.p.s_exp(t) = zeta[t - 1][0];
        r.p.p_exp(t) = zeta[t - 1][1];
    }
    for (auto* b : {&r.p.beta_ss, &r.p.beta_sp, &r.p.beta_pp})
        for (double& v : *b)
            v = 2.0;
    qm2_setup_orb_exp(r.p, types);
    return r;
}

std::array<double, 81> block(const Pair_record& r, std::array<double, 3> xi,
                             std::array<double, 3> xj, int ti, int tj) {
    std::array<double, 81> b{};
    double r2 = 0;
    for (int k = 0; k < 3; ++k)
        r2 += (xi[k] - xj[k]) * (xi[k] - xj[k]);
    const auto norbs = [&](int t) { return r.types[t - 1] == 1 ? 1 : 4; };
    qm2_h1elec(r.p, static_cast<int>(r.types.size()), r2 * bohr * bohr, xi.data(), xj.data(),
               norbs(ti), norbs(tj), b, ti, tj);
    return b;
}

double el(const std::array<double, 81>& b, int mu, int nu) {
    return b[(mu - 1) + 9 * (nu - 1)];
}

// A normalised Slater orbital: principal number n, exponent zeta (1/bohr), angular part
// s, p along the axis (sigma) or p across it (pi).
enum class Shape { s, p_sigma, p_pi };
struct Sto {
    int n;
    double zeta;
    Shape shape;
};

double radial(const Sto& o, double r) {
    double fact = 1;
    for (int k = 2; k <= 2 * o.n; ++k)
        fact *= k;
    return std::pow(2 * o.zeta, o.n + 0.5) / std::sqrt(fact) * std::pow(r, o.n - 1) *
           std::exp(-o.zeta * r);
}

struct Integrand {
    std::function<double(double)> f;
    static double call(double x, void* p) { return static_cast<Integrand*>(p)->f(x); }
};

// <a on the atom at z = R | b on the atom at the origin>, R in bohr, p orbitals pointing +z
// (sigma) or +x (pi).
double sto_overlap(const Sto& a, const Sto& b, double R) {
    gsl_integration_workspace* outer = gsl_integration_workspace_alloc(2000);
    gsl_integration_workspace* inner = gsl_integration_workspace_alloc(2000);
    const double pi = std::numbers::pi;
    Integrand in_nu, in_mu;
    double mu = 1;
    in_nu.f = [&](double nu) {
        const double rb = 0.5 * R * (mu + nu), ra = 0.5 * R * (mu - nu);
        const double z = 0.5 * R * (1 + mu * nu);
        const double rho2 = std::max(rb * rb - z * z, 0.0);
        const auto angular = [&](const Sto& o, double r, double dz) {
            switch (o.shape) {
            case Shape::s:
                return 1.0 / std::sqrt(4 * pi);
            case Shape::p_sigma:
                return std::sqrt(3 / (4 * pi)) * (r > 0 ? dz / r : 0.0);
            case Shape::p_pi:
                return std::sqrt(3 / (4 * pi)) * (r > 0 ? std::sqrt(rho2) / r : 0.0);
            }
            return 0.0;
        };
        // The azimuthal integral: 2 pi for sigma products, pi for cos^2 of two pi orbitals.
        const double phi = a.shape == Shape::p_pi ? pi : 2 * pi;
        return phi * std::pow(0.5 * R, 3) * (mu * mu - nu * nu) * radial(a, ra) *
               angular(a, ra, z - R) * radial(b, rb) * angular(b, rb, z);
    };
    in_mu.f = [&](double m) {
        mu = m;
        gsl_function g{&Integrand::call, &in_nu};
        double v = 0, err = 0;
        gsl_integration_qag(&g, -1, 1, 1e-13, 1e-11, 2000, GSL_INTEG_GAUSS41, inner, &v, &err);
        return v;
    };
    gsl_function g{&Integrand::call, &in_mu};
    double v = 0, err = 0;
    gsl_integration_qagiu(&g, 1, 1e-12, 1e-10, 2000, outer, &v, &err);
    gsl_integration_workspace_free(inner);
    gsl_integration_workspace_free(outer);
    return v;
}

TEST(Resonance, GaussianExpansionsReproduceSlaterOverlaps) {
    // The PM3 exponents of H, C, N and S.
    const double h = 0.967807, cs = 1.565085, cp = 1.842345, ns = 2.028094, np = 2.313728,
                 sp = 1.658972;
    const Pair_record r = record({1, 6, 7, 16}, {{h, 0}, {cs, cp}, {ns, np}, {1.891185, sp}});
    struct Case {
        const char* name;
        int ti, tj, mu, nu;
        Sto a, b;
    };
    const Case cases[] = {
        {"1s-1s", 1, 1, 1, 1, {1, h, Shape::s}, {1, h, Shape::s}},
        {"2s-1s", 2, 1, 1, 1, {2, cs, Shape::s}, {1, h, Shape::s}},
        {"2p-1s", 2, 1, 4, 1, {2, cp, Shape::p_sigma}, {1, h, Shape::s}},
        {"1s-2p", 1, 2, 1, 4, {1, h, Shape::s}, {2, cp, Shape::p_sigma}},
        {"2s-2s", 2, 3, 1, 1, {2, cs, Shape::s}, {2, ns, Shape::s}},
        {"2p-2p sigma", 2, 3, 4, 4, {2, cp, Shape::p_sigma}, {2, np, Shape::p_sigma}},
        {"2p-2p pi", 2, 3, 2, 2, {2, cp, Shape::p_pi}, {2, np, Shape::p_pi}},
        {"3p-1s", 4, 1, 4, 1, {3, sp, Shape::p_sigma}, {1, h, Shape::s}},
    };
    // The six-Gaussian fits themselves differ from the Slater orbitals by up to 7.1e-5 in these
    // overlaps (2p-1s near 1.8 A); the quadrature is exact to 1e-10.
    const double tolerance = 1e-4;
    double worst = 0;
    for (const Case& c : cases)
        for (double R = 0.7; R <= 2.5001; R += 0.1) {
            const auto b = block(r, {0, 0, R}, {0, 0, 0}, c.ti, c.tj);
            const double want = sto_overlap(c.a, c.b, R * bohr);
            EXPECT_NEAR(el(b, c.mu, c.nu), want, tolerance) << c.name << " at " << R << " A";
            worst = std::max(worst, std::abs(el(b, c.mu, c.nu) - want));
        }
    std::cout << "largest overlap difference: " << worst << "\n";
    // The quadrature against the closed form of two 1s orbitals, S = e^-p (1 + p + p^2 / 3).
    const double rho = h * 2.2 * bohr;
    EXPECT_NEAR(sto_overlap({1, h, Shape::s}, {1, h, Shape::s}, 2.2 * bohr),
                std::exp(-rho) * (1 + rho + rho * rho / 3), 1e-10);
}

TEST(Resonance, BlockSymmetries) {
    const Pair_record r = record({1, 6, 8}, {{1.2, 0}, {1.6, 1.5}, {2.3, 2.1}});
    const std::array<double, 3> xi{0.3, -0.7, 1.1}, xj{-0.4, 0.2, 0.1};
    // Swapping the atoms transposes the block.
    const auto ab = block(r, xi, xj, 2, 3), ba = block(r, xj, xi, 3, 2);
    for (int mu = 1; mu <= 4; ++mu)
        for (int nu = 1; nu <= 4; ++nu)
            EXPECT_NEAR(el(ab, mu, nu), el(ba, nu, mu), 1e-15) << mu << nu;
    // s-only atoms write block(1, 1) alone; one s-only atom writes one row or column.
    const auto hh = block(r, xi, xj, 1, 1);
    for (int n = 1; n < 81; ++n)
        EXPECT_EQ(hh[n], 0.0);
    const auto hc = block(r, xi, xj, 1, 2), ch = block(r, xi, xj, 2, 1);
    for (int k = 2; k <= 4; ++k) {
        EXPECT_NE(el(hc, 1, k), 0.0);
        EXPECT_EQ(el(hc, k, 1), 0.0);
        EXPECT_NE(el(ch, k, 1), 0.0);
        EXPECT_EQ(el(ch, 1, k), 0.0);
    }
    // Along z: px and py alike, every element with an x or y factor zero.
    const auto z = block(r, {0, 0, 1.3}, {0, 0, 0}, 2, 3);
    EXPECT_DOUBLE_EQ(el(z, 2, 2), el(z, 3, 3));
    for (const auto& [mu, nu] :
         {std::pair{1, 2}, {1, 3}, {2, 1}, {3, 1}, {2, 3}, {3, 2}, {2, 4}, {4, 2}, {3, 4}, {4, 3}})
        EXPECT_EQ(el(z, mu, nu), 0.0) << mu << nu;
    // On top of each other: only the constant p-p term survives off the s-s element.
    const auto same = block(r, xj, xj, 2, 3);
    EXPECT_EQ(el(same, 1, 2), 0.0);
    EXPECT_EQ(el(same, 2, 3), 0.0);
    EXPECT_GT(el(same, 2, 2), 0.0);
    // Far apart every Gaussian term is screened.
    const auto far = block(r, {0, 0, 40}, {0, 0, 0}, 2, 3);
    for (const double v : far)
        EXPECT_EQ(v, 0.0);
}

TEST(Resonance, ExpansionSetsAndTables) {
    using qm2_setup_orb_exp_module::type_expansion;
    // Unit exponent: the tabulated exponents; noble gases take the next row's sets.
    EXPECT_EQ(type_expansion(1, 1.0, 0.0).s.alpha[0], 23.10303149);
    EXPECT_EQ(type_expansion(1, 1.0, 0.0).p.coef[3], 0.0);
    EXPECT_EQ(type_expansion(2, 1.0, 1.0).s.alpha[0], 27.68496241);
    EXPECT_EQ(type_expansion(10, 1.0, 1.0).s.alpha[0], 3.273031938);
    EXPECT_EQ(type_expansion(18, 1.0, 1.0).p.alpha[0], 2.389722618);
    EXPECT_EQ(type_expansion(36, 1.0, 1.0).s.alpha[0], 1.410128298);
    EXPECT_EQ(type_expansion(54, 1.0, 1.0).p.alpha[0], 0.6696537714);
    EXPECT_EQ(type_expansion(6, 2.0, 1.0).s.alpha[1], 4 * 5.077140627);

    const Pair_record r = record({1, 6}, {{1.2, 0}, {1.6, 1.5}});
    const auto at = [](int k, int l, int i, int j) {
        return (((j - 1) * 2 + (i - 1)) * 6 + l - 1) * 6 + k;
    };
    for (int k = 1; k <= 6; ++k)
        for (int l = 1; l <= 6; ++l) {
            EXPECT_EQ(r.p.gexp_ss(at(k, l, 1, 2)), r.p.gexp_ss(at(l, k, 2, 1)));
            for (const auto* t : {&r.p.gexp_sp, &r.p.gexp_pp, &r.p.gov_pp_c, &r.p.gder_pp_b})
                EXPECT_EQ((*t)(at(k, l, 1, 1)), 0.0);
            EXPECT_EQ(r.p.gder_sp_c(at(k, l, 1, 2)), -r.p.gder_sp_a(at(k, l, 1, 2)));
            EXPECT_EQ(r.p.gov_pp_a(at(k, l, 2, 2)), r.p.gov_pp_b(at(k, l, 2, 2)));
        }
    EXPECT_NE(r.p.gexp_sp(at(1, 1, 1, 2)), r.p.gexp_sp(at(1, 1, 2, 1)));
}

} // namespace
} // namespace kestro
