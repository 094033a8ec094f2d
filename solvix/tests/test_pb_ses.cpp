// The solvent-excluded surface on the grid against an exact probe test, its sphere markers and the
// reentrant edge records against line-sphere crossings.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/pb_bldsys.h"
#include "solvix/solvent_accessibility.h"
#include "solvix/tests/surface_grid.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
namespace sa = kestro::solvent_accessibility;
using kestro::testing::exit_status_of;
using kestro::testing::Surface_grid;
using kestro::testing::Unit_capture;

// Shares one grid set-up among the surface tests. The arc data live in globals of the solvent
// accessibility module and outlast the fixture object, so they are released after each test.
class Ses : public ::testing::Test {
protected:
    Surface_grid t;
    // Runs even when a fatal assertion ends a test early, so its arcs do not reach the next one.
    void TearDown() override { kestro::testing::Sa_system::release(); }
};

struct Molecule {
    const char* name;
    // x holds three coordinates per atom in a row, r one radius per atom, so x is three times as
    // long as r.
    std::vector<double> x, r;
};

// The reference is geometric: a point belongs to the solvent if some allowed probe position covers
// it. The grid flags only have to agree in sign, negative for solvent.
TEST_F(Ses, EveryNodeAwayFromTheSurfaceGetsTheSideOfTheProbeTest) {
    const std::vector<Molecule> cases = {
        {"two spheres", {0.1, -0.2, 0.05, 2.9, 0.4, -0.3}, {1.7, 1.5}},
        {"three spheres", {0, 0, 0, 2.8, 0.3, 0.1, 1.2, 2.6, -0.4}, {1.7, 1.5, 1.6}},
        {"three in a row", {0, 0, 0, 2.5, 0, 0.2, 5.1, 0.3, 0}, {1.6, 1.5, 1.8}},
    };
    const double h = 0.25, prob = 1.4;
    for (const Molecule& m : cases) {
        SCOPED_TRACE(m.name);
        t.build(m.x, m.r, h);
        // Without arc dots there is no reentrant surface and the comparison would miss the part
        // that matters.
        ASSERT_GT(sa::narcdot, 0);
        t.ses();
        std::vector<double> R;
        // A probe centre cannot enter a sphere of the atom's radius plus the probe's, so the test
        // works with these larger spheres.
        for (double r : m.r)
            R.push_back(r + prob);
        int tested = 0, reentrant = 0, carved = 0, wrong = 0;
        const Grid_dims d = t.s.dims();
        for (std::int64_t k = 0; k <= d.zm + 1; ++k)
            for (std::int64_t j = 0; j <= d.ym + 1; ++j)
                for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                    const auto p = t.node(i, j, k);
                    // Distance to the nearest allowed probe centre, less the probe radius. At the
                    // centre of a lone atom of radius 1.7 the distance is 3.1, so f is 1.7 and the
                    // point is inside; in open solvent the distance is 0 and f is -1.4.
                    const double f = kestro::testing::distance_to_clear(p.data(), m.x, R) - prob;
                    const std::int32_t v = t.flag(i, j, k);
                    // Counted before the near-surface nodes are skipped, so both counts cover the
                    // whole grid.
                    reentrant += v == 1;
                    carved += v == -1;
                    // Nodes within half a spacing of the surface, 0.125 A here, are left out,
                    // since there the approximation by dots and nodes can decide the side.
                    if (std::abs(f) <= h / 2)
                        continue;
                    ++tested;
                    const bool solvent = f < 0;
                    if (solvent != (v < 0)) {
                        // Prints the first four mismatches at most; the total is still checked
                        // after the loops.
                        if (++wrong < 5)
                            ADD_FAILURE() << "node " << i << " " << j << " " << k << " flag " << v
                                          << " probe test " << f;
                    }
                }
        EXPECT_EQ(wrong, 0);
        // Guards against a grid so small, or a skip so wide, that the comparison proves little.
        EXPECT_GT(tested, 100000);
        // Both kinds of reentrant node occur.
        EXPECT_GT(reentrant, 0);
        EXPECT_GT(carved, 0);
    }
}

