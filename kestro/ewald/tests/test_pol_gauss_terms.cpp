// Gaussian-dipole terms on a polarisable water dimer written here: the coefficient families
// against their closed forms and their derivatives, the close-pair correction and the
// intramolecular terms against central differences of their energies (forces, fields, the
// virial by strains), the radius test, the scales of each list and empty lists.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kestro/ewald/pol_gauss.h"

namespace kestro {
namespace {

namespace pg = pol_gauss;

constexpr double qs = 18.2223;

// Two waters 2.9 A apart (O-O), atoms O H H O H H, with dipoles that are not small.
struct Dimer {
    std::vector<double> x = {0.0, 0.0, 0.0,  0.9572, 0.0, 0.0, -0.24, 0.927, 0.0,
                             2.9, 0.3, -0.2, 3.3,    1.1, 0.3, 3.5,   -0.5,  -0.1};
    std::vector<double> mu = {0.6,  -0.3, 0.2, 0.1,  0.4,  -0.2, -0.3, 0.2,  0.5,
                              -0.4, 0.5,  0.3, 0.25, -0.1, 0.15, 0.2,  0.35, -0.45};
};

class GaussDipoles : public ::testing::Test {
protected:
    void SetUp() override {
        pg::reset();
        pg::pi = 3.141592653589793;
        pg::b_polar = {1.1, 1.6, 1.5, 1.2, 1.7, 1.4};
        pg::q_tot = {-0.834 * qs, 0.417 * qs, 0.417 * qs, -0.834 * qs, 0.417 * qs, 0.417 * qs};
        pg::erfc_inv_tol = pg::erfc_inv(pg::erfc_tol);
        for (double b : pg::b_polar)
            pg::r_polar.push_back(pg::erfc_inv_tol / b);
        pg::ipolg = 1;
    }
    void TearDown() override { pg::reset(); }
};

double max_abs(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x));
    return m;
}

// Closed forms: B0 = erfc(b r) / r, C0 = erf(b r) / r, and (-1/r d/dr) of a function.
double b0_closed(double r, double b) {
    return std::erfc(b * r) / r;
}
double c0_closed(double r, double b) {
    return std::erf(b * r) / r;
}
double down(const std::function<double(double)>& f, double r) {
    const double h = 1e-5 * r;
    return -(f(r + h) - f(r - h)) / (2 * h) / r;
}

TEST_F(GaussDipoles, CoefficientFamiliesAreTheDerivativesOfTheirClosedForms) {
    struct Case {
        const char* name;
        double r, beta;
    };
    const Case cases[] = {{"short pair, wide Gaussian", 0.9, 0.8},
                          {"water O-H", 0.9572, 1.3},
                          {"hydrogen bond", 1.9, 1.1},
                          {"beyond the Gaussian", 3.5, 1.6}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::array<double, 4> b{}, cc{};
        pg::calc_b0_b1_b2_b3(c.r, c.beta, b[0], b[1], b[2], b[3]);
        pg::calc_c0_c1_c2_c3(c.r, c.beta, cc[0], cc[1], cc[2], cc[3]);
        EXPECT_NEAR(b[0], b0_closed(c.r, c.beta), 1e-13 * b[0]);
        EXPECT_NEAR(cc[0], c0_closed(c.r, c.beta), 1e-13 * cc[0]);
        // B(n) = -1/r d B(n-1) / dr for each family member, from the routine's own lower member.
        for (int n = 1; n <= 3; ++n) {
            const auto bn = [&](double r) {
                std::array<double, 4> v{};
                pg::calc_b0_b1_b2_b3(r, c.beta, v[0], v[1], v[2], v[3]);
                return v[n - 1];
            };
            const auto cn = [&](double r) {
                std::array<double, 4> v{};
                pg::calc_c0_c1_c2_c3(r, c.beta, v[0], v[1], v[2], v[3]);
                return v[n - 1];
            };
            EXPECT_NEAR(b[n], down(bn, c.r), 1e-7 * std::abs(b[n])) << "B" << n;
            EXPECT_NEAR(cc[n], down(cn, c.r), 1e-7 * std::abs(cc[n])) << "C" << n;
        }
        // Point minus Gaussian plus Gaussian is the point form 1/r, 1/r^3, 3/r^5, 15/r^7.
        const double point[4] = {1 / c.r, 1 / std::pow(c.r, 3), 3 / std::pow(c.r, 5),
                                 15 / std::pow(c.r, 7)};
        for (int n = 0; n < 4; ++n)
            EXPECT_NEAR(b[n] + cc[n], point[n], 1e-12 * point[n]) << n;
        // The shorter routines give the same leading members.
        double s[3];
        pg::calc_b0_b1(c.r, c.beta, s[0], s[1]);
        EXPECT_EQ(s[0], b[0]);
        EXPECT_EQ(s[1], b[1]);
        pg::calc_b0_b1_b2(c.r, c.beta, s[0], s[1], s[2]);
        EXPECT_EQ(s[2], b[2]);
        pg::calc_c0_c1(c.r, c.beta, s[0], s[1]);
        EXPECT_EQ(s[1], cc[1]);
        pg::calc_c0_c1_c2(c.r, c.beta, s[0], s[1], s[2]);
        EXPECT_EQ(s[2], cc[2]);
    }
}

