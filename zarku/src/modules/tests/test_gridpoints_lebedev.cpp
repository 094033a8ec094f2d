/*
 * Tests the Lebedev rules, sets of directions and weights that average a function over the unit
 * sphere. An orbit table read from a data file supplies the order, degree and orbits expected of
 * each rule. Every rule is run into arrays of exactly its own size and checked for unit
 * directions, weights that add up to 1 and exact averages of all monomials up to its degree, then
 * compared bit for bit with points expanded from the table. The orbit generator beneath the rules
 * is tested directly for point order, signs, its changes to its arguments and its refusals.
 */
#include "zarku/src/modules/gridpoints_lebedev.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/modules/tests/qm_job_support.h"

namespace zarku::zarku_gridpoints_module {
namespace {

// One rule as the orbit table lists it.
struct Table_rule {
    int order = 0;
    int degree = 0;
    std::vector<Lebedev_orbit> orbits;
};

// A line starting with "rule" opens a new entry and the lines after it add orbits to that entry,
// so a rule line must come before the first orbit line. Blank lines and lines starting with # are
// skipped. The order of rules and orbits in the file is kept, as the comparisons go by position.
std::vector<Table_rule> read_orbit_table() {
    std::ifstream in(std::string(KESTRO_TEST_DATA) + "/lebedev/lebedev_orbits.txt");
    EXPECT_TRUE(in.good());
    std::vector<Table_rule> rules;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        if (line.rfind("rule", 0) == 0) {
            std::string word;
            int k = 0;
            Table_rule r;
            words >> word >> r.order >> r.degree >> k;
            rules.push_back(r);
            continue;
        }
        Lebedev_orbit o{};
        words >> o.code >> o.a >> o.b >> o.v;
        rules.back().orbits.push_back(o);
    }
    return rules;
}

// The arrays are sized by the caller and n stays -1 until a rule reports its point count.
struct Rule_points {
    std::vector<double> x, y, z, w;
    int n = -1;
    explicit Rule_points(std::size_t size) : x(size), y(size), z(size), w(size) {}
};

Rule_points run_rule(const Lebedev_rule& rule) {
    Rule_points p(static_cast<std::size_t>(rule.order));
    rule.fn(p.x, p.y, p.z, p.w, p.n);
    return p;
}

// Exact sphere average of x^i y^j z^k: 0 with an odd power, else
// (i-1)!! (j-1)!! (k-1)!! / (i+j+k+1)!!, formed as a product of ratios below 1.
double sphere_average(int i, int j, int k) {
    if (i % 2 || j % 2 || k % 2)
        return 0.0;
    // Each odd factor of the numerator is paired with 3, 5, 7 and so on. For x^4 y^2 the factors
    // are 1, 3 and 1, giving 1/3 * 3/5 * 1/7 = 1/35. For the constant 1 the list is empty and the
    // product stays 1, the sum of the weights.
    std::vector<double> numerators;
    for (int e : {i, j, k})
        for (int m = 1; m < e; m += 2)
            numerators.push_back(m);
    double v = 1.0;
    for (std::size_t t = 0; t < numerators.size(); ++t)
        v *= numerators[t] / static_cast<double>(2 * t + 3);
    return v;
}

// Largest error of the rule's averages of every monomial of degree up to `degree`. Sums run in
// double over blocks of points and are then added in long double, so the rounding of a long sum
// does not hide or fake an error of the rule itself.
double worst_monomial_error(const Rule_points& p, int degree) {
    const int d = degree;
    // Number of monomials x^i y^j z^k with i + j + k <= d. For d = 3 it is 4 * 5 * 6 / 6 = 20.
    const auto count = static_cast<std::size_t>((d + 1) * (d + 2) * (d + 3) / 6);
    std::vector<double> block(count, 0.0);
    std::vector<long double> sums(count, 0.0L);
    std::vector<double> px(d + 1), py(d + 1), pz(d + 1);
    constexpr int block_points = 16;
    for (int q = 0; q < p.n; ++q) {
        // Powers are built by repeated multiplication, so each monomial costs a single product in
        // the inner loop.
        px[0] = py[0] = pz[0] = 1.0;
        for (int e = 1; e <= d; ++e) {
            px[e] = px[e - 1] * p.x[q];
            py[e] = py[e - 1] * p.y[q];
            pz[e] = pz[e - 1] * p.z[q];
        }
        std::size_t idx = 0;
        for (int i = 0; i <= d; ++i)
            for (int j = 0; i + j <= d; ++j) {
                const double c = p.w[q] * px[i] * py[j];
                // For fixed i and j the values for k = 0 to kmax lie side by side, and idx then
                // moves past them. The final comparison must walk i, j and k in this same order to
                // meet the right sums.
                double* s = block.data() + idx;
                const int kmax = d - i - j;
                for (int k = 0; k <= kmax; ++k)
                    s[k] += c * pz[k];
                idx += static_cast<std::size_t>(kmax + 1);
            }
        // The second condition flushes the last block when the point count isn't a multiple of 16.
        // The block is cleared so that no point is counted twice.
        if ((q + 1) % block_points == 0 || q + 1 == p.n)
            for (std::size_t e = 0; e < count; ++e) {
                sums[e] += block[e];
                block[e] = 0.0;
            }
    }
    double worst = 0.0;
    std::size_t idx = 0;
    for (int i = 0; i <= d; ++i)
        for (int j = 0; i + j <= d; ++j)
            for (int k = 0; i + j + k <= d; ++k)
                worst = std::max(
                    worst, std::abs(static_cast<double>(sums[idx++]) - sphere_average(i, j, k)));
    return worst;
}

// One test per rule, named by its order.
class LebedevRule : public ::testing::TestWithParam<int> {};

TEST_P(LebedevRule, IsAnExactQuadratureOfItsDegree) {
    // The file is read once per process, however many of the parameterized cases run in it.
    static const auto table = read_orbit_table();
    const auto rules = lebedev_rules();
    ASSERT_EQ(table.size(), 32u);
    ASSERT_EQ(rules.size(), 32u);
    const auto r = static_cast<std::size_t>(GetParam());
    // The parameter is a position in both lists, so the orders must agree before the degree from
    // the table can be applied to this rule.
    ASSERT_EQ(rules[r].order, table[r].order);
    // Arrays of exactly N entries: a rule writing past slot N is refused or caught by the
    // sanitizers.
    const Rule_points p = run_rule(rules[r]);
    ASSERT_EQ(p.n, rules[r].order);

    // The weights are checked, not the rounding of a long sum.
    long double wsum = 0.0L;
    double worst_norm = 0.0;
    for (int q = 0; q < p.n; ++q) {
        wsum += p.w[q];
        worst_norm = std::max(
            worst_norm,
            std::abs(std::sqrt(p.x[q] * p.x[q] + p.y[q] * p.y[q] + p.z[q] * p.z[q]) - 1.0));
    }
    EXPECT_NEAR(static_cast<double>(wsum), 1.0, 1e-15);
    EXPECT_LT(worst_norm, 1e-15);

    // Two points in the same direction with split weights would pass every sum above and below, so
    // they are looked for separately. The start value 4 is the largest squared distance on the
    // unit sphere, and the limit of 1e-6 is also squared, a distance of 0.001.
    double closest = 4.0;
    for (int q = 0; q < p.n; ++q)
        for (int s = q + 1; s < p.n; ++s) {
            const double dx = p.x[q] - p.x[s], dy = p.y[q] - p.y[s], dz = p.z[q] - p.z[s];
            closest = std::min(closest, dx * dx + dy * dy + dz * dz);
        }
    EXPECT_GT(closest, 1e-6) << "two directions coincide";

    EXPECT_LT(worst_monomial_error(p, table[r].degree), 1e-14);
}

// The range must match the 32 rules asserted in the test. The order serves as the name because it
// differs from rule to rule and test names must be unique.
INSTANTIATE_TEST_SUITE_P(
    AllOrders, LebedevRule, ::testing::Range(0, 32), [](const ::testing::TestParamInfo<int>& info) {
        return "order_" +
               std::to_string(lebedev_rules()[static_cast<std::size_t>(info.param)].order);
    });

TEST(LebedevRules, RoutinesFollowTheOrbitTableInItsOrder) {
    // The generated tables against the shared orbit table: same orbits in the same order give
    // the same points bit for bit.
    const auto table = read_orbit_table();
    const auto rules = lebedev_rules();
    for (std::size_t r = 0; r < rules.size(); ++r) {
        const Rule_points p = run_rule(rules[r]);
        Rule_points q(p.x.size());
        expand_lebedev_rule(table[r].orbits, table[r].order, q.x, q.y, q.z, q.w, q.n);
        // Comparing the vectors with EXPECT_EQ demands equal doubles in every entry, so a swapped
        // orbit or another way of rounding would show.
        EXPECT_EQ(p.x, q.x) << rules[r].order;
        EXPECT_EQ(p.y, q.y) << rules[r].order;
        EXPECT_EQ(p.z, q.z) << rules[r].order;
        EXPECT_EQ(p.w, q.w) << rules[r].order;
    }
}

TEST(LebedevRules, SmallRulesCarryThePublishedParameters) {
    const double s3 = std::sqrt(1.0 / 3.0);
    {
        Rule_points p(6);
        ld0006(p.x, p.y, p.z, p.w, p.n);
        const double axes[6][3] = {{1, 0, 0},  {-1, 0, 0}, {0, 1, 0},
                                   {0, -1, 0}, {0, 0, 1},  {0, 0, -1}};
        for (int q = 0; q < 6; ++q) {
            EXPECT_EQ(p.x[q], axes[q][0]);
            EXPECT_EQ(p.y[q], axes[q][1]);
            EXPECT_EQ(p.z[q], axes[q][2]);
            EXPECT_EQ(p.w[q], 0.1666666666666667);
        }
    }
    {
        Rule_points p(14);
        ld0014(p.x, p.y, p.z, p.w, p.n);
        // The orbits follow each other in the arrays, here 6 axis points and then 8 cube corners.
        // Their weights add up to 6 * 0.0666... + 8 * 0.075 = 0.4 + 0.6 = 1.
        for (int q = 0; q < 6; ++q)
            EXPECT_EQ(p.w[q], 0.06666666666666667);
        for (int q = 6; q < 14; ++q) {
            EXPECT_EQ(p.w[q], 0.075);
            EXPECT_EQ(std::abs(p.x[q]), s3);
            EXPECT_EQ(std::abs(p.y[q]), s3);
            EXPECT_EQ(std::abs(p.z[q]), s3);
        }
    }
    {
        Rule_points p(38);
        ld0038(p.x, p.y, p.z, p.w, p.n);
        // The orbits have 6, 8 and 24 points, so they start at indices 0, 6 and 14.
        EXPECT_EQ(p.w[0], 0.009523809523809525);
        EXPECT_EQ(p.w[6], 0.03214285714285714);
        // First point of the code-5 orbit: (a, sqrt(1 - a^2), 0).
        EXPECT_EQ(p.x[14], 0.4597008433809831);
        EXPECT_EQ(p.z[14], 0.0);
        EXPECT_EQ(p.w[14], 0.02857142857142857);
    }
    {
        Rule_points p(74);
        ld0074(p.x, p.y, p.z, p.w, p.n);
        // The orbits have 6, 12, 8, 24 and 24 points, so they start at indices 0, 6, 18, 26 and
        // 50. Index 25 is the last point of the orbit with negative weight.
        EXPECT_EQ(p.w[0], 0.0005130671797338464);
        EXPECT_EQ(p.w[6], 0.01660406956574204);
        EXPECT_EQ(p.w[18], -0.02958603896103896); // the negative code-3 orbit
        EXPECT_EQ(p.w[25], -0.02958603896103896);
        EXPECT_EQ(p.x[26], 0.4803844614152614);
        EXPECT_EQ(p.y[26], 0.4803844614152614);
        EXPECT_EQ(p.w[26], 0.02657620708215946);
        EXPECT_EQ(p.x[50], 0.3207726489807764);
        EXPECT_EQ(p.w[50], 0.01652217099371571);
    }
}

TEST(LebedevOrbits, PointsAndSignsInTheirOrder) {
    struct Case {
        const char* name;
        int code;
        double a, b;
        std::vector<std::array<double, 3>> first; // leading points, in order
        int size;
    };
    const double s2 = std::sqrt(0.5), s3 = std::sqrt(1.0 / 3.0);
    // The remaining component follows from unit length: code 4 repeats a, so b = sqrt(1 - 2 *
    // 0.3^2), code 5 has 0.6 and 0.8, and code 6 gets its third component from a and b.
    const double a4 = 0.3, b4 = std::sqrt(1.0 - 2 * 0.09);
    const double a5 = 0.6, b5 = std::sqrt(1.0 - 0.36);
    const double a6 = 0.2, b6 = 0.3, c6 = std::sqrt(1.0 - 0.04 - 0.09);
    const Case cases[] = {
        {"code 1",
         1,
         0,
         0,
         {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}},
         6},
        {"code 2",
         2,
         0,
         0,
         {{0, s2, s2}, {0, -s2, s2}, {0, s2, -s2}, {0, -s2, -s2}, {s2, 0, s2}},
         12},
        {"code 3",
         3,
         0,
         0,
         {{s3, s3, s3},
          {-s3, s3, s3},
          {s3, -s3, s3},
          {-s3, -s3, s3},
          {s3, s3, -s3},
          {-s3, s3, -s3},
          {s3, -s3, -s3},
          {-s3, -s3, -s3}},
         8},
        {"code 4", 4, a4, 0, {{a4, a4, b4}, {-a4, a4, b4}}, 24},
        {"code 5",
         5,
         a5,
         0,
         {{a5, b5, 0}, {-a5, b5, 0}, {a5, -b5, 0}, {-a5, -b5, 0}, {b5, a5, 0}},
         24},
        {"code 6", 6, a6, b6, {{a6, b6, c6}, {-a6, b6, c6}}, 48},
    };
    for (const Case& c : cases) {
        // The arrays hold the largest orbit, 48 points, and are filled with 9, which no component
        // of a unit vector can reach. A 9 just behind a shorter orbit shows that nothing was
        // written there.
        std::vector<double> x(48, 9), y(48, 9), z(48, 9), w(48, 9);
        int count = 5;
        // gen_oh may overwrite a and b, so it gets copies and the case keeps its values.
        double a = c.a, b = c.b;
        gen_oh(c.code, count, x, y, z, w, a, b, 0.25);
        // count is only advanced by the orbit size: from 5, code 1 gives 11. It does not offset
        // the writes, since the points are found from index 0 on.
        EXPECT_EQ(count, 5 + c.size) << c.name;
        for (std::size_t q = 0; q < c.first.size(); ++q) {
            EXPECT_DOUBLE_EQ(x[q], c.first[q][0]) << c.name << " point " << q;
            EXPECT_DOUBLE_EQ(y[q], c.first[q][1]) << c.name << " point " << q;
            EXPECT_DOUBLE_EQ(z[q], c.first[q][2]) << c.name << " point " << q;
        }
        for (int q = 0; q < c.size; ++q)
            EXPECT_EQ(w[static_cast<std::size_t>(q)], 0.25) << c.name;
        if (c.size < 48) {
            EXPECT_EQ(x[static_cast<std::size_t>(c.size)], 9.0)
                << c.name << " wrote past its orbit";
        }
    }
    // Codes 5 and 6: the order of the permutation groups.
    std::vector<double> x(48), y(48), z(48), w(48);
    int count = 1;
    double a = a5, b = 0.0;
    gen_oh(5, count, x, y, z, w, a, b, 1.0);
    // For code 5 the caller passes only a, and the routine hands back the second component in b:
    // sqrt(1 - 0.36) = 0.8.
    EXPECT_DOUBLE_EQ(b, b5);
    const std::array<double, 3> group5[] = {{a5, b5, 0}, {b5, a5, 0}, {a5, 0, b5},
                                            {b5, 0, a5}, {0, a5, b5}, {0, b5, a5}};
    // Code 5 has two nonzero components and so 4 sign choices for each of its 6 arrangements.
    // Every fourth point, from 0, is the one with all signs positive.
    for (int g = 0; g < 6; ++g) {
        EXPECT_DOUBLE_EQ(x[4 * g], group5[g][0]) << "code 5 group " << g;
        EXPECT_DOUBLE_EQ(y[4 * g], group5[g][1]) << "code 5 group " << g;
        EXPECT_DOUBLE_EQ(z[4 * g], group5[g][2]) << "code 5 group " << g;
    }
    count = 1;
    // The code 5 call changed b, so both inputs are set again.
    a = a6;
    b = b6;
    gen_oh(6, count, x, y, z, w, a, b, 1.0);
    const std::array<double, 3> group6[] = {{a6, b6, c6}, {a6, c6, b6}, {b6, a6, c6},
                                            {b6, c6, a6}, {c6, a6, b6}, {c6, b6, a6}};
    // With three nonzero components there are 8 sign choices for each arrangement, 6 * 8 = 48
    // points in all.
    for (int g = 0; g < 6; ++g) {
        EXPECT_DOUBLE_EQ(x[8 * g], group6[g][0]) << "code 6 group " << g;
        EXPECT_DOUBLE_EQ(y[8 * g], group6[g][1]) << "code 6 group " << g;
        EXPECT_DOUBLE_EQ(z[8 * g], group6[g][2]) << "code 6 group " << g;
    }
    // Codes 1 to 3 overwrite a with their fixed component.
    for (int code = 1; code <= 3; ++code) {
        count = 1;
        a = 7.0;
        gen_oh(code, count, x, y, z, w, a, b, 1.0);
        EXPECT_DOUBLE_EQ(a, code == 1 ? 1.0 : code == 2 ? s2 : s3) << code;
    }
}

