// Irregular grid points of a level set: projections, frames and curvatures on the sampled
// distance function of a sphere, the quadratic-root helpers, the local fit and the geometric
// dead ends.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/density_surface.h"
#include "solvix/pb_grid_maps.h"

namespace {

using namespace kestro;
namespace ds = kestro::density_surface;
using kestro::poisson_boltzmann::Grid_dims;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

// phi sampled on an n^3 grid of spacing h (origin go on each axis), with its grid lines.
struct Sampled {
    poisson_boltzmann::Level_grid g;
    Grid_dims d;
    std::vector<double> phi, x;
    ds::Level_set ls;
    Sampled(std::int32_t n, double h, double go,
            const std::function<double(double, double, double)>& f) {
        g = {n, n, n, h, go, go, go};
        d = {n, n, n};
        // Indices 0 to n + 1 include one outer layer on each side of the n interior nodes. With n
        // = 8, h = 0.5 and go = -2, x[0] is -2, x[4] is 0 and x[9] is 2.5.
        x.resize(static_cast<std::size_t>(n + 2));
        for (int i = 0; i <= n + 1; ++i)
            x[static_cast<std::size_t>(i)] = go + h * i;
        phi.resize(static_cast<std::size_t>(d.extended_count()));
        for (int k = 0; k <= n + 1; ++k)
            for (int j = 0; j <= n + 1; ++j)
                for (int i = 0; i <= n + 1; ++i)
                    phi[static_cast<std::size_t>(d.extended(i, j, k))] =
                        f(x[std::size_t(i)], x[std::size_t(j)], x[std::size_t(k)]);
        ls.xm = ls.ym = ls.zm = n;
        ls.h = h;
        // The level set receives phi and the grid lines only after both have their final size and
        // contents.
        ls.phi = phi;
        ls.x = ls.y = ls.z = x;
    }
};

// Nodes are classified by the sign of phi, those with a neighbour of the other class become
// boundary points, and the library's projection, frame and curvatures at each are compared with
// the exact values for the sphere.
TEST(InterfaceGeometry, SphereProjectionsNormalsAndCurvatures) {
    // The centre lies off every node, so the points meet the grid at many different offsets
    // instead of repeating by symmetry.
    const double R = 2.0, c[3] = {0.03, -0.05, 0.02};
    auto sphere = [&](double X, double Y, double Z) {
        return std::hypot(X - c[0], Y - c[1], Z - c[2]) - R;
    };
    // The grid lines run from -4.125 to 4.125, so the whole sphere and its neighbouring nodes stay
    // clear of the outer layer.
    Sampled s(32, 0.25, -4.125, sphere);
    std::vector<std::int32_t> insas(s.phi.size()), iepsav;
    // A node with phi exactly 0 counts as outside here, while the index check further down gives
    // such a node its own code, 3.
    for (std::size_t p = 0; p < s.phi.size(); ++p)
        insas[p] = s.phi[p] < 0 ? 1 : -1;
    // Only interior nodes are scanned, so the neighbour reads at i - 1 and i + 1 stay within 0 to
    // 33.
    for (std::int64_t k = 1; k <= 32; ++k)
        for (std::int64_t j = 1; j <= 32; ++j)
            for (std::int64_t i = 1; i <= 32; ++i) {
                auto f = [&](std::int64_t a, std::int64_t b, std::int64_t cc) {
                    return insas[static_cast<std::size_t>(s.d.extended(a, b, cc))];
                };
                const std::int32_t v = f(i, j, k);
                // Any one of the six axis neighbours on the other side is enough, so nodes on both
                // sides of the surface are collected.
                if (f(i - 1, j, k) != v || f(i + 1, j, k) != v || f(i, j - 1, k) != v ||
                    f(i, j + 1, k) != v || f(i, j, k - 1) != v || f(i, j, k + 1) != v)
                    iepsav.insert(iepsav.end(),
                                  {std::int32_t(i), std::int32_t(j), std::int32_t(k), 0});
            }
    // Each point takes four integers, i, j, k and a zero, hence the division by 4.
    const auto nbnd = static_cast<std::int32_t>(iepsav.size() / 4);
    // Guards against a nearly empty list, with which the loop below would check almost nothing.
    ASSERT_GT(nbnd, 500);
    Unit_capture log(6);
    // A status of -1 is what these tests expect of a call that returns normally; the refusals
    // elsewhere expect 1.
    ASSERT_EQ(exit_status_of([&] {
                  ds::irreg_init(s.g, nbnd, insas, iepsav, s.phi);
                  ds::num_irreg_grd(s.g, nbnd, iepsav, s.phi);
              }),
              -1)
        << log.text();
    double worst_p = 0, worst_n = 0, worst_k = 0, worst_k12 = 0, mean_k = 0, mean_n = 0;
    for (std::int32_t p = 1; p <= nbnd; ++p) {
        // Points are numbered from 1 but the records start at 0, so point 3 begins at entry 8.
        const std::int32_t* e = &iepsav[4 * static_cast<std::size_t>(p - 1)];
        const double f = s.phi[static_cast<std::size_t>(s.d.extended(e[0], e[1], e[2]))];
        // Boundary nodes carry 4 outside, 2 inside and 3 exactly on the surface.
        ASSERT_EQ(ds::index(e[0], e[1], e[2]), f > 0 ? 4 : f < 0 ? 2 : 3);
        ASSERT_EQ(ds::index2(e[0], e[1], e[2]), p);
        // Entries 1 to 3 of cirreg hold the projected point. Relative to the centre its length
        // should be R, and its direction is the exact outward normal.
        const double q[3] = {ds::cirreg(1, p) - c[0], ds::cirreg(2, p) - c[1],
                             ds::cirreg(3, p) - c[2]};
        const double r = std::hypot(q[0], q[1], q[2]);
        worst_p = std::max(worst_p, std::abs(r - R));
        for (int a = 0; a < 3; ++a)
            worst_n = std::max(worst_n, std::abs(ds::cirreg(7 + a, p) - q[a] / r));
        // Both principal curvatures of a sphere are equal, so they are summed together and later
        // divided by 2 * nbnd.
        mean_k += ds::cirreg(4, p) + ds::cirreg(5, p);
        double nn = 0;
        for (int a = 0; a < 3; ++a)
            nn = std::max(nn, std::abs(ds::cirreg(7 + a, p) - q[a] / r));
        mean_n += nn;
        // Multiplying by R makes the error relative: the exact curvature is -1 / R = -0.5, which
        // gives -0.5 * 2 + 1 = 0.
        worst_k = std::max(
            {worst_k, std::abs(ds::cirreg(4, p) * R + 1), std::abs(ds::cirreg(5, p) * R + 1)});
        // The mixed curvature term has no exact value to divide by, since it vanishes on a sphere,
        // so its size is measured against 1 / R.
        worst_k12 = std::max(worst_k12, std::abs(ds::cirreg(6, p) * R));
        // The frame is orthonormal.
        auto row = [&](int r0, int r1) {
            double v = 0;
            for (int a = 0; a < 3; ++a)
                v += ds::cirreg(7 + 3 * r0 + a, p) * ds::cirreg(7 + 3 * r1 + a, p);
            return v;
        };
        ASSERT_NEAR(row(0, 1), 0, 1e-12);
        ASSERT_NEAR(row(0, 2), 0, 1e-12);
        ASSERT_NEAR(row(1, 2), 0, 1e-12);
        ASSERT_NEAR(row(1, 1), 1, 1e-12);
    }
    mean_k /= 2 * nbnd;
    mean_n /= nbnd;
    EXPECT_LT(worst_p, 0.01);
    // The quadratic fit on the 27 nodes about the node nearest the projection (up to h/2 away)
    // carries the third-order error of phi: at h/R = 1/8 a single point's curvature is off by up
    // to 10% and its normal by up to 2e-3; the means hold the tight bounds.
    EXPECT_LT(mean_n, 1e-3);
    EXPECT_LT(worst_n, 2e-3);
    EXPECT_NEAR(mean_k, -1 / R, 0.03 / R);
    EXPECT_LT(worst_k, 0.1);
    EXPECT_LT(worst_k12, 0.03);
    // Away from the surface the codes are 5 outside and 1 inside. Node (16, 17, 16) sits at
    // (-0.125, 0.125, -0.125), close to the centre.
    EXPECT_EQ(ds::index(1, 1, 1), 5);
    EXPECT_EQ(ds::index(16, 17, 16), 1);
    EXPECT_DOUBLE_EQ(ds::x(0), -4.125);
    EXPECT_DOUBLE_EQ(ds::z(33), -4.125 + 33 * 0.25);
}

TEST(InterfaceGeometry, QuadraticRoots) {
    struct Case {
        const char* name;
        double c0, c1, c2;
        std::int32_t nroot;
        double r1, r2;
    };
    // Each row gives c0 + c1 s + c2 s^2. For -2 + s + s^2 the roots come back as -2 then 1, and
    // for 2 - 3 s + s^2 as 2 then 1, so r1 and r2 are not in ascending order.
    const Case cases[] = {
        {"zero polynomial", 0, 0, 0, 0, 7, 7},    {"constant", 1, 0, 0, -1, 7, 7},
        {"straight line", 3, -2, 0, 1, 1.5, 1.5}, {"negative discriminant", 1, 0, 1, -2, 7, 7},
        {"zero discriminant", 1, -2, 1, 1, 1, 1}, {"two roots, c1 >= 0", -2, 1, 1, 2, -2, 1},
        {"two roots, c1 < 0", 2, -3, 1, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 7s are markers: rows with a count of 0 or less expect them back, which shows that
        // the roots are left untouched. A count of 9 is no valid answer, so n must be written.
        double r1 = 7, r2 = 7;
        std::int32_t n = 9;
        ds::rootp2(c.c0, c.c1, c.c2, r1, r2, n);
        EXPECT_EQ(n, c.nroot);
        EXPECT_DOUBLE_EQ(r1, c.r1);
        EXPECT_DOUBLE_EQ(r2, c.r2);
    }
    // newint recovers a quadratic; update takes the root of the interval asked for.
    double c0, c1, c2;
    // The three values are s^2 - 1 at 0.5, 1 and 2, namely -0.75, 0 and 3, on unevenly spaced
    // points.
    ds::newint(0.5, 1.0, 2.0, 0.25 - 1, 1 - 1, 4 - 1, c0, c1, c2);
    EXPECT_NEAR(c0, -1, 1e-14);
    EXPECT_NEAR(c1, 0, 1e-14);
    EXPECT_NEAR(c2, 1, 1e-14);
    // (s - 1)(s - 3): one root in [0, 2], the other in [2, 4].
    auto f = [](double s) { return (s - 1) * (s - 3); };
    std::int32_t flag = 0;
    double root = -1;
    // The samples are 3, -1 and 3, so both intervals hold a sign change and the incoming flag
    // decides: 0 asks for the first interval. On return the flag says whether a root was found.
    ds::update(0, 2, 4, f(0), f(2), f(4), flag, root);
    EXPECT_EQ(flag, 1);
    EXPECT_NEAR(root, 1, 1e-14);
    // An incoming 1 selects the second interval, [2, 4], and so the root 3.
    flag = 1;
    ds::update(0, 2, 4, f(0), f(2), f(4), flag, root);
    EXPECT_EQ(flag, 1);
    EXPECT_NEAR(root, 3, 1e-14);
    flag = 0;
    // The samples 1.25, 3 and 8 have no sign change, so the flag must come back 0 and the root is
    // not checked.
    ds::update(3.5, 4, 5, f(3.5), f(4), f(5), flag, root);
    EXPECT_EQ(flag, 0);
}

TEST(InterfaceGeometry, DerivativesFitAndFrame) {
    // A quadratic: the finite differences and the fit are exact.
    auto q = [](double X, double Y, double Z) {
        return 0.3 + 0.5 * X - 0.2 * Y + 0.1 * Z + 0.7 * X * X + 0.2 * Y * Y - 0.4 * Z * Z +
               0.3 * X * Y - 0.1 * X * Z + 0.25 * Y * Z;
    };
    Sampled s(8, 0.5, -2.0, q);
    // H starts at 9, a value no derivative here takes, so an untouched entry can be told from a
    // computed one.
    double g[3], H[6] = {9, 9, 9, 9, 9, 9};
    // Indices 0 and 9 are the two outer layers, which have a neighbour on one side only, and 3 is
    // an interior node. The first derivative must be exact at all three.
    for (std::int64_t i : {0, 3, 9}) {
        ds::phidv1(s.ls, i, 4, 5, g);
        const double X = s.x[std::size_t(i)], Y = s.x[4], Z = s.x[5];
        EXPECT_NEAR(g[0], 0.5 + 1.4 * X + 0.3 * Y - 0.1 * Z, 1e-12) << i;
        EXPECT_NEAR(g[2], 0.1 - 0.8 * Z - 0.1 * X + 0.25 * Y, 1e-12) << i;
    }
    ds::phidv2(s.ls, 0, 4, 4, H);
    EXPECT_EQ(H[0], 9); // the outer layer is left alone
    ds::phidv2(s.ls, 3, 4, 4, H);
    // The order is xx, yy, zz, xy, xz, yz; the first three are twice the square coefficients, for
    // example 2 * 0.7 = 1.4.
    const double expect_h[6] = {1.4, 0.4, -0.8, 0.3, -0.1, 0.25};
    for (int r = 0; r < 6; ++r)
        EXPECT_NEAR(H[r], expect_h[r], 1e-12);

    const double p[3] = {0.13, -0.21, 0.34};
    // Node (4, 4, 5) is at (0, 0, 0.5), the nearest one to p. The three flags ask for the value,
    // the gradient and the second derivatives in that order.
    const ds::Fit all = ds::grtopr(s.ls, p, 4, 4, 5, true, true, true);
    EXPECT_NEAR(all.f0, q(p[0], p[1], p[2]), 1e-12);
    EXPECT_NEAR(all.g[1], -0.2 + 0.4 * p[1] + 0.3 * p[0] + 0.25 * p[2], 1e-12);
    for (int r = 0; r < 6; ++r)
        EXPECT_NEAR(all.hess[r], expect_h[r], 1e-11);
    // Parts that were not asked for stay zero, and leaving them out must not change the gradient.
    const ds::Fit grad_only = ds::grtopr(s.ls, p, 4, 4, 5, false, true, false);
    EXPECT_EQ(grad_only.f0, 0.0);
    EXPECT_EQ(grad_only.hess[0], 0.0);
    EXPECT_NEAR(grad_only.g[0], all.g[0], 1e-12);
    // On an edge of the grid 12 points remain and the fit runs.
    EXPECT_EQ(exit_status_of([&] { ds::grtopr(s.ls, p, 1, 1, 4, true, false, false); }), -1);

    // A gradient along +y takes the first frame form.
    double T[9];
    const double gy[3] = {0.0, 2.0, 0.0};
    ds::frame(gy, T);
    // Row 0 is the gradient scaled to unit length, row 1 is +x, and row 2 is their cross product,
    // y × x = -z.
    const double expect_t[9] = {0, 1, 0, 1, 0, 0, 0, 0, -1};
    for (int r = 0; r < 9; ++r)
        EXPECT_NEAR(T[r], expect_t[r], 1e-12) << r;

    // A point with phi = 0 exactly projects onto itself.
    Sampled plane(8, 0.5, -2.0, [](double X, double, double) { return X - 0.5; });
    double pr[3];
    // Node 5 lies at x = 0.5, and the grid values are exact binary fractions, so phi there is 0
    // without rounding.
    ds::project(plane.ls, 5, 3, 6, pr);
    EXPECT_DOUBLE_EQ(pr[0], 0.5);
    EXPECT_DOUBLE_EQ(pr[1], plane.x[3]);
    EXPECT_DOUBLE_EQ(pr[2], plane.x[6]);
}

TEST(InterfaceGeometry, LongStepsGoAlongTheFirstAxisWithASignChange) {
    // The normal line (a weak y gradient) reaches the surface 10 A away, but phi changes sign
    // toward +x: the crossing of the quadratic through the three x nodes.
    Sampled s(8, 0.5, -2.0,
              [](double X, double Y, double) { return 0.1 - 0.6 * X * X + 0.01 * Y; });
    double p[3];
    // At this node phi is 0.1 and the gradient is 0.01 along y, which gives the step of 0.1 / 0.01
    // = 10. Both x neighbours have phi = -0.05.
    ds::project(s.ls, 4, 4, 4, p); // the node at (0, 0, 0)
    // The crossing solves 0.1 - 0.6 x^2 = 0, so x = 0.408. The parabola also crosses at -0.408,
    // and the positive side is the one expected; y and z stay on the node.
    EXPECT_NEAR(p[0], std::sqrt(1.0 / 6.0), 1e-12);
    EXPECT_DOUBLE_EQ(p[1], s.x[4]);
    EXPECT_DOUBLE_EQ(p[2], s.x[4]);
}

TEST(InterfaceGeometry, DeadEndsEndTheRunWithStatusOne) {
    struct Case {
        const char* name;
        std::function<void()> call;
        const char* line;
    };
    // The sampled fields are static so that the lambdas with an empty capture list can use them.
    static Sampled flat(8, 0.5, -2.0, [](double, double, double) { return 1.0; });
    static Sampled zero(8, 0.5, -2.0, [](double, double, double) { return 0.0; });
    static Sampled bowl(8, 0.5, -2.0,
                        [](double X, double, double) { return 1 + (X - 0.1) * (X - 0.1); });
    // Node 6 is at x = 1.0 and its neighbour at 1.5 holds 1000, so the fit around node 6 meets a
    // value above 999.
    static Sampled far(8, 0.5, -2.0, [](double X, double, double) { return X > 1.2 ? 1000.0 : X; });
    const double o[3] = {0, 0, 0};
    const Case cases[] = {
        {"zero gradient",
         [] {
             double p[3];
             ds::project(flat.ls, 4, 4, 4, p);
         },
         "   Error: phn1 = 0.0 in project()!"},
        {"no projection",
         [] {
             double p[3];
             // The bowl never falls below 1, so there is no surface to reach, yet its slope at x =
             // 0 is -0.2 and the zero-gradient check does not fire first.
             ds::project(bowl.ls, 4, 4, 4, p);
         },
         "cannot be projected onto the interface"},
        {"corner fit", [&] { ds::grtopr(bowl.ls, o, 1, 1, 1, true, true, true); },
         "   nsub is too small in GrToPr()!"},
        {"fit point above 999", [&] { ds::grtopr(far.ls, o, 6, 4, 4, true, true, true); },
         "unexcepted grid"},
        {"degenerate frame",
         [&] {
             double T[9];
             ds::transf(zero.ls, o, 4, 4, 4, T);
         },
         "   Error: tp1 = 0.0 in transf()!"},
        {"zero normal derivative",
         [&] {
             // This is a valid frame with its normal along z, so the failure can only come from
             // the field, whose derivatives are all zero.
             const double T[9] = {0, 0, 1, 1, 0, 0, 0, 1, 0};
             double k[3];
             ds::curv(zero.ls, o, 4, 4, 4, T, k);
         },
         "   Error: phieps = 0.0 in curv()!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new capture for each case keeps the message of one case from satisfying the search of
        // the next.
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(c.call), 1);
        EXPECT_NE(log.text().find(c.line), std::string::npos) << log.text();
    }
}

} // namespace
