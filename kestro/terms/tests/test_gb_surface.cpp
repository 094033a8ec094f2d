// Nonpolar surface terms of the generalized Born energy: LCPO (gbsa 1) and pwSASA (gbsa 3).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "kestro/terms/gb_icosasurf.h"
#include "kestro/terms/gb_kernels.h"
#include "kestro/terms/tests/test_gb_system.h"

namespace gb = kestro::genborn;
using gb_test::evaluate;
using gb_test::fd_error;
using gb_test::Small;

namespace {

constexpr double pi = 3.14159265358979323846;

// Four heavy atoms in a bent chain with a fifth nearby, charges small, LCPO radii above 2.5.
Small cluster() {
    Small s;
    s.crd = {0.0, 0.0, 0.0, 1.5, 0.2, 0.1, 2.3, 1.4, -0.3, 1.1, 2.2, 0.6, -0.6, 1.3, -1.0};
    s.radii = {1.7, 1.7, 1.55, 1.5, 1.7};
    s.screen = {0.6, 0.6, 0.55, 0.6, 0.6};
    s.q = {3.0, -2.0, 4.0, -5.0, 1.0};
    s.vdw_radii = {3.1, 3.1, 2.95, 2.9, 3.1};
    s.p1 = {0.7887, 0.7887, 0.4102, 0.7770, 0.7887};
    s.p2 = {-0.28063, -0.28063, -0.14311, -0.25, -0.28063};
    s.p3 = {-0.0012968, -0.0012968, -0.0004, -0.0016, -0.0012968};
    s.p4 = {0.00049, 0.00049, 0.0002, 0.00052, 0.00049};
    s.rnp = {3.1, 3.1, 2.95, 2.9, 3.1};
    s.signp = {4.37011638, 7.24965924, 3.0084854, 6.7648582, 0.1};
    s.epsnp = {19.5924803, 18.7931978, 23.5119766, 12.670634, 0.328277427};
    s.maxnp = {89.5, 67.8, 94.1, 58.4, 22.6};
    return s;
}

// The first two atoms of the cluster alone.
Small first_pair() {
    // Small::view() takes the atom count from radii, so cutting coordinates, radii, screen and
    // charges to two atoms is enough. The surface vectors keep five entries, and the first two
    // still belong to the atoms that remain.
    auto s = cluster();
    s.crd.resize(6);
    for (auto* v : {&s.radii, &s.screen, &s.q})
        v->resize(2);
    return s;
}

gb::Gb_options options(int gbsa) {
    gb::Gb_options o;
    // igb 5 matches the alpha, beta and gamma that Small::view() fills in by default (1.0, 0.8,
    // 4.85). A different igb here would need those arrays set as well.
    o.igb = 5;
    o.gbsa = gbsa;
    o.surften = 0.005;
    // Must be the largest value in the screen array of cluster(), which is 0.6. Raise both
    // together.
    o.max_screen_radius = 0.6;
    return o;
}

} // namespace

TEST(GbSurface, ForcesMatchCentralDifferences) {
    // gbsa 2 is left out because the icosahedral surface adds energy without forces, so its
    // central differences could not match.
    for (int gbsa : {0, 1, 3}) {
        auto s = cluster();
        const auto o = options(gbsa);
        const auto res = evaluate(o, s.view());
        // Compares two truth values: the surface energy has to be zero for gbsa 0 and nonzero for
        // 1 and 3, so a surface model that silently does nothing fails here.
        EXPECT_EQ(res.e.surf == 0.0, gbsa == 0) << "gbsa " << gbsa;
        EXPECT_LT(fd_error(o, s.view(), s.crd), 1e-6) << "gbsa " << gbsa;
    }
}

TEST(GbSurface, LcpoOfTwoAtomsIsTheSphereAndCapSum) {
    auto s = first_pair();
    // The distance between the first two atoms of cluster(): sqrt(2.25 + 0.04 + 0.01), about
    // 1.517.
    const double d = std::hypot(1.5, 0.2, 0.1);
    double want = 0;
    for (int i = 0; i < 2; ++i) {
        const double si = s.vdw_radii[i], sj = s.vdw_radii[1 - i];
        // Area of the part of sphere i that lies inside sphere j. Both radii are 3.1 here, so the
        // last term vanishes and the cap is 2 pi * 3.1 * (3.1 - 0.758), about 45.6. With two atoms
        // there is no third sphere to overlap a neighbour, so p3 and p4 do not enter the sum.
        const double cap = 2 * pi * si * (si - d / 2 - (si * si - sj * sj) / (2 * d));
        want += s.p1[i] * 4 * pi * si * si + s.p2[i] * cap;
    }
    const auto res = evaluate(options(1), s.view());
    EXPECT_NEAR(res.e.surf, 0.005 * want, 1e-13);
}

