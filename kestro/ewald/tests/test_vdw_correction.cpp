// Long-range dispersion correction against its closed form, and its decomposition shares.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "kestro/ewald/vdw_correction.h"

namespace {

using kestro::ewald::vdw_correction;
using kestro::ewald::vdwdec_correction;

constexpr double pi = 3.141592653589793;

TEST(VdwCorrection, ClosedForms) {
    struct Case {
        const char* name;
        int ntypes;
        // ico is an ntypes by ntypes table. A positive entry is the index into cn2 counted from 1;
        // zero and negative entries stand for type pairs without a dispersion term.
        std::vector<std::int32_t> ico, counts;
        std::vector<double> cn2;
        double volume, cut;
        double sum_nnb; // sum over ordered Lennard-Jones type pairs of N_s N_t B_st
    };
    const Case cases[] = {
        {"one type", 1, {1}, {300}, {600.0}, 27000.0, 8.0, 300.0 * 300.0 * 600.0},
        {"two types, cross pair counted both ways",
         2,
         {1, 2, 2, 3},
         {100, 200},
         {600.0, 50.0, 10.0},
         27000.0,
         9.0,
         100.0 * 100 * 600 + 2 * 100.0 * 200 * 50 + 200.0 * 200 * 10},
        {"10-12 and absent pairs contribute nothing",
         3,
         {1, -1, 2, -1, 0, 0, 2, 0, 3},
         {100, 200, 50},
         {600.0, 50.0, 10.0},
         27000.0,
         9.0,
         100.0 * 100 * 600 + 2 * 100.0 * 50 * 50 + 50.0 * 50 * 10},
        {"60000 atoms: N^2 beyond 32 bits", 1, {1}, {60000}, {2.0}, 1.0e6, 10.0, 3.6e9 * 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        double energy = 0.0;
        std::array<double, 9> vir;
        // Filled with a nonzero value, so the test fails if the routine adds to the virial or
        // leaves the off-diagonal elements unset.
        vir.fill(7.0);
        vdw_correction(c.ico.data(), c.ntypes, c.counts.data(), c.volume, energy, vir.data(),
                       c.cn2.data(), c.cut);
        // For the first case the sum is 5.4e7 and 3 V cut^3 is 41472000, so the energy is about
        // -8.18.
        const double want = -2.0 * pi * c.sum_nnb / (3.0 * c.volume * std::pow(c.cut, 3));
        EXPECT_NEAR(energy, want, 1e-14 * std::abs(want));
        // Elements 0, 4 and 8 are the diagonal, the ones with k % 4 == 0. Each is -2 times the
        // energy, about 16.4 in the first case.
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(vir[k], k % 4 == 0 ? -2.0 * want : 0.0, 1e-14 * std::abs(want))
                << "virial element " << k;
        double doubled = 0.0;
        vdw_correction(c.ico.data(), c.ntypes, c.counts.data(), 2.0 * c.volume, doubled, vir.data(),
                       c.cn2.data(), c.cut);
        EXPECT_NEAR(doubled, 0.5 * energy, 1e-14 * std::abs(energy)) << "twice the volume";
    }
}

// Kept at file level because record is a plain function, with no state of its own to collect into.
std::map<std::pair<int, int>, double> shares;
int wrong_code = 0;
int expected_code = 3;
void record(int code, int i, int j, double e) {
    if (code != expected_code)
        ++wrong_code;
    // Added, not assigned, so several contributions to one pair of atoms are all counted.
    shares[{i, j}] += e;
}

TEST(VdwCorrection, DecompositionSharesAddUpToTheEnergy) {
    // Atoms of types 2, 1, 2, 3, 1; type 3 has 10-12 pairs with type 1 and none with itself.
    const std::vector<std::int32_t> iac{2, 1, 2, 3, 1}, counts{2, 2, 1};
    const std::vector<std::int32_t> ico{1, 2, -1, 2, 3, 4, -1, 4, 0};
    const std::vector<double> cn2{600.0, 50.0, 10.0, 7.0};
    // Each share arrives divided by this number, so the total has to be multiplied by it before it
    // is compared with the energy.
    const double volume = 1000.0, cut = 8.0, divisor = 4.0;
    double energy = 0.0;
    double vir[9];
    vdw_correction(ico.data(), 3, counts.data(), volume, energy, vir, cn2.data(), cut);
    for (int idecomp : {1, 3}) {
        SCOPED_TRACE(idecomp == 1 ? "per atom" : "pairwise");
        // The results of the previous layout would otherwise be counted again.
        shares.clear();
        wrong_code = 0;
        expected_code = idecomp > 2 ? -3 : 3; // the pairwise layout takes negative codes
        vdwdec_correction(5, 3, iac.data(), ico.data(), counts.data(), cn2.data(), volume, cut,
                          idecomp, divisor, record);
        double total = 0.0;
        for (const auto& [key, e] : shares) {
            total += e;
            if (idecomp == 1) {
                EXPECT_EQ(key.first, key.second) << "per-atom share under one atom";
            }
        }
        EXPECT_EQ(wrong_code, 0);
        EXPECT_NEAR(total * divisor, energy, 1e-13 * std::abs(energy));
        if (idecomp == 3) {
            EXPECT_EQ(shares.count(std::pair{2, 4}), 0u) << "a 10-12 pair has no share";
            // Atoms 1 and 3 are both of type 2, whose coefficient is 10. Undoing the prefactor
            // leaves -10, not -20: this key holds one of the two orderings. A missing share would
            // read as 0 and fail.
            const double pair_13 = shares[std::pair{1, 3}];
            EXPECT_NEAR(pair_13 * divisor * 3 * volume * std::pow(cut, 3) / (2 * pi), -10.0, 1e-12);
        }
    }
}

} // namespace
