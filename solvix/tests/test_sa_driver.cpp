// The solvent-accessible surface against closed-form sphere geometry: exposed points and areas,
// circles of intersection, trimer points, the call modes and the capacity refusals.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_arrays.h"
#include "solvix/pb_list.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/sa_system.h"
#include "solvix/timer.h"

namespace {

using namespace kestro;
namespace sa = kestro::solvent_accessibility;
namespace pb = kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double pi = 3.141592653589793;

// Atoms with radii and their pair list and working radii (probe 1.4).
class Surface : public ::testing::Test {
protected:
    kestro::testing::Sa_system sys;
    std::vector<double>& x = sys.x;
    std::int32_t counter = 1;

    void SetUp() override { kestro::testing::Sa_system::defaults(); }
    void TearDown() override { kestro::testing::Sa_system::release(); }
    void atoms(const std::vector<double>& positions, const std::vector<double>& radius) {
        ASSERT_TRUE(sys.build(positions, radius));
    }
    sa::Sa_driver_input input(std::int32_t ligand = 0, std::int32_t no_arcs = 0) const {
        return sys.input(ligand, no_arcs);
    }
    int run(std::int32_t ligand = 0, std::int32_t no_arcs = 0) {
        const sa::Sa_driver_input in = input(ligand, no_arcs);
        return exit_status_of([&] { sa::sa_driver(in, counter); });
    }
    const double* centre(int i) const { return &x[3 * (i - 1)]; }
};

using kestro::testing::distance;
using kestro::testing::three_sphere_points;

TEST_F(Surface, OneSphere) {
    atoms({1, 2, 3}, {1.7});
    ASSERT_EQ(run(), -1);
    EXPECT_EQ(sa::nexp(1), 366.0);
    EXPECT_EQ(sa::nmax(1), 366.0);
    EXPECT_EQ(sa::nsrfdot, 366);
    const double r = 1.7 + 1.4;
    EXPECT_NEAR(sa::prtsas, 4 * pi * r * r, 1e-12 * 4 * pi * r * r);
    EXPECT_EQ(sa::radip3(1), 1.7);
    EXPECT_EQ(sa::narc, 0);
    EXPECT_EQ(sa::done_sa_driver, 1);
    // The exposed points are the template on the probe sphere, relative to the atom.
    for (int q = 0; q < sa::nsrfdot; ++q)
        EXPECT_NEAR(std::hypot(sa::srfcrd(3 * q + 1), sa::srfcrd(3 * q + 2), sa::srfcrd(3 * q + 3)),
                    r, 1e-12);
}

TEST_F(Surface, TwoSpheresCircleAndUnionArea) {
    for (int sph : {400, 4000}) {
        for (double d : {1.5, 3.0, 4.5, 5.5}) {
            SCOPED_TRACE(std::to_string(sph) + " points, d = " + std::to_string(d));
            sa::maxsph = sph;
            counter = 1;
            atoms({0.3, -0.2, 0.1, 0.3 + d * 0.6, -0.2 + d * 0.8, 0.1}, {1.6, 1.2});
            ASSERT_EQ(run(), -1);
            const double r1 = 3.0, r2 = 2.6;
            ASSERT_EQ(sa::narc, 1);
            const double cos1 = (d * d + r1 * r1 - r2 * r2) / (2 * d * r1);
            const double cos2 = (d * d + r2 * r2 - r1 * r1) / (2 * d * r2);
            EXPECT_NEAR(sa::savarc(1), cos1, 1e-12);
            EXPECT_NEAR(sa::savarc(2), cos2, 1e-12);
            EXPECT_NEAR(sa::savarc(3), 1 / d, 1e-12);
            const double ctr[3] = {0.3 + r1 * cos1 * 0.6, -0.2 + r1 * cos1 * 0.8, 0.1};
            for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(sa::savactr(k + 1), ctr[k], 1e-12);
            EXPECT_EQ(sa::arcatm(1), 2);
            EXPECT_EQ(sa::arcatm(2), 1);
            EXPECT_EQ(sa::marc(1), 1);
            EXPECT_EQ(sa::marc(2), 1);
            // Every exposed arc point lies on both spheres; the count is a multiple of 8.
            EXPECT_EQ(sa::narcdot % 8, 0);
            EXPECT_GT(sa::narcdot, 0);
            for (int p = 0; p < sa::narcdot; ++p) {
                const double* q = sa::arccrd.data() + 3 * p;
                ASSERT_NEAR(distance(q, centre(1)), r1, 1e-12);
                ASSERT_NEAR(distance(q, centre(2)), r2, 1e-12);
            }
            const double h1 = r1 * (1 - cos1), h2 = r2 * (1 - cos2);
            const double area = 4 * pi * (r1 * r1 + r2 * r2) - 2 * pi * (r1 * h1 + r2 * h2);
            EXPECT_NEAR(sa::prtsas, area, (sph == 400 ? 0.03 : 0.005) * area);
        }
    }
}

TEST_F(Surface, TouchingAndNestedSpheres) {
    // Touching: the spheres meet in one point, no arc.
    atoms({0, 0, 0, 5.6, 0, 0}, {1.6, 1.2});
    ASSERT_EQ(run(), -1);
    EXPECT_EQ(sa::narc, 0);
    EXPECT_EQ(sa::nexp(1), sa::nmax(1));
    // Nested: no arc, and the inner sphere has no exposed point.
    counter = 1;
    atoms({0, 0, 0, 0.2, 0.1, 0}, {2.5, 0.5});
    ASSERT_EQ(run(), -1);
    EXPECT_EQ(sa::narc, 0);
    EXPECT_EQ(sa::nexp(2), 0.0);
    EXPECT_NEAR(sa::prtsas, 4 * pi * 3.9 * 3.9, 1e-10);
}

TEST_F(Surface, ThreeSpheresTrimerPoints) {
    atoms({0, 0, 0, 3.2, 0.4, 0.3, 1.1, 2.9, -0.2}, {1.6, 1.5, 1.4});
    ASSERT_EQ(run(), -1);
    EXPECT_EQ(sa::narc, 3);
    ASSERT_EQ(sa::ntri, 2);
    const double r[3] = {3.0, 2.9, 2.8};
    const auto want = three_sphere_points(centre(1), centre(2), centre(3), r[0], r[1], r[2]);
    for (int t = 0; t < sa::ntri; ++t) {
        // Trimer points follow the arc points in arccrd.
        const double* p = sa::arccrd.data() + 3 * (sa::narcdot - sa::ntri + t);
        for (int a = 1; a <= 3; ++a)
            EXPECT_NEAR(distance(p, centre(a)), r[a - 1], 1e-9) << a;
        const double e = std::min(distance(p, want[0].data()), distance(p, want[1].data()));
        EXPECT_LT(e, 1e-9);
        EXPECT_EQ(sa::triatm(3 * t + 1), 1);
        EXPECT_EQ(sa::triatm(3 * t + 2), 2);
        EXPECT_EQ(sa::triatm(3 * t + 3), 3);
        EXPECT_EQ(sa::triarc(3 * t + 1), 1); // the arc 1-2
        EXPECT_EQ(sa::triarc(3 * t + 2), 2); // the arc 1-3
        EXPECT_EQ(sa::triarc(3 * t + 3), 3); // the arc 2-3
    }
    // Without trimer points.
    sa::triopt = 0;
    counter = 1;
    atoms(x, {1.6, 1.5, 1.4});
    ASSERT_EQ(run(), -1);
    EXPECT_EQ(sa::ntri, 0);
}

TEST_F(Surface, CallModes) {
    atoms({0, 0, 0, 3.0, 0, 0}, {1.6, 1.2});
    ASSERT_EQ(run(), -1);
    const double area = sa::prtsas;
    {
        Unit_capture log(6);
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(log.text(), "sa_driver() is not allowed to be called twice without ligand/mb.\n");
    }
    // Without a rebuild: the radii from the last counts, nothing allocated again.
    sa::done_sa_driver = 0;
    counter = 5;
    ASSERT_EQ(run(), -1);
    EXPECT_EQ(sa::prtsas, area);
    EXPECT_EQ(counter, 5);

    // Ligand mode: sphere points and radii first, the arcs on the second call.
    sa::sa_free();
    sa::done_sa_driver = 0;
    counter = 1;
    ASSERT_EQ(run(1), -1);
    EXPECT_TRUE(sa::srfcrd.allocated());
    EXPECT_FALSE(sa::arcatm.allocated());
    EXPECT_EQ(sa::prtsas, area);
    ASSERT_EQ(run(1), -1);
    EXPECT_TRUE(sa::arcatm.allocated());
    EXPECT_EQ(sa::narc, 1);
    EXPECT_EQ(sa::prtsas, 0.0); // no radii step on the arc call
    counter = 2;
    ASSERT_EQ(run(1), -1); // done and no rebuild: nothing
    EXPECT_EQ(sa::prtsas, 0.0);

    // No arcs asked for: the arc arrays are not made.
    sa::sa_free();
    sa::done_sa_driver = 0;
    counter = 1;
    ASSERT_EQ(run(0, 1), -1);
    EXPECT_FALSE(sa::arcatm.allocated());
}

TEST_F(Surface, CapacitiesAreRefused) {
    const std::vector<double> three = {0, 0, 0, 3.2, 0.4, 0.3, 1.1, 2.9, -0.2};
    struct Case {
        const char* name;
        std::int32_t maxarc, maxarcdot, maxtri;
        std::string log;
    };
    const Case cases[] = {
        {"arcs of one atom", 1, 3000, 10,
         "SA Bomb in circle(): Stored surface arcs over limit     1     2\n"},
        {"arc points", 512, 20, 10, "SA Bomb in circle(): Stored surface points over limit"},
        {"trimer points", 512, 3000, 0,
         "SA Bomb in circle(): Stored trimer points over limit     1     1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pbtimer_module::pbtimer_init();
        sa::maxarc = c.maxarc;
        sa::maxarcdot = c.maxarcdot;
        sa::maxtri = c.maxtri;
        counter = 1;
        atoms(three, {1.6, 1.5, 1.4});
        Unit_capture log(6);
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(log.text().rfind(c.log, 0), 0u) << log.text();
    }
}

} // namespace