TEST_F(Ses, FlagsOfOneSphereAndTheAtomsThatLeaveNoTrace) {
    // Atom 2 has no radius; atom 3 is outside the region on the shell road.
    t.build({0, 0, 0, 1.0, 0.5, 0, 6.0, 0, 0}, {1.7, 0.0, 1.0}, 0.5, 3.0);
    // The system and the surface state each have this list, and both must mark atom 3 before ses()
    // runs.
    t.sys.outflag = {0, 0, 1};
    t.s.outflag = t.sys.outflag;
    t.s.cap_mode = 5;
    t.ses();
    // In grid units: the atom's radius is 3.4, and the shell ends at 6.2 + 4 = 10.2. Atom 3 sits
    // 12 units away, so a trace of it would show among nodes expected to be -4.
    const double h = 0.5, rv = 1.7 / h, outer = (1.7 + 1.4) / h + 4.0;
    const Grid_dims d = t.s.dims();
    const double* c = &t.gcrd[0];
    for (std::int64_t k = 0; k <= d.zm + 1; ++k)
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                const double r = std::sqrt((i - c[0]) * (i - c[0]) + (j - c[1]) * (j - c[1]) +
                                           (k - c[2]) * (k - c[2]));
                const std::size_t p = static_cast<std::size_t>(d.extended(i, j, k));
                // Nodes lying on one of the two spheres are skipped, because rounding would decide
                // their side.
                if (std::abs(r - rv) < 1e-9 || std::abs(r - outer) < 1e-9)
                    continue;
                // Inside the atom 2, in the shell -2, beyond it -4: a node at distance 3 gets 2,
                // at 5 gets -2 and at 11 gets -4.
                const std::int32_t want = r < rv ? 2 : r < outer ? -2 : -4;
                ASSERT_EQ(t.insas[p], want) << i << " " << j << " " << k;
                // Owner 0 means no atom reached the node. Elsewhere it must be atom 1, even close
                // to atom 2.
                ASSERT_EQ(t.atmsas[p], want == -4 ? 0 : 1);
            }
    // No dots: the reentrant pass leaves zv and the records at their presets.
    EXPECT_EQ(sa::narcdot, 0);
    for (double z : t.zv)
        ASSERT_EQ(z, 9999.0);
    // Atom 0 with fraction 1.0 is the preset for an edge that has no reentrant crossing.
    for (int ax = 0; ax < 3; ++ax)
        for (std::size_t p = 0; p < t.records.atm[ax].size(); ++p) {
            ASSERT_EQ(t.records.atm[ax][p], 0);
            ASSERT_EQ(t.records.frac[ax][p], 1.0);
        }
}

// Calls the two sphere markers directly, without ses(), so the order in which atoms claim a node
// is under the test's control.
TEST_F(Ses, SphereMarkerTies) {
    // Two atoms 2 A apart on a unit grid; the node half-way is equally far from both surfaces.
    t.build({0, 0, 0, 2, 0, 0}, {0.5, 0.5}, 1.0, 1.0);
    // Integral grid positions.
    t.s.g.gox = t.s.g.goy = t.s.g.goz = -4.0;
    // Recomputed because the origin has changed: with spacing 1 and origin -4 the atoms sit at x =
    // 4 and x = 6, and the node between them is at 5.
    for (int a = 0; a < 2; ++a)
        for (int k = 0; k < 3; ++k)
            t.gcrd[3 * a + k] = t.sys.x[3 * a + k] + 4.0;
    const Node_maps m = t.maps();
    const std::size_t mid = static_cast<std::size_t>(
        t.s.dims().extended(static_cast<std::int64_t>(std::lround(t.gcrd[0] + 1)),
                            static_cast<std::int64_t>(std::lround(t.gcrd[1])),
                            static_cast<std::int64_t>(std::lround(t.gcrd[2]))));
    // Atom numbers start at 1 while gcrd starts at 0, hence a - 1.
    auto mark = [&](std::int32_t flag, std::int32_t a, double R) {
        exsasph(t.s, flag, a, R, t.gcrd[3 * (a - 1)], t.gcrd[3 * (a - 1) + 1],
                t.gcrd[3 * (a - 1) + 2], m);
    };
    // Back to the large preset, so that the first sphere to reach a node can record its distance.
    std::fill(t.zv.begin(), t.zv.end(), 9999.0);
    mark(1, 1, 1.5);
    mark(1, 2, 1.5);
    EXPECT_EQ(t.insas[mid], 1);
    EXPECT_EQ(t.atmsas[mid], 1); // equal distances keep the earlier atom
    // The distance of 1 to the centre less the atom's radius of 0.5, not the marking radius of
    // 1.5.
    EXPECT_EQ(t.zv[mid], 0.5);
    // A node flagged already and inside the new atom's sphere keeps its owner.
    mark(-2, 1, 3.0);
    const std::size_t at2 = static_cast<std::size_t>(
        t.s.dims().extended(static_cast<std::int64_t>(std::lround(t.gcrd[3])),
                            static_cast<std::int64_t>(std::lround(t.gcrd[4])),
                            static_cast<std::int64_t>(std::lround(t.gcrd[5]))));
    EXPECT_EQ(t.atmsas[at2], 1);
    mark(-2, 2, 3.0);
    EXPECT_EQ(t.atmsas[at2], 1);
    // Still measured from atom 1: distance 2 less its radius 0.5. Atom 2 did not replace it
    // although its centre is on this node.
    EXPECT_EQ(t.zv[at2], 1.5);

    // exvwsph: overlapping spheres of radius 1.5 grid units; the mid node belongs to both.
    std::fill(t.insas.begin(), t.insas.end(), -4);
    static const std::vector<double> radius = {1.5, 1.5};
    t.s.radi = radius;
    // With nfocus 2, level 2 is the finest. There the shared node passes to atom 2, while on level
    // 1 it stays with the first atom that marked it.
    for (std::int32_t level : {1, 2}) {
        SCOPED_TRACE("level " + std::to_string(level));
        t.s.level = level;
        t.s.nfocus = 2;
        // Every node goes back to the untouched value, so that marks from the previous level do
        // not count as earlier claims.
        std::fill(t.insas.begin(), t.insas.end(), -4);
        for (std::int32_t a : {1, 2})
            exvwsph(t.s, a, 1.5, t.gcrd[3 * (a - 1)], t.gcrd[3 * (a - 1) + 1],
                    t.gcrd[3 * (a - 1) + 2], m);
        EXPECT_EQ(t.insas[mid], 2);
        // The node's projection onto atom 1's surface lies 0.5 from atom 2's centre: inside.
        EXPECT_EQ(t.atmsas[mid], level == 2 ? 2 : 1);
    }
}