TEST(GbSurface, LcpoIgnoresAtomsWithSmallRadii) {
    auto s = cluster();
    // 2.5 is the limit itself, so this also pins that an atom exactly on it is left out.
    s.vdw_radii.assign(5, 2.5);
    EXPECT_EQ(evaluate(options(1), s.view()).e.surf, 0.0);
}

TEST(GbSurface, PwsasaMatchesTheHandSum) {
    auto s = first_pair();
    // One pair at distance d inside the 6.2 Angstrom reach.
    const double d = std::hypot(1.5, 0.2, 0.1);
    // The pair well depth is the geometric mean of the two epsilons over 6, and the pair sigma is
    // the plain sum of the two sigmas.
    const double eps = std::sqrt(19.5924803 * 18.7931978) / 6, sig = 4.37011638 + 7.24965924;
    const double x = 1 + (6.2 - d) / sig;
    // At d = 6.2, x is 1 and the bracket is 10 - 4 - 6 = 0 times eps, so the pair term goes to
    // zero continuously at its reach. The pair enters the sum below twice.
    const double e = 0.6 * (10 * eps / std::pow(x, 4) - 4 * eps / std::pow(x, 10) - 6 * eps);
    const double want = 361.108307897 + 0.681431329392 * (89.5 + 67.8) + 2 * e;
    EXPECT_NEAR(evaluate(options(3), s.view()).e.surf, 0.005 * want, 1e-12);
    // Far apart: only the constant and the per-atom maxima.
    s.crd = {0, 0, 0, 20, 0, 0};
    EXPECT_NEAR(evaluate(options(3), s.view()).e.surf,
                0.005 * (361.108307897 + 0.681431329392 * (89.5 + 67.8)), 1e-12);
}

TEST(GbSurface, NoSurfaceWithoutAModelOrOnAnInnerStep) {
    auto s = cluster();
    EXPECT_EQ(evaluate(options(0), s.view()).e.surf, 0.0);
    auto o = options(3);
    // With nrespa 2, step 1 is not a multiple of 2 and counts as an inner step. The surface energy
    // is then expected to be zero although gbsa is 3.
    o.nrespa = 2;
    o.respa_step = 1;
    const auto res = evaluate(o, s.view());
    EXPECT_EQ(res.e.surf, 0.0);
    // The pwSASA pair forces still act.
    auto plain = options(0);
    plain.nrespa = 2;
    plain.respa_step = 1;
    const auto without = evaluate(plain, s.view());
    // The two runs differ in gbsa alone, so a different x force on the first atom can come only
    // from the pwSASA pairs.
    EXPECT_NE(res.frc[0], without.frc[0]);
}

TEST(GbSurface, SurfaceListOverflowStops) {
    auto s = cluster();
    auto v = s.view();
    // view() sized the list for 5 * 5 + 5 = 30 entries. Lowering the capacity afterwards makes the
    // kernel believe it has 3, too few for five atoms that lie close together.
    v.egb_neighbor_capacity = 3;
    EXPECT_EQ(kestro::testing::exit_status_of([&] { evaluate(options(1), v); }), 1);
}

namespace {

namespace icosa = kestro::icosasurf;

// Exposed area of two spheres by the analytic caps.
double two_sphere_area(double r1, double r2, double d) {
    // Height of the cap that the other sphere buries. The formula holds only while the surfaces
    // intersect, |r1 - r2| < d < r1 + r2. For r1 = r2 = 2 and d = 1 both heights are 1.5, so 12 pi
    // of the 32 pi total is buried.
    const double h1 = (r2 * r2 - (d - r1) * (d - r1)) / (2 * d);
    const double h2 = (r1 * r1 - (d - r2) * (d - r2)) / (2 * d);
    return 4 * pi * (r1 * r1 + r2 * r2) - 2 * pi * (r1 * h1 + r2 * h2);
}

} // namespace

TEST(IcosaSurface, LevelsGivePatchCounts) {
    // A level splits each triangle of the 20-faced icosahedron into four, level times over: 20 *
    // 4^2 = 320 and 20 * 4^3 = 1280.
    icosa::icosa_init(2, 3, 0.0);
    EXPECT_EQ(icosa::icosa.ipmin, 320);
    EXPECT_EQ(icosa::icosa.ipmax, 1280);
    icosa::icosa_init(0, 0, 0.0);
    EXPECT_EQ(icosa::icosa.ipmin, 20);
    EXPECT_EQ(icosa::icosa.ipmax, 20);
}

TEST(IcosaSurface, BadLevelsStopWithFourLines) {
    struct Case {
        int lo, hi;
        // The first case has a minimum level above the maximum, the second a negative radius with
        // valid levels, so each reaches the refusal by a different argument.
        double srad;
        const char* want;
    } cases[] = {{3, 2, 1.4, "isasmin: "}, {0, 0, -1.0, "sasrad: "}};
    for (const auto& c : cases) {
        kestro::testing::Unit_capture out(6);
        EXPECT_EQ(kestro::testing::exit_status_of([&] { icosa::icosa_init(c.lo, c.hi, c.srad); }),
                  1);
        const std::string text = out.text();
        EXPECT_EQ(text.rfind(" Wrong input parameters for icosa algorithm\n", 0), 0u) << text;
        EXPECT_NE(text.find(c.want), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 4) << text;
    }
}

