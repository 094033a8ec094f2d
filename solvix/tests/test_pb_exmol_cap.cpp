// The cap-sphere dielectric model: the ball's flags, the boundary points, edge values against the
// series mix at the analytic crossing, the harmonic rule, equal permittivities and a cap off the
// grid.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_exmol_cap.h"
#include "solvix/poisson_boltzmann.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double ein = 1.0 * eps0, eout = 80.0 * eps0;

struct Cap {
    Cap_model c;
    std::vector<std::int32_t> insas, atmsas, iepsav;
    std::vector<double> zv, epsx, epsy, epsz;
    std::int32_t nbnd = -1;
    Cap(std::int32_t n, double cx, double cy, double cz, double R, std::int32_t smooth = 1,
        double epsin = ein, double epsout = eout) {
        c.d = {n, n, n};
        c.C[0] = cx;
        c.C[1] = cy;
        c.C[2] = cz;
        c.R = R;
        c.epsin = epsin;
        c.epsout = epsout;
        c.smoothopt = smooth;
        const auto nodes = static_cast<std::size_t>(c.d.extended_count());
        insas.assign(nodes, 7);
        atmsas.assign(nodes, 0);
        zv.assign(nodes, 0);
        iepsav.assign(4 * static_cast<std::size_t>(c.d.interior_count()), 0);
        epsx.assign(static_cast<std::size_t>(c.d.x_edge_count()), 0);
        epsy.assign(static_cast<std::size_t>(c.d.y_edge_count()), 0);
        epsz.assign(static_cast<std::size_t>(c.d.z_edge_count()), 0);
    }
    int build() {
        return exit_status_of([&] {
            exmol_cap(c, {insas, atmsas, zv, epsx, epsy, epsz, iepsav}, nbnd);
        });
    }
    std::int32_t flag(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return insas[static_cast<std::size_t>(c.d.extended(i, j, k))];
    }
};

// The inside fraction of the edge from node l along axis ax, from |l + t e - C| = R.
double inside_fraction(const Cap& cap, const std::int64_t l[3], int ax) {
    double b = 0, cc = -cap.c.R * cap.c.R;
    for (int a = 0; a < 3; ++a)
        cc += (l[a] - cap.c.C[a]) * (l[a] - cap.c.C[a]);
    b = 2 * (l[ax] - cap.c.C[ax]);
    const double disc = std::sqrt(b * b - 4 * cc);
    const double t1 = (-b - disc) / 2, t2 = (-b + disc) / 2;
    const double t = t1 >= 0 && t1 <= 1 ? t1 : t2; // the crossing on the edge
    return cc <= 0 ? t : 1 - t;                    // inside part from the inside end
}