TEST_F(GaussDipoles, ApproximateInverseOfErfc) {
    // An asymptotic inverse: within a few per cent over the tolerances that set the radii.
    for (double x : {1e-3, 1e-6, 1e-9, 1e-12})
        EXPECT_NEAR(std::erfc(pg::erfc_inv(x)) / x, 1.0, 0.02) << x;
}

// The slot's call for atoms i, j of the dimer with the dimer's dipoles at positions x.
struct Correction {
    double epol = 0;
    double force[3] = {};
    double fi[3] = {}, fj[3] = {};
};
Correction correction(int i, int j, const std::vector<double>& x, const std::vector<double>& mu,
                      double epol = 0.0, const double* force = nullptr) {
    Correction c;
    c.epol = epol;
    if (force)
        std::copy_n(force, 3, c.force);
    double d[3];
    for (int a = 0; a < 3; ++a)
        d[a] = x[3 * (j - 1) + a] - x[3 * (i - 1) + a];
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double* mi = &mu[3 * (i - 1)];
    const double* mj = &mu[3 * (j - 1)];
    const auto dot = [](const double* a, const double* b) {
        return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
    };
    pg::calc_dip_gauss_correc(i, j, d, r, c.epol, c.force, dot(mj, d), dot(mi, d), dot(mi, mj), mj,
                              mi, c.fi, c.fj);
    return c;
}

TEST_F(GaussDipoles, PairCorrectionForceAndFieldsAreDerivativesOfItsEnergy) {
    const Dimer w;
    const double h = 1e-6;
    int corrected = 0;
    for (int i = 1; i <= 3; ++i)
        for (int j = 4; j <= 6; ++j) {
            SCOPED_TRACE(std::to_string(i) + "-" + std::to_string(j));
            // Added to what the kernel holds.
            const double before[3] = {0.5, -0.25, 2.0};
            const Correction c = correction(i, j, w.x, w.mu, 0.75, before);
            const Correction bare = correction(i, j, w.x, w.mu);
            EXPECT_NEAR(c.epol - 0.75, bare.epol, 1e-15);
            if (bare.epol != 0.0)
                ++corrected;
            const double scale = std::max(
                {std::abs(bare.force[0]), std::abs(bare.force[1]), std::abs(bare.force[2]), 1e-3});
            for (int a = 0; a < 3; ++a) {
                EXPECT_NEAR(c.force[a] - before[a], bare.force[a], 1e-14);
                // The pair force is the force on j.
                std::vector<double> p = w.x, q = w.x;
                p[3 * (j - 1) + a] += h;
                q[3 * (j - 1) + a] -= h;
                const double fd =
                    -(correction(i, j, p, w.mu).epol - correction(i, j, q, w.mu).epol) / (2 * h);
                EXPECT_NEAR(bare.force[a], fd, 1e-6 * scale) << "force " << a;
                // The field terms are the energy's slopes along the dipoles; the kernel subtracts
                // them from the fields it gathers.
                for (int atom : {i, j}) {
                    std::vector<double> mp = w.mu, mq = w.mu;
                    mp[3 * (atom - 1) + a] += h;
                    mq[3 * (atom - 1) + a] -= h;
                    const double de =
                        (correction(i, j, w.x, mp).epol - correction(i, j, w.x, mq).epol) / (2 * h);
                    const double got = atom == i ? bare.fi[a] : bare.fj[a];
                    EXPECT_NEAR(got, de, 1e-6 * scale) << "field of " << atom << " " << a;
                }
            }
        }
    EXPECT_GE(corrected, 6);
}