TEST(IcosaSurface, IsolatedSphereIsTheFullSphere) {
    icosa::icosa_init(2, 3, 0.0);
    const double crd[] = {1.0, 2.0, 3.0};
    const double rad[] = {1.7};
    // A neighbour list ends with 0, so this atom has none. pos is 1-based and must move past the
    // terminator to 2, leaving the 7 unread.
    const int env[] = {0, 7};
    int pos = 1;
    EXPECT_NEAR(icosa::icosa_sphere_approx(1, crd, rad, pos, env, 0), 4 * pi * 1.7 * 1.7, 1e-12);
    EXPECT_EQ(pos, 2);
}

// The leaf patches of the 1280 level count a third of their area per exposed corner, so the
// error lies along the cap boundaries. Each cap spans more than the 37 degrees that separate
// any point from its nearest vertex (a smaller cap can miss every vertex and stay unseen).
TEST(IcosaSurface, OverlappingSpheresFollowTheAnalyticCaps) {
    icosa::icosa_init(2, 3, 0.0);
    struct Case {
        double r1, r2, d;
    } cases[] = {{1.8, 1.5, 2.5}, {2.0, 2.0, 1.0}, {1.5, 2.0, 2.0}};
    for (const auto& c : cases) {
        // The direction (0.3, 0.4, sqrt(0.75)) has unit length, since 0.09 + 0.16 + 0.75 = 1, so
        // the centres are exactly d apart along an oblique line.
        const double crd[] = {0, 0, 0, 0.3 * c.d, 0.4 * c.d, std::sqrt(0.75) * c.d};
        const double rad[] = {c.r1, c.r2};
        // Two lists back to back: atom 1 has neighbour 2, atom 2 has neighbour 1. The shared pos
        // goes from 1 to 3 to 5, so the spheres must be evaluated in this order.
        const int env[] = {2, 0, 1, 0};
        int pos = 1;
        double area = icosa::icosa_sphere_approx(1, crd, rad, pos, env, 0);
        area += icosa::icosa_sphere_approx(2, crd, rad, pos, env, 0);
        EXPECT_EQ(pos, 5);
        const double exact = two_sphere_area(c.r1, c.r2, c.d);
        const double buried = 4 * pi * (c.r1 * c.r1 + c.r2 * c.r2) - exact;
        // The tolerance is 2 percent of the buried area, not of the total, because the error comes
        // from the cap boundaries.
        EXPECT_NEAR(area, exact, 0.02 * buried) << c.r1 << " " << c.r2 << " " << c.d;
    }
}

TEST(IcosaSurface, AtomInsideALargerNeighbourHasNoArea) {
    icosa::icosa_init(2, 3, 0.0);
    // The centres are about 0.22 apart, and 0.22 + 1.0 is well below 3.0, so the small sphere is
    // entirely covered.
    const double crd[] = {0, 0, 0, 0.2, 0.1, 0.0};
    const double rad[] = {1.0, 3.0};
    const int env[] = {2, 0};
    int pos = 1;
    EXPECT_EQ(icosa::icosa_sphere_approx(1, crd, rad, pos, env, 0), 0.0);
}

TEST(IcosaSurface, MoreThanTwoHundredNeighboursStop) {
    icosa::icosa_init(2, 3, 0.0);
    // Atom 1 gets atoms 2 to 202 as neighbours, 201 in number and so one above the limit.
    std::vector<double> crd(3 * 202, 0.0), rad(202, 1.0);
    std::vector<int> env;
    for (int j = 2; j <= 202; ++j)
        env.push_back(j);
    env.push_back(0);
    int pos = 1;
    kestro::testing::Unit_capture out(6);
    EXPECT_EQ(kestro::testing::exit_status_of([&] {
                  icosa::icosa_sphere_approx(1, crd.data(), rad.data(), pos, env.data(), 0);
              }),
              1);
    EXPECT_EQ(out.text(), " iatenvcnt .gt. iemax in icosasurf\n");
}

TEST(GbSurface, IcosahedralSurfaceAddsEnergyButNoForce) {
    auto s = cluster();
    const auto with = evaluate(options(2), s.view());
    const auto without = evaluate(options(0), s.view());
    EXPECT_GT(with.e.surf, 0.0);
    // Upper bound: surften times the full area of five separate spheres with the radii in
    // vdw_radii. Overlap between the atoms has to bring the energy below it.
    EXPECT_LT(with.e.surf, 0.005 * 4 * pi * (3 * 3.1 * 3.1 + 2.95 * 2.95 + 2.9 * 2.9));
    EXPECT_EQ(with.frc, without.frc);
}