TEST(LebedevOrbits, InvalidCodeEndsTheRunWithStatusOne) {
    // The message is written to unit 6, so the capture has to be in place before the call.
    zarku::testing::Captured_unit standard_output(6, "stdout");
    std::vector<double> v(48);
    double a = 0, b = 0;
    int count = 1;
    const auto f = zarku::testing::failure_of([&] { gen_oh(7, count, v, v, v, v, a, b, 1.0); });
    EXPECT_EQ(f.status, 1);
    EXPECT_EQ(standard_output.text(), "Gen_Oh: Invalid Code\n");
}

TEST(LebedevOrbits, ArraysShorterThanTheRuleAreRefused) {
    // One entry too few for the 24 points of a code 4 orbit, and three too few for the 26-point
    // rule.
    std::vector<double> v(23);
    int n = 0;
    double a = 0.3, b = 0;
    int count = 1;
    const auto orbit = zarku::testing::failure_of([&] { gen_oh(4, count, v, v, v, v, a, b, 1.0); });
    EXPECT_EQ(orbit.status, 1);
    const auto rule = zarku::testing::failure_of([&] { ld0026(v, v, v, v, n); });
    EXPECT_EQ(rule.status, 1);
    EXPECT_NE(rule.output.find("Lebedev rule of 26 points"), std::string::npos) << rule.output;
}

} // namespace
} // namespace zarku::zarku_gridpoints_module