TEST(CapBuilder, FlagsBoundaryAndSeriesMixAtTheCrossing) {
    // Centre on a node and R = 5 exactly: node (15, 10, 10) lies on the sphere.
    Cap cap(20, 10.0, 10.0, 10.0, 5.0);
    ASSERT_EQ(cap.build(), -1);
    EXPECT_EQ(cap.flag(15, 10, 10), 2);
    EXPECT_EQ(cap.flag(16, 10, 10), -2);
    const Grid_dims& d = cap.c.d;
    for (std::int64_t k = 0; k <= 21; ++k)
        for (std::int64_t j = 0; j <= 21; ++j)
            for (std::int64_t i = 0; i <= 21; ++i) {
                const double r2 =
                    (i - 10.0) * (i - 10.0) + (j - 10.0) * (j - 10.0) + (k - 10.0) * (k - 10.0);
                const std::size_t p = static_cast<std::size_t>(d.extended(i, j, k));
                ASSERT_EQ(cap.insas[p], r2 <= 25 ? 2 : -2);
                ASSERT_EQ(cap.zv[p], r2 <= 25 ? r2 : 9999.0);
                ASSERT_EQ(cap.atmsas[p], r2 <= 25 ? 1 : 0);
            }
    ASSERT_GT(cap.nbnd, 0);
    for (std::int32_t b = 0; b < cap.nbnd; ++b) {
        const std::int32_t* e = &cap.iepsav[4 * static_cast<std::size_t>(b)];
        EXPECT_EQ(e[3], -1);
        for (int a = 0; a < 3; ++a) {
            EXPECT_GE(e[a], 1);
            EXPECT_LE(e[a], 20);
        }
    }

    // An off-node centre: every crossing edge against the analytic fraction.
    Cap off(20, 10.3, 9.6, 10.15, 5.7);
    ASSERT_EQ(off.build(), -1);
    int crossings = 0;
    for (int ax = 0; ax < 3; ++ax)
        for (std::int64_t k = 0; k <= 20; ++k)
            for (std::int64_t j = 0; j <= 20; ++j)
                for (std::int64_t i = 0; i <= 20; ++i) {
                    std::int64_t l[3] = {i, j, k}, u[3] = {i, j, k};
                    ++u[ax];
                    bool in_range = true;
                    for (int a = 0; a < 3; ++a)
                        if (a != ax && l[a] < 1)
                            in_range = false;
                    if (!in_range || u[0] > 21 || u[1] > 21 || u[2] > 21)
                        continue;
                    const double v = ax == 0   ? off.epsx[std::size_t(d.x_edge(i, j, k))]
                                     : ax == 1 ? off.epsy[std::size_t(d.y_edge(i, j, k))]
                                               : off.epsz[std::size_t(d.z_edge(i, j, k))];
                    const std::int32_t a = off.flag(l[0], l[1], l[2]),
                                       b = off.flag(u[0], u[1], u[2]);
                    if (a == b) {
                        ASSERT_EQ(v, a > 0 ? ein : eout);
                        continue;
                    }
                    const double f = inside_fraction(off, l, ax);
                    ASSERT_NEAR(v, ein * eout / ((1 - f) * ein + f * eout), 1e-12 * eout)
                        << ax << ": " << i << " " << j << " " << k;
                    ++crossings;
                }
    EXPECT_GT(crossings, 500);
}

TEST(CapBuilder, HarmonicRuleEqualPermittivitiesAndCapOffTheGrid) {
    Cap harm(16, 8.2, 7.9, 8.4, 4.3, 0);
    ASSERT_EQ(harm.build(), -1);
    const double mix = 2 * ein * eout / (ein + eout);
    int mixed = 0;
    for (double v : harm.epsx) {
        EXPECT_TRUE(v == ein || v == eout || v == mix);
        mixed += v == mix;
    }
    EXPECT_GT(mixed, 20);

    for (std::int32_t smooth : {0, 1}) {
        Cap same(16, 8.2, 7.9, 8.4, 4.3, smooth, 4 * eps0, 4 * eps0);
        ASSERT_EQ(same.build(), -1);
        for (const auto* e : {&same.epsx, &same.epsy, &same.epsz})
            for (double v : *e)
                ASSERT_DOUBLE_EQ(v, 4 * eps0);
    }

    Cap away(10, 40, 40, 40, 3);
    ASSERT_EQ(away.build(), -1);
    EXPECT_EQ(away.nbnd, 0);
    for (std::int32_t f : away.insas)
        ASSERT_EQ(f, -2);
    for (double v : away.epsz)
        ASSERT_EQ(v, eout);

    Cap bad(10, NAN, 4, 4, 3);
    Unit_capture log(6);
    EXPECT_EQ(bad.build(), 1);
    EXPECT_NE(log.text().find("PB Bomb in pb_exmol_cap()"), std::string::npos);
}

TEST(CapBuilder, BoundaryRuleTakesBothFlagKinds) {
    // A boundary flag pair that the builder itself never writes: 1 next to -1.
    Cap cap(6, 3, 3, 3, 1);
    std::vector<std::int32_t> flags(cap.insas.size(), -1);
    const Grid_dims& d = cap.c.d;
    flags[static_cast<std::size_t>(d.extended(3, 3, 3))] = 1;
    // epsbnd_cap takes 1 and -1 like 2 and -2.
    std::vector<std::int32_t> list(4 * 216);
    EXPECT_EQ(epsbnd_cap(d, flags, list), 7);
}

} // namespace