// An edge record names an arc dot and a fraction of the edge. A probe sphere is placed on that
// dot, and the recorded fraction must match a point where the edge's line crosses it.
TEST_F(Ses, ReentrantEdgeRecordsAreProbeCrossings) {
    t.build({0.1, -0.2, 0.05, 2.9, 0.4, -0.3}, {1.7, 1.5}, 0.25);
    t.ses();
    const Grid_dims d = t.s.dims();
    const double rh = 1.0 / t.s.g.h, R = t.probe * rh;
    int recorded = 0;
    for (std::int64_t k = 0; k <= d.zm + 1; ++k)
        for (std::int64_t j = 0; j <= d.ym + 1; ++j)
            for (std::int64_t i = 0; i <= d.xm + 1; ++i) {
                const std::int64_t node[3] = {i, j, k};
                const std::size_t p = static_cast<std::size_t>(d.extended(i, j, k));
                for (int ax = 0; ax < 3; ++ax) {
                    const std::int32_t n = t.records.atm[ax][p];
                    if (n == 0) {
                        ASSERT_EQ(t.records.frac[ax][p], 1.0);
                        continue;
                    }
                    ++recorded;
                    ASSERT_LE(n, sa::narcdot);
                    // The record at a node belongs to the edge towards the next higher node, so
                    // the last node along an axis can have none.
                    ASSERT_LT(node[ax], (ax == 0 ? d.xm : ax == 1 ? d.ym : d.zm) + 1);
                    // arccrd counts from 1, and dot n takes entries 3n - 2 to 3n, so dot 1 has 1,
                    // 2 and 3. The coordinates are moved into grid units like the node indices.
                    const double c[3] = {(sa::arccrd(3 * n - 2) - t.s.g.gox) * rh,
                                         (sa::arccrd(3 * n - 1) - t.s.g.goy) * rh,
                                         (sa::arccrd(3 * n) - t.s.g.goz) * rh};
                    const int o1 = (ax + 1) % 3, o2 = (ax + 2) % 3;
                    // Squared half length of the chord that the line cuts from the sphere. A
                    // negative value would mean the line misses the sphere and the record is
                    // wrong.
                    const double q = R * R - (node[o1] - c[o1]) * (node[o1] - c[o1]) -
                                     (node[o2] - c[o2]) * (node[o2] - c[o2]);
                    ASSERT_GE(q, 0);
                    const double f = t.records.frac[ax][p];
                    // The fraction may be measured from either end. For node 3, a near crossing at
                    // 3.3 gives 0.3 from the lower end, and a far crossing at 3.4 gives 0.6 from
                    // the upper end.
                    const double from_lower = c[ax] - std::sqrt(q) - node[ax];
                    const double from_upper = node[ax] + 1 - (c[ax] + std::sqrt(q));
                    ASSERT_GE(f, 0);
                    ASSERT_LE(f, 1);
                    EXPECT_TRUE(std::abs(f - from_lower) < 1e-12 ||
                                std::abs(f - from_upper) < 1e-12)
                        << f << " " << from_lower << " " << from_upper;
                }
            }
    // Without this the test would pass on a surface with no records at all.
    EXPECT_GT(recorded, 0);
}

TEST_F(Ses, AnOwnerWithoutArcsStopsTheContactPass) {
    t.build({0, 0, 0}, {1.7}, 0.5);
    // Must come after build, which sets up the arc data, and before ses() uses it. The entry for
    // atom 1 then says that it has no first arc.
    sa::fstarc(1) = 0;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { t.ses(); }), 1);
    const std::string text = log.text();
    // Only the first line is compared exactly; the rest of the report is searched for its parts.
    EXPECT_EQ(text.substr(0, text.find('\n')), "PB Bomb in contact(): fstarc=0");
    // The last two numbers are the atom's radius and that radius plus the probe: 1.7 + 1.4 = 3.1.
    EXPECT_NE(text.find("atom info:    1     0.000     0.000     0.000     1.700     3.100"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("grid info:"), std::string::npos);
}

} // namespace
