// The water pairs' energies (spam's bulk) against a plain sum over every pair of waters at the
// nearest image of their oxygens, on every vector target the processor has, in a cube and in a
// skewed cell, each water taking every later one (found in double or in single precision) or the
// grid's cells.
#include "lorimax/box.h"
#include "nonbond_pairs.h"
#include "pair_boxes.h"
#include "pair_grid.h"
#include "water_pairs.h"

#include <hwy/targets.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

using namespace lorimax;

namespace {
constexpr int atoms = 3; // a three-site water: O, H, H
using Charges = std::array<double, atoms>;
constexpr Charges alike = {-0.834, 0.417, 0.417};
constexpr double lj_a = 582000.0, lj_b = 595.0; // oxygen-oxygen only

struct Water_box {
    std::vector<double> oxygens; // 3 a water
    std::vector<double> off;     // 3 an atom, 9 a water: from its oxygen
    std::vector<double> counts;  // 1 or 0
    double widest = 0.0;
};

// n waters of random place and turn, each oxygen at least 2.7 A from every other at its nearest
// image (as near as waters come), from `lo` to `hi` along each axis; one in five not counted.
Water_box make_waters(std::mt19937& rng, int n, double lo, double hi, const Box& box) {
    std::uniform_real_distribution<double> at(lo, hi), unit(-1.0, 1.0);
    Water_box w;
    while (static_cast<int>(w.counts.size()) < n) {
        const double o[3] = {at(rng), at(rng), at(rng)};
        bool clear = true;
        for (std::size_t u = 0; u < w.counts.size() && clear; ++u) {
            double d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = o[i] - w.oxygens[3 * u + i];
            nearest_image(box, d);
            clear = d[0] * d[0] + d[1] * d[1] + d[2] * d[2] >= 2.7 * 2.7;
        }
        if (!clear)
            continue;
        w.oxygens.insert(w.oxygens.end(), o, o + 3);
        double a[3], b[3];
        for (int i = 0; i < 3; ++i) {
            a[i] = unit(rng);
            b[i] = unit(rng);
        }
        const double na = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
        const double nb = std::sqrt(b[0] * b[0] + b[1] * b[1] + b[2] * b[2]);
        for (int i = 0; i < 3; ++i)
            w.off.push_back(0.0);
        for (int i = 0; i < 3; ++i)
            w.off.push_back(0.9572 * a[i] / na);
        for (int i = 0; i < 3; ++i)
            w.off.push_back(0.9572 * b[i] / nb);
        w.counts.push_back(w.counts.size() % 5 == 3 ? 0.0 : 1.0);
    }
    w.widest = 0.9572;
    return w;
}

double pair_energy(const Charges& q, const double* r) { // r: the nine atom-pair distances
    double e = 0.0;
    for (int a = 0; a < atoms; ++a)
        for (int b = 0; b < atoms; ++b) {
            const double d = r[a * atoms + b];
            e += q[a] * q[b] * nonbond::coulomb / d;
            if (a == 0 && b == 0)
                e += lj_a / std::pow(d, 12) - lj_b / std::pow(d, 6);
        }
    return e;
}

// Every pair once: the other water's atoms about the first's oxygen at its oxygen's nearest
// image, the pair's energy times how many of the two count it.
double plain_sum(const Water_box& w, const Charges& q, const Box& box, double cut) {
    const std::size_t n = w.counts.size();
    double sum = 0.0;
    for (std::size_t v = 0; v < n; ++v)
        for (std::size_t u = v + 1; u < n; ++u) {
            double d[3];
            for (int i = 0; i < 3; ++i)
                d[i] = w.oxygens[3 * u + i] - w.oxygens[3 * v + i];
            nearest_image(box, d);
            double r[atoms * atoms];
            double near_v = 1e300, near_u = 1e300;
            for (int a = 0; a < atoms; ++a)
                for (int b = 0; b < atoms; ++b) {
                    double r2 = 0.0;
                    for (int i = 0; i < 3; ++i) {
                        const double x = d[i] + w.off[9 * u + 3 * b + i] - w.off[9 * v + 3 * a + i];
                        r2 += x * x;
                    }
                    r[a * atoms + b] = std::sqrt(r2);
                    if (a == 0)
                        near_v = std::min(near_v, r2);
                    if (b == 0)
                        near_u = std::min(near_u, r2);
                }
            const double weight =
                (near_v < cut * cut ? w.counts[v] : 0.0) + (near_u < cut * cut ? w.counts[u] : 0.0);
            if (weight > 0.0)
                sum += weight * pair_energy(q, r);
        }
    return sum;
}

// The kernel's records over the grid of the oxygens, and its sum in groups of 16; with `single`
// (and `every`), a first look at each later point on its keys in single precision.
double kernel_sum(const Water_box& w, const Charges& q, const Box& box, double cut, bool every,
                  bool single) {
    const int n = static_cast<int>(w.counts.size());
    const double reach = cut + w.widest;
    Pair_grid grid;
    grid.build(w.oxygens, reach, box, 2);
    EXPECT_FALSE(grid.images_overlap());
    const std::size_t stride = water_pairs::row_stride(static_cast<std::size_t>(n));
    const std::size_t width = water_pairs::record_width(atoms);
    std::vector<double> records(width * static_cast<std::size_t>(n), 0.0), cart(3 * stride, 1e300);
    // The records in water order, as spam makes them in a small box.
    std::vector<std::int64_t> starts(static_cast<std::size_t>(n) + Pair_grid::pad, 0);
    const int* ids = grid.cell_ids();
    const double* u = grid.cell_rows();
    for (int k = 0; k < n; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        const auto v = static_cast<std::size_t>(ids[k]);
        for (std::size_t r = 0; r < 6; ++r)
            records[width * v + r] = w.off[9 * v + 3 + r];
        records[width * v + 6] = w.counts[v];
        starts[kk] = static_cast<std::int64_t>(width * v);
        const double key[3] = {grid.cell_x()[k], grid.cell_y()[k], grid.cell_z()[k]};
        for (std::size_t i = 0; i < 3; ++i)
            cart[i * stride + kk] = key[0] * u[i] + key[1] * u[3 + i] + key[2] * u[6 + i];
    }
    std::vector<double> qq(atoms * atoms), a(atoms * atoms, 0.0), b(atoms * atoms, 0.0);
    for (int i = 0; i < atoms; ++i)
        for (int j = 0; j < atoms; ++j)
            qq[static_cast<std::size_t>(i * atoms + j)] = q[i] * nonbond::coulomb * q[j];
    a[0] = lj_a;
    b[0] = lj_b;
    water_pairs::Waters all;
    all.atoms = atoms;
    all.n = n;
    all.oxygens = w.oxygens.data();
    all.ids = ids;
    all.records = records.data();
    all.starts = starts.data();
    all.stride = stride;
    all.x = cart.data();
    all.y = all.x + stride;
    all.z = all.y + stride;
    all.qq = qq.data();
    all.lj_a = a.data();
    all.lj_b = b.data();
    std::vector<float> keys(3 * stride, 0.0f);
    std::vector<double> points(4 * static_cast<std::size_t>(n));
    if (single) {
        for (int k = 0; k < n; ++k) {
            const auto kk = static_cast<std::size_t>(k);
            const double key[3] = {grid.cell_x()[k], grid.cell_y()[k], grid.cell_z()[k]};
            for (std::size_t i = 0; i < 3; ++i) {
                keys[i * stride + kk] = static_cast<float>(key[i]);
                points[4 * kk + i] = key[i];
            }
            points[4 * kk + 3] = std::bit_cast<double>(starts[kk]);
        }
        all.fx = keys.data();
        all.fy = all.fx + stride;
        all.fz = all.fy + stride;
        all.points = points.data();
    }
    std::vector<double> scratch(water_pairs::scratch_size(atoms, static_cast<std::size_t>(n)));
    double sum = 0.0;
    for (int k0 = 0; k0 < n; k0 += 16)
        sum += water_pairs::group_sum(grid, all, k0, std::min(n, k0 + 16), every, cut * cut,
                                      scratch.data());
    return sum;
}

struct Water_pairs_targets : ::testing::Test {
    void TearDown() override { hwy::SetSupportedTargetsForTest(0); }
};
} // namespace

