// The cell grid of the pair searches against every pair by brute force: cubic, triclinic and
// no box, cutoffs short and as long as the cell allows.
#include "lorimax/box.h"
#include "pair_boxes.h"
#include "pair_grid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

using namespace lorimax;

namespace {
// Minimum-image distance squared by trying every neighbouring image.
double brute_r2(const double* p, const double* q, const Box& box) {
    double best = 1e300;
    const double* u = box.UnitCell().Dptr();
    const int reach = box.HasBox() ? 2 : 0;
    for (int a = -reach; a <= reach; ++a)
        for (int b = -reach; b <= reach; ++b)
            for (int c = -reach; c <= reach; ++c) {
                double r2 = 0.0;
                for (int i = 0; i < 3; ++i) {
                    const double d = q[i] - p[i] + a * u[i] + b * u[3 + i] + c * u[6 + i];
                    r2 += d * d;
                }
                best = std::min(best, r2);
            }
    return best;
}
} // namespace

TEST(PairGrid, FindsEveryPairWithinTheCutoff) {
    const testing_pairs::Box_case cases[] = {
        {"cube, short cutoff", {20, 20, 20, 90, 90, 90}, 2.5},
        {"cube, cutoff of half the box", {20, 20, 20, 90, 90, 90}, 9.9},
        {"orthorhombic", {18, 23, 31, 90, 90, 90}, 4.0},
        {"triclinic", {22, 24, 26, 80, 95, 105}, 3.5},
        {"truncated octahedron", {30, 30, 30, 109.4712206, 109.4712206, 109.4712206}, 6.0},
        {"no box", {0, 0, 0, 0, 0, 0}, 3.0},
    };
    std::mt19937 rng(266);
    for (const testing_pairs::Box_case& c : cases) {
        Box box;
        ASSERT_TRUE(testing_pairs::set_up(c, box)) << c.name;
        // Points outside the cell too.
        const std::vector<double> xyz = testing_pairs::random_points(rng, 400, -4.0, 24.0);
        Pair_grid grid;
        grid.build(xyz, c.cutoff, box);
        for (std::size_t p = 0; p < 400; p += 7) {
            std::set<int> found;
            grid.near(&xyz[3 * p], [&](int j, double dx, double dy, double dz, double r2) {
                EXPECT_TRUE(found.insert(j).second) << c.name << ": point " << j << " twice";
                EXPECT_NEAR(dx * dx + dy * dy + dz * dz, r2, 1e-9);
                EXPECT_NEAR(r2, brute_r2(&xyz[3 * p], &xyz[3 * static_cast<std::size_t>(j)], box),
                            1e-6)
                    << c.name;
            });
            for (std::size_t q = 0; q < 400; ++q) {
                const double r2 = brute_r2(&xyz[3 * p], &xyz[3 * q], box);
                if (r2 < c.cutoff * c.cutoff * (1 - 1e-9))
                    EXPECT_TRUE(found.count(static_cast<int>(q)))
                        << c.name << ": " << p << "-" << q;
            }
        }
    }
}
