// The genetic and stochastic population searches on model surfaces: operator counts, the seed,
// the radii, the crossing point, stop and convergence cycles, the Lennard-Jones heptamer, the
// evaluation limit, the minima list, the report levels and the restart file.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "lib/random.h"
#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_parallel_opt.h"

namespace zarku {
namespace {

namespace po_ns = vnt_parallel_opt;
using po_ns::po;
using testing::contains;
using testing::Model_engine;
using vnt_global::glob;
using Vec = std::vector<double>;

// Every search of this file reads a clock that shows `milliseconds`.
void fix_clock(std::int32_t milliseconds) {
    // The lambda copies `milliseconds`, because the source stays installed after this call
    // returns. The other fields are fixed, so two jobs given the same value draw the same seed; a
    // test that needs another random sequence calls this again before its job.
    po_ns::set_date_time_source(
        [milliseconds] { return po_ns::Date_time{2024, 5, 17, 60, 12, 30, 45, milliseconds}; });
}

// Fixture for whole searches. It fixes the clock at 321 ms before each test so the random sequence
// repeats, and afterwards removes the clock source, releases the search arrays and resets the
// optimiser, since all of these are global state that would otherwise reach the next test.
class Population : public ::testing::Test {
protected:
    void SetUp() override { fix_clock(321); }
    void TearDown() override {
        po_ns::set_date_time_source({});
        po_ns::po_release();
        testing::reset_optimiser();
    }
};

// Values after `label` on every report line that starts with one blank and the label.
Vec values_after(const std::string& report, const std::string& label) {
    Vec v;
    std::istringstream in(report);
    std::string line;
    // The leading blank is part of the match, so the label must open the line. Asking for "Energy
    // = " therefore does not pick up " Lowest energy = ", nor does it match in the middle of a
    // sentence.
    const std::string head = " " + label;
    while (std::getline(in, line))
        if (line.rfind(head, 0) == 0)
            v.push_back(std::strtod(line.c_str() + head.size(), nullptr));
    // Values keep the order of the report, so callers read front() as the earliest and back() as
    // the latest. A label that never occurs gives an empty list, on which neither call is allowed;
    // tests that cannot rely on a match assert that first.
    return v;
}

int count(const std::string& text, const std::string& part) {
    int n = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping
    // occurrences would count separately. The messages counted here cannot overlap themselves.
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// The lines after the first line equal to `heading`.
std::vector<std::string> lines_after(const std::string& text, const std::string& heading, int n) {
    std::istringstream in(text);
    std::string line;
    std::vector<std::string> got;
    // `on` turns true at the first heading and stays so, which leaves the heading itself out of
    // the result. A later line equal to the heading is collected like any other, and a report that
    // ends early gives fewer than n lines, so callers check the size before indexing.
    bool on = false;
    while (std::getline(in, line) && static_cast<int>(got.size()) < n) {
        if (on)
            got.push_back(line);
        else
            on = line == heading;
    }
    return got;
}

// One job in `folder` (kept between jobs, so a second job can restart from the first).
testing::Outcome run_in(const std::filesystem::path& folder, const std::string& name,
                        Model_engine& engine) {
    // Global optimiser state is cleared first, so a second job in the same folder can only know
    // what the files tell it. The working directory is switched around the call because the search
    // opens its files by bare name, and it is put back before the outcome is returned.
    testing::reset_optimiser();
    const auto here = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    int ierr = 0;
    auto o = testing::run_guarded(name, [&] { dl_find(ierr, 1, engine); });
    std::filesystem::current_path(here);
    return o;
}

// A plane E = x1 + ... + xn: the gradient never vanishes.
double plane(std::span<const double> x, std::span<double> g) {
    // With each gradient component at 1, the largest component is 1 wherever the point lies. A
    // gradient tolerance below 1 is thus never met and the search must end for another reason,
    // while a tolerance of 10 is met in every cycle.
    double e = 0.0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        e += x[i];
        g[i] = 1.0;
    }
    return e;
}

TEST(GeneticCounts, OffspringAndMutations) {
    struct Case {
        const char* name;
        std::int32_t members, nivar;
        double death, mutation;
        std::int32_t noffspring, nmutations;
    };
    // The expected offspring counts are even, at least 2 and at most P - 2: 25 members allow 23,
    // lowered to 22, and 6 members allow 4. The expected mutations equal members x variables x
    // rate, rounded: 25 x 6 x 0.15 = 22.5 gives 23, and 4 x 2 x 0.15 = 1.2 gives 1. The cap is one
    // mutation per variable of each member, so 5 x 3 x 40 = 600 becomes 15.
    const Case cases[] = {
        {"smallest population", 4, 2, 0.5, 0.15, 2, 1},
        {"engine defaults", 25, 6, 0.5, 0.15, 14, 23},
        {"death rate 0", 25, 30, 0.0, 0.15, 2, 113},
        {"death rate 1", 25, 30, 1.0, 0.15, 22, 113},
        {"death rate 1e12", 25, 30, 1e12, 0.15, 22, 113},
        {"odd P - 2 lowered", 6, 1, 1.0, 0.0, 4, 0},
        {"odd count raised", 10, 1, 0.2, 0.0, 4, 0},
        {"mutations capped", 5, 3, 0.5, 40.0, 2, 15},
    };
    for (const Case& c : cases) {
        const auto got = po_ns::genetic_counts(c.members, c.nivar, c.death, c.mutation);
        EXPECT_EQ(got.noffspring, c.noffspring) << c.name;
        EXPECT_EQ(got.nmutations, c.nmutations) << c.name;
    }
}

TEST(PopulationSeed, FromTheClockMilliseconds) {
    struct Case {
        const char* name;
        std::int32_t milliseconds;
        std::vector<std::int32_t> want;
    };
    // At 0 ms the products with the milliseconds vanish, and the elements still have to differ:
    // they become 0, 11, 22, 33. At 7 ms the three elements are 77, 11 x 315 = 3465 and 11 x 420 =
    // 4620.
    const Case cases[] = {
        {"one element, 0 ms", 0, {0}},
        {"one element, 999 ms", 999, {10989}},
        {"four elements, 0 ms", 0, {0, 11, 22, 33}},
        // seed(2) = 1 x seconds x ms, seed(3) = 2 x minutes x ms, times 11.
        {"three elements, 7 ms", 7, {77, 11 * 45 * 7, 11 * 2 * 30 * 7}},
    };
    for (const Case& c : cases) {
        // The length of the seed is an input: the function fills as many elements as the vector it
        // receives has, so each row sets the length through its expected list.
        std::vector<std::int32_t> seed(c.want.size());
        po_ns::seed_from_clock({2024, 5, 17, 60, 12, 30, 45, c.milliseconds}, seed);
        EXPECT_EQ(seed, c.want) << c.name;
    }
}

TEST(CrossingPoint, MovesOnFromAnAgreeingEndComponent) {
    struct Case {
        const char* name;
        Vec p, q;
        double u;
        std::int32_t j;
        double d;
    };
    // The draw u picks component int(u x n) + 1: with three components 0.5 gives 2 and 0.99 gives
    // 3. The result d is parent p minus parent q at the chosen component, as in 2 - 5 = -3. Only a
    // draw that lands on the first or last component walks on when the parents agree there; a
    // middle one is kept with d = 0. The walk is bounded, so identical parents end at the last
    // component tried.
    const Case cases[] = {
        {"differs where drawn", {1, 2, 3}, {1, 5, 3}, 0.5, 2, -3.0},
        {"first agrees, moves on", {1, 2, 3}, {1, 5, 3}, 0.0, 2, -3.0},
        {"last agrees, wraps to first", {1, 2, 3}, {4, 2, 3}, 0.99, 1, -3.0},
        {"all agree, last tried kept", {1, 2, 3}, {1, 2, 3}, 0.0, 3, 0.0},
        {"middle agrees, stays", {1, 2, 3}, {4, 2, 6}, 0.5, 2, 0.0},
        {"agree to 1e-10 relative", {1, 2, 3}, {1 + 1e-10, 7, 3}, 0.1, 2, -5.0},
        {"parent at zero never moves", {0, 2, 3}, {0, 5, 3}, 0.0, 1, 0.0},
        {"one component", {2}, {2}, 0.3, 1, 0.0},
    };
    for (const Case& c : cases) {
        vnt_allocate::Real2 table;
        const auto n = static_cast<std::int32_t>(c.p.size());
        vnt_allocate::allocate_r2(table, 2, n);
        // Row 1 holds parent p and row 2 parent q, one column per variable. The table is indexed
        // from 1 like the search's own arrays, hence the shift by one when reading the vectors.
        for (std::int32_t i = 1; i <= n; ++i) {
            table(1, i) = c.p[static_cast<std::size_t>(i - 1)];
            table(2, i) = c.q[static_cast<std::size_t>(i - 1)];
        }
        const auto got = po_ns::crossing_point(table, 1, 2, c.u);
        EXPECT_EQ(got.j, c.j) << c.name;
        EXPECT_DOUBLE_EQ(got.d, c.d) << c.name;
        vnt_allocate::deallocate_r2(table);
    }
}

TEST(MaxComponent, SkipsNonNumbers) {
    const double nan = std::nan("");
    EXPECT_EQ(po_ns::max_abs_component(Vec{0.5, -2.0, 1.0}), 2.0);
    EXPECT_EQ(po_ns::max_abs_component(Vec{nan, -0.25, nan}), 0.25);
    // When no component is a number the result must be a non-number too. Returning 0 would pass
    // below any positive tolerance and make a failed gradient look converged.
    EXPECT_TRUE(std::isnan(po_ns::max_abs_component(Vec{nan, nan})));
    // A tolerance is never above a non-number: the test does not pass.
    EXPECT_FALSE(1.0 > po_ns::max_abs_component(Vec{nan}));
}

// Builds an engine whose options select the stochastic search. `more` runs after the defaults, so
// a test can add settings or replace the ones made here, as the refusal cases do with `iopt` and
// `po_strategy`. It is captured by value because the engine keeps the callback after this function
// returns, and it is tested first since calling an empty std::function throws.
Model_engine stochastic_engine(Vec start, testing::Surface s, std::function<void()> more = {}) {
    Model_engine e(std::move(start), std::move(s));
    e.options = [more](Vnt_params&) {
        glob.iopt = 51;
        glob.icoord = 0;
        glob.po_strategy = 3;
        if (more)
            more();
    };
    return e;
}

TEST_F(Population, SeedLinesAndTheFirstTwoDraws) {
    for (std::int32_t ms : {0, 999}) {
        // The clock has to be set before the job starts, as the seed is derived from it during the
        // run. With a seed of one element the printed number is 11 x ms, so 0 and 10989 here.
        fix_clock(ms);
        Model_engine engine = stochastic_engine({0.2, 0.1}, plane, [] {
            glob.po_population = 2;
            glob.po_max_cycles = 1;
        });
        const auto job = testing::run_job("seed", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        const auto lines = lines_after(job.outcome.report, " Random number seed = ", 4);
        ASSERT_EQ(lines.size(), 4u) << job.outcome.report;
        EXPECT_EQ(std::stol(lines[0]), 11L * ms);
        EXPECT_EQ(lines[1], " End of random number seed");
        // A second generator, started from the same seed, supplies the reference values. The two
        // draws must be taken in this order and with nothing drawn before them, so the comparison
        // also fails if the search uses up a random number before printing its first two.
        kestro::random::Rand_gen_state state;
        kestro::random::vxrset_gen(state, 11 * ms);
        double u1 = 0.0, u2 = 0.0;
        kestro::random::vxrand_gen(state, u1);
        kestro::random::vxrand_gen(state, u2);
        // The prefix is ten characters long, which is where the number starts for the substr(10)
        // below. Checking it first keeps a changed layout from being parsed as a wrong number.
        ASSERT_EQ(lines[2].rfind(" random 1 ", 0), 0u) << lines[2];
        ASSERT_EQ(lines[3].rfind(" random 2 ", 0), 0u) << lines[3];
        EXPECT_NEAR(std::stod(lines[2].substr(10)), u1, 1e-14) << ms;
        EXPECT_NEAR(std::stod(lines[3].substr(10)), u2, 1e-14) << ms;
    }
}

TEST_F(Population, StochasticSearchStopsWhenTheRadiusFallsBelowItsTolerance) {
    struct Case {
        double radius, contraction;
        int cycle;
    };
    for (const Case& c : {Case{1.0, 0.9, 175}, Case{0.5, 0.95, 346}}) {
        // The first k with radius x contraction^k below 1e-8, by repeated multiplication.
        double r = c.radius;
        int k = 0;
        // Multiplying step by step follows the way a radius shrinks cycle by cycle, rounding
        // included; a logarithm could land one cycle off near the limit. From 1.0 with factor 0.9
        // the limit is passed at step 175, from 0.5 with factor 0.95 at step 346.
        while (!(r < 1e-8)) {
            r *= c.contraction;
            ++k;
        }
        ASSERT_EQ(k, c.cycle);
        Model_engine engine = stochastic_engine({0.3, -0.2}, plane, [c] {
            glob.po_radius = c.radius;
            glob.po_contraction = c.contraction;
            glob.po_radius_tolerance = 1e-8;
        });
        const auto job = testing::run_job("radius stop", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        const std::string& r_text = job.outcome.report;
        const Vec cycles = values_after(r_text, "CYCLE ");
        ASSERT_FALSE(cycles.empty());
        EXPECT_EQ(cycles.back(), c.cycle);
        EXPECT_TRUE(contains(r_text, " Search restricted to less than minimum radius\n"));
        EXPECT_TRUE(contains(r_text, " Stopping\n"));
        // Each cycle evaluates 25 members, the population size these options leave unchanged, and
        // the start point costs one more: 25 x 175 + 1 = 4376 and 25 x 346 + 1 = 8651. The report
        // must print the same total as the engine counted.
        EXPECT_EQ(engine.evaluations, 25 * c.cycle + 1);
        EXPECT_EQ(values_after(r_text, "Number of energy evaluations required = ").back(),
                  25 * c.cycle + 1);
        // Not converged: the run's summary says so.
        EXPECT_TRUE(contains(r_text, "GEOMETRY INFORMATION (NOT OPTIMIZED)")) << c.cycle;
        EXPECT_FALSE(contains(r_text, "****Stochastic search converged****"));
    }
}

TEST_F(Population, OneScalingEntryAppliesOnlyToASingleVariable) {
    struct Case {
        const char* name;
        Vec start;
        Vec scaling;
        Vec radius_factor; // of each variable's printed radius and tolerance
    };
    // A single factor is applied when there is just one variable; with two variables the lone 3.0
    // is ignored and both keep factor 1. A full list scales each variable by its own entry.
    const Case cases[] = {
        {"one entry, two variables", {0.1, 0.2}, {3.0}, {1.0, 1.0}},
        {"one entry, one variable", {0.1}, {3.0}, {3.0}},
        {"one entry per variable", {0.1, 0.2}, {2.0, 0.5}, {2.0, 0.5}},
    };
    for (const Case& c : cases) {
        Model_engine engine = stochastic_engine(c.start, plane, [] {
            glob.po_radius = 1.0;
            glob.po_contraction = 0.5;
            glob.po_radius_tolerance = 0.01;
        });
        const auto n = static_cast<std::int32_t>(c.start.size());
        const auto ns = static_cast<std::int32_t>(c.scaling.size());
        engine.given_sizes = Vnt_engine::Sizes{n, ns, 0};
        // The options are copied before they are replaced, and the new callback calls the copy.
        // Calling `engine.options` from inside it would call itself without end.
        auto base = engine.options;
        engine.options = [&, base](Vnt_params& p) {
            base(p);
            p.n_po_scaling = ns;
            // The factors travel in the engine's second coordinate array, from its first element
            // on. Both the size declared in `given_sizes` and `n_po_scaling` have to agree with
            // the number copied here.
            std::copy(c.scaling.begin(), c.scaling.end(), p.coords2.begin());
        };
        const auto job = testing::run_job("scaling", engine);
        ASSERT_EQ(job.outcome.status, 0) << c.name << job.outcome.report;
        // 0.5^7 < 0.01: seven contractions, whatever the common factor.
        EXPECT_EQ(values_after(job.outcome.report, "CYCLE ").back(), 7) << c.name;
        // The block found holds the values that stopped the search, after the seventh contraction.
        // 0.5^6 = 0.015625 is still above 0.01 and 0.5^7 = 0.0078125 is below. A factor scales
        // radius and tolerance alike, so factor 3 prints 0.0234375 and 0.03 and leaves the cycle
        // count unchanged.
        const auto lines = lines_after(job.outcome.report, " Sample radius, tolerance:", n);
        ASSERT_EQ(static_cast<std::int32_t>(lines.size()), n) << c.name;
        for (std::int32_t i = 0; i < n; ++i) {
            std::istringstream f(lines[static_cast<std::size_t>(i)]);
            double radius = 0.0, tolerance = 0.0;
            f >> radius >> tolerance;
            const double k = c.radius_factor[static_cast<std::size_t>(i)];
            EXPECT_NEAR(radius, k * std::pow(0.5, 7), 1e-12) << c.name << i;
            EXPECT_NEAR(tolerance, k * 0.01, 1e-12) << c.name << i;
        }
    }
    // Three factors for two variables.
    Model_engine engine = stochastic_engine({0.1, 0.2}, plane);
    // Three factors fit neither accepted form, one entry or one per variable, so the run must stop
    // with a message instead of using part of the list.
    engine.given_sizes = Vnt_engine::Sizes{2, 3, 0};
    auto base = engine.options;
    engine.options = [base](Vnt_params& p) {
        base(p);
        p.n_po_scaling = 3;
    };
    const auto job = testing::run_job("scaling 3", engine);
    EXPECT_EQ(job.outcome.status, 1);
    EXPECT_TRUE(contains(job.outcome.report,
                         "Radii scaling factors incompatible with working coordinates"));
}

TEST_F(Population, StochasticSearchConvergesAtTheBowlBottom) {
    Model_engine engine =
        stochastic_engine({0.4, -0.3}, testing::quadratic({1.0, 2.0}, {0.1, 0.2}), [] {
            glob.po_radius = 0.5;
            glob.po_contraction = 0.95;
            glob.po_gradient_tolerance = 1e-4;
        });
    const auto job = testing::run_job("bowl", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    const std::string& r = job.outcome.report;
    EXPECT_TRUE(contains(r, " ****Stochastic search converged****\n")) << r;
    EXPECT_TRUE(contains(r, "================ OPTIMIZED GEOMETRY INFORMATION"));
    const Vec force = values_after(r, "Max component of absolute force = ");
    ASSERT_FALSE(force.empty());
    EXPECT_LT(force.back(), 1e-4);
    // Energy of the best point against its gradient: 0.5 k d^2 with d = g / k.
    const double e = values_after(r, "Lowest energy = ").back();
    // With each gradient component below 1e-4 and force constants 1 and 2, the energy above the
    // bottom is at most 0.5 x 1e-8 x (1/1 + 1/2) = 7.5e-9. The extra 1e-12 leaves room for
    // rounding and for the digits lost in printing.
    EXPECT_LT(e, 0.5 * 1e-8 * (1.0 + 0.5) + 1e-12);
    const int cycles = static_cast<int>(values_after(r, "CYCLE ").back());
    EXPECT_EQ(engine.evaluations, 25 * cycles + 1);
}

TEST_F(Population, RefusalsEndTheRunWithTheirMessage) {
    struct Case {
        const char* name;
        std::function<void()> options;
        int nan_energy_at;
        const char* message;
    };
    // `nan_energy_at` is the number of the evaluation that returns a non-number, with 0 for none.
    // The last row sets it to 1 and so fails the start point: without that energy there is no best
    // point to search around, and the run ends, whereas later failures are survived.
    const Case cases[] = {
        {"strategy 7", [] { glob.po_strategy = 7; }, 0,
         "Bad option for parallel optimisation distribution type"},
        {"iopt 55", [] { glob.iopt = 55; }, 0,
         "Parallel optimisation option requested that does not yet exist"},
        {"non-finite death rate", [] { glob.po_death_rate = std::nan(""); }, 0,
         "Population search option po_death_rate is not a finite number"},
        {"failed start point", [] {}, 1, "Energy evaluation failed"},
    };
    for (const Case& c : cases) {
        Model_engine engine = stochastic_engine({0.1, 0.2}, plane, c.options);
        engine.nan_energy_at = c.nan_energy_at;
        const auto job = testing::run_job("refusal", engine);
        EXPECT_EQ(job.outcome.status, 1) << c.name;
        EXPECT_TRUE(contains(job.outcome.report, std::string("VANTOR ERROR:\n") + c.message))
            << c.name << job.outcome.report;
        // The absence of this text shows that stopping at a refusal, with the set-up only partly
        // done, does not trip the clean-up that follows it.
        EXPECT_FALSE(contains(job.outcome.report, "clean up failed")) << c.name;
    }
}

TEST_F(Population, StochasticBestPointSurvivesCyclesWhoseMembersAllFail) {
    // The surface captures this counter by reference, so it has to outlive the engine. Only the
    // first call, the start point at 0.1 + 0.2 = 0.3, returns an energy.
    int calls = 0;
    const testing::Surface failing = [&](std::span<const double> x, std::span<double> g) {
        return ++calls == 1 ? plane(x, g) : std::nan("");
    };
    Model_engine engine = stochastic_engine({0.1, 0.2}, failing, [] {
        glob.po_population = 3;
        glob.po_contraction = 0.5;
        glob.po_radius_tolerance = 0.01;
    });
    const auto job = testing::run_job("all fail", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    const Vec lowest = values_after(job.outcome.report, "Lowest energy = ");
    // One line is expected for each of the seven cycles, and each must still show the start
    // point's 0.3. A failed member that replaced the best point would turn the printed value into
    // a non-number.
    ASSERT_EQ(lowest.size(), 7u);
    for (double e : lowest)
        EXPECT_NEAR(e, 0.3, 1e-12);
}

// Genetic counterpart of `stochastic_engine`, with the same rule that `more` runs last. The
// restart test relies on this to run both kinds of search through one builder, by setting `iopt`
// to 51 or 52 there. `atoms` tells the model engine to treat the start as atom coordinates.
Model_engine genetic_engine(Vec start, testing::Surface s, bool atoms,
                            std::function<void()> more = {}) {
    Model_engine e(std::move(start), std::move(s), atoms);
    e.options = [more](Vnt_params&) {
        glob.iopt = 52;
        glob.icoord = 0;
        if (more)
            more();
    };
    return e;
}

TEST_F(Population, GeneticSizeChecks) {
    struct Case {
        const char* name;
        int members, initial;
        std::vector<std::string> lines;
        int status;
    };
    // Each refused row breaks one limit only: 3 members with 6 initial ones fails on the working
    // size, 5 with 4 on the initial size. The last row sits on both limits, 4 and 4, and must run.
    const Case cases[] = {
        {"three members",
         3,
         6,
         {" ERROR: working population size is too small\n",
          " Size must be >= 4 for genetic algorithm\n", "Input population size too small"},
         1},
        {"initial below working size",
         5,
         4,
         {" ERROR: initial population size is too small\n",
          " Size must be >= working population size\n", "Input initial population size too small"},
         1},
        {"four members",
         4,
         4,
         {" In vnt_parallel_opt, noffspring =          2\n",
          " In vnt_parallel_opt, nmutations =          1\n"},
         0},
    };
    for (const Case& c : cases) {
        Model_engine engine = genetic_engine({0.3, -0.2}, plane, false, [c] {
            glob.po_population = c.members;
            glob.po_initial_population = c.initial;
            glob.po_max_cycles = 5;
        });
        const auto job = testing::run_job("sizes", engine);
        EXPECT_EQ(job.outcome.status, c.status) << c.name;
        for (const std::string& l : c.lines)
            EXPECT_TRUE(contains(job.outcome.report, l)) << c.name << ": " << l;
        // Four members: two survivors, two offspring, member 1 never evaluated again.
        if (c.status == 0) {
            // The initial population costs 4 evaluations and each of the 5 cycles 3, so 19 in all.
            // One evaluation too many per cycle would mean that the best member is being
            // recomputed.
            EXPECT_EQ(engine.evaluations, 4 + 5 * 3) << c.name;
        }
    }
}

// Seven atoms near a pentagonal bipyramid, every coordinate moved by up to 0.1.
Vec heptamer_start() {
    Vec x;
    const double r = 0.953, h = 0.59, pi = std::acos(-1.0);
    // Five ring atoms stand 72 degrees apart in the plane z = 0; the next loop adds the two apex
    // atoms on the axis above and below it.
    for (int k = 0; k < 5; ++k)
        for (double v : {r * std::cos(2 * pi * k / 5), r * std::sin(2 * pi * k / 5), 0.0})
            x.push_back(v);
    for (double z : {h, -h})
        for (double v : {0.0, 0.0, z})
            x.push_back(v);
    const double shift[] = {0.07, -0.04, 0.09, -0.08, 0.03, -0.1,  0.05, 0.1,   -0.06, -0.02, 0.08,
                            0.04, -0.09, 0.06, -0.03, 0.02, -0.07, 0.1,  -0.05, 0.01,  -0.08};
    // The loop runs over the coordinates, (5 + 2) x 3 = 21, and the shift table has as many
    // entries. An added atom needs three more shifts, or the loop reads past the end of the table.
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += shift[i];
    return x;
}

TEST_F(Population, GeneticAlgorithmFindsTheLennardJonesHeptamerMinimum) {
    fix_clock(417);
    Model_engine engine = genetic_engine(heptamer_start(), testing::lennard_jones, true, [] {
        glob.po_population = 25;
        glob.po_initial_population = 50;
        glob.po_radius = 0.05;
        glob.po_gradient_tolerance = 1e-2;
        glob.po_max_cycles = 5000;
        // The evaluation limit is set well out of reach so that the 5000 cycles end the run: 50 +
        // 5000 x 24 = 120050 evaluations, and even a reset in every cycle at 24 evaluations each
        // would add only 120000.
        glob.max_energies = 1000000;
        glob.po_minima_stored = 3;
    });
    const auto job = testing::run_job("lj7", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report.substr(0, 4000);
    const std::string& r = job.outcome.report;
    // J. Phys. Chem. A 101, 5111 (1997): -16.505384 epsilon.
    const Vec minima = values_after(r, "Energy = ");
    ASSERT_FALSE(minima.empty()) << r.substr(r.size() - 3000);
    // The stored minima are listed in ascending order, so the first energy printed is the lowest
    // one found.
    EXPECT_NEAR(minima.front(), -16.505384, 1e-5);
    EXPECT_TRUE(contains(r, "================ OPTIMIZED GEOMETRY INFORMATION"));
    EXPECT_EQ(values_after(r, "CYCLE ").back(), 5000);
    // Every member's geometry reached the engine before its evaluation.
    ASSERT_EQ(static_cast<int>(engine.geometries.size()), engine.evaluations);
    EXPECT_EQ(engine.geometries.back(), engine.last_evaluated);
    // best.xyz holds one frame (7 atoms) per converged cycle, in angstrom.
    const auto rows = testing::xyz_rows(job.folder / "best.xyz", 0);
    // Ties the file to the report: a frame that is missing, written twice or overwritten by the
    // next one breaks the factor of seven.
    EXPECT_EQ(static_cast<int>(rows.size()),
              7 * count(r, " ****Genetic algorithm converged to a minimum****"));
}

TEST_F(Population, GeneticAlgorithmGoesOnAfterConvergingAndHonoursTheEvaluationLimit) {
    // Each evaluation lower than the one before; gradients vanish from the first evaluation of
    // cycle 10 on (8 initial members, 3 a cycle).
    const int first_flat = 8 + 9 * 3 + 1;
    int calls = 0;
    const testing::Surface falling = [&](std::span<const double>, std::span<double> g) {
        ++calls;
        // The flat gradient starts at evaluation 36: 8 initial members and 9 cycles of 3 make 35,
        // so cycle 10 is the first that can converge. Since each energy is lower than the last,
        // the newest members are also the best ones and bring the zero gradient to the top of the
        // population.
        for (double& v : g)
            v = calls >= first_flat ? 0.0 : 1.0;
        return -1.0 - calls;
    };
    struct Case {
        int max_energies;
        int evaluations;
    };
    // 10000 cycles and 20 resets of 3 evaluations each after the initial 8.
    for (const Case& c : {Case{100000, 8 + (10000 + 20) * 3}, Case{500, 500}}) {
        // `falling` refers to this counter, so it must restart with each case; otherwise the
        // second run would have vanishing gradients from its first evaluation.
        calls = 0;
        Model_engine engine = genetic_engine({0.3, -0.2}, falling, false, [c] {
            glob.po_population = 4;
            glob.po_initial_population = 8;
            glob.po_max_cycles = 10000;
            glob.max_energies = c.max_energies;
            vnt_global::printl = 1;
        });
        const auto job = testing::run_job("ga goes on", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report.substr(0, 3000);
        const std::string& r = job.outcome.report;
        EXPECT_EQ(engine.evaluations, c.evaluations);
        const auto first = r.find(" GA continuing... (minimum may be only local)\n");
        ASSERT_NE(first, std::string::npos);
        // The report is cut at the first "GA continuing" message, so the last cycle number before
        // it is the one that converged first.
        const Vec before = values_after(r.substr(0, first), "CYCLE ");
        EXPECT_EQ(before.back(), 10);
        EXPECT_TRUE(contains(r, "================ OPTIMIZED GEOMETRY INFORMATION"));
        // With the limit at 500, the budget covers the 8 initial evaluations and 492 more, which
        // is 164 cycles of 3. The long case needs 8 + 10020 x 3 = 30068, far below its limit of
        // 100000, and therefore ends by its cycle count.
        if (c.max_energies == 500) {
            EXPECT_TRUE(contains(r, " Stopping: maximum number of energy evaluations reached\n"));
            EXPECT_EQ(values_after(r, "Number of energy evaluations required = ").back(), 500);
        } else {
            EXPECT_EQ(values_after(r, "CYCLE ").back(), 10000);
            EXPECT_EQ(count(r, " Resetting population from known individual of lowest energy"), 20);
            EXPECT_TRUE(contains(r, " End of genetic algorithm\n"));
        }
    }
}

TEST_F(Population, AFlatPopulationIsResetForDiversity) {
    // All members share the energy -2, so there is no diversity to select from, and the gradient
    // of 1 keeps convergence from ending or interrupting the cycles.
    const testing::Surface flat = [](std::span<const double>, std::span<double> g) {
        std::fill(g.begin(), g.end(), 1.0);
        return -2.0;
    };
    Model_engine engine = genetic_engine({0.3, -0.2}, flat, false, [] {
        glob.po_population = 5;
        glob.po_initial_population = 5;
        glob.po_max_cycles = 4;
    });
    const auto job = testing::run_job("flat", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    const std::string& r = job.outcome.report;
    // One reset is expected in each of the four cycles. They come without extra cost here: 5
    // initial evaluations and 4 per cycle give 21.
    EXPECT_EQ(count(r, " vnt_parallel_opt WARNING\n Insufficient genetic diversity in population\n"
                       " Resetting population from known individual of lowest energy\n"
                       " (Could also try a higher mutation rate)\n"),
              4);
    // The run goes on with every cycle's evaluations.
    EXPECT_EQ(engine.evaluations, 5 + 4 * 4);
}

TEST_F(Population, AGeometryFileThatCannotBeWrittenEndsTheRunNamingIt) {
    const auto dir = testing::scratch_dir("no best.xyz");
    // A directory of that name occupies the place of the file, so opening it for writing fails
    // whatever rights the user has. The job has to run in this prepared folder, hence `run_in`.
    std::filesystem::create_directory(dir / "best.xyz");
    Model_engine engine =
        genetic_engine({0.0, 0.0, 0.0, 1.2, 0.0, 0.0}, testing::lennard_jones, true, [] {
            glob.po_population = 4;
            glob.po_initial_population = 4;
            glob.po_radius = 0.01;
            glob.po_max_cycles = 2;
            // The very large tolerance makes the population count as converged at once, which is
            // what triggers the write to best.xyz within the two cycles.
            glob.po_gradient_tolerance = 1e3;
        });
    const auto o = run_in(dir, "no best.xyz", engine);
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\nError opening best.xyz\n")) << o.report;
}

TEST_F(Population, FailedMembersSortLast) {
    // The base point fails: it must not stay first.
    Model_engine engine = genetic_engine({0.3, -0.2}, plane, false, [] {
        glob.po_population = 4;
        glob.po_initial_population = 6;
        glob.po_max_cycles = 1;
    });
    // Evaluation 1 is the base point, which would head the population if it were not sorted by
    // energy after the failure.
    engine.nan_energy_at = 1;
    const auto job = testing::run_job("failed member", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    const auto lines = lines_after(job.outcome.report, " Initial population:", 3);
    ASSERT_EQ(lines.size(), 3u);
    const double lowest = std::stod(lines[0].substr(17));
    // A failed member is ranked by a value near the top of the double range. Finding an ordinary
    // number as the lowest energy shows that the member has moved away from first place.
    EXPECT_LT(lowest, 1e300) << lines[0];
    // One failed member: the mean stays finite, the deviation does not.
    EXPECT_TRUE(contains(lines[1], "+307") || contains(lines[1], "+308")) << lines[1];
    // Squaring the deviation of the failed member overflows, so the printed value is not finite.
    // If the text could not be read, strtod would return 0, which is finite, and the check would
    // fail instead of passing by accident.
    EXPECT_FALSE(std::isfinite(std::strtod(lines[2].c_str() + 36, nullptr))) << lines[2];
}

TEST_F(Population, PrintLevelZeroKeepsTheCycleLines) {
    for (int level : {0, 1}) {
        Model_engine engine = genetic_engine({0.3, -0.2}, plane, false, [level] {
            glob.po_population = 4;
            glob.po_initial_population = 4;
            glob.po_max_cycles = 3;
            glob.po_gradient_tolerance = 10.0; // converged in every cycle
            vnt_global::printl = level;
        });
        const auto job = testing::run_job("printl", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        const std::string& r = job.outcome.report;
        EXPECT_EQ(values_after(r, "CYCLE ").size(), 3u) << level;
        EXPECT_EQ(values_after(r, "Energy calls = ").size(), 3u) << level;
        // At least three, as these labels may also appear outside the cycles. The convergence
        // message, in contrast, must be missing at level 0 and appear once per cycle at level 1.
        EXPECT_GE(values_after(r, "Lowest energy = ").size(), 3u) << level;
        EXPECT_GE(values_after(r, "Max component of absolute force = ").size(), 3u) << level;
        EXPECT_EQ(count(r, " ****Genetic algorithm converged to a minimum****"), level ? 3 : 0);
    }
}

// Works on the list of minima directly, without a search. The arrays are made for four members,
// two variables, geometries of three values and two stored minima, so a third minimum already
// overfills the list. The base class set-up must run too, and its tear-down releases the arrays.
class MinimaList : public Population {
protected:
    void SetUp() override {
        Population::SetUp();
        po_ns::po_allocate(4, 0, 2, 3, 2);
    }
    std::vector<double> energies() const {
        return {po.minima_energies.flat().begin(), po.minima_energies.flat().end()};
    }
};

TEST_F(MinimaList, UniqueAscendingAndBounded) {
    const Vec x1 = {1, 1, 1}, x2 = {2, 2, 2}, x3 = {3, 3, 3};
    po_ns::insert_minimum(-1.0, x1, 10);
    po_ns::insert_minimum(-1.0 * (1.0 + 1e-13), x2, 20); // the same minimum
    // The second energy differs by 1e-13 relative and counts as the same minimum. The first entry
    // stays as it was, including its count of 10 calls, and the free slot still holds `huge`,
    // which sorts behind any real energy.
    EXPECT_EQ(energies(), (Vec{-1.0, po_ns::huge}));
    EXPECT_EQ(po.minima_calls(1), 10);
    po_ns::insert_minimum(-2.0, x2, 30); // lower: before
    EXPECT_EQ(energies(), (Vec{-2.0, -1.0}));
    // The first index is the coordinate, the second the rank in the list. When -2.0 goes in front,
    // the geometry of -1.0 has to move to rank 2 together with its energy.
    EXPECT_EQ(po.minima_xcoords(1, 2), 1.0);
    po_ns::insert_minimum(-0.5, x3, 40); // higher than the full list: ignored
    EXPECT_EQ(energies(), (Vec{-2.0, -1.0}));
    po_ns::insert_minimum(-3.0, x3, 50); // lowest: the highest falls out
    EXPECT_EQ(energies(), (Vec{-3.0, -2.0}));
    // Call counts shift along with the energies: 50 belongs to the new lowest minimum and 30 to
    // the one pushed to rank 2.
    EXPECT_EQ(po.minima_calls(1), 50);
    EXPECT_EQ(po.minima_calls(2), 30);
    EXPECT_EQ(po.minima_xcoords(3, 1), 3.0);
    EXPECT_EQ(po.minima_xcoords(3, 2), 2.0);
}

TEST_F(MinimaList, ShortListEndsWithAWarning) {
    const Vec x1 = {1, 2, 3};
    po_ns::insert_minimum(-1.5, x1, 7);
    const auto o = testing::run_guarded("minima", [] { po_ns::final_minima_list(); });
    ASSERT_EQ(o.status, 0);
    // The heading gives the size of the list, 2, not the number of minima found, 1. Printing stops
    // at the first free slot with the warning. The comparison is exact, so column widths and
    // blanks count as part of the format.
    const std::string want = " End of genetic algorithm\n"
                             " List of          2 lowest-energy minima\n"
                             "          1\n"
                             " Energy = -1.500000000E+00\n"
                             " Found after          7 energy evaluations\n"
                             " Cartesian coordinates:\n"
                             "  1.000000000E+00  2.000000000E+00  3.000000000E+00\n"
                             " Warning: no more unique minima found\n";
    EXPECT_EQ(o.report, want);
}

// Records of an unformatted sequential file: 4-byte lengths around each payload.
std::vector<std::vector<std::byte>> records(const std::filesystem::path& file) {
    const std::string bytes = testing::file_text(file);
    std::vector<std::vector<std::byte>> out;
    std::size_t at = 0;
    // Each record takes 8 + n bytes: its length, n bytes of payload and the length again. The
    // lengths are copied out with memcpy because their position in the text need not be aligned
    // for an integer. Ending exactly at the file size shows that no bytes are left over.
    while (at + 4 <= bytes.size()) {
        std::int32_t n = 0;
        std::memcpy(&n, bytes.data() + at, 4);
        const auto* b = reinterpret_cast<const std::byte*>(bytes.data() + at + 4);
        out.emplace_back(b, b + n);
        std::int32_t tail = 0;
        std::memcpy(&tail, bytes.data() + at + 4 + n, 4);
        EXPECT_EQ(tail, n);
        at += 8 + static_cast<std::size_t>(n);
    }
    EXPECT_EQ(at, bytes.size());
    return out;
}

// The index i counts doubles from 0 and is not checked against the record, so the size of the
// record should be asserted before it is read.
double real_at(const std::vector<std::byte>& rec, std::size_t i) {
    double v = 0.0;
    std::memcpy(&v, rec.data() + 8 * i, 8);
    return v;
}

// The whole record is returned with its leading blanks. Labels are right-aligned in 20 characters,
// for example 10 blanks before "Population" and 17 before "END".
std::string label_of(const std::vector<std::byte>& rec) {
    return std::string(reinterpret_cast<const char*>(rec.data()), rec.size());
}

struct Po_snapshot {
    Vec population, energies, gradients, best_icoords, best_xcoords, best_igradient;
    double best_energy = 0.0;
};

Vec values_of(const vnt_allocate::Real1& a) {
    return {a.flat().begin(), a.flat().end()};
}
Vec values_of(const vnt_allocate::Real2& a) {
    return {a.flat().begin(), a.flat().end()};
}

// Copies the values out, because the arrays in `po` are allocated anew before the file is read
// back. The order of the list must follow the order of the members in `Po_snapshot`: most of them
// have the same type, so a swap would compile unnoticed.
Po_snapshot snapshot() {
    return {values_of(po.population),
            values_of(po.population_energies),
            values_of(po.population_gradients),
            values_of(po.best_icoords),
            values_of(po.best_xcoords),
            values_of(po.best_igradient),
            po.best_energy};
}

// Runs each test inside a scratch folder, since the checkpoint file is opened by bare name in the
// working directory. The old directory is restored before the base class tear-down.
class PopulationCheckpoint : public Population {
protected:
    void SetUp() override {
        Population::SetUp();
        dir_ = testing::scratch_dir("po chk");
        here_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(here_);
        Population::TearDown();
    }
    // Three members of two variables, geometries of two values; every value distinct.
    static void fill() {
        po_ns::po_allocate(3, 0, 2, 2, 0);
        double v = 0.5;
        // Two loops are needed because the list in a range-for must hold pointers of one type: the
        // first takes the two-dimensional arrays, the second the one-dimensional ones. All values
        // are multiples of 0.25, exact in binary, so they can be compared without a tolerance.
        for (auto* a : {&po.population, &po.population_gradients})
            for (double& x : a->flat())
                x = (v += 1.25);
        for (auto* a :
             {&po.population_energies, &po.best_icoords, &po.best_xcoords, &po.best_igradient})
            for (double& x : a->flat())
                x = (v -= 0.75);
        po.best_energy = -42.0;
    }
    std::filesystem::path dir_, here_;
};

TEST_F(PopulationCheckpoint, GeneticFileLayoutAndReadBack) {
    // `iopt` decides what the checkpoint holds: 52 writes the population with its energies and
    // gradients, 51 the best point only. It must be set before both writing and reading.
    glob.iopt = 52;
    fill();
    const Po_snapshot want = snapshot();
    ASSERT_EQ(testing::run_guarded("write", [] { po_ns::vnt_checkpoint_po_write(); }).status, 0);
    const auto recs = records("vnt_parallel_opt.chk");
    ASSERT_EQ(recs.size(), 5u);
    EXPECT_EQ(label_of(recs[0]), std::string(10, ' ') + "Population");
    ASSERT_EQ(recs[1].size(), 8u * (3 * 2 + 3));
    // Member fastest: coordinate 1 of members 1..3, then coordinate 2, then the energies.
    EXPECT_EQ(real_at(recs[1], 1), po.population(2, 1));
    // Three members come before the second coordinate starts, so index 3 is member 1, coordinate
    // 2. The 3 x 2 coordinates fill indices 0 to 5, and index 6 is the first energy.
    EXPECT_EQ(real_at(recs[1], 3), po.population(1, 2));
    EXPECT_EQ(real_at(recs[1], 6), po.population_energies(1));
    EXPECT_EQ(recs[2].size(), 4u);
    EXPECT_EQ(static_cast<int>(recs[2][0]), 1);
    ASSERT_EQ(recs[3].size(), 8u * 3 * 2);
    EXPECT_EQ(real_at(recs[3], 4), po.population_gradients(2, 2));
    EXPECT_EQ(label_of(recs[4]), std::string(17, ' ') + "END");

    // Allocating again replaces the arrays that were written, so the values compared below can
    // only come from the file. `ok` starts false so that a reader that leaves it untouched fails
    // the test.
    po_ns::po_allocate(3, 0, 2, 2, 0);
    bool ok = false;
    ASSERT_EQ(testing::run_guarded("read", [&] { po_ns::vnt_checkpoint_po_read(ok); }).status, 0);
    ASSERT_TRUE(ok);
    const Po_snapshot got = snapshot();
    EXPECT_EQ(got.population, want.population);
    EXPECT_EQ(got.energies, want.energies);
    EXPECT_EQ(got.gradients, want.gradients);
    EXPECT_FALSE(kestro::units::is_open(vnt_checkpoint::checkpoint_unit));
}

TEST_F(PopulationCheckpoint, StochasticFileLayoutAndReadBack) {
    glob.iopt = 51;
    fill();
    const Po_snapshot want = snapshot();
    ASSERT_EQ(testing::run_guarded("write", [] { po_ns::vnt_checkpoint_po_write(); }).status, 0);
    const auto recs = records("vnt_parallel_opt.chk");
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(label_of(recs[0]), std::string(9, ' ') + "Best arrays");
    // Seven doubles, 56 bytes: the energy at index 0, two internal coordinates at 1 and 2, two
    // geometry values at 3 and 4, and the gradient at 5 and 6.
    ASSERT_EQ(recs[1].size(), 8u * (1 + 2 * 2 + 2));
    EXPECT_EQ(real_at(recs[1], 0), -42.0);
    EXPECT_EQ(real_at(recs[1], 3), po.best_xcoords(1));
    EXPECT_EQ(real_at(recs[1], 6), po.best_igradient(2));

    po_ns::po_allocate(3, 0, 2, 2, 0);
    bool ok = false;
    ASSERT_EQ(testing::run_guarded("read", [&] { po_ns::vnt_checkpoint_po_read(ok); }).status, 0);
    ASSERT_TRUE(ok);
    const Po_snapshot got = snapshot();
    EXPECT_EQ(got.best_energy, want.best_energy);
    EXPECT_EQ(got.best_icoords, want.best_icoords);
    EXPECT_EQ(got.best_xcoords, want.best_xcoords);
    EXPECT_EQ(got.best_igradient, want.best_igradient);
}

TEST_F(PopulationCheckpoint, UnusableFilesAreReportedNotRead) {
    struct Case {
        const char* name;
        int written_by; // 0: no file
        int read_by;
        std::int32_t members; // of the reading search
        const char* warning;
    };
    const Case cases[] = {
        {"missing", 0, 52, 3, "Checkpoint reading WARNING: File vnt_parallel_opt.chk not found"},
        {"stochastic file, genetic search", 51, 52, 3,
         "Checkpoint reading WARNING: Error reading separator Population"},
        {"genetic file, stochastic search", 52, 51, 3,
         "Checkpoint reading WARNING: Error reading separator Best arrays"},
        {"another population size", 52, 52, 4,
         "Checkpoint reading WARNING: Error reading parallel optimisation checkpoint file"},
    };
    for (const Case& c : cases) {
        // The file of the case before must go, or the "missing" row and a failed write would find
        // an old one.
        std::filesystem::remove("vnt_parallel_opt.chk");
        if (c.written_by) {
            glob.iopt = c.written_by;
            fill();
            testing::run_guarded("write", [] { po_ns::vnt_checkpoint_po_write(); });
        }
        glob.iopt = c.read_by;
        // In the last row the reader has room for 4 members and expects 4 x 2 + 4 = 12 doubles,
        // while the file holds 3 x 2 + 3 = 9. Its label is right, so only the record length gives
        // the mismatch away.
        po_ns::po_allocate(c.members, 0, 2, 2, 0);
        bool ok = true;
        const auto o = testing::run_guarded("read", [&] { po_ns::vnt_checkpoint_po_read(ok); });
        // A file that cannot be used is no error at this level: the reader warns, clears `ok` and
        // returns normally, closing the unit. It is the restarting search that turns this into a
        // failed run.
        EXPECT_EQ(o.status, 0) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(contains(o.report, std::string(c.warning) + "\n")) << c.name << o.report;
        EXPECT_FALSE(kestro::units::is_open(vnt_checkpoint::checkpoint_unit)) << c.name;
        EXPECT_EQ(po.population_energies(1), 0.0) << c.name;
    }
}

TEST_F(PopulationCheckpoint, RestartedSearchesContinueFromTheFile) {
    struct Case {
        const char* name;
        int iopt;
        int evaluations_after_restart; // three cycles
    };
    for (const Case& c : {Case{"genetic", 52, 9}, Case{"stochastic", 51, 12}}) {
        const auto dir = testing::scratch_dir(c.name);
        const auto options = [c](int cycles, int restart) {
            // The inner callback copies `c`, `cycles` and `restart`, as it is called only when the
            // job starts, after this lambda has returned.
            return [=] {
                glob.iopt = c.iopt;
                glob.po_population = 4;
                glob.po_initial_population = 6;
                glob.po_max_cycles = cycles;
                glob.po_strategy = 1;
                // With a dump every third cycle and three cycles in the run, the file is written
                // at the end of the last cycle and matches the final state in the report.
                glob.dump = 3;
                glob.restart = restart;
            };
        };
        // Three cycles; the file of cycle 3 holds the population the next run starts from.
        Model_engine first = genetic_engine(
            {0.3, -0.2, 0.1}, testing::quadratic({1, 2, 3}, {0, 0, 0}), false, options(3, 0));
        const auto a = run_in(dir, "first", first);
        ASSERT_EQ(a.status, 0) << c.name << a.report;
        const auto recs = records(dir / "vnt_parallel_opt.chk");
        // In the genetic file the 4 x 3 coordinates come first, so index 12 is the energy of
        // member 1, the lowest. In the stochastic file the best energy is the first value. The
        // comparison below is relative because the report prints fewer digits than the file holds.
        const double stored_best = c.iopt == 52 ? real_at(recs[1], 4 * 3) : real_at(recs[1], 0);
        EXPECT_NEAR(stored_best, values_after(a.report, "Lowest energy = ").back(),
                    1e-9 * std::abs(stored_best))
            << c.name;
        const int calls_before = first.evaluations;

        // Asks for one cycle, but the run record brings back three. That makes 3 x 3 = 9
        // evaluations for the genetic search, which keeps its best member, and 3 x 4 = 12 for the
        // stochastic one, which evaluates all four.
        Model_engine second = genetic_engine(
            {0.3, -0.2, 0.1}, testing::quadratic({1, 2, 3}, {0, 0, 0}), false, options(1, 1));
        const auto b = run_in(dir, "second", second);
        ASSERT_EQ(b.status, 0) << c.name << b.report;
        EXPECT_TRUE(contains(b.report, "This run has been restarted from files.")) << c.name;
        // The options come back with the run record (three cycles, not the one asked for
        // now); no initial population or start point is evaluated.
        EXPECT_EQ(second.evaluations, c.evaluations_after_restart) << c.name;
        EXPECT_FALSE(contains(b.report, " Initial population:")) << c.name;
        // The best point carried over is never lost.
        EXPECT_LE(values_after(b.report, "Lowest energy = ").front(), stored_best) << c.name;
        // The counters come back with the run record.
        const std::string label = "Number of energy evaluations on this processor";
        // The last occurrence is the closing summary, and the number is read from its fixed
        // column. The genetic total is 6 + 9 from the first run and 9 from the second, 24; the
        // stochastic one 1 + 12 + 12 = 25.
        const auto at = b.report.rfind(label);
        ASSERT_NE(at, std::string::npos) << c.name;
        EXPECT_EQ(std::stoi(b.report.substr(at + 49, 10)),
                  calls_before + c.evaluations_after_restart)
            << c.name;

        // Without its own file the restart fails.
        std::filesystem::remove(dir / "vnt_parallel_opt.chk");
        // Only the search's own file was removed and the general run record is still there, so the
        // failure has to come from the missing population file. The run must then stop and not
        // start afresh unnoticed.
        Model_engine third = genetic_engine(
            {0.3, -0.2, 0.1}, testing::quadratic({1, 2, 3}, {0, 0, 0}), false, options(1, 1));
        const auto t = run_in(dir, "third", third);
        EXPECT_EQ(t.status, 1) << c.name;
        EXPECT_TRUE(contains(t.report,
                             "Checkpoint reading WARNING: File vnt_parallel_opt.chk not found\n"));
        EXPECT_TRUE(contains(t.report, "Restart attempt failed")) << c.name;
    }
}

} // namespace
} // namespace zarku
