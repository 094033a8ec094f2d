// Pearson statistics against scipy.stats.pearsonr on stored random pairs, the rms error and
// R-factors against sums taken here, the degenerate inputs, and erfcc against std::erfc.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kestro/restraints/pearsn.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;

struct Stats {
    double r = -7, significance = -7, z = -7, rms = -7, r1 = -7, rr = -7;
    std::int32_t count = -7;
    std::string log;
};

Stats run(const std::vector<double>& x, const std::vector<double>& y) {
    Stats s;
    kestro::testing::Unit_capture out(6);
    pearsn(x, y, static_cast<std::int32_t>(x.size()), s.r, s.significance, s.z, s.rms, s.r1, s.rr,
           s.count);
    s.log = out.text();
    return s;
}

struct Pair_set {
    double r;
    std::vector<double> x, y;
};

std::vector<Pair_set> stored_sets() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/nmr_observables/pearson_pairs.txt");
    std::vector<Pair_set> sets;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream s(line);
        if (line.starts_with("set")) {
            std::string word;
            int n = 0;
            Pair_set p;
            s >> word >> n >> p.r;
            sets.push_back(p);
            continue;
        }
        double a = 0, b = 0;
        s >> a >> b;
        sets.back().x.push_back(a);
        sets.back().y.push_back(b);
    }
    return sets;
}

TEST(Pearson, MatchesScipyAndTheSumsOfItsDefinitions) {
    const std::vector<Pair_set> sets = stored_sets();
    ASSERT_EQ(sets.size(), 3u);
    for (const Pair_set& p : sets) {
        const Stats s = run(p.x, p.y);
        const double n = static_cast<double>(p.x.size());
        EXPECT_EQ(s.count, static_cast<std::int32_t>(p.x.size()));
        EXPECT_NEAR(s.r, p.r, 1e-12) << n;
        double q = 0, s1 = 0, d1 = 0, s6 = 0, d6 = 0;
        for (std::size_t i = 0; i < p.x.size(); ++i) {
            q += (p.y[i] - p.x[i]) * (p.y[i] - p.x[i]);
            s1 += std::abs(p.y[i] - p.x[i]);
            d1 += p.x[i];
            const double x6 = std::pow(std::abs(p.x[i]), -1.0 / 6),
                         y6 = std::pow(std::abs(p.y[i]), -1.0 / 6);
            s6 += std::abs(y6 - x6);
            d6 += x6;
        }
        EXPECT_NEAR(s.rms, std::sqrt(q / n), 1e-12);
        EXPECT_NEAR(s.r1, s1 / d1, 1e-12 * std::abs(s1 / d1));
        EXPECT_NEAR(s.rr, s6 / d6, 1e-12);
        EXPECT_NEAR(s.z, std::atanh(p.r), 1e-10);
        EXPECT_NEAR(s.significance, std::erfc(std::abs(p.r) * std::sqrt((n - 1) / 2)), 2e-7);
        EXPECT_EQ(s.log, "");
    }
}

TEST(Pearson, DegenerateInputsLeaveTheStatedOutputs) {
    // Two pairs: nothing is counted, no message, significance and z untouched.
    const Stats two = run({1, 2}, {1, 3});
    EXPECT_EQ(two.count, 0);
    EXPECT_EQ(two.r, 0);
    EXPECT_EQ(two.rms, 0);
    EXPECT_EQ(two.r1, 0);
    EXPECT_EQ(two.rr, 0);
    EXPECT_EQ(two.z, -7);
    EXPECT_EQ(two.log, "");
    // Three identical pairs: exact agreement, then the constant column.
    const Stats same = run({2, 2, 2}, {2, 2, 2});
    EXPECT_EQ(same.count, 3);
    EXPECT_EQ(same.r1, 0);
    EXPECT_EQ(same.rr, 0);
    EXPECT_EQ(same.rms, 0);
    EXPECT_EQ(same.r, 0);
    EXPECT_EQ(same.z, -7);
    EXPECT_EQ(same.significance, -7);
    EXPECT_EQ(same.log, " Bad denominator in pearson\n");
    // Measured values summing to zero: R1 has no denominator; rms holds the plain square sum.
    const Stats zero_sum = run({1, -1, 0}, {2, -1, 0});
    EXPECT_EQ(zero_sum.log, " rden is bad in pearsn\n");
    EXPECT_EQ(zero_sum.rms, 1.0);
    EXPECT_EQ(zero_sum.r1, 0);
    EXPECT_EQ(zero_sum.count, 3);
    // No measured sixth root (all below 1e-20): R1 is set, Rr is not.
    const Stats tiny = run({1e-21, 2e-21, 3e-21}, {1, 2, 4});
    EXPECT_EQ(tiny.log, " rden6 is bad in pearsn\n");
    EXPECT_NEAR(tiny.r1, 7.0 / 6e-21, 1e-6 * 7.0 / 6e-21);
    EXPECT_EQ(tiny.rr, 0);
    EXPECT_EQ(tiny.r, 0);
}

TEST(Pearson, TheSixthRootZeroRulesAndPerfectCorrelation) {
    // A computed 5e-6 is below the single-precision 1e-5 and counts as 0 in the sixth roots; a
    // measured 1e-10 is above 1e-20 and counts as 1e10**(1/6).
    const Stats s = run({1e-10, 1, 2}, {5e-6, 1, 2});
    EXPECT_NEAR(s.rr,
                std::pow(1e-10, -1.0 / 6) / (std::pow(1e-10, -1.0 / 6) + 1 + std::pow(2, -1.0 / 6)),
                1e-12);
    // r = 1: finite z of 0.5 ln(2 / 1e-20), significance near 0.
    std::vector<double> x, y;
    for (int i = 1; i <= 100; ++i) {
        x.push_back(i);
        y.push_back(3.0 * i);
    }
    const Stats p = run(x, y);
    EXPECT_NEAR(p.r, 1.0, 1e-15);
    EXPECT_NEAR(p.z, 0.5 * std::log(2 / 1e-20), 1e-6);
    EXPECT_NEAR(p.z, 23.37, 0.005);
    EXPECT_LT(p.significance, 1e-20);
}

TEST(Erfcc, FollowsErfcWithinItsFitAndIsSymmetric) {
    double worst = 0;
    for (int k = -5000; k <= 5000; ++k) {
        const double x = k * 1e-3;
        worst = std::max(worst, std::abs(erfcc(x) - std::erfc(x)));
        if (k != 0) // at 0 the fit's own 1 + 3e-8 stands on both sides
            EXPECT_NEAR(erfcc(-x), 2 - erfcc(x), 1e-15) << x;
    }
    EXPECT_LT(worst, 1.2e-7);
    EXPECT_NEAR(erfcc(0), 1.0, 1.2e-7);
}

} // namespace
