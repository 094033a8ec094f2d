// Seam searches by penalty function and gradient projection on two shifted paraboloids with a
// linear coupling: the penalty gradient against central differences of its own objective, the
// projected gradient's components, the degenerate cases, and the refusals at read-in and in
// the dispatch.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_conint.h"

namespace zarku {
namespace {

using testing::contains;
using testing::Model_engine;
using testing::run_job;
using testing::Two_paraboloids;
using vnt_global::glob;
using Vec = std::vector<double>;

// One pair of surfaces serves both the fixture and the whole searches. A call writes two energies,
// six gradient components (state 1 before state 2) and three coupling components into the ranges
// it is given.
const Two_paraboloids model{
    {1.0, 2.0, 0.5}, {0.1, -0.2, 0.3}, {-0.1, 0.05, 0.2}, {0.3, 0.1, -0.2}, 0.002};

// The length is taken from a alone, so b needs at least as many elements; the tests pass three of
// each.
double dot(const Vec& a, const Vec& b) {
    double s = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        s += a[i] * b[i];
    return s;
}

// One atom, both states' arrays in the run record.
class Conint : public ::testing::Test {
protected:
    // The gradient routines are called directly here, without a job, and work on the global
    // record. It is therefore reset first and then filled by hand, including the arrays the
    // routines read (energies, gradients, coupling) and the one they write (xgradient).
    void SetUp() override {
        testing::reset_optimiser();
        glob.nat = 1;
        glob.nvar = 3;
        glob.atom_input = true;
        glob.penalty_c1 = glob.penalty_c2 = 5.0;
        glob.projection_c3 = 1.0;
        // This value divides the projected gradient between its two parts: the projection test
        // expects 0.9 of it as the pull onto the seam and the remaining 0.1 as the second state's
        // gradient outside the plane.
        glob.projection_c4 = 0.9;
        vnt_allocate::allocate_r1(glob.msenergy, 2);
        vnt_allocate::allocate_r3(glob.msgradient, 3, 1, 2);
        vnt_allocate::allocate_r2(glob.mscoupling, 3, 1);
        vnt_allocate::allocate_r2(glob.xgradient, 3, 1);
    }
    void TearDown() override { testing::reset_optimiser(); }

