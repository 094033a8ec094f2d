// The Green's-function table: its data against the lattice Laplacian, the symmetry fill, the
// published values and a fresh computation of some entries.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "solvix/blk_green.h"
#include "solvix/tools/lattice_green.h"

namespace {

using namespace kestro::poisson_boltzmann;

// Checks the lattice Green's function table against its checksum, its symmetry, its defining
// equation, known values and a separate computation. Tests that read the filled table call
// pb_green() themselves, so they can run alone or in any order. This helper drops the signs of the
// offsets, which lets a neighbour at -1 be read as the entry at 1.
double g(int i, int j, int k) {
    return blk_green(std::abs(i), std::abs(j), std::abs(k));
}

TEST(BlkGreen, DeliveredDataAreIntact) {
    EXPECT_EQ(green_checksum(blk_green_delivered), blk_green_delivered_checksum);
}

TEST(BlkGreen, SymmetricAfterTheFillAndTheFillIsIdempotent) {
    pb_green();
    const Blk_green_rec once = blk_green;
    pb_green();
    EXPECT_EQ(blk_green.g, once.g);
    for (int i = 0; i < green_size; ++i)
        for (int j = 0; j < green_size; ++j)
            for (int k = 0; k < green_size; ++k) {
                const double v = blk_green(i, j, k);
                // Exchanging each two of the three indices, over the whole table, covers all six
                // orders. The comparison is exact because the fill should copy values and not
                // recompute them.
                ASSERT_EQ(v, blk_green(j, i, k));
                ASSERT_EQ(v, blk_green(k, j, i));
                ASSERT_EQ(v, blk_green(i, k, j));
                ASSERT_GT(v, 0.0);
            }
    EXPECT_EQ(blk_green(0, 40, 0), blk_green(40, 0, 0));
    EXPECT_EQ(blk_green(2, 1, 0), blk_green(0, 1, 2));
}

// 6 G(r) - sum of the six neighbours = 4 pi delta(r), wherever the neighbours are in the table.
TEST(BlkGreen, SolvesTheLatticeLaplacian) {
    pb_green();
    const double four_pi = 4.0 * std::acos(-1.0);
    double worst = 0;
    // The last layer is left out because its upper neighbours would lie beyond the table.
    for (int i = 0; i < green_size - 1; ++i)
        for (int j = 0; j < green_size - 1; ++j)
            for (int k = 0; k < green_size - 1; ++k) {
                double r = 6 * g(i, j, k) - g(i + 1, j, k) - g(i - 1, j, k) - g(i, j + 1, k) -
                           g(i, j - 1, k) - g(i, j, k + 1) - g(i, j, k - 1);
                // At the origin all six neighbours equal g(1,0,0), so the sum is 6 * (3.1759115 -
                // 1.0815164) = 12.56637, which is 4 pi.
                if (i == 0 && j == 0 && k == 0)
                    r -= four_pi;
                worst = std::max(worst, std::abs(r));
            }
    EXPECT_LT(worst, 1e-11);
    // Far from the origin the function is the Coulomb potential of a unit charge.
    EXPECT_NEAR(g(40, 0, 0), 1.0 / 40, 1e-4);
    EXPECT_NEAR(g(40, 40, 40), 1.0 / std::sqrt(3.0 * 1600), 1e-6);
}

TEST(BlkGreen, PublishedValues) {
    pb_green();
    const struct {
        int i, j, k;
        double v;
    } cases[] = {{0, 0, 0, 3.1759115351965534},     {1, 0, 0, 1.0815164328033549},
                 {1, 1, 0, 0.6935560100292654},     {1, 1, 1, 0.5476217516970381},
                 {2, 0, 0, 0.5389630215065223},     {40, 0, 0, 0.025003912871419582},
                 {40, 40, 40, 0.014433255077233973}};
    for (const auto& c : cases)
        EXPECT_NEAR(blk_green(c.i, c.j, c.k), c.v, 1e-9) << c.i << " " << c.j << " " << c.k;
}

TEST(BlkGreen, RegeneratedEntriesEqualTheData) {
    pb_green();
    std::mt19937 rng(20261227);
    // Both ends are included, so the outermost entries can be drawn too. The fixed seed makes a
    // failure repeatable.
    std::uniform_int_distribution<int> offset(0, green_max_offset);
    for (int n = 0; n < 12; ++n) {
        int i = offset(rng), j = offset(rng), k = offset(rng);
        EXPECT_NEAR(lattice_green(i, j, k), g(i, j, k), 1e-14) << i << " " << j << " " << k;
    }
    EXPECT_NEAR(lattice_green(0, 0, 0), blk_green_delivered[0], 1e-14);
}

} // namespace
