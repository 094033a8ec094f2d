#include "lib/point_cells.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "lib/point_checks.h"

namespace {

namespace pc = kestro::point_checks;

struct Places {
    std::vector<std::int32_t> fixed[3], cell;
    std::vector<std::uint8_t> near;
    explicit Places(std::size_t n) : cell(n, -1), near(n, 255) {
        for (auto& f : fixed)
            f.assign(n, -1);
    }
    pc::Cell_places view() {
        return {{fixed[0].data(), fixed[1].data(), fixed[2].data()}, cell.data(), near.data()};
    }
};

// A skewed cell's map to fractional coordinates and a grid over it.
constexpr std::array<double, 9> recip{0.05, -0.01, 0.002, 0.0, 0.045, -0.007, 0.0, 0.0, 0.04};

pc::Cell_grid grid() {
    pc::Cell_grid g;
    g.recip = recip.data();
    g.quanta[0] = 17;
    g.quanta[1] = 13;
    g.quanta[2] = 11;
    g.band[0] = 0.01;
    g.band[1] = 0.2;
    g.band[2] = 0.49;
    g.shift = 0.3819660112501051;
    return g;
}

// The vector loop places every atom as the one-by-one loop does, bit for bit, whatever the count
// (the vector's tail) and wherever the atoms lie: scattered far out, on whole cells (a fractional
// coordinate of exactly 0 or an integer), on the grid's faces, just below an integer (the
// reduction rounds to 1), and at the coordinate limit.
TEST(PointCells, VectorAndOneByOneAgree) {
    std::vector<double> xyz;
    std::uint64_t seed = 99;
    const auto uniform = [&] {
        seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(seed >> 11) * 0x1p-53;
    };
    for (const double v : {0.0, -0.0, 20.0, -25.0, 50.0, std::nextafter(25.0, 0.0),
                           -std::nextafter(0.0, 1.0), pc::coordinate_limit, -pc::coordinate_limit,
                           (1 - 0.3819660112501051) / 17 / 0.05, 1e-300})
        xyz.insert(xyz.end(), {v, v, -v});
    for (int i = 0; i < 200; ++i)
        for (int k = 0; k < 3; ++k)
            xyz.push_back((uniform() - 0.5) * (i % 3 == 0 ? 2000 : 60));
    const pc::Cell_grid g = grid();
    for (std::size_t n = 0; n <= xyz.size() / 3; n += (n < 40 ? 1 : 37)) {
        Places vec(n), one(n);
        ASSERT_TRUE(pc::place_in_cells(xyz.data(), 0, n, g, vec.view())) << n;
        ASSERT_TRUE(pc::place_in_cells_one_by_one(xyz.data(), 0, n, g, one.view())) << n;
        for (int j = 0; j < 3; ++j)
            EXPECT_EQ(vec.fixed[j], one.fixed[j]) << n << " atoms, axis " << j;
        EXPECT_EQ(vec.cell, one.cell) << n;
        EXPECT_EQ(vec.near, one.near) << n;
        for (std::size_t i = 0; i < n; ++i)
            ASSERT_TRUE(one.cell[i] >= 0 && one.cell[i] < 17 * 13 * 11) << i;
    }
    // Against the reduction written out: the fixed point of atom 0's coordinates.
    for (int j = 0; j < 3; ++j) {
        double v = 0;
        for (int k = 0; k < 3; ++k)
            v += xyz[k] * recip[3 * j + k];
        const double s = v - std::floor(v);
        Places one(1);
        ASSERT_TRUE(pc::place_in_cells_one_by_one(xyz.data(), 0, 1, g, one.view()));
        EXPECT_EQ(one.fixed[j][0], static_cast<std::int64_t>(std::floor(s * 0x1p32)) - (1LL << 31));
    }
}

// A position beyond the limit or not finite anywhere in the run, also in the vector's tail, is
// refused by both loops.
TEST(PointCells, PositionsBeyondTheLimitAreRefused) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {nan, inf, -inf, std::nextafter(pc::coordinate_limit, 2e8)})
        for (std::size_t n : {1, 7, 8, 9, 23})
            for (std::size_t at = 0; at < n; at += 3) {
                std::vector<double> xyz(3 * n, 1.5);
                xyz[3 * at + (at % 3)] = bad;
                Places vec(n), one(n);
                EXPECT_FALSE(pc::place_in_cells(xyz.data(), 0, n, grid(), vec.view()))
                    << bad << " at " << at << " of " << n;
                EXPECT_FALSE(pc::place_in_cells_one_by_one(xyz.data(), 0, n, grid(), one.view()))
                    << bad << " at " << at << " of " << n;
            }
}

// The atoms of a run of cells, in order, for every count about the vector's width.
TEST(PointCells, AtomsInCells) {
    for (std::size_t n = 0; n < 70; ++n) {
        std::vector<std::int32_t> cell(n);
        for (std::size_t i = 0; i < n; ++i)
            cell[i] = static_cast<std::int32_t>((i * 7) % 10);
        std::vector<std::uint32_t> got(n + 64), want;
        for (std::size_t i = 0; i < n; ++i)
            if (cell[i] >= 3 && cell[i] < 6)
                want.push_back(static_cast<std::uint32_t>(i));
        got.resize(pc::atoms_in_cells(cell.data(), n, 3, 6, got.data()));
        EXPECT_EQ(got, want) << n;
    }
}

// Atoms within reach of their reference places pass both loops; one atom too far, or at a
// position not finite or beyond the limit, anywhere in the run (also in the vector's tail)
// fails both, and an atom exactly at the reach passes.
TEST(PointCells, WithinReach) {
    const double reach = 0.0625;
    struct Case {
        const char* name;
        double z; // atom `at`'s z: its reference's plus this
        bool passes;
    };
    const Case cases[] = {{"at the reach", 0.0625, true},
                          {"just beyond it", 0.0625 + 1e-12, false},
                          {"not finite", std::numeric_limits<double>::quiet_NaN(), false},
                          {"beyond the limit", 2e8, false}};
    for (std::size_t n : {1, 2, 3, 4, 5, 7, 8, 9, 16, 17, 23}) {
        std::vector<double> ref(3 * n), x(3 * n);
        for (std::size_t i = 0; i < 3 * n; ++i) {
            ref[i] = 1.5 * static_cast<double>(i) - 20;
            x[i] = ref[i] + (i % 3 == 1 ? 0.03 : -0.02);
        }
        EXPECT_TRUE(pc::within_reach(x.data(), ref.data(), 0, n, reach)) << n;
        EXPECT_TRUE(pc::within_reach_one_by_one(x.data(), ref.data(), 0, n, reach)) << n;
        for (std::size_t at = 0; at < n; ++at)
            for (const Case& c : cases) {
                std::vector<double> y = x;
                y[3 * at] = ref[3 * at];
                y[3 * at + 1] = ref[3 * at + 1];
                y[3 * at + 2] = ref[3 * at + 2] + c.z;
                EXPECT_EQ(pc::within_reach(y.data(), ref.data(), 0, n, reach), c.passes)
                    << c.name << " at " << at << " of " << n;
                EXPECT_EQ(pc::within_reach_one_by_one(y.data(), ref.data(), 0, n, reach), c.passes)
                    << c.name << " at " << at << " of " << n;
            }
    }
}

} // namespace
