// New time steps of a fixed instanton path: the path terms at coincident, reversed and bent
// images, the objective's gradient against central differences, the total time after any step,
// a path whose steps are known (the action gradient by central differences of the action), the
// halving of steps, the failures and the L-BFGS histories around the call.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "zarku/src/vantor/tests/qts_support.h"
#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_neb.h"
#include "zarku/src/vantor/vnt_qts.h"
#include "zarku/src/vantor/vnt_qts_dtau.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using testing::sum_rule;
using Vec = std::vector<double>;
using vnt_global::glob;
using vnt_neb::neb;
using vnt_qts::qts;
namespace qd = vnt_qts_dtau;

double dot(const Vec& a, const Vec& b) {
    double s = 0.0;
    for (std::size_t k = 0; k < a.size(); ++k)
        s += a[k] * b[k];
    return s;
}

Vec minus(const Vec& a, const Vec& b) {
    Vec d(a.size());
    for (std::size_t k = 0; k < a.size(); ++k)
        d[k] = a[k] - b[k];
    return d;
}

Vec unit(Vec v) {
    const double n = std::sqrt(dot(v, v));
    for (double& x : v)
        x /= n;
    return v;
}

// A fixed path: the variables and plain gradient of every image, the steps and the total time.
struct Path {
    std::vector<Vec> x, g;
    Vec dtau;
    double beta_hbar = 1.0;
};

void reset_all() {
    lbfgs_module::lbfgs_reset();
    vnt_qts::qts_reset();
    vnt_neb::neb_reset();
    vnt_global::vnt_global_reset();
}

// The run record as an instanton search leaves it.
void load(const Path& p) {
    reset_all();
    const auto n = static_cast<std::int32_t>(p.x.size());
    const auto nv = n > 0 ? static_cast<std::int32_t>(p.x.front().size()) : 0;
    neb.nimage = n;
    neb.varperimage = nv;
    vnt_allocate::allocate_i1(neb.cstart, n);
    vnt_allocate::allocate_i1(neb.cend, n);
    vnt_allocate::allocate_r1(glob.icoords, n * nv);
    vnt_allocate::allocate_r1(glob.igradient, n * nv);
    for (std::int32_t i = 1; i <= n; ++i) {
        neb.cstart(i) = (i - 1) * nv + 1;
        neb.cend(i) = i * nv;
        for (std::int32_t k = 1; k <= nv; ++k) {
            glob.icoords(neb.cstart(i) + k - 1) = p.x[i - 1][k - 1];
            glob.igradient(neb.cstart(i) + k - 1) = p.g[i - 1][k - 1];
        }
    }
    vnt_allocate::allocate_r1(qts.dtau, static_cast<std::int32_t>(p.dtau.size()));
    std::copy(p.dtau.begin(), p.dtau.end(), qts.dtau.flat().begin());
    vnt_neb::beta_hbar = p.beta_hbar;
}

Vec dtau_now() {
    return Vec(qts.dtau.flat().begin(), qts.dtau.flat().end());
}