    // The states of the model at x, or the given values.
    void states_at(const Vec& x) {
        model(x, glob.msenergy.flat(), glob.msgradient.flat(), glob.mscoupling.flat());
    }
    // The copies take their length from the vectors, not from the record, so g1, g2 and h must
    // hold three values each; a longer g1 would run into the second state's block.
    void states(double e1, double e2, const Vec& g1, const Vec& g2, const Vec& h) {
        glob.msenergy(1) = e1;
        glob.msenergy(2) = e2;
        std::copy(g1.begin(), g1.end(), glob.msgradient.flat().begin());
        // The state index runs slowest in msgradient, so state 2 begins after the three components
        // of state 1.
        std::copy(g2.begin(), g2.end(), glob.msgradient.flat().begin() + 3);
        std::copy(h.begin(), h.end(), glob.mscoupling.flat().begin());
    }
    // Returns a copy, so the values outlive later calls that overwrite glob.xgradient.
    Vec gradient() const { return Vec(glob.xgradient.flat().begin(), glob.xgradient.flat().end()); }
};

TEST_F(Conint, PenaltyGradientIsTheDerivativeOfItsObjective) {
    const std::vector<Vec> points = {{0.0, 0.0, 0.0}, {0.05, -0.1, 0.25}, {-0.2, 0.1, 0.1}};
    for (const Vec& x : points) {
        states_at(x);
        vnt_make_pf_gradient();
        // The gradient at x has to be kept before the loop, because the calls at the displaced
        // points write glob.xgradient again.
        const Vec g = gradient();
        for (std::size_t i = 0; i < 3; ++i) {
            // The truncation error of a central difference falls with the square of h, while
            // rounding in the two energies grows as 1/h; the step has to balance the two.
            const double h = 1e-5;
            Vec p = x, m = x;
            p[i] += h;
            m[i] -= h;
            states_at(p);
            vnt_make_pf_gradient();
            // glob.energy belongs to the states set last, so it is read before states_at(m) and
            // the next call replace it.
            const double ep = glob.energy;
            states_at(m);
            vnt_make_pf_gradient();
            const double em = glob.energy;
            // The tolerance is absolute for components below 1 and relative above: a component of
            // 4 may differ by 4e-8.
            EXPECT_NEAR(g[i], (ep - em) / (2.0 * h), 1e-8 * std::max(1.0, std::abs(g[i])))
                << "x = " << x[0] << " " << x[1] << " " << x[2] << ", component " << i;
        }
    }
}

TEST_F(Conint, PenaltyOnTheSeamIsTheMeanState) {
    const Vec g1 = {0.1, -0.2, 0.3}, g2 = {-0.3, 0.4, 0.1};
    // With equal energies the penalty term is ln(1) = 0 and its derivative, proportional to the
    // gap, vanishes too. What remains is the mean: the first gradient component is 0.5 (0.1 - 0.3)
    // = -0.1.
    states(-1.25, -1.25, g1, g2, {0, 0, 0});
    vnt_make_pf_gradient();
    EXPECT_DOUBLE_EQ(glob.energy, -1.25);
    for (std::size_t i = 0; i < 3; ++i)
        EXPECT_DOUBLE_EQ(glob.xgradient.flat()[i], 0.5 * (g1[i] + g2[i]));
}

TEST_F(Conint, PenaltyDefaultsAreGivenInKcalPerMole) {
    // sigma 5 kcal/mol times 627.511525, alpha 5 kcal/mol in hartree.
    const double sigma = 3137.557625, alpha = 5.0 / 627.511525;
    // The gap of 0.01 is of the size of alpha (about 0.00797), so neither limit of the logarithm
    // applies and a wrong unit in sigma or alpha would change the result visibly.
    const double e1 = -0.50, e2 = -0.49;
    const Vec g1 = {1, 0, 0}, g2 = {0, 1, 0};
    states(e1, e2, g1, g2, {0, 0, 0});
    vnt_make_pf_gradient();
    // Here de^2 / alpha^2 is about 1.575, so q is about 2.575. The penalty sigma alpha^2 ln(q) is
    // then about 0.1884 on top of the mean energy -0.495.
    const double de = e2 - e1, q = 1.0 + de * de / (alpha * alpha);
    EXPECT_NEAR(glob.energy, 0.5 * (e1 + e2) + sigma * alpha * alpha * std::log(q), 1e-12);
    // Derivative of the penalty with respect to de; alpha^2 cancels against the inner derivative.
    // With these numbers w is about 24.37, and it multiplies g2 - g1.
    const double w = 2.0 * sigma * de / q;
    // Since g1 and g2 are unit vectors along x and y, g2 - g1 is (-1, 1, 0): w is subtracted in
    // the first component and added in the second, giving about -23.87 and 24.87.
    EXPECT_NEAR(glob.xgradient.flat()[0], 0.5 - w, 1e-9);
    EXPECT_NEAR(glob.xgradient.flat()[1], 0.5 + w, 1e-9);
}

// The projected gradient is the second state's gradient out of the plane of the gradient
// difference u and the coupling; what stays along u is the pull onto the seam alone.
TEST_F(Conint, ProjectionLeavesOnlyThePullOntoTheSeam) {
    struct Case {
        const char* name;
        double e1, e2;
        Vec g1, g2, h;
    };
    // The three cases share the difference (0.4, -0.6, 0.2). In the last one the coupling is
    // exactly twice that vector, so the two directions span a line instead of a plane.
    const std::vector<Case> cases = {
        {"apart", -0.5, -0.48, {0.1, -0.2, 0.3}, {-0.3, 0.4, 0.1}, {0.2, 0.2, -0.1}},
        {"on the seam", -0.5, -0.5, {0.1, -0.2, 0.3}, {-0.3, 0.4, 0.1}, {0.2, 0.2, -0.1}},
        {"coupling along the difference",
         -0.5,
         -0.49,
         {0.1, -0.2, 0.3},
         {-0.3, 0.4, 0.1},
         {0.8, -1.2, 0.4}},
    };
    for (const Case& c : cases) {
        states(c.e1, c.e2, c.g1, c.g2, c.h);
        vnt_make_gp_gradient();
        const Vec g = gradient();
        Vec u(3);
        for (std::size_t i = 0; i < 3; ++i)
            u[i] = c.g1[i] - c.g2[i];
        // Dividing by the norm requires different gradients; here it is about 0.748. Equal
        // gradients have their own test below.
        const double nu = std::sqrt(dot(u, u));
        for (double& x : u)
            x /= nu;
        // The part of the coupling perpendicular to u, left unnormalised because it is only tested
        // for a zero product. For the coupling along u it shrinks to rounding noise.
        Vec v(3);
        const double hu = dot(c.h, u);
        for (std::size_t i = 0; i < 3; ++i)
            v[i] = c.h[i] - hu * u[i];
        // No objective value goes with the projected gradient, so the energy must read zero
        // whatever the two states' energies are.
        EXPECT_DOUBLE_EQ(glob.energy, 0.0) << c.name;
        // The sign follows E1 - E2: for the case "apart" the component along u is 0.9 * 2 *
        // (-0.02) = -0.036, and on the seam it is zero.
        EXPECT_NEAR(dot(g, u), 0.9 * 2.0 * (c.e1 - c.e2), 1e-12) << c.name;
        EXPECT_NEAR(dot(g, v), 0.0, 1e-12) << c.name;
        // Out of the plane the gradient is 0.1 of the second state's.
        Vec w = {u[1] * c.h[2] - u[2] * c.h[1], u[2] * c.h[0] - u[0] * c.h[2],
                 u[0] * c.h[1] - u[1] * c.h[0]};
        // The cross product of u and the coupling is normal to the plane, but for parallel vectors
        // it is mere rounding and a check along it would prove nothing. The part of g2
        // perpendicular to u then takes its place as the test direction.
        if (dot(w, w) < 1e-20) // coupling along u: the plane is u alone
            w = {c.g2[0] - dot(c.g2, u) * u[0], c.g2[1] - dot(c.g2, u) * u[1],
                 c.g2[2] - dot(c.g2, u) * u[2]};
        // w is not normalised; its length enters both sides alike.
        EXPECT_NEAR(dot(g, w), 0.1 * dot(c.g2, w), 1e-12) << c.name;
    }
}

TEST_F(Conint, ProjectionWithEqualGradients) {
    // No difference: u stays zero, no pull onto the seam, only the coupling is projected out.
    const Vec g = {0.3, -0.1, 0.2}, h = {0.0, 0.0, 2.0};
    // The energies differ by 0.1 on purpose: without a difference vector there is no direction to
    // pull along, so the gap must not show in the result.
    states(-0.5, -0.4, g, g, h);
    vnt_make_gp_gradient();
    // The coupling points along z, so z is projected out while x and y keep 0.1 of the common
    // gradient: 0.03 and -0.01.
    EXPECT_NEAR(glob.xgradient(1, 1), 0.1 * 0.3, 1e-15);
    EXPECT_NEAR(glob.xgradient(2, 1), 0.1 * -0.1, 1e-15);
    EXPECT_NEAR(glob.xgradient(3, 1), 0.0, 1e-15);
}

TEST_F(Conint, AnUnknownMethodNamesItselfOnTheErrorStream) {
    glob.imultistate = 4;
    testing::Outcome o;
    std::string err;
    {
        // The capture lasts for this block only, and its text is read before it ends; o and err
        // are declared outside so that the checks can use them afterwards.
        testing::Captured_unit e(vnt_global::stderr_unit, "stderr");
        o = testing::run_guarded("unknown", [] { vnt_make_conint_gradient(); });
        err = e.text();
    }
    EXPECT_NE(o.status, 0);
    // The method number is printed right-aligned in a fixed width, so the blanks before the 4 are
    // part of the expected text.
    EXPECT_TRUE(contains(err, "Multistate calculation   4 not implemented")) << err;
    EXPECT_TRUE(contains(o.report, "Multistate calculation option error")) << o.report;
}

// Whole jobs on one atom that stop at read-in.
TEST(ConintReadIn, RefusesWhatTheMethodCannotWorkWith) {
    struct Case {
        const char* name;
        // Changes the settings that provoke the refusal; it runs through engine.options, so each
        // case states only what differs from the engine's own options.
        std::function<void()> set;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"projection with an energy trust radius",
         [] {
             glob.imultistate = 2;
             glob.iline = 1;
         },
         "Energy-based trust radius not possible with the gradient projection method"},
        {"Lagrange-Newton with L-BFGS",
         [] {
             glob.imultistate = 3;
             glob.iopt = 3;
             glob.icoord = 10;
         },
         "The Lagrange-Newton optimiser must be used with the Lagrange-Newton method"},
        {"Lagrange-Newton in plain Cartesians",
         [] {
             glob.imultistate = 3;
             glob.iopt = 40;
             glob.icoord = 0;
         },
         "A Lagrange-Newton coordinate system must be used with the Lagrange-Newton method"},
        {"Lagrange-Newton with an external Hessian",
         [] {
             glob.imultistate = 3;
             glob.iopt = 40;
             glob.icoord = 10;
             glob.inithessian = 0;
         },
         "The Hessian for the Lagrange-Newton method cannot be calculated externally"},
        {"penalty in internal coordinates",
         [] {
             glob.imultistate = 1;
             glob.icoord = 10;
         },
         "A standard coordinate system must be used with the penalty function method"},
        {"penalty with damped dynamics",
         [] {
             glob.imultistate = 1;
             glob.iopt = 30;
         },
         "The selected optimiser is not compatible with the penalty function method"},
        {"penalty with microiterations",
         [] {
             glob.imultistate = 1;
             glob.microiter_mode = 1;
         },
         "Microiterative conical intersection search is not yet implemented"},
        {"unknown method", [] { glob.imultistate = 4; }, "Multistate calculation option error"},
    };
    for (const Case& c : cases) {
        Model_engine engine({0.0, 0.0, 0.0}, testing::quadratic({1, 1, 1}, {0, 0, 0}), true);
        engine.two_states = model;
        // c is captured by reference, which is enough because run_job calls the function within
        // the same pass of the loop.
        engine.options = [&](Vnt_params&) { c.set(); };
        std::string err;
        testing::Job job;
        {
            testing::Captured_unit e(vnt_global::stderr_unit, "stderr");
            job = run_job("readin", engine);
            err = e.text();
        }
        EXPECT_NE(job.outcome.status, 0) << c.name;
        EXPECT_TRUE(contains(job.outcome.report, c.message)) << c.name << "\n"
                                                             << job.outcome.report;
        // The refusal has to come before the first energy is asked for.
        EXPECT_EQ(engine.evaluations, 0) << c.name;
        // This case writes to the error stream as well as the report. The name is wrapped in a
        // string because comparing two char pointers would compare addresses.
        if (std::string(c.name) == "unknown method") {
            EXPECT_TRUE(contains(err, "Multistate calculation   4 not implemented")) << err;
        }
    }
}

// Penalty function and gradient projection run whole searches with L-BFGS: both end near the
// seam, at the lowest point of the mean energy there.
TEST(ConintSearch, PenaltyAndProjectionEndOnTheSeam) {
    for (int method : {1, 2}) {
        // A new engine for each method, so that last_evaluated belongs to the search just run.
        Model_engine engine({0.05, 0.05, 0.05}, testing::quadratic({1, 1, 1}, {0, 0, 0}), true);
        engine.two_states = model;
        engine.options = [&](Vnt_params&) {
            glob.imultistate = method;
            glob.iopt = 3;
            glob.icoord = 0;
            glob.max_cycles = 500;
            glob.tolerance = 1e-6;
        };
        const testing::Job job = run_job("search", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        std::vector<double> e(2), g(6), h(3);
        // The gap is worked out afresh from the model at the last evaluated point, independently
        // of the energies the job reports; the ranges must have room for 2, 6 and 3 values.
        model(engine.last_evaluated, e, g, h);
        // The penalty leaves a gap of the order of alpha^2 / sigma; the projection closes it.
        EXPECT_LT(std::abs(e[0] - e[1]), method == 1 ? 1e-4 : 1e-6) << method;
        EXPECT_TRUE(contains(job.outcome.report, "FINAL ENERGY DIFFERENCE=")) << method;
    }
}

} // namespace
} // namespace zarku
