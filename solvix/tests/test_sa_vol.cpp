// The solvent-accessible volume on its 0.5 A grid against closed-form sphere volumes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/solvent_accessibility.h"

namespace {

using namespace kestro;
using namespace kestro::solvent_accessibility;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

constexpr double pi = 3.141592653589793;

// Sets the shared state that sa_vol reads besides its arguments. The sphere marked for an atom has
// radius r - sprob + vprob, so r = 2.0 gives 2.0 - 0.557 + 1.3 = 2.743 A. A failed ASSERT_TRUE
// leaves this helper, not the test that called it.
void radii(const std::vector<double>& r) {
    radip.release();
    ASSERT_TRUE(radip.allocate(static_cast<std::int64_t>(r.size())));
    std::copy(r.begin(), r.end(), radip.begin());
    sprob = 0.557;
    vprob = 1.3;
}

TEST(SaVol, OneAtomGridAndReport) {
    radii({2.0});
    Unit_capture log(6);
    // The grid origin of -6.0 is a whole number of 0.5 A steps from the atom at 0, which puts the
    // atom on a lattice point. A marked point counts 0.5 cubed = 0.125, a value doubles hold
    // exactly, so the volume below can be compared without a tolerance.
    sa_vol(true, true, 1, std::vector<double>{0, 0, 0});
    EXPECT_EQ(log.text(), "  SAV: Bounding Box Center:       0.000     0.000     0.000\n"
                          "  SAV: Xmin, Xmax, Xmax-Xmin:    -2.000     2.000     4.000\n"
                          "  SAV: Ymin, Ymax, Ymax-Ymin:    -2.000     2.000     4.000\n"
                          "  SAV: Zmin, Zmax, Zmax-Zmin:    -2.000     2.000     4.000\n"
                          " SAV: Grid dimension     23   23   23\n"
                          " SAV: Grid origin      -6.000    -6.000    -6.000\n");
    // R = 5.486 grid units about a lattice point: the 739 lattice points inside it.
    EXPECT_EQ(prtsav, 739 * 0.125);

    // A larger sphere off the lattice: within 2% of the sphere's volume.
    radii({5.0});
    // The sphere of 5.743 A has a volume of about 793 cubic A, so the 2% allowed is about 16, or
    // some 127 lattice points.
    sa_vol(false, false, 1, std::vector<double>{0.13, 0.27, 0.31});
    const double r = 5.0 - 0.557 + 1.3;
    EXPECT_NEAR(prtsav, 4.0 / 3.0 * pi * r * r * r, 0.02 * 4.0 / 3.0 * pi * r * r * r);
    radip.release();
}

TEST(SaVol, OverlappingSpheresCountSharedPointsOnce) {
    for (double d : {1.0, 4.0, 7.0, 12.0}) {
        SCOPED_TRACE(d);
        radii({5.0, 4.0});
        sa_vol(false, true, 2, std::vector<double>{0.13, 0.27, 0.31, d, 0.3, -0.2});
        const double R = 5.0 - 0.557 + 1.3, r = 4.0 - 0.557 + 1.3;
        const double dist = std::sqrt((d - 0.13) * (d - 0.13) + 0.03 * 0.03 + 0.51 * 0.51);
        double lens = 0;
        // The lens formula holds while the spheres cross. At d = 1.0 the distance is 1.009 against
        // R - r = 1.0, so the smaller sphere still pokes out; at d = 12.0 it is 11.88 against R +
        // r = 10.486, and without this test a volume would be subtracted for spheres that do not
        // meet.
        if (dist < R + r)
            lens = pi * (R + r - dist) * (R + r - dist) *
                   (dist * dist + 2 * dist * r - 3 * r * r + 2 * dist * R + 6 * r * R - 3 * R * R) /
                   (12 * dist);
        const double want = 4.0 / 3.0 * pi * (R * R * R + r * r * r) - lens;
        EXPECT_NEAR(prtsav, want, 0.02 * want);
    }
    // An atom of radius 0 marks nothing but widens the box.
    radii({0.0});
    sa_vol(false, false, 1, std::vector<double>{1, 1, 1});
    EXPECT_EQ(prtsav, 0.0);
    radip.release();
}

// A grid sized from vprob or from atoms' positions is judged before it is made: one with no
// points, or one beyond the machine's memory, is refused naming its size and vprob.
TEST(SaVol, AGridOfNoPointsOrBeyondTheMemoryIsRefused) {
    struct Case {
        const char* name;
        double vprob;
        std::vector<double> x, r;
        std::string message;
    };
    // A NaN compares false with every number, and the box expected for it is inverted, from 9999
    // down to -9999.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // In the last case 8000011 cubed is about 5.12e20 points, more than a 64-bit integer can
    // count, and 2.05e+03 EB comes to four bytes a point.
    const std::vector<Case> cases{
        {"vprob -5000",
         -5000.0,
         {0, 0, 0, 3, 0, 0},
         {1.5, 1.5},
         " SA Bomb in sa_vol(): the grid of -39985 x -39991 x -39991 points for the "
         "solvent-accessible volume (vprob = -5000) has no points: the atoms' box runs from (-1.5, "
         "-1.5, -1.5) to (4.5, 1.5, 1.5)\n"},
        {"radii that are not numbers",
         1.3,
         {0, 0, 0},
         {nan},
         " SA Bomb in sa_vol(): the grid of -39983 x -39983 x -39983 points for the "
         "solvent-accessible volume (vprob = 1.3) has no points: the atoms' box runs from (9999, "
         "9999, 9999) to (-9999, -9999, -9999)\n"},
        {"vprob 1e6",
         1e6,
         {0, 0, 0},
         {1.5},
         " SA Bomb in sa_vol(): the grid of 8000011 x 8000011 x 8000011 points for the "
         "solvent-accessible volume (vprob = 1000000) needs 2.05e+03 EB of memory; this machine has "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        radii(c.r);
        // Has to follow radii(), which sets vprob back to 1.3.
        vprob = c.vprob;
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of(
                      [&] { sa_vol(false, false, static_cast<std::int32_t>(c.r.size()), c.x); }),
                  1);
        // Compares the beginning alone, since the last message goes on with the memory of the
        // machine that runs the test.
        EXPECT_EQ(log.text().substr(0, c.message.size()), c.message);
    }
    radip.release();
}

} // namespace