TEST_F(Water_pairs_targets, EveryTargetGivesThePlainSumOverEveryPair) {
    struct Case {
        const char* name;
        testing_pairs::Box_case box;
        Charges q;
        int waters;
        double lo, hi; // where the oxygens are drawn
    };
    const Case cases[] = {
        {"cube", {"", {18, 18, 18, 90, 90, 90}, 4.5}, alike, 120, 0.0, 18.0},
        {"orthorhombic, waters out of the cell",
         {"", {17, 19, 21, 90, 90, 90}, 4.0},
         alike,
         130,
         -4.0,
         24.0},
        {"skewed cell", {"", {19, 20, 21, 80, 95, 105}, 4.0}, alike, 130, -2.0, 20.0},
        // Hydrogens of two charges: each atom pair's charge product alone.
        {"cube, unlike hydrogens",
         {"", {18, 18, 18, 90, 90, 90}, 4.5},
         {-0.8, 0.5, 0.3},
         120,
         0.0,
         18.0},
    };
    std::mt19937 rng(274);
    for (const Case& c : cases) {
        Box box;
        ASSERT_TRUE(testing_pairs::set_up(c.box, box)) << c.name;
        const Water_box w = make_waters(rng, c.waters, c.lo, c.hi, box);
        const double cut = c.box.cutoff;
        const double want = plain_sum(w, c.q, box, cut);
        ASSERT_TRUE(std::isfinite(want) && want != 0.0) << c.name;
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            for (const bool every : {true, false})
                for (const bool single : {false, true}) {
                    if (single && !every)
                        continue;
                    EXPECT_NEAR(kernel_sum(w, c.q, box, cut, every, single), want,
                                1e-11 * std::abs(want))
                        << c.name << ", " << hwy::TargetName(target)
                        << (every ? ", every later water" : ", the grid cells")
                        << (single ? ", found in single precision" : "");
                }
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}

TEST_F(Water_pairs_targets, EveryTargetGivesAResiduesEnergiesWithWatersAsAPlainSum) {
    // A residue of seven atoms (three with Lennard-Jones terms) about its first atom, and
    // waters around it; their energies against the pair loop of the pairwise energies, for
    // counts of waters that fill no whole vector and one.
    std::mt19937 rng(31);
    std::uniform_real_distribution<double> unit(-1.0, 1.0), far(3.0, 9.0);
    constexpr int nr = 7;
    std::vector<double> res(3 * nr), q_res(nr);
    std::vector<int> type_res(nr);
    for (int b = 0; b < nr; ++b) {
        for (int i = 0; i < 3; ++i)
            res[static_cast<std::size_t>(3 * b + i)] = b == 0 ? 0.0 : 1.5 * unit(rng);
        q_res[static_cast<std::size_t>(b)] = 0.6 * unit(rng);
        type_res[static_cast<std::size_t>(b)] = b % 3 == 0 ? 2 : 1; // type 1: no Lennard-Jones
    }
    // Types: 0 the water oxygen, 1 hydrogens, 2 a heavy solute atom.
    nonbond::Lj_table lj;
    lj.ntypes = 3;
    lj.a.assign(9, 0.0);
    lj.b.assign(9, 0.0);
    lj.a[0] = lj_a;
    lj.b[0] = lj_b;
    lj.a[2] = lj.a[6] = 1.1e6;
    lj.b[2] = lj.b[6] = 800.0;
    lj.a[8] = 2.0e6;
    lj.b[8] = 1200.0;
    const int type_water[atoms] = {0, 1, 1};
    for (const std::size_t m : {std::size_t{1}, std::size_t{13}, std::size_t{16}}) {
        // Each water: the residue's first atom from its oxygen, and its atoms' offsets.
        const std::size_t stride = water_pairs::residue_stride(m);
        std::vector<double> rows(water_pairs::residue_rows(atoms) * stride, 0.0);
        double want = 0.0;
        for (std::size_t v = 0; v < m; ++v) {
            double d0[3], off[3 * atoms] = {};
            for (int i = 0; i < 3; ++i)
                d0[i] = far(rng) * (unit(rng) < 0.0 ? -1.0 : 1.0);
            for (int a = 1; a < atoms; ++a) {
                double u[3], n = 0.0;
                for (double& x : u) {
                    x = unit(rng);
                    n += x * x;
                }
                for (int i = 0; i < 3; ++i)
                    off[3 * a + i] = 0.9572 * u[i] / std::sqrt(n);
            }
            for (std::size_t i = 0; i < 3; ++i)
                rows[i * stride + v] = d0[i];
            for (std::size_t j = 0; j < 3 * atoms; ++j)
                rows[(3 + j) * stride + v] = off[j];
            std::vector<double> xyz(3 * nr);
            for (std::size_t b = 0; b < nr; ++b)
                for (std::size_t i = 0; i < 3; ++i)
                    xyz[3 * b + i] = d0[i] + res[3 * b + i];
            nonbond::Exclusions none;
            none.start.assign(atoms + 1, 0);
            nonbond::Input in;
            in.first = {std::span<const double>(off, 3 * atoms),
                        std::span<const double>(alike.data(), atoms),
                        std::span<const int>(type_water, atoms)};
            in.second = {xyz, q_res, type_res};
            in.lj = &lj;
            in.excluded = &none;
            double vdw = 0.0, elec = 0.0;
            nonbond::energies(in, vdw, elec, {}, {});
            want += vdw + elec;
        }
        std::vector<double> qq(atoms * nr), a(atoms * nr), b(atoms * nr);
        for (std::size_t i = 0; i < atoms; ++i)
            for (std::size_t j = 0; j < nr; ++j) {
                const auto k = static_cast<std::size_t>(type_water[i] * lj.ntypes + type_res[j]);
                qq[i * nr + j] = alike[i] * nonbond::coulomb * q_res[j];
                a[i * nr + j] = lj.a[k];
                b[i * nr + j] = lj.b[k];
            }
        water_pairs::Residue_waters rw;
        rw.atoms = atoms;
        rw.nr = nr;
        rw.res = res.data();
        rw.qq = qq.data();
        rw.lj_a = a.data();
        rw.lj_b = b.data();
        rw.m = m;
        rw.stride = stride;
        rw.rows = rows.data();
        ASSERT_TRUE(std::isfinite(want) && want != 0.0) << m;
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            EXPECT_NEAR(water_pairs::residue_sum(rw), want, 1e-12 * std::abs(want))
                << m << " waters, " << hwy::TargetName(target);
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}

TEST_F(Water_pairs_targets, EveryTargetFindsTheOxygensNearAResiduesAtomsAsAnImageSearch) {
    // The oxygens with an atom of a residue within the cut at some image, against a search of
    // the 125 images about each pair, in a cube and a skewed cell, atoms in and out of the cell.
    const testing_pairs::Box_case cases[] = {
        {"cube", {18, 18, 18, 90, 90, 90}, 6.5},
        {"skewed cell", {19, 20, 21, 80, 95, 105}, 6.0},
    };
    std::mt19937 rng(41);
    for (const auto& c : cases) {
        Box box;
        ASSERT_TRUE(testing_pairs::set_up(c, box)) << c.name;
        const std::vector<double> oxygens = testing_pairs::random_points(rng, 203, -3.0, 22.0);
        const std::vector<double> atoms_xyz = testing_pairs::random_points(rng, 6, -4.0, 23.0);
        const std::size_t n = oxygens.size() / 3, nr = atoms_xyz.size() / 3;
        Pair_grid grid;
        grid.build(oxygens, c.cutoff + 1.0, box, 2);
        ASSERT_LT(c.cutoff + 1.0, half_width(box)) << c.name;
        std::vector<double> keys(3 * nr);
        for (std::size_t b = 0; b < nr; ++b)
            Pair_grid::key_of(box, &atoms_xyz[3 * b], &keys[3 * b]);
        const double* u = box.UnitCell().Dptr();
        std::vector<int> want;
        for (std::size_t k = 0; k < n; ++k) {
            const double* o = &oxygens[3 * static_cast<std::size_t>(grid.cell_ids()[k])];
            bool near = false;
            for (std::size_t b = 0; b < nr && !near; ++b)
                for (int i = -2; i <= 2 && !near; ++i)
                    for (int j = -2; j <= 2 && !near; ++j)
                        for (int l = -2; l <= 2 && !near; ++l) {
                            double r2 = 0.0;
                            for (int x = 0; x < 3; ++x) {
                                const double dx = o[x] - atoms_xyz[3 * b + x] + i * u[x] +
                                                  j * u[3 + x] + l * u[6 + x];
                                r2 += dx * dx;
                            }
                            near = r2 < c.cutoff * c.cutoff;
                        }
            if (near)
                want.push_back(static_cast<int>(k));
        }
        ASSERT_FALSE(want.empty()) << c.name;
        ASSERT_LT(want.size(), n) << c.name;
        for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
            hwy::SetSupportedTargetsForTest(target);
            std::vector<int> got(n + Pair_grid::pad);
            got.resize(water_pairs::near_points(grid, n, keys.data(), nr, c.cutoff * c.cutoff,
                                                got.data()));
            EXPECT_EQ(got, want) << c.name << ", " << hwy::TargetName(target);
        }
        hwy::SetSupportedTargetsForTest(0);
    }
}