testing::Outcome run(const std::string& name) {
    return run_guarded(name, [] { qts_get_dtau(); });
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

class QtsDtau : public ::testing::Test {
protected:
    void SetUp() override { reset_all(); }
    void TearDown() override { reset_all(); }
};

std::vector<qd::Image> images_of(const Path& p) {
    std::vector<qd::Image> im;
    for (std::size_t i = 0; i < p.x.size(); ++i)
        im.push_back({p.x[i], p.g[i], p.x[i].size()});
    return im;
}

TEST_F(QtsDtau, PathTermsAtTheTurningPointsAndBends) {
    struct Case {
        const char* name;
        std::vector<Vec> x;
        Vec g;         // gradient of every image
        std::size_t i; // image looked at (0-based)
        double dist, a, b, c;
    };
    const Vec g = {3.0, 4.0, 5.0};
    const std::vector<Case> cases = {
        {"coincident with the previous image",
         {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {2, 1, 0}},
         g,
         1,
         0.0,
         0.0,
         3.0,
         0.0},
        {"doubling back", {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {-1, 0, 0}}, g, 1, 1.0, 3.0, 0.0, 1.0},
        {"right angle", {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {2, 2, 0}}, g, 1, 2.0, 3.0, 4.0, 0.0},
        {"straight on", {{0, 0, 0}, {0, 0, 1}, {0, 0, 3}}, g, 1, 1.0, 5.0, 0.0, 1.0},
        {"first image: outgoing direction",
         {{0, 0, 0}, {0, 3, 4}, {1, 3, 4}},
         g,
         0,
         0.0,
         6.4,
         0.0,
         1.0},
        {"last image: no outgoing direction",
         {{0, 0, 0}, {0, 3, 0}, {0, 3, 4}},
         g,
         2,
         4.0,
         5.0,
         0.0,
         1.0},
        {"45 degrees",
         {{0, 0, 0}, {1, 0, 0}, {2, 1, 0}, {3, 1, 0}},
         g,
         1,
         1.0,
         3.0,
         4.0,
         std::sqrt(0.5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Path p;
        p.x = c.x;
        p.g.assign(c.x.size(), c.g);
        const auto im = images_of(p);
        const qd::Path_terms t = qd::path_terms(im);
        EXPECT_NEAR(t.dist[c.i], c.dist, 1e-15);
        EXPECT_NEAR(t.a[c.i], c.a, 1e-14);
        EXPECT_NEAR(t.b[c.i], c.b, 1e-14);
        EXPECT_NEAR(t.c[c.i], c.c, 1e-15);
        EXPECT_NEAR(t.s[c.i], std::sqrt(1.0 - c.c * c.c), 1e-15);
        // The path folds back on itself at both ends.
        EXPECT_EQ(t.dist.front(), 0.0);
        EXPECT_EQ(t.dist.back(), 0.0);
        EXPECT_EQ(t.c.front(), 1.0);
        EXPECT_EQ(t.b.front(), 0.0);
        EXPECT_EQ(t.c.back(), 1.0);
        EXPECT_EQ(t.b.back(), 0.0);
    }
}

TEST_F(QtsDtau, NearlyReversedPathsKeepAFiniteSine) {
    // The path goes back along itself but for a sideways offset far below rounding of the
    // cosine, which then may come out just below -1.
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> r(-1.0, 1.0);
    for (int k = 0; k < 200; ++k) {
        const Vec x0 = {r(rng), r(rng), r(rng)}, v = {r(rng), r(rng), r(rng)};
        const Vec side = {1e-10 * r(rng), 1e-10 * r(rng), 1e-10 * r(rng)};
        const double back = 1.0 + 0.5 * r(rng);
        Path p;
        Vec x1(3), x2(3);
        for (int c = 0; c < 3; ++c) {
            x1[c] = x0[c] + v[c];
            x2[c] = x1[c] - back * v[c] + side[c];
        }
        p.x = {x0, x1, x2, x0};
        p.g.assign(4, {1.0, -2.0, 0.5});
        const auto im = images_of(p);
        const qd::Path_terms t = qd::path_terms(im);
        EXPECT_GE(t.c[1], -1.0) << "case " << k;
        EXPECT_TRUE(std::isfinite(t.s[1])) << "case " << k;
    }
}

TEST_F(QtsDtau, ObjectiveGradientEqualsCentralDifferences) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> r(-1.0, 1.0);
    for (std::size_t n : {2u, 3u, 6u}) {
        SCOPED_TRACE(n);
        Path p;
        for (std::size_t i = 0; i < n; ++i) {
            p.x.push_back({r(rng), r(rng), r(rng), r(rng)});
            p.g.push_back({r(rng), r(rng), r(rng), r(rng)});
        }
        Vec t(n + 1);
        for (double& v : t)
            v = 1.0 + 0.5 * r(rng);
        const auto im = images_of(p);
        const qd::Path_terms terms = qd::path_terms(im);
        Vec u(n), v(n), grad(n + 1);
        qd::objective(terms, t, u, v);
        qd::objective_gradient(terms, t, u, v, grad);
        const double h = 1e-5;
        for (std::size_t j = 0; j <= n; ++j) {
            Vec tp = t, tm = t;
            tp[j] += h;
            tm[j] -= h;
            const double fd =
                (qd::objective(terms, tp, u, v) - qd::objective(terms, tm, u, v)) / (2.0 * h);
            EXPECT_NEAR(grad[j], fd, 1e-7 * (1.0 + std::abs(fd))) << "step " << j + 1;
        }
    }
}

TEST_F(QtsDtau, AnyStepIsBroughtBackToTheTotalTime) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> r(0.0, 1.0);
    for (std::size_t m : {2u, 3u, 5u, 12u}) {
        for (int k = 0; k < 20; ++k) {
            Vec t(m);
            for (double& v : t)
                v = 50.0 * r(rng);
            const double beta = 1052.6 * (0.5 + r(rng));
            qd::restore_total_time(t, beta);
            EXPECT_NEAR(sum_rule(t), beta, 1e-14 * beta) << m << " steps, case " << k;
        }
    }
}

TEST_F(QtsDtau, OneImageOrNoneLeavesTheStepsAlone) {
    struct Case {
        const char* name;
        Path p;
    };
    const std::vector<Case> cases = {
        {"one image", {{{0.5, -1.0, 2.0}}, {{0.3, 0.1, -0.2}}, {0.3, 0.7}, 1.0}},
        {"no image", {{}, {}, {1.25}, 1.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load(c.p);
        vnt_global::printl = 4;
        const auto o = run(c.name);
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_EQ(dtau_now(), c.p.dtau);
        EXPECT_TRUE(
            contains(o.report, "Generating an optimal set of dtau to keep the path as it is!"));
        EXPECT_FALSE(contains(o.report, "Severe warning"));
    }
}

// A bent, twisted path with gradients that make the chosen steps exact: the spring part of the
// action gradient is balanced by the potential part in the plane of the path directions, and a
// component normal to that plane is added that the steps cannot balance and must not see.
struct Known_steps {
    Path path;
    Vec steps;
};

Known_steps known_steps() {
    const std::size_t n = 6;
    const Vec theta = {0.0, 0.35, 0.8, 1.1, 1.6, 1.9};
    const double radius = 10.0;
    Known_steps k;
    Path& p = k.path;
    p.beta_hbar = 1.0 / (300.0 * 1.3806504e-23 / 4.3597439428956295e-18); // 300 K
    for (std::size_t i = 0; i < n; ++i)
        p.x.push_back({radius * std::cos(theta[i]), radius * std::sin(theta[i]), 0.7 * i * i});
    Vec& t = k.steps;
    for (std::size_t j = 0; j <= n; ++j)
        t.push_back(1.0 + 0.25 * std::sin(1.3 * static_cast<double>(j + 1)));
    const double scale = p.beta_hbar / sum_rule(t);
    for (double& v : t)
        v *= scale;
    for (std::size_t i = 0; i < n; ++i) {
        Vec spring(3, 0.0);
        if (i > 0) {
            const Vec d = minus(p.x[i], p.x[i - 1]);
            for (int c = 0; c < 3; ++c)
                spring[c] += 2.0 * d[c] / t[i];
        }
        if (i + 1 < n) {
            const Vec d = minus(p.x[i + 1], p.x[i]);
            for (int c = 0; c < 3; ++c)
                spring[c] -= 2.0 * d[c] / t[i + 1];
        }
        Vec along = i > 0 ? minus(p.x[i], p.x[i - 1]) : minus(p.x[1], p.x[0]);
        Vec other = i > 0 && i + 1 < n ? minus(p.x[i + 1], p.x[i]) : Vec{0.3, -1.0, 0.2};
        const Vec normal = unit({along[1] * other[2] - along[2] * other[1],
                                 along[2] * other[0] - along[0] * other[2],
                                 along[0] * other[1] - along[1] * other[0]});
        Vec g(3);
        for (int c = 0; c < 3; ++c)
            g[c] = -spring[c] / (t[i] + t[i + 1]) + 0.05 * (i + 1) * normal[c];
        p.g.push_back(g);
    }
    p.dtau.assign(n + 1, p.beta_hbar / (2.0 * n));
    return k;
}

// The discretised action of the closed path, the potential of image i being linear with the
// image's gradient around its position (plus a curvature that leaves the gradient alone).
double action(const Path& p, const std::vector<Vec>& x, const Vec& t) {
    const std::size_t n = x.size();
    double s = 0.0;
    for (std::size_t i = 1; i < n; ++i) {
        const Vec d = minus(x[i], x[i - 1]);
        s += dot(d, d) / t[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        const Vec d = minus(x[i], p.x[i]);
        s += (t[i] + t[i + 1]) * (dot(p.g[i], d) + 0.5 * dot(d, d));
    }
    return s;
}

// Derivative of the action along `dir` at image i by central differences.
double action_slope(const Path& p, const Vec& t, std::size_t i, const Vec& dir) {
    const double h = 1e-2;
    std::vector<Vec> plus = p.x, less = p.x;
    for (std::size_t c = 0; c < dir.size(); ++c) {
        plus[i][c] += h * dir[c];
        less[i][c] -= h * dir[c];
    }
    return (action(p, plus, t) - action(p, less, t)) / (2.0 * h);
}

TEST_F(QtsDtau, StepsOfAKnownPathMakeTheActionStationaryAlongAndAcross) {
    const Known_steps k = known_steps();
    load(k.path);
    vnt_global::printl = 2;
    const auto o = run("known");
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_FALSE(contains(o.report, "Severe warning")) << o.report;
    const Vec t = dtau_now();
    ASSERT_EQ(t.size(), k.steps.size());
    EXPECT_NEAR(sum_rule(t), k.path.beta_hbar, 1e-14 * k.path.beta_hbar);
    for (std::size_t j = 0; j < t.size(); ++j)
        EXPECT_NEAR(t[j], k.steps[j], 1e-6 * k.steps[j]) << "step " << j + 1;

    // Along the path (the incoming direction; the outgoing one at the first image) and across
    // it (the outgoing direction made normal to the incoming one) the action does not change:
    // the gradient over beta hbar, as the instanton search measures it, is below 1e-8, and the
    // squares of the plain slopes add up to less than the objective's threshold.
    const Path& p = k.path;
    const std::size_t n = p.x.size();
    double squares = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        const Vec in = unit(i > 0 ? minus(p.x[i], p.x[i - 1]) : minus(p.x[1], p.x[0]));
        const double along = action_slope(p, t, i, in);
        EXPECT_LT(std::abs(along) / p.beta_hbar, 1e-8) << "along, image " << i + 1;
        squares += along * along;
        if (i == 0 || i + 1 == n)
            continue;
        Vec w = unit(minus(p.x[i + 1], p.x[i]));
        const double c = dot(in, w);
        for (std::size_t q = 0; q < w.size(); ++q)
            w[q] -= c * in[q];
        w = unit(w);
        const double across = action_slope(p, t, i, w);
        EXPECT_LT(std::abs(across) / p.beta_hbar, 1e-8) << "across, image " << i + 1;
        squares += across * across;
        // The equal steps the search started from were far from that.
        EXPECT_GT(std::abs(action_slope(p, p.dtau, i, in)) +
                      std::abs(action_slope(p, p.dtau, i, w)),
                  1e-4)
            << "image " << i + 1;
    }
    EXPECT_LT(squares, 1e-14);
}

TEST_F(QtsDtau, RepeatedCallsKeepTheOptimisersHistories) {
    for (bool with_main : {false, true}) {
        SCOPED_TRACE(with_main ? "main instance alive" : "no instance");
        load(known_steps().path);
        if (with_main)
            vnt_lbfgs_init(4, 3);
        const std::string newtag = lbfgs_module::newtag;
        for (int call = 1; call <= 2; ++call) {
            const auto o = run("again");
            ASSERT_EQ(o.status, 0) << "call " << call << "\n" << o.report;
        }
        EXPECT_EQ(lbfgs_module::tinit, with_main);
        EXPECT_EQ(lbfgs_module::newtag, newtag);
        if (with_main) {
            EXPECT_EQ(lbfgs_module::lbfgs, lbfgs_module::lbfgs_first);
            EXPECT_EQ(lbfgs_module::lbfgs->nvar, 4);
            EXPECT_EQ(lbfgs_module::lbfgs_first->next, nullptr); // no "dtau" left in the list
        }
    }
}

// Two images a unit apart without potential gradient, the total time that of the steps.
Path stretch(const Vec& dtau) {
    Path p;
    p.x = {{0.0, 0.0}, {1.0, 0.0}};
    p.g = {{0.0, 0.0}, {0.0, 0.0}};
    p.dtau = dtau;
    p.beta_hbar = sum_rule(dtau);
    return p;
}

TEST_F(QtsDtau, StepsThatWouldEndTooShortAreHalved) {
    // No potential gradient, one stretch between two images: the objective only falls as the
    // middle step grows, which the end steps pay for.
    struct Case {
        const char* name;
        Vec dtau;
        std::size_t first_halvings; // lines of iteration 1
    };
    const std::vector<Case> cases = {
        {"one halving", {0.01, 0.01, 0.01}, 1},
        {"at most 50", {1e-12, 0.02 - 0.5e-12, 0.02}, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path p = stretch(c.dtau);
        load(p);
        const auto o = run(c.name);
        ASSERT_EQ(o.status, 0) << o.report.substr(0, 2000);
        const std::string first =
            kestro::ffmt::list_directed({"reducing step size in iteration", std::int32_t{1}});
        EXPECT_EQ(occurrences(o.report, first + "\n"), c.first_halvings);
        EXPECT_TRUE(contains(o.report, "Severe warning: Loop for finding dtau not converged"));
        const Vec t = dtau_now();
        EXPECT_NEAR(sum_rule(t), p.beta_hbar, 1e-14 * p.beta_hbar);
        for (std::size_t j = 0; j < t.size(); ++j)
            EXPECT_GT(t[j], 0.0) << "step " << j + 1;
        EXPECT_GT(t[1], c.dtau[1]); // the middle step grew
    }
}

TEST_F(QtsDtau, NonFiniteObjectiveOrStepIsReported) {
    struct Case {
        const char* name;
        Vec dtau;
        int printl;
        int status;
        std::vector<std::string> lines; // in the report, in this order
        bool table;                     // the per-image table of the objective's terms
    };
    const double tiny = 1e-153; // the objective stays finite, its gradient does not
    const std::vector<Case> cases = {
        {"zero step with a distance",
         {0.5, 0.0, 0.5},
         2,
         1,
         {"VANTOR ERROR:\nObjective function is NaN\n"},
         true},
        {"zero step, quiet",
         {0.5, 0.0, 0.5},
         1,
         1,
         {"VANTOR ERROR:\nObjective function is NaN\n"},
         false},
        {"infinite gradient",
         {0.5, tiny, 0.5},
         1,
         0,
         {kestro::ffmt::list_directed({"Step direction component", std::int32_t{2}, " is NaN"}),
          "Severe warning: Loop for finding dtau not converged"},
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Path p = stretch(c.dtau);
        load(p);
        glob.iopt = 3;        // an L-BFGS run, whose failure clean-up releases the current history
        vnt_lbfgs_init(4, 3); // the optimiser's own
        vnt_global::printl = c.printl;
        const auto o = run(c.name);
        EXPECT_EQ(o.status, c.status) << o.report;
        std::size_t at = 0;
        for (const std::string& l : c.lines) {
            const auto found = o.report.find(l, at);
            ASSERT_NE(found, std::string::npos) << l << "\n" << o.report;
            at = found;
        }
        const std::string row2 =
            kestro::ffmt::list_directed({std::int32_t{2}, 1.0, 1.0, 0.0, c.dtau[1]});
        EXPECT_EQ(contains(o.report, row2), c.table) << o.report;
        if (c.status == 0) {
            // The optimiser's history is current again and the "dtau" one is gone.
            ASSERT_TRUE(lbfgs_module::tinit);
            EXPECT_EQ(lbfgs_module::lbfgs, lbfgs_module::lbfgs_first);
            EXPECT_EQ(lbfgs_module::lbfgs_first->next, nullptr);
            EXPECT_EQ(dtau_now(), c.dtau); // no step was taken
        } else {
            // The clean-up released the optimiser's history, the last one in the list.
            EXPECT_FALSE(lbfgs_module::tinit);
        }
    }
}

TEST_F(QtsDtau, InconsistentRecordsAreRefused) {
    struct Case {
        const char* name;
        std::function<void()> spoil;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"short dtau",
         [] {
             vnt_allocate::deallocate_r1(qts.dtau);
             vnt_allocate::allocate_r1(qts.dtau, 2);
         },
         "qts_get_dtau: dtau holds fewer than nimage+1 time steps"},
        {"no dtau", [] { vnt_allocate::deallocate_r1(qts.dtau); },
         "qts_get_dtau: dtau holds fewer than nimage+1 time steps"},
        {"image past the variables", [] { neb.cstart(3) = 8; },
         "qts_get_dtau: variables of image 3 lie outside the optimiser's variables"},
        {"image before the variables", [] { neb.cstart(1) = 0; },
         "qts_get_dtau: variables of image 1 lie outside the optimiser's variables"},
        {"distance range longer than an image", [] { neb.cend(2) = 7; },
         "qts_get_dtau: variables of image 2 lie outside the optimiser's variables"},
        {"negative image count", [] { neb.nimage = -2; }, "qts_get_dtau: negative nimage -2"},
        {"more images than starts", [] { neb.nimage = 4; },
         "qts_get_dtau: image_start and image_end hold fewer than nimage images"},
        {"total time not finite",
         [] { vnt_neb::beta_hbar = std::numeric_limits<double>::infinity(); },
         "qts_get_dtau: beta_hbar is not finite"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Path p;
        p.x = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}, {1.0, 1.0, 0.0}};
        p.g.assign(3, {0.1, 0.2, 0.3});
        p.dtau = {0.25, 0.25, 0.25, 0.25};
        p.beta_hbar = 1.0;
        load(p);
        c.spoil();
        const auto o = run(c.name);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\n" + c.message + "\n")) << o.report;
    }
}

TEST_F(QtsDtau, LongerStepArrayIsCutToThePath) {
    Path p;
    p.x = {{0.5, -1.0}};
    p.g = {{0.3, 0.1}};
    p.dtau = {0.3, 0.7, 9.0, 9.0};
    p.beta_hbar = 1.0;
    load(p);
    const auto o = run("longer");
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_EQ(dtau_now(), (Vec{0.3, 0.7}));
}

} // namespace
} // namespace zarku