TEST_F(GaussDipoles, RadiusTestsAreStrict) {
    // Pair 1-4 with i's radius set to the distance: no term for i's dipole.
    const Dimer w;
    double d[3];
    for (int a = 0; a < 3; ++a)
        d[a] = w.x[9 + a] - w.x[a];
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    const double* mi = &w.mu[0];
    const double* mj = &w.mu[9];
    const double di = mi[0] * d[0] + mi[1] * d[1] + mi[2] * d[2];
    const double dj = mj[0] * d[0] + mj[1] * d[1] + mj[2] * d[2];
    const double dij = mi[0] * mj[0] + mi[1] * mj[1] + mi[2] * mj[2];
    // B1, B2 of a closed form at exponent b.
    const auto b1 = [&](double b) {
        return (b0_closed(r, b) + 2 * b / std::sqrt(M_PI) * std::exp(-b * b * r * r)) / (r * r);
    };
    const auto b2 = [&](double b) {
        return (3 * b1(b) + 2 * b * b * 2 * b / std::sqrt(M_PI) * std::exp(-b * b * r * r)) /
               (r * r);
    };
    const double bi = pg::b_polar[0], bj = pg::b_polar[3];
    const double bij = bi * bj / std::sqrt(bi * bi + bj * bj);
    const double qj = pg::q_tot[3];
    struct Case {
        const char* name;
        double ri, rj, energy;
    };
    const Case cases[] = {
        {"at r_polar(i), j's radius zero", r, 0.0, 0.0},
        {"at r_polar(i), radii summing past r", r, 0.5 * r, -dij * b1(bij) + di * dj * b2(bij)},
        {"at the sum of the radii", 0.5 * r, 0.5 * r, 0.0},
        {"just inside r_polar(i)", std::nextafter(r, 2 * r), 0.0,
         -qj * di * b1(bi) - dij * b1(bij) + di * dj * b2(bij)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pg::r_polar[0] = c.ri;
        pg::r_polar[3] = c.rj;
        const Correction k = correction(1, 4, w.x, w.mu);
        EXPECT_NEAR(k.epol, c.energy, 1e-12 * std::abs(c.energy) + 1e-300);
        if (c.energy == 0.0)
            for (int a = 0; a < 3; ++a) {
                EXPECT_EQ(k.force[a], 0.0);
                EXPECT_EQ(k.fi[a], 0.0);
                EXPECT_EQ(k.fj[a], 0.0);
            }
    }
}

// Everything the intramolecular terms add to, starting from values of their own.
struct Intra {
    std::vector<double> f = std::vector<double>(18, 0.125);
    std::vector<double> field = std::vector<double>(18, -0.5);
    std::array<double, 9> vir = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    double e_elec = 10.0, e_dip = -3.0;
    double energy() const { return e_elec + e_dip; }
};
Intra intra(const std::vector<double>& x, const std::vector<double>& mu) {
    Intra s;
    pg::get_intra_gauss_dip(x.data(), s.f.data(), s.vir.data(), s.e_elec, s.e_dip, mu.data(),
                            s.field.data());
    return s;
}

// Bit for bit the same sums.
void expect_same(const Intra& a, const Intra& b) {
    EXPECT_EQ(a.e_elec, b.e_elec);
    EXPECT_EQ(a.e_dip, b.e_dip);
    EXPECT_EQ(a.f, b.f);
    EXPECT_EQ(a.field, b.field);
    EXPECT_EQ(a.vir, b.vir);
}

class GaussIntra : public GaussDipoles {
protected:
    void SetUp() override {
        GaussDipoles::SetUp();
        pg::list_12 = {1, 2, 1, 3, 4, 5, 4, 6};
        pg::list_13 = {2, 3, 5, 6};
        pg::list_14 = {1, 4, 5, 2};
        pg::n_list_12 = 4;
        pg::n_list_13 = 2;
        pg::n_list_14 = 2;
        pg::pol_pol_12 = 0.9;
        pg::pol_pol_13 = 1.1;
    }
};

TEST_F(GaussIntra, ForcesFieldsAndVirialAreDerivativesOfTheEnergy) {
    const Dimer w;
    const Intra start;
    const Intra s = intra(w.x, w.mu);
    EXPECT_NE(s.e_elec, start.e_elec);
    std::vector<double> force(18), field(18);
    for (int k = 0; k < 18; ++k) {
        force[k] = s.f[k] - start.f[k];
        field[k] = s.field[k] - start.field[k];
    }
    const double h = 1e-6;
    for (int k = 0; k < 18; ++k) {
        std::vector<double> p = w.x, q = w.x;
        p[k] += h;
        q[k] -= h;
        const double fd = -(intra(p, w.mu).energy() - intra(q, w.mu).energy()) / (2 * h);
        EXPECT_NEAR(force[k], fd, 1e-6 * max_abs(force)) << "force " << k;
        std::vector<double> mp = w.mu, mq = w.mu;
        mp[k] += h;
        mq[k] -= h;
        const double de = (intra(w.x, mp).energy() - intra(w.x, mq).energy()) / (2 * h);
        EXPECT_NEAR(field[k], -de, 1e-6 * max_abs(field)) << "field " << k;
    }
    // Component (a, b) of the virial: the energy's slope under the strain x_a += e x_b, on top of
    // what the virial held.
    double worst = 0, scale = 0;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const auto strained = [&](double e) {
                std::vector<double> y = w.x;
                for (int i = 0; i < 6; ++i)
                    y[3 * i + a] += e * w.x[3 * i + b];
                return intra(y, w.mu).energy();
            };
            const double de = (strained(h) - strained(-h)) / (2 * h);
            const double got = s.vir[a + 3 * b] - start.vir[a + 3 * b];
            worst = std::max(worst, std::abs(got - de));
            scale = std::max(scale, std::abs(de));
        }
    EXPECT_LT(worst, 1e-6 * scale);
}

