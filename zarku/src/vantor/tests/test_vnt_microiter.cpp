// Microiterative optimisation on a cluster of eight Lennard-Jones atoms in reduced units (two
// inner, six outer, three of them frozen so that the cluster can neither turn nor drift): the
// macro/micro run against a plain L-BFGS run from the same start, macro steps that leave the
// outer region alone, the counters of the two kinds of step, and the bookkeeping of the
// regions for a rejected macro step, a missing outer region, the dimer and a path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_microiter.h"

namespace zarku {
namespace {

using testing::contains;
using testing::lennard_jones;
using testing::Model_engine;
using testing::run_job;
using vnt_global::glob;
using vnt_microiter::microiter;
using vnt_stat::stat;
using Vec = std::vector<double>;

constexpr std::size_t atoms = 8;

// A compact cluster near a minimum: a cube of edge 1.1 with its corners pushed about.
Vec cluster_start() {
    Vec x;
    for (int i = 0; i < 2; ++i)
        for (int j = 0; j < 2; ++j)
            for (int k = 0; k < 2; ++k)
                for (int d : {i, j, k})
                    x.push_back(1.1 * d);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += 0.06 * std::sin(1.7 * static_cast<double>(i) + 0.3);
    return x;
}

struct Minimum {
    int status = 0;
    Vec x;
    double energy = 0.0;
    std::string report;
    vnt_stat::Stat_type stat;
};

// Atoms 6 to 8 frozen; regions given only for microiterations.
Minimum minimise(const Vec& start, const std::vector<std::int32_t>& regions,
                 const std::function<void(std::span<const double>)>& hook = {}) {
    Model_engine engine(start, lennard_jones, true);
    engine.regions = regions;
    engine.on_evaluation = hook;
    engine.options = [micro = !regions.empty()](Vnt_params& p) {
        for (std::size_t i = 5; i < atoms; ++i)
            p.spec[i] = -1;
        glob.iopt = 3;
        glob.icoord = 0;
        glob.tolerance = 1e-5;
        glob.max_cycles = 2000;
        if (micro)
            glob.microiter_mode = 1;
    };
    const testing::Job job = run_job("lj", engine);
    Minimum r;
    r.status = job.outcome.status;
    r.report = job.outcome.report;
    r.x = engine.last_evaluated;
    Vec g(r.x.size());
    r.energy = lennard_jones(r.x, g);
    r.stat = stat;
    return r;
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Close to the minimum that a plain run finds from the rough cluster, so that both runs stay
// in its basin.
Vec near_minimum() {
    static const Vec x = [] {
        Vec m = minimise(cluster_start(), {}).x;
        for (std::size_t i = 0; i < 15; ++i)
            m[i] += 0.03 * std::cos(2.3 * static_cast<double>(i));
        return m;
    }();
    return x;
}

TEST(Microiterations, ReachTheMinimumOfAPlainRun) {
    const Vec start = near_minimum();
    const Minimum plain = minimise(start, {});
    ASSERT_EQ(plain.status, 0) << plain.report;
    ASSERT_TRUE(contains(plain.report, "GEOMETRY OPTIMIZED")) << plain.report;
    struct Case {
        const char* name;
        std::vector<std::int32_t> regions;
    };
    const std::vector<Case> cases = {
        {"two inner atoms", {1, 1, 0, 0, 0, 0, 0, 0}},
        {"no outer region", {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        const Minimum micro = minimise(start, c.regions);
        ASSERT_EQ(micro.status, 0) << c.name << "\n" << micro.report;
        EXPECT_TRUE(contains(micro.report, "GEOMETRY OPTIMIZED")) << c.name;
        EXPECT_NEAR(micro.energy, plain.energy, 1e-6) << c.name;
        for (std::size_t i = 0; i < start.size(); ++i)
            EXPECT_NEAR(micro.x[i], plain.x[i], 1e-4) << c.name << " " << i;
        EXPECT_GT(micro.stat.micro_steps, 0) << c.name;
        // Only macro cycles are steps with a banner; every evaluation is one kind or the other.
        EXPECT_EQ(occurrences(micro.report, "@ Optimize for New Step"),
                  static_cast<std::size_t>(micro.stat.steps))
            << c.name;
        EXPECT_EQ(micro.stat.energy_cycles, micro.stat.steps + micro.stat.micro_steps) << c.name;
    }
}

TEST(Microiterations, MacroStepsLeaveTheOuterRegionAlone) {
    Vec previous;
    int macro_steps = 0, inner_moved = 0;
    const auto hook = [&](std::span<const double> x) {
        // The first evaluation of a cycle is at the geometry the macro step made.
        if (glob.microiter_mode == 2 && stat.micro_cycle == 1) {
            ++macro_steps;
            for (std::size_t i = 6; i < 3 * atoms; ++i)
                EXPECT_EQ(x[i], previous[i]) << "outer coordinate " << i;
            for (std::size_t i = 0; i < 6; ++i)
                inner_moved += x[i] != previous[i] ? 1 : 0;
        }
        previous.assign(x.begin(), x.end());
    };
    const Minimum micro = minimise(cluster_start(), {1, 1, 0, 0, 0, 0, 0, 0}, hook);
    ASSERT_EQ(micro.status, 0) << micro.report;
    EXPECT_GT(macro_steps, 1);
    EXPECT_GT(inner_moved, 0);
}

// A model that is the full surface plus c + b.x: the microiterations evaluate the model, and
// the correction kept from each macro evaluation makes it the full surface again.
class Offset_model : public Model_engine {
public:
    using Model_engine::Model_engine;
    static constexpr double c = 0.37;
    static double b(std::size_t i) { return 0.05 * std::cos(0.9 * static_cast<double>(i)); }
    static double offset(std::span<const double> x) {
        double e = c;
        for (std::size_t i = 0; i < x.size(); ++i)
            e += b(i) * x[i];
        return e;
    }
    struct Call {
        std::int32_t kiter, mode;
        Vec x;
    };
    std::vector<Call> calls;
    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& energy,
                      std::span<double> gradient, std::int32_t image, std::int32_t kiter,
                      std::int32_t& status, int& ierr) override {
        Model_engine::get_gradient(nvar, coords, energy, gradient, image, kiter, status, ierr);
        const auto n = static_cast<std::size_t>(nvar);
        calls.push_back({kiter, glob.microiter_mode, Vec(coords.begin(), coords.begin() + nvar)});
        if (kiter != 1)
            return;
        energy += offset(coords.first(n));
        for (std::size_t i = 0; i < n; ++i)
            gradient[i] += b(i);
    }
};

// The corrections printed in the run report, in order.
std::vector<double> printed_corrections(const std::string& report) {
    const std::string label = "Microiterative energy correction:";
    std::vector<double> v;
    for (auto at = report.find(label); at != std::string::npos; at = report.find(label, at + 1))
        v.push_back(std::stod(report.substr(at + label.size(), 50)));
    return v;
}

TEST(Microiterations, ModelCorrectionRestoresTheFullSurface) {
    const Vec start = near_minimum();
    const Minimum plain = minimise(start, {});
    ASSERT_EQ(plain.status, 0) << plain.report;
    Offset_model engine(start, lennard_jones, true);
    engine.regions = {1, 1, 0, 0, 0, 0, 0, 0};
    engine.options = [](Vnt_params& p) {
        for (std::size_t i = 5; i < atoms; ++i)
            p.spec[i] = -1;
        p.esp_fit_flag = 1;
        glob.iopt = 3;
        glob.icoord = 0;
        glob.tolerance = 1e-5;
        glob.max_cycles = 2000;
        glob.microiter_mode = 1;
        vnt_global::printl = 4;
    };
    const testing::Job job = run_job("espfit", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_TRUE(contains(job.outcome.report, "GEOMETRY OPTIMIZED")) << job.outcome.report;
    Vec g(engine.last_evaluated.size());
    EXPECT_NEAR(lennard_jones(engine.last_evaluated, g), plain.energy, 1e-6);
    for (std::size_t i = 0; i < start.size(); ++i)
        EXPECT_NEAR(engine.last_evaluated[i], plain.x[i], 1e-4) << i;

    // A macro evaluation is the full surface (kiter 0) followed by the model at the same point
    // (kiter 1); a micro evaluation is the model alone, corrected by -(c + b.x) exactly.
    const std::vector<double> printed = printed_corrections(job.outcome.report);
    std::size_t micro = 0, macro = 0;
    for (std::size_t k = 0; k < engine.calls.size(); ++k) {
        const Offset_model::Call& call = engine.calls[k];
        if (call.mode == 1) {
            ASSERT_EQ(call.kiter, 0) << "call " << k;
            ASSERT_LT(k + 1, engine.calls.size());
            EXPECT_EQ(engine.calls[k + 1].kiter, 1);
            EXPECT_EQ(engine.calls[k + 1].x, call.x);
            ++macro;
            ++k;
        } else {
            ASSERT_EQ(call.mode, 2) << "call " << k;
            ASSERT_EQ(call.kiter, 1) << "call " << k;
            ASSERT_LT(micro, printed.size());
            EXPECT_NEAR(printed[micro], -Offset_model::offset(call.x), 2e-6) << "micro " << micro;
            ++micro;
        }
    }
    EXPECT_GT(macro, 1u);
    EXPECT_GT(micro, macro);
    EXPECT_EQ(micro, printed.size());
}

TEST(Microiterations, ModelCorrectionOutsideMicroiterationsIsRefused) {
    Offset_model engine(cluster_start(), lennard_jones, true);
    engine.options = [](Vnt_params& p) {
        p.esp_fit_flag = 1;
        glob.iopt = 3;
        glob.icoord = 0;
    };
    const testing::Job job = run_job("espfit0", engine);
    EXPECT_NE(job.outcome.status, 0);
    EXPECT_TRUE(contains(job.outcome.report + job.outcome.log,
                         "ESP fit only appropriate for microiterative opts"))
        << job.outcome.report << job.outcome.log;
}

// Atom 1 in a double well along x (saddle at x = 0); the springs of atoms 2 and 3 are centred
// at 0.3 times atom 1's x, so their relaxation follows the inner atom.
double coupled_well(std::span<const double> x, std::span<double> g) {
    const double w = x[0] * x[0] - 1.0;
    double e = w * w + x[1] * x[1] + x[2] * x[2];
    g[0] = 4.0 * x[0] * w;
    g[1] = 2.0 * x[1];
    g[2] = 2.0 * x[2];
    for (std::size_t i = 3; i < 9; ++i) {
        const double d = x[i] - 0.3 * x[0];
        e += d * d;
        g[i] = 2.0 * d;
        g[0] -= 0.6 * d;
    }
    return e;
}

TEST(Microiterations, DimerRelaxesTheMidpointsOuterRegionOnly) {
    const Vec start = {0.1, 0.05, -0.05, 0.2, -0.1, 0.1, -0.2, 0.15, 0.0};
    Model_engine engine(start, coupled_well, true);
    engine.regions = {1, 0, 0};
    engine.given_sizes = Vnt_engine::Sizes{9, 9, 6 + 3};
    engine.options = [](Vnt_params& p) {
        p.nframe = 1;
        p.coords2_relative_flag = 1;
        const Vec axis = {1, 0, 0, 0, 0, 0, 0, 0, 0};
        std::copy(axis.begin(), axis.end(), p.coords2.begin());
        glob.icoord = 200;
        glob.iopt = 3;
        glob.microiter_mode = 1;
        glob.tolerance = 1e-5;
        glob.max_step = 0.05;
        glob.max_cycles = 300;
    };
    Vec axis_half, inner;
    int micro_evaluations = 0;
    engine.on_evaluation = [&](std::span<const double> x) {
        if (glob.microiter_mode != 2)
            return;
        ++micro_evaluations;
        const auto q = glob.icoords.flat();
        const Vec half(q.begin() + 9, q.end());
        const Vec in(x.begin(), x.begin() + 3);
        if (stat.micro_cycle == 1) {
            axis_half = half;
            inner = in;
        }
        EXPECT_EQ(half, axis_half) << "micro evaluation " << stat.micro_cycle;
        EXPECT_EQ(in, inner) << "micro evaluation " << stat.micro_cycle;
    };
    const testing::Job job = run_job("dimermicro", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_GT(micro_evaluations, 0);
    EXPECT_NEAR(engine.last_evaluated[0], 0.0, 1e-3);
}

// The run record for nat atoms of the given regions, Cartesian, all free.
void regions(const std::vector<std::int32_t>& codes, std::int32_t icoord) {
    testing::reset_optimiser();
    const auto nat = static_cast<std::int32_t>(codes.size());
    glob.nat = nat;
    glob.nvar = 3 * nat;
    glob.atom_input = true;
    glob.icoord = icoord;
    glob.lbfgs_memory = 5;
    vnt_allocate::allocate_i1(glob.spec, nat);
    vnt_allocate::allocate_i1(glob.micspec, nat);
    for (std::int32_t i = 1; i <= nat; ++i)
        glob.micspec(i) = codes[static_cast<std::size_t>(i - 1)];
}

void optimiser_vectors(std::int32_t nivar, std::int32_t nicore) {
    glob.nivar = nivar;
    glob.nicore = nicore;
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step}) {
        vnt_allocate::deallocate_r1(*a);
        vnt_allocate::allocate_r1(*a, nivar);
    }
}

Vec values(const vnt_allocate::Real1& a) {
    return Vec(a.flat().begin(), a.flat().end());
}

void expect_near(const Vec& got, const Vec& want) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i)
        EXPECT_NEAR(got[i], want[i], 1e-15) << "entry " << i;
}

class MicroRegions : public ::testing::Test {
protected:
    void TearDown() override {
        vnt_microiter_destroy();
        testing::reset_optimiser();
    }
};

TEST_F(MicroRegions, RejectedMacroStepHalvesTheInnerStepAndUndoesTheCycle) {
    regions({1, 0}, 0);
    optimiser_vectors(6, 3);
    vnt_microiter_init();
    const Vec before = {1, 2, 3, 4, 5, 6};
    // The macro step moved the inner atom, the microiterations after it the outer one.
    const Vec moved = {0.2, -0.4, 0.6, 0.1, 0.1, -0.3};
    for (std::int64_t i = 1; i <= 6; ++i) {
        glob.step(i) = moved[i - 1];
        glob.icoords(i) = before[i - 1] + moved[i - 1];
    }
    vnt_microiter_reset_macrostep();
    expect_near(values(glob.icoords), {1.1, 1.8, 3.3, 4, 5, 6});
    expect_near(values(glob.step), {0.1, -0.2, 0.3, 0, 0, 0});
}

TEST_F(MicroRegions, AMacroStepCheckAndAMicroStepTouchTheirOwnRegion) {
    regions({0, 1, 0}, 0);
    optimiser_vectors(9, 3);
    vnt_microiter_init();
    ASSERT_EQ(microiter.nmicvar, 6);
    for (std::int64_t i = 1; i <= 9; ++i) {
        glob.icoords(i) = static_cast<double>(i);
        glob.igradient(i) = -static_cast<double>(i);
        glob.step(i) = 1.0;
    }
    vnt_microiter_itomic();
    // The inner atom's variables come first, the outer ones after them.
    EXPECT_EQ(values(microiter.coords), (Vec{4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(values(microiter.gradient), (Vec{-4, -5, -6, -7, -8, -9}));
    vnt_microiter_check_macrostep();
    EXPECT_EQ(values(glob.step), (Vec{1, 1, 1, 0, 0, 0, 0, 0, 0}));
    std::fill(microiter.step.flat().begin(), microiter.step.flat().end(), 0.5);
    glob.energy = -3.0;
    vnt_microiter_step();
    EXPECT_EQ(values(glob.icoords), (Vec{1, 2, 3, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5}));
    EXPECT_EQ(values(glob.step), (Vec{1, 1, 1, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}));
    EXPECT_TRUE(microiter.step_taken);
    EXPECT_EQ(microiter.old_energy, -3.0);
}

TEST_F(MicroRegions, WithoutAnOuterRegionNothingIsRelaxed) {
    regions({1, 1}, 0);
    optimiser_vectors(6, 6);
    vnt_microiter_init();
    EXPECT_EQ(microiter.nmicvar, 0);
    EXPECT_EQ(microiter.coords.size(), 0);
    const Vec x = {1, 2, 3, 4, 5, 6};
    std::copy(x.begin(), x.end(), glob.icoords.flat().begin());
    std::copy(x.begin(), x.end(), glob.step.flat().begin());
    vnt_microiter_itomic();
    vnt_microiter_check_macrostep();
    vnt_microiter_step();
    EXPECT_EQ(values(glob.icoords), x);
    EXPECT_EQ(values(glob.step), x);
    vnt_microiter_enter();
    bool converged = false;
    vnt_microiter_convergence(converged);
    EXPECT_TRUE(converged);
}

TEST_F(MicroRegions, ThePathHasOneOuterRegionPerImage) {
    // Three images of four atoms, two of them outer: 3 x 6 micro variables, image after image.
    regions({1, 0, 1, 0}, 100);
    glob.nimage = 3;
    optimiser_vectors(36, 18);
    vnt_microiter_init();
    ASSERT_EQ(microiter.nmicvar, 18);
    for (std::int64_t i = 1; i <= 36; ++i)
        glob.icoords(i) = static_cast<double>(i);
    vnt_microiter_itomic();
    Vec want;
    for (int image = 0; image < 3; ++image)
        for (int k = 7; k <= 12; ++k)
            want.push_back(12.0 * image + k);
    EXPECT_EQ(values(microiter.coords), want);
}

TEST_F(MicroRegions, TheDimerRelaxesItsMidpointOnly) {
    // Midpoint then axis, each inner first: the axis half is never a micro variable.
    regions({1, 0}, 200);
    optimiser_vectors(12, 6);
    vnt_microiter_init();
    ASSERT_EQ(microiter.nmicvar, 3);
    for (std::int64_t i = 1; i <= 12; ++i)
        glob.icoords(i) = static_cast<double>(i);
    std::fill(glob.step.flat().begin(), glob.step.flat().end(), 0.0);
    vnt_microiter_itomic();
    EXPECT_EQ(values(microiter.coords), (Vec{4, 5, 6}));
    std::fill(microiter.step.flat().begin(), microiter.step.flat().end(), 1.0);
    vnt_microiter_step();
    EXPECT_EQ(values(glob.icoords), (Vec{1, 2, 3, 5, 6, 7, 7, 8, 9, 10, 11, 12}));
}

TEST_F(MicroRegions, InconsistentCountsStopTheSetUp) {
    struct Case {
        std::int32_t icoord, nivar, nicore;
        const char* message;
    };
    const std::vector<Case> cases = {
        {0, 6, 2, "vnt_microiter_init: inconsistent nivar, nmicvar, nicore"},
        {100, 12, 3, "vnt_microiter_init: inconsistent nivar, nmicvar, nicore for NEB"},
        {200, 9, 6, "vnt_microiter_init: inconsistent nivar, nmicvar, nicore for dimer"},
    };
    for (const Case& c : cases) {
        regions({1, 0}, c.icoord);
        glob.nimage = 2;
        optimiser_vectors(c.nivar, c.nicore);
        const testing::Outcome o = testing::run_guarded("init", [] { vnt_microiter_init(); });
        EXPECT_EQ(o.status, 1) << c.icoord;
        EXPECT_TRUE(contains(o.report, std::string("VANTOR ERROR:\n") + c.message + "\n"))
            << o.report;
    }
}

} // namespace
} // namespace zarku
