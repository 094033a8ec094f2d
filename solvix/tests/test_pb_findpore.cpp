// Pores through a membrane slab: a channel inside a solute ring leaves the membrane map while
// the bulk stays, a pore of a million nodes, the progress lines, and pores closed in one plane
// only.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/tests/unit_capture.h"
#include "solvix/density_surface.h"

namespace {

using namespace kestro;
using namespace kestro::poisson_boltzmann;
using kestro::testing::exit_status_of;
using kestro::testing::Unit_capture;

struct Slab {
    Level_grid g;
    Grid_dims d;
    std::vector<std::int32_t> insas, memmap;
    Slab(std::int32_t nx, std::int32_t ny, std::int32_t nz) {
        g = {nx, ny, nz, 1.0, 0, 0, 0};
        d = {nx, ny, nz};
        insas.assign(static_cast<std::size_t>(d.extended_count()), -2);
        memmap.assign(insas.size(), 0);
    }
    std::size_t p(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return static_cast<std::size_t>(d.extended(i, j, k));
    }
    // memmap 1 on every solvent node of the planes k0..k1.
    void mark_slab(std::int64_t k0, std::int64_t k1) {
        for (std::int64_t k = k0; k <= k1; ++k)
            for (std::int64_t j = 0; j <= d.ym + 1; ++j)
                for (std::int64_t i = 0; i <= d.xm + 1; ++i)
                    if (insas[p(i, j, k)] < 0)
                        memmap[p(i, j, k)] = 1;
    }
    std::string run(double mzmin, double mzmax) {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { findpore(g, mzmin, mzmax, insas, memmap); }), -1);
        return log.text();
    }
};

TEST(Findpore, ChannelInsideASoluteRingLeavesTheMembrane) {
    Slab s(21, 21, 20);
    // A solute ring 3 < r <= 5 about (10, 10) through the whole height.
    for (std::int64_t k = 0; k <= 21; ++k)
        for (std::int64_t j = 0; j <= 22; ++j)
            for (std::int64_t i = 0; i <= 22; ++i) {
                const double r = std::hypot(i - 10.0, j - 10.0);
                if (r > 3 && r <= 5)
                    s.insas[s.p(i, j, k)] = 2;
            }
    s.mark_slab(5, 15);
    const std::vector<std::int32_t> before = s.memmap;
    const std::string log = s.run(4.6, 15.2);
    for (std::int64_t k = 0; k <= 21; ++k)
        for (std::int64_t j = 0; j <= 22; ++j)
            for (std::int64_t i = 0; i <= 22; ++i) {
                const double r = std::hypot(i - 10.0, j - 10.0);
                const bool channel = r <= 3 && k >= 5 && k <= 15;
                ASSERT_EQ(s.memmap[s.p(i, j, k)], channel ? 0 : before[s.p(i, j, k)])
                    << i << " " << j << " " << k;
            }
    EXPECT_NE(log.find(" Findpore: Grid dimension  21  21  20"), std::string::npos) << log;
    EXPECT_NE(log.find(" Findpore: Membrane defined between   5  15"), std::string::npos);
    EXPECT_NE(log.find(" Findpore forward sweeping bulk membrane zone #  1 nodes "),
              std::string::npos);
}

TEST(Findpore, SweepLinesCountCumulatively) {
    // A solvent column that the forward sweep cannot reach in one pass: it opens to the box side
    // only at the far end, so the backward sweep finds it, then a last forward sweep adds nothing.
    Slab s(6, 6, 1);
    for (std::int64_t j = 0; j <= 7; ++j)
        for (std::int64_t i = 0; i <= 7; ++i)
            s.insas[s.p(i, j, 1)] = 2;
    for (std::int64_t j = 2; j <= 6; ++j)
        s.insas[s.p(3, j, 1)] = -2; // column x = 3, open to the side j = 7 only
    const std::string log = s.run(1, 1);
    // forward: j ascending reaches nothing until j = 6 (its neighbour j = 7 is a seed): 1 node;
    // backward: the rest of the column, 4 more; forward: none.
    EXPECT_NE(log.find(" Findpore forward sweeping bulk membrane zone #  1 nodes         1\n"
                       " Findpore backward sweeping bulk membrane zone #  1 nodes         5\n"
                       " Findpore forward sweeping bulk membrane zone #  1 nodes         5\n"),
              std::string::npos)
        << log;

    Slab out(5, 5, 5);
    out.mark_slab(0, 6);
    const auto before = out.memmap;
    const std::string none = out.run(10, 12);
    EXPECT_EQ(none, " Findpore: Grid dimension   5   5   5\n"
                    " Findpore: Membrane defined between  10   6\n"
                    " Findpore forward sweeping bulk membrane zone #  1 nodes         0\n");
    EXPECT_EQ(out.memmap, before);
}

TEST(Findpore, EnclosedInOnePlaneOnlyAndBoxSides) {
    Slab s(9, 9, 3);
    // Plane 1: a closed square wall around (4..6, 4..6); plane 2: the wall has a gap to +x.
    for (std::int64_t k : {1, 2})
        for (std::int64_t j = 3; j <= 7; ++j)
            for (std::int64_t i = 3; i <= 7; ++i)
                if (i == 3 || i == 7 || j == 3 || j == 7)
                    s.insas[s.p(i, j, k)] = 2;
    s.insas[s.p(7, 5, 2)] = -2;
    // The solute touches the box side in plane 3; the side nodes stay bulk.
    s.insas[s.p(0, 4, 3)] = 2;
    s.mark_slab(1, 3);
    s.run(1, 3);
    EXPECT_EQ(s.memmap[s.p(5, 5, 1)], 0); // enclosed in plane 1: pore
    EXPECT_EQ(s.memmap[s.p(5, 5, 2)], 1); // open to the bulk in plane 2
    EXPECT_EQ(s.memmap[s.p(1, 1, 1)], 1);
    EXPECT_EQ(s.memmap[s.p(0, 5, 3)], 1);
}

TEST(Findpore, AMillionNodePoreWithoutDeepRecursion) {
    // A square tube wall at i, j = 2 and 103 encloses 100 x 100 x 101 solvent nodes.
    Slab s(104, 104, 100);
    for (std::int64_t k = 0; k <= 101; ++k)
        for (std::int64_t j = 2; j <= 103; ++j)
            for (std::int64_t i = 2; i <= 103; ++i)
                if (i == 2 || i == 103 || j == 2 || j == 103)
                    s.insas[s.p(i, j, k)] = 2;
    s.mark_slab(0, 101);
    s.run(0, 200);
    std::int64_t cleared = 0;
    for (std::int64_t k = 0; k <= 101; ++k)
        for (std::int64_t j = 3; j <= 102; ++j)
            for (std::int64_t i = 3; i <= 102; ++i)
                cleared += s.memmap[s.p(i, j, k)] == 0;
    EXPECT_EQ(cleared, 100 * 100 * 102);
    EXPECT_EQ(s.memmap[s.p(1, 1, 50)], 1);
}

} // namespace
