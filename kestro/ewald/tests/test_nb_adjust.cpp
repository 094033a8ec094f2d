// The excluded pairs' share of the Ewald sum: every method against the closed form
// q_i q_j (erfc(beta r) - 1) / r and its gradient, summed pair by pair here; the vector road on
// every target the processor has; threads against one thread, and repeated bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/core/simd.h"
#include "kestro/ewald/eed_table.h"
#include "kestro/ewald/ewald_force.h"
#include "lib/tests/thread_counts.h"
#include "lib/threads.h"

namespace kestro {
namespace {

using namespace ewald;

constexpr double beta = 0.348639, density = 5000.0;

// Water-like triples (O H H at 0.96 A, H-H 1.51 A) at random places and turns, plus pairs of
// separate atoms between 0.3 and 6 A: the table is read over more than one knot range.
struct Pairs {
    std::vector<double> x, q;
    std::vector<std::int32_t> first, second;
    std::int32_t count() const { return static_cast<std::int32_t>(first.size()); }
};

Pairs make_pairs(int waters, int loose, unsigned seed) {
    Pairs p;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    const auto add = [&](double x, double y, double z, double q) {
        p.x.insert(p.x.end(), {x, y, z});
        p.q.push_back(q);
        return static_cast<std::int32_t>(p.q.size());
    };
    for (int w = 0; w < waters; ++w) {
        const double c[3] = {20 * u(gen), 20 * u(gen), 20 * u(gen)};
        const double a = 3.14159 * u(gen);
        const std::int32_t o = add(c[0], c[1], c[2], -15.1973982);
        add(c[0] + 0.96 * std::cos(a), c[1] + 0.96 * std::sin(a), c[2], 7.5986991);
        add(c[0] + 0.96 * std::cos(a + 1.8242), c[1] + 0.96 * std::sin(a + 1.8242), c[2],
            7.5986991);
        p.first.insert(p.first.end(), {o, o, o + 1});
        p.second.insert(p.second.end(), {o + 1, o + 2, o + 2});
    }
    for (int k = 0; k < loose; ++k) {
        const double r = 0.3 + 5.7 * (0.5 + 0.5 * u(gen));
        const double c[3] = {20 * u(gen), 20 * u(gen), 20 * u(gen)};
        const std::int32_t i = add(c[0], c[1], c[2], 10 * u(gen));
        const std::int32_t j = add(c[0] + r * 0.6, c[1] - r * 0.8, c[2], 10 * u(gen));
        // The later atom first, too: the list does not order a pair.
        p.first.push_back(k % 2 == 0 ? i : j);
        p.second.push_back(k % 2 == 0 ? j : i);
    }
    return p;
}

struct Result {
    double energy = 0;
    std::array<double, 9> virial{};
    std::vector<double> f;
};

// The tables of an 8 A cut-off: they reach 12 A.
struct Tables {
    std::vector<double> cubic, linear, scratch;
    std::int32_t knots = static_cast<std::int32_t>(beta * density * 8.0 * 1.5);
    Tables() {
        const int m = knots;
        cubic.assign(4 * static_cast<std::size_t>(m), 0.0);
        linear.assign(2 * static_cast<std::size_t>(m), 0.0);
        scratch.assign(static_cast<std::size_t>(m), 0.0);
        fill_eed_table(density, m, cubic, scratch, {}, 1, 1);
        fill_eed_table(density, m, {}, scratch, linear, 2, 1);
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

Result adjust(const Pairs& p, std::int32_t eedmeth) {
    const Tables& tb = tables();
    const Adjust_tables t{eedmeth, 1, density, tb.cubic.data(), tb.linear.data(), tb.knots};
    Result r;
    r.f.assign(p.x.size(), 0.25);
    r.virial.fill(7.0); // overwritten
    r.energy = 3.0;     // overwritten
    nb_adjust(p.q.data(), r.energy, p.x.data(), p.first.data(), p.second.data(), p.count(), beta, t,
              r.f.data(), r.virial.data());
    return r;
}

// The closed form, pair by pair.
Result closed_form(const Pairs& p) {
    Result r;
    r.f.assign(p.x.size(), 0.25);
    for (std::int32_t k = 0; k < p.count(); ++k) {
        const int i = p.first[k] - 1, j = p.second[k] - 1;
        double d[3];
        for (int a = 0; a < 3; ++a)
            d[a] = p.x[3 * j + a] - p.x[3 * i + a];
        const double rr = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        const double qq = p.q[i] * p.q[j];
        const double e = qq * (std::erfc(beta * rr) - 1.0) / rr;
        // -dE/dr along the pair: the force on j.
        const double de =
            qq * (-2.0 / std::sqrt(M_PI) * beta * std::exp(-beta * beta * rr * rr) / rr -
                  (std::erfc(beta * rr) - 1.0) / (rr * rr));
        r.energy += e;
        for (int a = 0; a < 3; ++a) {
            const double fa = -de * d[a] / rr;
            r.f[3 * j + a] += fa;
            r.f[3 * i + a] -= fa;
            for (int b = 0; b < 3; ++b)
                r.virial[a + 3 * b] -= d[a] * (-de * d[b] / rr);
        }
    }
    return r;
}

double largest(const std::vector<double>& v) {
    double m = 0;
    for (double x : v)
        m = std::max(m, std::abs(x - 0.25));
    return m;
}

void expect_close(const Result& got, const Result& want, double tol, const std::string& what) {
    SCOPED_TRACE(what);
    const double fmax = largest(want.f);
    double esum = 0;
    for (double v : want.virial)
        esum = std::max(esum, std::abs(v));
    EXPECT_NEAR(got.energy, want.energy, tol * std::abs(want.energy));
    for (int k = 0; k < 9; ++k)
        EXPECT_NEAR(got.virial[k], want.virial[k], tol * esum) << "virial " << k;
    double worst = 0;
    for (std::size_t k = 0; k < want.f.size(); ++k)
        worst = std::max(worst, std::abs(got.f[k] - want.f[k]));
    EXPECT_LT(worst, tol * fmax);
}

struct Size_case {
    const char* name;
    int waters, loose;
};

// Counts around the vector width, the force buffer (64 pairs) and the block (256 pairs).
const Size_case sizes[] = {{"one pair", 0, 1},
                           {"five pairs", 1, 2},
                           {"one block and a tail", 90, 1},
                           {"several blocks", 400, 37}};

TEST(ExcludedPairs, EveryMethodGivesTheClosedForm) {
    struct Method {
        const char* name;
        std::int32_t eedmeth;
        double tol;
    };
    // The linear table interpolates value and slope between knots: its error is larger.
    const Method methods[] = {
        {"cubic table", 1, 1e-10}, {"linear table", 2, 1e-6}, {"analytic", 3, 1e-10}};
    for (const Size_case& s : sizes) {
        const Pairs p = make_pairs(s.waters, s.loose, 17);
        const Result want = closed_form(p);
        for (const Method& m : methods)
            expect_close(adjust(p, m.eedmeth), want, m.tol, std::string(s.name) + ", " + m.name);
    }
}

TEST(ExcludedPairs, EveryVectorTargetGivesTheClosedForm) {
    const Pairs p = make_pairs(400, 37, 5);
    const Result want = closed_form(p);
    std::string message;
    Result first;
    for (const std::string& t : simd::supported_targets()) {
        ASSERT_TRUE(simd::force_target(t, message)) << message;
        for (const Size_case& s : sizes)
            expect_close(adjust(make_pairs(s.waters, s.loose, 3), 1),
                         closed_form(make_pairs(s.waters, s.loose, 3)), 1e-10, t + ", " + s.name);
        const Result r = adjust(p, 1);
        expect_close(r, want, 1e-10, t);
        if (first.f.empty())
            first = r;
        else
            expect_close(r, first, 1e-13, t + " against the best target");
    }
    simd::force_target("", message);
}

int shared_pairs = 0;
void count_pair(std::int32_t, std::int32_t, std::int32_t, double) {
    ++shared_pairs;
}

// The vector road gives the one-by-one road's energy, virial and forces bit for bit (that road
// taken here through a decomposition share), on every target: dynamics follow the same path.
TEST(ExcludedPairs, VectorRoadIsTheOneByOneRoadBitForBit) {
    const Pairs p = make_pairs(400, 37, 13);
    const Tables& tb = tables();
    const Adjust_tables t{1, 1, density, tb.cubic.data(), tb.linear.data(), tb.knots};
    Result want;
    want.f.assign(p.x.size(), 0.25);
    shared_pairs = 0;
    nb_adjust(p.q.data(), want.energy, p.x.data(), p.first.data(), p.second.data(), p.count(), beta,
              t, want.f.data(), want.virial.data(), decomp::Pair_share{&count_pair});
    ASSERT_EQ(shared_pairs, p.count());
    std::string message;
    for (const std::string& target : simd::supported_targets()) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(simd::force_target(target, message)) << message;
        const Result r = adjust(p, 1);
        EXPECT_EQ(r.energy, want.energy);
        EXPECT_EQ(r.virial, want.virial);
        EXPECT_EQ(r.f, want.f);
    }
    simd::force_target("", message);
}

// An excluded pair far apart (an atom thrown thousands of A from its molecule, as in a run that
// blows up) lies beyond the table: it takes the exact function, on every road and target,
// mixed with pairs inside the table in one vector.
TEST(ExcludedPairs, PairsBeyondTheTableTakeTheExactFunction) {
    const Tables& tb = tables();
    const double reach = (tb.knots - 1.0) / (beta * density);
    struct Far_case {
        const char* name;
        double r;
    };
    const Far_case cases[] = {{"inside the last interval", reach - 1e-9},
                              {"at the last knot", reach},
                              {"just past the table", reach + 1e-6},
                              {"one A past", reach + 1.0},
                              {"6000 A", 6000.0},
                              {"8000 A", 8000.0},
                              {"60000 A", 60000.0},
                              {"1e8 A", 1e8}};
    for (const Far_case& c : cases) {
        // The far pair among water pairs, at each place of a vector and of the tail.
        for (int at = 0; at < 9; ++at) {
            Pairs p = make_pairs(3, 0, 7);
            p.first.insert(p.first.begin() + at, 1);
            p.second.insert(p.second.begin() + at, static_cast<std::int32_t>(p.q.size()) + 1);
            p.x.insert(p.x.end(), {p.x[0] + 0.6 * c.r, p.x[1] - 0.8 * c.r, p.x[2]});
            p.q.push_back(4.0);
            const std::string what = std::string(c.name) + ", pair " + std::to_string(at);
            const Result want = closed_form(p);
            for (std::int32_t eedmeth : {1, 2, 3})
                expect_close(adjust(p, eedmeth), want, eedmeth == 2 ? 1e-6 : 1e-10,
                             what + ", method " + std::to_string(eedmeth));
            Result one;
            one.f.assign(p.x.size(), 0.25);
            const Adjust_tables t{1, 1, density, tb.cubic.data(), tb.linear.data(), tb.knots};
            nb_adjust(p.q.data(), one.energy, p.x.data(), p.first.data(), p.second.data(),
                      p.count(), beta, t, one.f.data(), one.virial.data(),
                      decomp::Pair_share{&count_pair});
            std::string message;
            for (const std::string& target : simd::supported_targets()) {
                SCOPED_TRACE(what + ", " + target);
                ASSERT_TRUE(simd::force_target(target, message)) << message;
                const Result r = adjust(p, 1);
                EXPECT_EQ(r.energy, one.energy);
                EXPECT_EQ(r.f, one.f);
            }
            simd::force_target("", message);
        }
    }
}

TEST(ExcludedPairs, ThreadsAgreeWithOneAndRepeatBitForBit) {
    // In atom order each thread's pairs reach a run of atoms of their own; shuffled, every
    // thread's pairs reach across all atoms.
    Pairs shuffled = make_pairs(2000, 11, 9);
    std::vector<std::int32_t> order(static_cast<std::size_t>(shuffled.count()));
    for (std::size_t k = 0; k < order.size(); ++k)
        order[k] = static_cast<std::int32_t>(k);
    std::shuffle(order.begin(), order.end(), std::mt19937(2));
    const Pairs sorted = shuffled;
    for (std::size_t k = 0; k < order.size(); ++k) {
        shuffled.first[k] = sorted.first[static_cast<std::size_t>(order[k])];
        shuffled.second[k] = sorted.second[static_cast<std::size_t>(order[k])];
    }
    threads::set_count(1);
    for (const Pairs* list : {&sorted, static_cast<const Pairs*>(&shuffled)})
        for (std::int32_t eedmeth : {1, 3}) {
            const Pairs& p = *list;
            const Result one = adjust(p, eedmeth);
            for (int n : kestro::testing::thread_counts({2, 3, 8})) {
                SCOPED_TRACE(std::to_string(n) + " threads, method " + std::to_string(eedmeth) +
                             (list == &sorted ? ", in atom order" : ", shuffled"));
                threads::set_count(n);
                const Result r = adjust(p, eedmeth);
                // Block sums are added in list order whatever the thread count.
                EXPECT_EQ(r.energy, one.energy);
                expect_close(r, one, 1e-13, "against one thread");
                const Result again = adjust(p, eedmeth);
                EXPECT_EQ(again.f, r.f);
                EXPECT_EQ(again.virial, r.virial);
                EXPECT_EQ(again.energy, r.energy);
                threads::set_count(1);
            }
        }
}

} // namespace
} // namespace kestro