TEST_F(GaussIntra, EachListTakesOnlyItsOwnTerms) {
    const Dimer w;
    const std::vector<double> none(18, 0.0);
    const auto only = [&](int list) {
        pg::n_list_12 = list == 12 ? 4 : 0;
        pg::n_list_13 = list == 13 ? 2 : 0;
        pg::n_list_14 = list == 14 ? 2 : 0;
    };
    // Without dipoles the 1-2 and 1-3 lists add nothing, whatever the 1-4 scales.
    pg::chg_chg_14 = pg::chg_pol_14 = 5.0;
    for (int list : {12, 13}) {
        SCOPED_TRACE(list);
        only(list);
        const Intra s = intra(w.x, none), start;
        expect_same(s, start);
    }
    // The 1-4 charge-charge term by hand: pairs 1-4 and 5-2.
    only(14);
    pg::chg_chg_14 = 0.8;
    const auto dist = [&](int i, int j) {
        double r2 = 0;
        for (int a = 0; a < 3; ++a)
            r2 += std::pow(w.x[3 * (j - 1) + a] - w.x[3 * (i - 1) + a], 2);
        return std::sqrt(r2);
    };
    const double e14 =
        0.8 * (pg::q_tot[0] * pg::q_tot[3] / dist(1, 4) + pg::q_tot[4] * pg::q_tot[1] / dist(5, 2));
    EXPECT_NEAR(intra(w.x, none).e_elec - Intra().e_elec, e14, 1e-12 * std::abs(e14));

    // A negative 1-4 scale switches its terms off as 0 does; a positive one does not.
    struct Case {
        const char* name;
        double* scale;
    };
    const Case cases[] = {{"chg_chg_14", &pg::chg_chg_14}, {"chg_pol_14", &pg::chg_pol_14}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pg::chg_chg_14 = pg::chg_pol_14 = 0.8;
        const Intra on = intra(w.x, w.mu);
        *c.scale = 0.0;
        const Intra zero = intra(w.x, w.mu);
        *c.scale = -0.5;
        const Intra negative = intra(w.x, w.mu);
        expect_same(negative, zero);
        EXPECT_NE(on.f, zero.f);
    }
    // The dipole-dipole terms follow their scale linearly; at scale 0 a list is silent.
    only(12);
    pg::pol_pol_12 = 0.0;
    const Intra off = intra(w.x, w.mu), start;
    EXPECT_EQ(off.e_dip, start.e_dip);
    EXPECT_EQ(off.f, start.f);
    pg::pol_pol_12 = 1.0;
    const double one = intra(w.x, w.mu).e_dip - start.e_dip;
    pg::pol_pol_12 = 2.0;
    EXPECT_NEAR(intra(w.x, w.mu).e_dip - start.e_dip, 2 * one, 1e-13 * std::abs(one));
}

TEST_F(GaussIntra, EmptyListsChangeNothing) {
    const Dimer w;
    pg::n_list_12 = pg::n_list_13 = pg::n_list_14 = 0;
    pg::list_12.clear();
    pg::list_13.clear();
    pg::list_14.clear();
    const Intra s = intra(w.x, w.mu), start;
    expect_same(s, start);
}

} // namespace
} // namespace kestro
