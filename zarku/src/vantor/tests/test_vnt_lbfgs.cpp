// Named L-BFGS histories: the two-loop step against the dense inverse BFGS update, the list of
// instances and its errors, and the checkpoint file.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_checkpoint.h"
#include "zarku/src/vantor/vnt_lbfgs.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using Vec = std::vector<double>;
using Mat = std::vector<Vec>;

// The length is taken from a alone, so b must hold at least as many elements.
double dot(const Vec& a, const Vec& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

// m is square and held as a vector of rows; its order is taken from v, so the two must agree.
Vec times(const Mat& m, const Vec& v) {
    Vec r(v.size(), 0.0);
    for (std::size_t i = 0; i < v.size(); ++i)
        for (std::size_t j = 0; j < v.size(); ++j)
            r[i] += m[i][j] * v[j];
    return r;
}

// A strictly convex quadratic 1/2 x'Ax - b'x with A = Q'Q + I.
struct Quadratic {
    Mat a;
    Vec b;
    // a starts at zero because the product Q'Q is summed into it in place. The seed fixes the
    // problem, so two objects built with the same n and seed are the same function, which the
    // checkpoint tests rely on when they continue a walk.
    explicit Quadratic(std::size_t n, unsigned seed) : a(n, Vec(n, 0.0)), b(n) {
        std::mt19937 rng(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        Mat q(n, Vec(n));
        for (auto& row : q)
            for (auto& x : row)
                x = u(rng);
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t k = 0; k < n; ++k)
                    a[i][j] += q[k][i] * q[k][j];
            // Q'Q alone could have eigenvalues at or near zero. The added identity lifts them all
            // to at least 1, so y.s = s'As is positive for a nonzero displacement s.
            a[i][i] += 1.0;
        }
        for (auto& x : b)
            x = u(rng);
    }
    Vec gradient(const Vec& x) const {
        Vec g = times(a, x);
        for (std::size_t i = 0; i < g.size(); ++i)
            g[i] -= b[i];
        return g;
    }
};

