// The multipole integrals of pairs with d orbitals: the monopole limits and the point-charge sums
// written out by hand, the pairs that the local symmetry makes equal or zero, the s,p block from
// the local integrals with their signs turned, the point-charge partner and the two roads of the
// core terms.
#include "xjq/qm2_repp_d.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace kestro {
namespace {

Multipole_site site(double scale, double core) {
    Multipole_site s;
    s.dd = {0, 0.9 * scale, 0.7 * scale, 0.8 * scale, 0.6 * scale, 0.5 * scale};
    s.po = {1.1, 1.3, 1.2, 1.4, 1.0, 1.5, 1.1, 1.6, 1.1};
    s.core = core;
    return s;
}

struct Block {
    std::vector<double> w;
    std::array<double, 22> ri{};
    std::array<double, 20> core{};
    int nb;
    double operator()(int ij, int kl) const {
        return w[static_cast<std::size_t>((ij - 1) * nb + kl - 1)];
    }
    double c(int row, int col) const {
        return core[static_cast<std::size_t>((col - 1) * 10 + row - 1)];
    }
};

Block run(const Multipole_site& a, const Multipole_site& b, double r, int na, int nb, int qm_pair,
          std::array<double, 22> ri = {}) {
    Block x;
    x.nb = nb;
    x.w.assign(static_cast<std::size_t>(na * nb), -99.0);
    x.ri = ri;
    qm2_repp_d(a, b, r, x.ri, x.core, x.w, na, nb, qm_pair);
    return x;
}

TEST(ReppD, MonopoleLimits) {
    Multipole_site a = site(0, 4), b = site(0, 7);
    b.po = {0.9, 1.2, 1.3, 1.1, 1.4, 1.2, 0.8, 1.7, 0.9};
    const double R = 3.1;
    const Block x = run(a, b, R, 45, 45, 1);
    const auto mono = [R](double rho) { return 27.21 / std::sqrt(R * R + rho * rho); };
    EXPECT_NEAR(x(1, 15), mono(a.po[0] + b.po[7]), 1e-12);
    EXPECT_NEAR(x(3, 15), mono(a.po[6] + b.po[7]), 1e-12);
    EXPECT_NEAR(x(15, 15), mono(a.po[7] + b.po[7]), 1e-12);
    EXPECT_NEAR(x(36, 21), mono(a.po[7] + b.po[7]), 1e-12);
    for (const auto& [ij, kl] : {std::pair{12, 1}, {13, 4}, {18, 2}, {1, 12}, {17, 40}})
        EXPECT_NEAR(x(ij, kl), 0.0, 1e-15) << ij << "," << kl;
}

TEST(ReppD, DSigmaSOnAnSAtomByHand) {
    const Multipole_site a = site(1, 6), b = site(1, 1);
    const double R = 2.6;
    const Block x = run(a, b, R, 45, 1, 1);
    const double D = a.dd[3], al = a.po[3] + b.po[0];
    const auto inv = [](double d2) { return 1 / std::sqrt(d2); };
    const double want =
        27.21 * 1.1547005383793 *
        (0.25 * (inv((R - D) * (R - D) + al * al) + inv((R + D) * (R + D) + al * al)) -
         0.5 * inv(R * R + D * D + al * al));
    EXPECT_NEAR(x(11, 1), want, 1e-12);
}

TEST(ReppD, SymmetryEqualitiesAndZeros) {
    const Block x = run(site(1, 6), site(1.2, 5), 3.4, 45, 45, 1);
    for (int kl = 1; kl <= 45; ++kl) {
        EXPECT_NEAR(x(18, kl), x(25, kl), 1e-13) << kl;
        EXPECT_NEAR(x(36, kl), x(45, kl), 1e-13) << kl;
    }
    for (const auto& [ij, kl] : {std::pair{18, 29}, {18, 33}, {25, 29}, {25, 33}}) {
        EXPECT_EQ(x(ij, kl), 0.0) << ij << "," << kl;
        EXPECT_EQ(x(kl, ij), 0.0) << kl << "," << ij;
    }
    int nonzero = 0;
    for (int ij = 1; ij <= 45; ++ij)
        for (int kl = 1; kl <= 45; ++kl)
            nonzero += x(ij, kl) != 0.0;
    // 432 with the s,p block from the model; the local integrals here are all zero, leaving out
    // the block's 34 entries.
    EXPECT_EQ(nonzero, 432 - 34);
    const Block y = run(site(1, 6), site(1.2, 5), 3.4, 45, 45, 0);
    nonzero = 0;
    for (int ij = 1; ij <= 45; ++ij)
        for (int kl = 1; kl <= 45; ++kl)
            nonzero += y(ij, kl) != 0.0;
    EXPECT_EQ(nonzero, 432);
}

TEST(ReppD, SpBlockFromTheLocalIntegralsWithTheirSignsTurned) {
    std::array<double, 22> ri{};
    for (int k = 0; k < 22; ++k)
        ri[static_cast<std::size_t>(k)] = 1.0 + k;
    const Block x = run(site(1, 6), site(1, 6), 3.0, 45, 10, 1, ri);
    EXPECT_EQ(x(1, 1), 1.0);
    EXPECT_EQ(x(2, 1), -2.0);  // RI2 turned
    EXPECT_EQ(x(1, 2), -5.0);  // RI5
    EXPECT_EQ(x(6, 10), 21.0); // RI21 kept
    EXPECT_EQ(x(8, 7), -10.0); // RI10
    EXPECT_EQ(x(4, 1), 0.0);   // a zero of the block
    for (int k : {2, 5, 8, 9, 10, 13, 14, 15})
        EXPECT_EQ(x.ri[static_cast<std::size_t>(k - 1)], -static_cast<double>(k)) << k;
    // A second call turns them back.
    std::array<double, 22> again = x.ri;
    std::array<double, 20> core{};
    std::vector<double> w(450);
    qm2_repp_d(site(1, 6), site(1, 6), 3.0, again, core, w, 45, 10, 1);
    EXPECT_EQ(again, ri);
}

TEST(ReppD, PointChargePartner) {
    const Multipole_site a = site(1, 6), charge{};
    std::array<double, 22> ri{};
    ri.fill(5.0); // not read for a point charge
    const double R = 4.2;
    const Block x = run(a, charge, R, 45, 1, 0, ri);
    // p-sigma p-sigma: monopole with PO(7) and the quadrupole at DD(3) sqrt 2 with PO(3).
    const double D = a.dd[2] * 1.4142135623730951, al = a.po[2];
    const auto inv = [](double d2) { return 1 / std::sqrt(d2); };
    const double quad =
        0.25 * (inv((R - D) * (R - D) + al * al) + inv((R + D) * (R + D) + al * al)) -
        0.5 * inv(R * R + D * D + al * al);
    EXPECT_NEAR(x(3, 1), 27.21 * (inv(R * R + a.po[6] * a.po[6]) + 1.3333333333333 * quad), 1e-12);
    const int pairs[10] = {1, 2, 3, 6, 11, 12, 15, 18, 21, 36};
    for (int row = 1; row <= 10; ++row)
        EXPECT_EQ(x.c(row, 1), -x(pairs[row - 1], 1)) << row;
    // A's PO(9) differs from PO(1): the charge's row from the core's own additive term.
    EXPECT_NEAR(x.c(1, 2), -6 * 27.21 * inv(R * R + a.po[8] * a.po[8]), 1e-12);
}

TEST(ReppD, CoreRoadsSwitchAtOneMillionth) {
    Multipole_site a = site(1, 6), b = site(1, 5);
    struct Case {
        double gap;
        bool from_w;
    };
    for (const Case c : {Case{5e-7, true}, Case{2e-6, false}}) {
        b.po[8] = b.po[0] + c.gap;
        Block x;
        x.nb = 45;
        x.w.assign(45 * 45, 0.0);
        x.core.fill(-7.0); // rows the po(9) road leaves as given
        qm2_repp_d(a, b, 3.3, x.ri, x.core, x.w, 45, 45, 1);
        if (c.from_w) {
            EXPECT_EQ(x.c(7, 1), -b.core * x(15, 1)) << c.gap;
            EXPECT_EQ(x.c(1, 1), -b.core * x(1, 1)) << c.gap;
        } else {
            EXPECT_EQ(x.c(1, 1), -7.0) << c.gap;
            EXPECT_NE(x.c(7, 1), -b.core * x(15, 1)) << c.gap;
            EXPECT_NEAR(x.c(7, 1), -b.core * x(15, 1), 1e-3 * std::abs(x(15, 1))) << c.gap;
        }
    }
}

} // namespace
} // namespace kestro
