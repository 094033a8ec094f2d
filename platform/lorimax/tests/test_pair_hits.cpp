// The pair grid's distances a vector of points at a time, on every vector target the processor
// has: the points and squared distances Pair_grid::near gives (checked against every pair by
// brute force in test_pair_grid), in its order and to the bit, in boxes of every shape and
// without one.
#include "lorimax/box.h"
#include "pair_boxes.h"
#include "pair_grid.h"
#include "pair_hits.h"

#include <hwy/targets.h>

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

using namespace lorimax;

namespace {
// Holds the batch distance routines to the exact id and squared-distance lists of Pair_grid::near.
// The helper walks the ranges given by near_ranges, passes each through the scalar or the vector
// routine and joins the hits in order; the test repeats the vector search under each target. The
// forced target is global to Highway, and passing 0 lifts it, so TearDown does this again in case
// a test ends early.
struct Pair_hits_targets : ::testing::Test {
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};

using Found = std::vector<std::pair<int, double>>;

Found through(const Pair_grid& g, const double* p, bool scalar) {
    Found out;
    // A range is a stretch of the grid's cell order, so it holds at most the 700 points built
    // below, and 4096 slots suffice.
    std::vector<int> id(4096);
    std::vector<double> r2(4096);
    // near_ranges writes the key of the current image here, and the callback reads it for the
    // range it is handed.
    double key[3];
    g.near_ranges(p, key, [&](int a, int b) {
        const std::size_t m = scalar ? pair_hits::hits_scalar(g, key, a, b, id.data(), r2.data())
                                     : pair_hits::hits(g, key, a, b, id.data(), r2.data());
        for (std::size_t t = 0; t < m; ++t)
            out.emplace_back(id[t], r2[t]);
    });
    return out;
}
} // namespace

TEST_F(Pair_hits_targets, EveryTargetGivesTheGridsPairsToTheBit) {
    const testing_pairs::Box_case cases[] = {
        {"cube", {20, 20, 20, 90, 90, 90}, 4.5},
        {"cube, cutoff of half the box", {20, 20, 20, 90, 90, 90}, 9.9},
        {"triclinic", {22, 24, 26, 80, 95, 105}, 3.5},
        {"truncated octahedron", {30, 30, 30, 109.4712206, 109.4712206, 109.4712206}, 6.0},
        {"rhombic dodecahedron past half its plane spacing", {30, 30, 30, 60, 60, 90}, 14.0},
        {"cube, images overlap", {20, 20, 20, 90, 90, 90}, 12.5},
        {"no box", {0, 0, 0, 0, 0, 0}, 3.0},
    };
    std::mt19937 rng(266);
    for (const testing_pairs::Box_case& c : cases) {
        SCOPED_TRACE(c.name);
        Box box;
        ASSERT_TRUE(testing_pairs::set_up(c, box));
        const std::vector<double> xyz = testing_pairs::random_points(rng, 700, -15.0, 35.0);
        Pair_grid g;
        g.build(xyz, c.cutoff, box);
        std::size_t pairs = 0;
        for (int q = 0; q < 60; ++q) {
            const double* p = &xyz[3 * static_cast<std::size_t>(q)];
            Found want;
            g.near(p, [&](int j, double, double, double, double r2) { want.emplace_back(j, r2); });
            pairs += want.size();
            EXPECT_EQ(through(g, p, true), want) << "scalar, point " << q;
            // The list of targets is made once, before the loop body narrows the supported set.
            for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
                hwy::SetSupportedTargetsForTest(target);
                EXPECT_EQ(through(g, p, false), want) << hwy::TargetName(target) << ", point " << q;
            }
            // Without this the next point's list would hold just the last forced target.
            hwy::SetSupportedTargetsForTest(0);
        }
        // Each of the 60 points finds itself at distance zero, so a count above 60 means real
        // neighbours were compared.
        EXPECT_GT(pairs, 60u);
    }
}