// The dense inverse update H <- (I - rho s y') H (I - rho y s') + rho s s', from gamma I over
// the pairs, oldest first.
Mat dense_inverse(const std::vector<std::pair<Vec, Vec>>& pairs) {
    // At least one pair is needed, since front() and back() are read without a check.
    const std::size_t n = pairs.front().first.size();
    const Vec& sn = pairs.back().first;
    const Vec& yn = pairs.back().second;
    // The starting matrix is scaled by the newest pair, not the oldest. For s=(1,0), y=(2,0) gamma
    // is 2/4 = 0.5, the inverse of the curvature 2 seen along s.
    const double gamma = dot(yn, sn) / dot(yn, yn);
    Mat h(n, Vec(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        h[i][i] = gamma;
    // The order matters because the updates do not commute: the pair applied last is the one for
    // which H y = s holds exactly.
    for (const auto& [s, y] : pairs) {
        const double rho = 1.0 / dot(y, s);
        Mat v(n, Vec(n));
        // v is I - rho y s'. The left factor of the update is its transpose, so one matrix serves
        // both sides.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                v[i][j] = (i == j ? 1.0 : 0.0) - rho * y[i] * s[j];
        Mat hv(n, Vec(n, 0.0)), next(n, Vec(n, 0.0));
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j)
                for (std::size_t k = 0; k < n; ++k)
                    hv[i][j] += h[i][k] * v[k][j];
        // v is read as v[k][i], that is transposed, to form V'(H V); the rank-one term rho s s' is
        // then added once per element, outside the sum over k.
        for (std::size_t i = 0; i < n; ++i)
            for (std::size_t j = 0; j < n; ++j) {
                for (std::size_t k = 0; k < n; ++k)
                    next[i][j] += v[k][i] * hv[k][j];
                next[i][j] += rho * s[i] * s[j];
            }
        h = next;
    }
    return h;
}

// The histories live in module-level state (the list, the current instance, the tinit flag), so
// the fixture clears them on both sides of a test; otherwise an instance left by one test would
// make vnt_lbfgs_init fail in the next.
class Lbfgs : public ::testing::Test {
protected:
    void SetUp() override {
        vnt_global::vnt_global_reset();
        lbfgs_module::lbfgs_reset();
        vnt_global::printl = 2;
    }
    void TearDown() override {
        lbfgs_module::lbfgs_reset();
        vnt_global::vnt_global_reset();
    }
    // A call does more than return a step: it also stores the position and gradient, and pairs
    // them with those of the call before. Tests that drop the result call it just to build up
    // history.
    static Vec step(const Vec& x, const Vec& g) {
        Vec s(x.size());
        vnt_lbfgs_step(x, g, s);
        return s;
    }
};

TEST_F(Lbfgs, StepIsMinusTheDenseInverseUpdateTimesTheGradient) {
    constexpr std::size_t n = 12;
    const Quadratic f(n, 7);
    // Ten calls give nine pairs, so memories of 1 and 4 wrap around while 12 never fills.
    for (const int nmem : {1, 4, 12}) {
        SCOPED_TRACE("nmem " + std::to_string(nmem));
        lbfgs_module::lbfgs_reset();
        vnt_lbfgs_init(n, nmem);
        Vec x(n, 0.5);
        Vec g = f.gradient(x);
        std::vector<std::pair<Vec, Vec>> pairs;
        Vec xold, gold;
        for (int k = 0; k < 10; ++k) {
            const Vec s = step(x, g);
            if (k == 0) {
                // Without a pair there is no curvature to use: the first step goes down the
                // gradient with a fixed length of 0.02, whatever the gradient's size.
                const double gn = std::sqrt(dot(g, g));
                for (std::size_t i = 0; i < n; ++i)
                    EXPECT_DOUBLE_EQ(s[i], -0.02 * g[i] / gn);
            } else {
                pairs.emplace_back(Vec(n), Vec(n));
                for (std::size_t i = 0; i < n; ++i) {
                    // The pair is the difference of the positions passed in, not the step returned
                    // before, because the line minimum below rescales that step by t.
                    pairs.back().first[i] = x[i] - xold[i];
                    pairs.back().second[i] = g[i] - gold[i];
                }
                // This mirrors the ring of slots: with nmem 4 the fifth pair, at k = 5, pushes out
                // the first.
                if (pairs.size() > static_cast<std::size_t>(nmem))
                    pairs.erase(pairs.begin());
                // The two-loop recursion never forms H, so multiplying the gradient by the dense
                // matrix is an independent route to the same vector. The tolerance is relative to
                // its norm because steps shrink towards the minimum.
                const Vec want = times(dense_inverse(pairs), g);
                const double scale = std::sqrt(dot(want, want));
                for (std::size_t i = 0; i < n; ++i)
                    EXPECT_NEAR(s[i], -want[i], 1e-12 * scale) << "step " << k << " i " << i;
            }
            // Exact line minimum along the step keeps every pair a real curvature pair.
            const Vec as = times(f.a, s);
            // Along s the slope is g.s + t s'As, which vanishes at this t.
            const double t = -dot(g, s) / dot(s, as);
            xold = x;
            gold = g;
            for (std::size_t i = 0; i < n; ++i)
                x[i] += t * s[i];
            g = f.gradient(x);
        }
        const auto& l = *lbfgs_module::lbfgs;
        EXPECT_EQ(l.iter, 10); // keeps counting past nmem
        // point is the 1-based slot after the newest pair. Nine pairs give 9 % 4 + 1 = 2 for
        // memory 4, 10 for memory 12, and 1 for memory 1, where there is no other slot.
        EXPECT_EQ(l.point, 9 % nmem + 1);
    }
}

// The smallest ring is the edge case: the slot to write next is also the slot of the pair in use,
// so the pair must be completed before the new direction is put there.
TEST_F(Lbfgs, MemoryOfOneOverwritesItsSlot) {
    vnt_lbfgs_init(2, 1);
    step({0.0, 0.0}, {1.0, 0.0});
    // With s = y = (1,0) the inverse Hessian is the identity, so the step is (-2,0). That -2 is
    // what step_store holds afterwards, no longer the 1 of the pair.
    const Vec s2 = step({1.0, 0.0}, {2.0, 0.0}); // pair s=(1,0), y=(1,0)
    const auto& l = *lbfgs_module::lbfgs;
    EXPECT_EQ(l.point, 1);
    EXPECT_EQ(l.rho(1), 1.0);
    EXPECT_EQ(l.grad_diff_store(1, 1), 1.0);
    // The slot after the newest pair is the same slot: it keeps the last direction.
    EXPECT_EQ(l.step_store(1, 1), s2[0]);
    step({1.0, 2.0}, {2.0, 4.0}); // pair s=(0,2), y=(0,4) replaces it
    EXPECT_EQ(l.grad_diff_store(1, 1), 0.0);
    EXPECT_EQ(l.grad_diff_store(1, 2), 4.0);
    // rho is 1/(y.s), here 1/(2 * 4).
    EXPECT_EQ(l.rho(1), 1.0 / 8.0);
    EXPECT_EQ(l.iter, 3);
}

TEST_F(Lbfgs, PairsWithoutCurvatureAreNotStoredAndZeroGradientGivesZeroStep) {
    vnt_lbfgs_init(2, 3);
    // Scaling to a fixed length would divide by |g| = 0 here; the result has to be a zero step and
    // not NaN.
    EXPECT_EQ(step({0.0, 0.0}, {0.0, 0.0}), (Vec{0.0, 0.0}));
    // y.s < 0: no pair is kept, so the step is again a first step.
    vnt_global::printl = 4;
    Vec s;
    // s=(1,0) and y=(-3,4) give y.s = -3. The fallback is -0.02 g/|g| with |g| = 5, hence (0.012,
    // -0.016), and iter and point stay where the first call left them.
    const auto o = run_guarded("skip", [&] { s = step({1.0, 0.0}, {-3.0, 4.0}); });
    EXPECT_TRUE(contains(o.report, "not stored"));
    EXPECT_DOUBLE_EQ(s[0], 0.012);
    EXPECT_DOUBLE_EQ(s[1], -0.016);
    EXPECT_EQ(lbfgs_module::lbfgs->iter, 1);
    EXPECT_EQ(lbfgs_module::lbfgs->point, 1);
    for (const double v : s)
        EXPECT_TRUE(std::isfinite(v));

    // With a full history the slot after the newest pair holds the last direction: a skipped
    // pair leaves only the newest intact pair in use.
    lbfgs_module::lbfgs_reset();
    vnt_lbfgs_init(2, 2);
    const Vec x0{1.0, 1.0}, x1{0.9, 0.6}, x2{0.7, 0.5};
    // Gradient of x0^2 + 2.5 x1^2, so the first two displacements have positive curvature and fill
    // both slots.
    auto grad = [](const Vec& x) { return Vec{2.0 * x[0], 5.0 * x[1]}; };
    step(x0, grad(x0));
    step(x1, grad(x1));
    step(x2, grad(x2));
    const Vec g{3.0, -1.0};
    Vec got;
    // s = (-0.1, 0), y = g - (1.4, 2.5): y.s < 0.
    const auto full = run_guarded("skip full", [&] { got = step({0.6, 0.5}, g); });
    EXPECT_TRUE(contains(full.report, "not stored"));
    const Vec s12{x2[0] - x1[0], x2[1] - x1[1]};
    const Vec y12{grad(x2)[0] - grad(x1)[0], grad(x2)[1] - grad(x1)[1]};
    // The older pair is expected to be missing: its slot was overwritten by the last direction, so
    // a step that still used it would combine a direction with a foreign gradient difference.
    const Vec want = times(dense_inverse({{s12, y12}}), g);
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(got[i], -want[i], 1e-14);
}

TEST_F(Lbfgs, UphillDirectionIsReversedWithAMessageAtPrintLevelFour) {
    // With the preconditioner -I and the pair s=(1,0), y=(1,-3) the recursion gives
    // q=(7,3), and q.g = 5 > 0 for g=(2,-3).
    for (const int level : {3, 4}) {
        lbfgs_module::lbfgs_reset();
        vnt_global::printl = level;
        vnt_lbfgs_init(2, 2);
        // A negative definite preconditioner is the way to get an uphill direction here, since the
        // pair itself has y.s = 1 and is accepted. By hand: alpha = 2 leaves (0,3), the
        // preconditioner makes it (0,-3), beta = 9 gives H g = (-7,-3), and minus that is (7,3).
        vnt_lbfgs_precon(Vec{-1.0, 0.0, 0.0, -1.0});
        step({0.0, 0.0}, {1.0, 0.0});
        Vec s;
        const auto o = run_guarded("uphill", [&] { s = step({1.0, 0.0}, {2.0, -3.0}); });
        EXPECT_EQ(s, (Vec{-7.0, -3.0}));
        // The reversal happens at both levels; the print level decides only about the message.
        EXPECT_EQ(contains(o.report, "Inverting BFGS direction"), level == 4);
    }
}

TEST_F(Lbfgs, RestartMakesTheNextStepAFirstStep) {
    vnt_lbfgs_init(2, 2);
    step({0.0, 0.0}, {1.0, 0.0});
    step({1.0, 0.0}, {2.0, 1.0});
    vnt_global::printl = 4;
    const auto o = run_guarded("restart", [] { vnt_lbfgs_restart(); });
    EXPECT_TRUE(contains(o.report, "Restarting L-BFGS optimiser"));
    // The instance keeps its size and memory, so no new init is needed. With |g| = 5 the step is
    // -0.02 (3,4)/5, independent of the pair stored before.
    const Vec s = step({1.0, 1.0}, {3.0, 4.0});
    EXPECT_DOUBLE_EQ(s[0], -0.012);
    EXPECT_DOUBLE_EQ(s[1], -0.016);
}

TEST_F(Lbfgs, InstancesAreSelectedByTagAndOutliveEachOther) {
    // A search creates its own instance before the main optimisation does.
    vnt_lbfgs_select("dimer rotation", true);
    // init acts on the current instance, here the tag just selected, not on main.
    vnt_lbfgs_init(3, 2);
    // Set to the opposite of the expected answer, so that the call has to write it.
    bool exists = true;
    vnt_lbfgs_exists("main", exists);
    EXPECT_FALSE(exists); // the placeholder
    vnt_lbfgs_deselect();
    vnt_lbfgs_init(2, 5);
    // Main stays the head of the list even when it is initialised after another instance.
    EXPECT_EQ(lbfgs_module::lbfgs, lbfgs_module::lbfgs_first);
    EXPECT_EQ(lbfgs_module::lbfgs->nvar, 2);
    vnt_lbfgs_exists("main", exists);
    EXPECT_TRUE(exists);

    vnt_lbfgs_select("dimer rotation", false);
    EXPECT_EQ(lbfgs_module::lbfgs->nvar, 3);
    vnt_lbfgs_destroy(); // main is still initialised and becomes current
    EXPECT_EQ(lbfgs_module::lbfgs, lbfgs_module::lbfgs_first);
    vnt_lbfgs_exists("dimer rotation", exists);
    EXPECT_FALSE(exists);
    EXPECT_TRUE(lbfgs_module::tinit);
    vnt_lbfgs_destroy(); // the last initialised instance: the list goes
    EXPECT_FALSE(lbfgs_module::tinit);
    EXPECT_EQ(lbfgs_module::lbfgs, nullptr);
}

TEST_F(Lbfgs, ErrorsNameTheirCause) {
    // expect must not be empty: its last entry is the failure line looked up in the report, and
    // the entries before it, if there are any, are looked up in the run log.
    struct Case {
        const char* name;
        std::function<void()> call;
        std::vector<std::string> expect; // in the run log, then the failure line
    };
    const std::vector<Case> cases = {
        {"step without list",
         [] {
             Vec s(1);
             vnt_lbfgs_step(Vec{1.0}, Vec{1.0}, s);
         },
         {"LBFGS not initialised!"}},
        {"nvar 0", [] { vnt_lbfgs_init(0, 1); }, {"nvar in L-BFGS has to be > 0"}},
        {"nmem 0", [] { vnt_lbfgs_init(3, 0); }, {"Nmem in L-BFGS has to be > 0"}},
        {"main twice",
         [] {
             vnt_lbfgs_init(3, 2);
             vnt_lbfgs_init(3, 2);
         },
         {"L-BFGS main instance is allready initialised"}},
        {"new tag that exists",
         [] {
             vnt_lbfgs_init(3, 2);
             vnt_lbfgs_select("main", true);
         },
         {" Error, instance main already exists and selected with flag 'new'",
          "Error selecting new hdlcopt instance"}},
        {"missing tag lists the instances",
         [] {
             // Selecting a new tag on an empty list also creates the uninitialised main in front
             // of it, which is why the expected listing names both.
             vnt_lbfgs_select("microiter", true);
             vnt_lbfgs_init(2, 2);
             vnt_lbfgs_select("dimer rotation", false);
         },
         {" Error, instance dimer rotation does not exist\n Existing inctances:\n --main--\n"
          " --microiter--",
          "Error selecting new hdlcopt instance"}},
        {"placeholder step",
         [] {
             // Here main exists only as a placeholder, so going back to it and restarting must be
             // refused.
             vnt_lbfgs_select("microiter", true);
             vnt_lbfgs_deselect();
             vnt_lbfgs_restart();
         },
         {" Instance of L-BFGS:main", "This instance of LBFGS not initialised!"}},
        {"checkpoint without list",
         [] { vnt_checkpoint_lbfgs_write(); },
         {"LBFGS not initialised! (in checkpoint write)"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case that fails can leave instances behind, so the list is cleared before each one.
        lbfgs_module::lbfgs_reset();
        vnt_global::vnt_global_reset();
        const auto o = run_guarded("err", c.call);
        EXPECT_EQ(o.status, 1);
        for (std::size_t i = 0; i + 1 < c.expect.size(); ++i)
            EXPECT_TRUE(contains(o.log, c.expect[i])) << o.log;
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\n" + c.expect.back())) << o.report;
    }
}

class LbfgsCheckpoint : public Lbfgs {
protected:
    void SetUp() override {
        Lbfgs::SetUp();
        // The checkpoint has a fixed relative name, so the tests run inside a scratch directory;
        // the old one has to be saved before the change.
        old_dir = std::filesystem::current_path();
        std::filesystem::current_path(testing::scratch_dir("lbfgs"));
    }
    void TearDown() override {
        std::filesystem::current_path(old_dir);
        Lbfgs::TearDown();
    }
    // Main (4 variables, memory 3) and a "microiter" instance (2, 2), with some history.
    static void build(int nmem_main) {
        // Main is left current but without history; only "microiter" has taken a step. Leaving
        // main current matters because walk() steps whichever instance is selected.
        vnt_lbfgs_init(4, nmem_main);
        vnt_lbfgs_select("microiter", true);
        vnt_lbfgs_init(2, 2);
        step({0.0, 0.0}, {1.0, 2.0});
        vnt_lbfgs_deselect();
    }
    // Steps of the main instance along a fixed quadratic, continuing from x.
    static std::vector<Vec> walk(Vec& x, int steps) {
        // The same seed in each call gives the same function, so a second walk truly continues the
        // first.
        const Quadratic f(4, 3);
        std::vector<Vec> out;
        for (int k = 0; k < steps; ++k) {
            const Vec s = step(x, f.gradient(x));
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] += s[i];
            out.push_back(s);
        }
        return out;
    }
    std::filesystem::path old_dir;
};

TEST_F(LbfgsCheckpoint, RoundTripContinuesWithIdenticalSteps) {
    build(3);
    Vec x(4, 1.0);
    // Five steps offer four pairs to a memory of three, so the saved ring has already wrapped.
    walk(x, 5);
    vnt_lbfgs_select("microiter", false); // the current tag is saved and restored
    vnt_checkpoint_lbfgs_write();
    vnt_lbfgs_deselect();
    Vec x1 = x;
    // The reference continues from the live history, on a copy of x, so that the restored run can
    // start at the same point.
    const auto want = walk(x1, 4);

    lbfgs_module::lbfgs_reset();
    // The reader fills instances that already exist with matching sizes; it is not expected to
    // create them.
    build(3);
    bool tok = false;
    vnt_global::printl = 6;
    const auto o = run_guarded("read", [&] { vnt_checkpoint_lbfgs_read(tok); });
    ASSERT_TRUE(tok) << o.report;
    EXPECT_TRUE(contains(o.report, "LBFGS checkpoint file sucessfully read"));
    EXPECT_EQ(lbfgs_module::lbfgs->tag.substr(0, 10), "microiter ");
    vnt_lbfgs_deselect();
    Vec x2 = x;
    const auto got = walk(x2, 4);
    // Exact equality holds only if the file keeps the doubles without rounding and the ring
    // position is restored too.
    EXPECT_EQ(got, want); // bit for bit
}

TEST_F(LbfgsCheckpoint, FilesThatDoNotFitWarnAndReturnFalse) {
    struct Case {
        const char* name;
        std::function<void()> write; // then the reader is built with main memory 3
        std::string warning;
    };
    const std::vector<Case> cases = {
        {"no file", [] {}, "File vnt_lbfgs.chk not found"},
        {"other memory", [] { build(5); }, "Different L-BFGS memory size"},
        {"other size",
         [] {
             vnt_lbfgs_init(6, 3);
             vnt_lbfgs_select("microiter", true);
             vnt_lbfgs_init(2, 2);
         },
         "Different L-BFGS system size"},
        {"destroyed instance",
         [] {
             // The file then holds main alone while the reader expects two instances, so reading
             // runs out at the second.
             build(3);
             vnt_lbfgs_select("microiter", false);
             vnt_lbfgs_destroy();
         },
         "Error reading separator Arrays"},
        {"truncated",
         [] {
             build(3);
             vnt_checkpoint_lbfgs_write();
             std::filesystem::resize_file("vnt_lbfgs.chk", 150);
         },
         "Checkpoint reading WARNING: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A file left by the previous case would be read in place of this one's, and would also
        // suppress the write below.
        std::filesystem::remove("vnt_lbfgs.chk");
        lbfgs_module::lbfgs_reset();
        c.write();
        // Cases that only build a history are written here; "no file" leaves the list absent and
        // so writes nothing.
        if (lbfgs_module::tinit && !std::filesystem::exists("vnt_lbfgs.chk") &&
            std::string(c.name) != "truncated")
            vnt_checkpoint_lbfgs_write();
        lbfgs_module::lbfgs_reset();
        build(3);
        bool tok = true;
        const auto o = run_guarded("read", [&] { vnt_checkpoint_lbfgs_read(tok); });
        EXPECT_EQ(o.status, 0);
        EXPECT_FALSE(tok);
        EXPECT_TRUE(contains(o.report, "Checkpoint reading WARNING: " + c.warning) ||
                    contains(o.report, c.warning))
            << o.report;
        // The unit must be closed on the failure paths as well, or it would still be open when the
        // next checkpoint is handled.
        EXPECT_FALSE(kestro::units::is_open(vnt_checkpoint::checkpoint_unit));
    }
}

} // namespace
} // namespace zarku
