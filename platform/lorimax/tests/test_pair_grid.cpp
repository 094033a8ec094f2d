// The cell grid of the pair searches against every pair by brute force: cubic, triclinic,
// skewed and no box, cutoffs short, past half the cell's plane spacing and past the cell, cells
// of the cutoff and of parts of it.
#include "lorimax/box.h"
#include "pair_boxes.h"
#include "pair_grid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

using namespace lorimax;

namespace {
// Minimum-image distance squared: the fractional difference wrapped into [-0.5, 0.5), then the
// 125 images around it.
double brute_r2(const double* p, const double* q, const Box& box) {
    double d0[3];
    for (int i = 0; i < 3; ++i)
        d0[i] = q[i] - p[i];
    if (!box.HasBox())
        return d0[0] * d0[0] + d0[1] * d0[1] + d0[2] * d0[2];
    const double* u = box.UnitCell().Dptr();
    const double* f = box.FracCell().Dptr();
    double s[3];
    for (int i = 0; i < 3; ++i) {
        s[i] = f[3 * i] * d0[0] + f[3 * i + 1] * d0[1] + f[3 * i + 2] * d0[2];
        s[i] -= std::floor(s[i] + 0.5);
    }
    double best = 1e300;
    for (int a = -2; a <= 2; ++a)
        for (int b = -2; b <= 2; ++b)
            for (int c = -2; c <= 2; ++c) {
                double r2 = 0.0;
                for (int i = 0; i < 3; ++i) {
                    const double d =
                        (s[0] + a) * u[i] + (s[1] + b) * u[3 + i] + (s[2] + c) * u[6 + i];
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
        {"rhombic dodecahedron past half its plane spacing", {30, 30, 30, 60, 60, 90}, 14.75},
        {"truncated octahedron past half its plane spacing",
         {30, 30, 30, 109.4712206, 109.4712206, 109.4712206},
         14.5},
        {"skewed triclinic past half its plane spacing", {21, 25, 28, 65, 115, 58}, 9.5},
        {"cube, cutoff past half the box (images overlap)", {20, 20, 20, 90, 90, 90}, 12.5},
        {"rhombic dodecahedron, images overlap", {20, 20, 20, 60, 60, 90}, 13.0},
        {"cutoff past the whole cell", {10, 11, 12, 75, 80, 100}, 30.0},
        {"no box", {0, 0, 0, 0, 0, 0}, 3.0},
    };
    std::mt19937 rng(266);
    for (const testing_pairs::Box_case& c : cases) {
        Box box;
        ASSERT_TRUE(testing_pairs::set_up(c, box)) << c.name;
        // Points outside the cell too.
        const std::vector<double> xyz = testing_pairs::random_points(rng, 400, -4.0, 24.0);
        // Cells of the cutoff and of a half and a third of it.
        for (int split = 1; split <= 3; ++split) {
            Pair_grid grid;
            grid.build(xyz, c.cutoff, box, split);
            for (std::size_t p = 0; p < 400; p += 7) {
                // The runs of cells hold the points of the cells one by one, in their order and at
                // their images.
                std::vector<std::vector<double>> by_cell, by_run;
                const auto into = [&](std::vector<std::vector<double>>& out) {
                    return [&out, &grid](const double* s, int first, int last) {
                        for (int k = first; k < last; ++k)
                            out.push_back(
                                {static_cast<double>(grid.cell_ids()[k]), s[0], s[1], s[2]});
                    };
                };
                double s[3];
                const auto cells = into(by_cell), runs = into(by_run);
                grid.near_ranges(&xyz[3 * p], s,
                                 [&](int first, int last) { cells(s, first, last); });
                grid.near_runs(&xyz[3 * p], s, [&](int first, int last) { runs(s, first, last); });
                EXPECT_EQ(by_cell, by_run) << c.name << ", split " << split;
                std::set<int> found;
                grid.near(&xyz[3 * p], [&](int j, double dx, double dy, double dz, double r2) {
                    EXPECT_TRUE(found.insert(j).second) << c.name << ": point " << j << " twice";
                    EXPECT_NEAR(dx * dx + dy * dy + dz * dz, r2, 1e-9);
                    EXPECT_NEAR(
                        r2, brute_r2(&xyz[3 * p], &xyz[3 * static_cast<std::size_t>(j)], box), 1e-6)
                        << c.name;
                });
                for (std::size_t q = 0; q < 400; ++q) {
                    const double r2 = brute_r2(&xyz[3 * p], &xyz[3 * q], box);
                    if (r2 < c.cutoff * c.cutoff * (1 - 1e-9)) {
                        EXPECT_TRUE(found.count(static_cast<int>(q)))
                            << c.name << ": " << p << "-" << q;
                    } else if (r2 > c.cutoff * c.cutoff * (1 + 1e-9)) {
                        EXPECT_FALSE(found.count(static_cast<int>(q)))
                            << c.name << ": " << p << "-" << q;
                    }
                }
            }
        }
    }
}

// The runs cut to the search's sphere against the whole runs: the same entries of points within
// the cutoff at their nearest image (with the key of the image), in the same order, nothing the
// whole runs do not give, and in cells of right angles fewer entries beyond the cutoff.
TEST(PairGrid, RunsInReachKeepEveryPointWithinTheCutoffInOrder) {
    const testing_pairs::Box_case cases[] = {
        {"cube, short cutoff", {20, 20, 20, 90, 90, 90}, 2.5},
        {"cube, cutoff of half the box", {20, 20, 20, 90, 90, 90}, 9.9},
        {"orthorhombic", {18, 23, 31, 90, 90, 90}, 4.0},
        {"cube, cutoff past half the box", {20, 20, 20, 90, 90, 90}, 12.5},
        {"orthorhombic, cutoff past the cell", {9, 11, 13, 90, 90, 90}, 16.0},
        {"triclinic (whole runs)", {22, 24, 26, 80, 95, 105}, 3.5},
        {"no box (whole runs)", {0, 0, 0, 0, 0, 0}, 3.0},
    };
    std::mt19937 rng(274);
    for (const testing_pairs::Box_case& c : cases) {
        Box box;
        ASSERT_TRUE(testing_pairs::set_up(c, box)) << c.name;
        const bool right = box.HasBox() && c.cell[3] == 90 && c.cell[4] == 90 && c.cell[5] == 90;
        const std::vector<double> xyz = testing_pairs::random_points(rng, 500, -4.0, 24.0);
        for (int split = 1; split <= 3; ++split) {
            Pair_grid grid;
            grid.build(xyz, c.cutoff, box, split);
            const double* u = grid.cell_rows();
            long whole_beyond = 0, cut_beyond = 0;
            for (std::size_t p = 0; p < 500; p += 5) {
                // Each entry: the point, its displacement's r^2 at the image given, and the key.
                struct Entry {
                    int id;
                    double r2, s[3];
                    bool operator==(const Entry& o) const {
                        return id == o.id && r2 == o.r2 && s[0] == o.s[0] && s[1] == o.s[1] &&
                               s[2] == o.s[2];
                    }
                };
                const auto collect = [&](bool in_reach) {
                    std::vector<Entry> out;
                    double s[3];
                    const auto take = [&](int first, int last) {
                        for (int k = first; k < last; ++k) {
                            const double q[3] = {grid.cell_x()[k], grid.cell_y()[k],
                                                 grid.cell_z()[k]};
                            double r2 = 0.0;
                            for (int i = 0; i < 3; ++i) {
                                const double d = box.HasBox() ? (q[0] - s[0]) * u[i] +
                                                                    (q[1] - s[1]) * u[3 + i] +
                                                                    (q[2] - s[2]) * u[6 + i]
                                                              : q[i] - xyz[3 * p + i];
                                r2 += d * d;
                            }
                            out.push_back({grid.cell_ids()[k], r2, {s[0], s[1], s[2]}});
                        }
                    };
                    if (in_reach)
                        grid.near_runs_in_reach(&xyz[3 * p], s, take);
                    else
                        grid.near_runs(&xyz[3 * p], s, take);
                    return out;
                };
                const std::vector<Entry> whole = collect(false), cut = collect(true);
                const double cut2 = c.cutoff * c.cutoff;
                const auto within = [&](const Entry& e) {
                    const double nearest =
                        brute_r2(&xyz[3 * p], &xyz[3 * static_cast<std::size_t>(e.id)], box);
                    return e.r2 <= cut2 && e.r2 <= nearest * (1 + 1e-9) + 1e-9;
                };
                std::vector<Entry> whole_within, cut_within;
                for (const Entry& e : whole)
                    if (within(e))
                        whole_within.push_back(e);
                    else
                        ++whole_beyond;
                for (const Entry& e : cut)
                    if (within(e))
                        cut_within.push_back(e);
                    else
                        ++cut_beyond;
                EXPECT_TRUE(cut_within == whole_within)
                    << c.name << ", split " << split << ", point " << p << ": " << cut_within.size()
                    << " of " << whole_within.size() << " within";
                // Nothing else: the cut runs' entries come in the whole runs' order.
                std::size_t at = 0;
                for (const Entry& e : cut) {
                    while (at < whole.size() && !(whole[at] == e))
                        ++at;
                    EXPECT_LT(at, whole.size()) << c.name << ": point " << e.id << " not in order";
                    ++at;
                }
            }
            if (right && c.cutoff < 10)
                EXPECT_LT(cut_beyond, whole_beyond) << c.name << ", split " << split;
            else if (!right)
                EXPECT_EQ(cut_beyond, whole_beyond) << c.name << ", split " << split;
        }
    }
}

// 300 random points in a 30 A cell of 60/60/90 degrees: the pairs within 14.75 A, each once,
// are those of a search over 125 images of every pair.
TEST(PairGrid, CountsThePairsOfASkewedCellAsABruteForceSearch) {
    Box box;
    ASSERT_EQ(box.SetupFromXyzAbg(30, 30, 30, 60, 60, 90), 0);
    std::mt19937 rng(14);
    std::uniform_real_distribution<double> frac(0.0, 1.0);
    const double* u = box.UnitCell().Dptr();
    std::vector<double> xyz(3 * 300);
    for (std::size_t k = 0; k < 300; ++k) {
        const double s[3] = {frac(rng), frac(rng), frac(rng)};
        for (int i = 0; i < 3; ++i)
            xyz[3 * k + i] = s[0] * u[i] + s[1] * u[3 + i] + s[2] * u[6 + i];
    }
    const double cutoff = 14.75;
    long brute = 0, grid_pairs = 0;
    for (std::size_t p = 0; p < 300; ++p)
        for (std::size_t q = p + 1; q < 300; ++q)
            brute += brute_r2(&xyz[3 * p], &xyz[3 * q], box) <= cutoff * cutoff;
    Pair_grid grid;
    grid.build(xyz, cutoff, box);
    for (std::size_t p = 0; p < 300; ++p)
        grid.near(&xyz[3 * p], [&](int j, double, double, double, double) {
            grid_pairs += static_cast<std::size_t>(j) > p;
        });
    EXPECT_EQ(grid_pairs, brute);
    // Past half the plane spacing a fair share of the pairs need an image other than the one
    // the rounded fractional difference gives.
    EXPECT_GT(brute, 3000);
}

TEST(PairGrid, NearestImageOfADisplacementInSkewedCells) {
    const double cells[][6] = {
        {30, 30, 30, 60, 60, 90},
        {30, 30, 30, 109.4712206, 109.4712206, 109.4712206},
        {21, 25, 28, 65, 115, 58},
        {18, 23, 31, 90, 90, 90},
    };
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> at(-40.0, 40.0);
    for (const auto& cell : cells) {
        Box box;
        ASSERT_EQ(box.SetupFromXyzAbg(cell), 0);
        const double origin[3] = {0.0, 0.0, 0.0};
        for (int t = 0; t < 2000; ++t) {
            double d[3] = {at(rng), at(rng), at(rng)};
            const double want = brute_r2(origin, d, box);
            const double before[3] = {d[0], d[1], d[2]};
            nearest_image(box, d);
            EXPECT_NEAR(d[0] * d[0] + d[1] * d[1] + d[2] * d[2], want, 1e-8)
                << cell[3] << "/" << cell[4] << "/" << cell[5] << " try " << t;
            // Still an image of the displacement: the difference is a lattice vector.
            double moved[3];
            for (int i = 0; i < 3; ++i)
                moved[i] = before[i] - d[i];
            const double* f = box.FracCell().Dptr();
            for (int i = 0; i < 3; ++i) {
                const double m =
                    f[3 * i] * moved[0] + f[3 * i + 1] * moved[1] + f[3 * i + 2] * moved[2];
                EXPECT_NEAR(m, std::round(m), 1e-9);
            }
        }
    }
}

namespace {
// `got` is `want` bit for bit over the points xyz: the same cell order and keys, and the same
// points found (every step-th point asking).
void expect_same_grid(const Pair_grid& want, const Pair_grid& got, const std::vector<double>& xyz,
                      std::size_t step, const std::string& what) {
    const auto bits = [](const double* v, std::size_t m) {
        return std::vector<std::uint64_t>(reinterpret_cast<const std::uint64_t*>(v),
                                          reinterpret_cast<const std::uint64_t*>(v) + m);
    };
    const std::size_t n = xyz.size() / 3, padded = n + Pair_grid::pad;
    EXPECT_EQ(std::vector<int>(got.cell_ids(), got.cell_ids() + n),
              std::vector<int>(want.cell_ids(), want.cell_ids() + n))
        << what;
    EXPECT_EQ(bits(got.cell_x(), padded), bits(want.cell_x(), padded)) << what;
    EXPECT_EQ(bits(got.cell_y(), padded), bits(want.cell_y(), padded)) << what;
    EXPECT_EQ(bits(got.cell_z(), padded), bits(want.cell_z(), padded)) << what;
    for (std::size_t p = 0; p < n; p += step) {
        std::vector<std::pair<int, double>> a, b;
        want.near(&xyz[3 * p],
                  [&](int j, double, double, double, double r2) { a.emplace_back(j, r2); });
        got.near(&xyz[3 * p],
                 [&](int j, double, double, double, double r2) { b.emplace_back(j, r2); });
        EXPECT_EQ(a, b) << what << ", point " << p;
    }
}
} // namespace

// The grid from keys its caller made (key_of, as threads would, in any order) is build()'s, bit
// for bit: the same cell order, keys and points found, in a skewed cell, a box narrower than
// the cutoff's reach, points out of their cell, and without a box.
TEST(PairGrid, KeyedBuildIsTheBuildOfThePoints) {
    const testing_pairs::Box_case cases[] = {
        {"skewed", {23, 25, 27, 70, 100, 115}, 6.5},
        {"narrower than the reach", {9, 10, 11, 90, 90, 90}, 6.0},
        {"no box", {0, 0, 0, 0, 0, 0}, 5.0},
    };
    std::mt19937 rng(277);
    for (const auto& c : cases) {
        Box box;
        ASSERT_TRUE(testing_pairs::set_up(c, box)) << c.name;
        const std::vector<double> xyz = testing_pairs::random_points(rng, 240, -15.0, 40.0);
        const std::size_t n = xyz.size() / 3;
        for (const int split : {1, 2}) {
            Pair_grid whole, keyed;
            whole.build(xyz, c.cutoff, box, split);
            double* keys = keyed.key_room(n);
            for (std::size_t k = n; k-- > 0;)
                Pair_grid::key_of(box, &xyz[3 * k], keys + 3 * k);
            keyed.build_keyed(c.cutoff, box, split);
            expect_same_grid(whole, keyed, xyz, 17,
                             std::string(c.name) + ", split " + std::to_string(split));
        }
    }
}

// The grid a team builds from blocks of the keyed points (each block counted on its own, some of
// them empty, the keys in cell order made in ranges in any order) is build_keyed's bit for bit;
// counted in the grid's earlier shape, the counts hold where the shape stays.
TEST(PairGrid, BlocksBuildTheKeyedGrid) {
    const testing_pairs::Box_case cases[] = {
        {"skewed", {23, 25, 27, 70, 100, 115}, 6.5},
        {"cube", {30, 30, 30, 90, 90, 90}, 7.0},
        {"no box", {0, 0, 0, 0, 0, 0}, 5.0},
    };
    std::mt19937 rng(281);
    for (const auto& c : cases) {
        Box box;
        ASSERT_TRUE(testing_pairs::set_up(c, box)) << c.name;
        for (const std::size_t blocks :
             {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{215}}) {
            // The second round counts before the shape, in the first round's.
            Pair_grid team;
            for (int round = 0; round < 2; ++round) {
                const std::vector<double> xyz = testing_pairs::random_points(rng, 210, -15.0, 40.0);
                const std::size_t n = xyz.size() / 3;
                Pair_grid whole;
                whole.build(xyz, c.cutoff, box, 2);
                double* keys = team.key_room(n);
                for (std::size_t k = 0; k < n; ++k)
                    Pair_grid::key_of(box, &xyz[3 * k], keys + 3 * k);
                const bool early = team.can_count(n);
                EXPECT_EQ(early, round == 1 && box.HasBox()) << c.name;
                const std::array<int, 3> before = team.cells_along();
                std::vector<std::vector<int>> counts;
                std::vector<const int*> each;
                const auto count = [&] {
                    counts.assign(blocks, std::vector<int>(team.cells(), 0));
                    each.clear();
                    for (std::size_t b = 0; b < blocks; ++b) {
                        team.count_cells(n * b / blocks, n * (b + 1) / blocks, counts[b].data());
                        each.push_back(counts[b].data());
                    }
                };
                if (early)
                    count();
                team.shape_keyed(c.cutoff, box, 2);
                if (early)
                    EXPECT_EQ(team.cells_along(), before) << c.name;
                else
                    count();
                team.start_cells(each);
                team.place_cells();
                // The keys in cell order a range at a time, the ranges in any order.
                for (std::size_t b = blocks; b-- > 0;)
                    team.key_cells(n * b / blocks, n * (b + 1) / blocks);
                expect_same_grid(whole, team, xyz, 13,
                                 std::string(c.name) + ", " + std::to_string(blocks) +
                                     " blocks, round " + std::to_string(round));
            }
        }
    }
}
