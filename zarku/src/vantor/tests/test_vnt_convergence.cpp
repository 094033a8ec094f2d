// The convergence test: tolerances derived from the gradient tolerance, the reference energy,
// the statistics block and the verdict.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/vnt_test_support.h"
#include "zarku/src/vantor/vnt_convergence.h"
#include "zarku/src/vantor/vnt_task.h"

namespace zarku {
namespace {

namespace cv = vnt_convergence;
using testing::contains;
using testing::run_guarded;
using vnt_global::glob;

// The tests drive the verdict through shared state: the record glob supplies the vectors, energy
// and tolerances, and the cv variables keep the derived tolerances and the last values judged. The
// fixture resets that state, and its helper loads the record and runs one guarded test. Order
// matters, because a test with testene stores its energy as the reference for the following one,
// so most checks need a first call before the call of interest. Vectors given to
// convergence_set_info replace the record's for the next test only.
const double nan = std::numeric_limits<double>::quiet_NaN();

class Convergence : public ::testing::Test {
protected:
    // Print level 2 makes the report lines compared below appear; at level 0 the report is empty.
    // Code 0 applies all criteria, while 190 in the Verdicts table judges the largest gradient
    // alone.
    void SetUp() override {
        vnt_global::vnt_global_reset();
        vnt_global::printl = 2;
        glob.tolerance = 4.5e-4;
        glob.tolerance_e = 1e-6;
        glob.icoord = 0;
    }
    void TearDown() override { vnt_global::vnt_global_reset(); }

    // Optimiser vectors of the record, then one test; returns the verdict and the report.
    static std::pair<bool, std::string> test(const std::vector<double>& gradient,
                                             const std::vector<double>& step, double energy,
                                             bool testene = true) {
        // Both arrays get their length from the gradient, so step must not be longer, or the copy
        // would run past the end of glob.step.
        glob.nivar = static_cast<std::int32_t>(gradient.size());
        // A test calls this helper several times on one record, so the arrays of the previous call
        // are released before new ones are sized.
        vnt_allocate::deallocate_r1(glob.igradient);
        vnt_allocate::deallocate_r1(glob.step);
        vnt_allocate::allocate_r1(glob.igradient, glob.nivar);
        vnt_allocate::allocate_r1(glob.step, glob.nivar);
        std::copy(gradient.begin(), gradient.end(), glob.igradient.flat().begin());
        std::copy(step.begin(), step.end(), glob.step.flat().begin());
        glob.energy = energy;
        bool converged = false;
        const auto o = run_guarded("conv", [&] { cv::convergence_test(1, testene, converged); });
        EXPECT_EQ(o.status, 0);
        // The verdict leaves by two ways, the argument and the task module's flag, and both must
        // agree.
        EXPECT_EQ(vnt_task_module::tconverged, converged);
        return {converged, o.report};
    }
};

TEST_F(Convergence, TolerancesFollowTheGradientTolerance) {
    test({0.0}, {0.0}, 0.0);
    EXPECT_EQ(cv::tolg, 4.5e-4);
    EXPECT_EQ(cv::tole, 1e-6);
    // The factors are 2/3 for the rms gradient (3e-4), 4 for the largest step (1.8e-3) and 2/3 of
    // that for the rms step (1.2e-3). These are computed, hence the small margin, whereas tolg and
    // tole are plain copies.
    EXPECT_NEAR(cv::tolrmsg, 3e-4, 1e-18);
    EXPECT_NEAR(cv::tols, 1.8e-3, 1e-18);
    EXPECT_NEAR(cv::tolrmss, 1.2e-3, 1e-18);
}

TEST_F(Convergence, FirstTestJudgesTheGradientOnly) {
    // A huge step does not matter before a reference energy exists.
    auto [converged, report] = test({1e-4, -2e-4}, {5.0, 5.0}, -10.0);
    EXPECT_TRUE(converged);
    // The largest element is printed by magnitude, so -2e-4 appears as 0.2E-03. The norm is a root
    // mean square: sqrt((1e-8 + 4e-8) / 2) = 1.58e-4.
    EXPECT_EQ(report, " OPTIMIZATION STATISTICS:\n"
                      " MAXIMUM GRADIENT ELEMENT=     0.2000000000E-03 (REQUEST=  0.45000E-03 )\n"
                      " GRADIENT NORM           =     0.1581138830E-03 (REQUEST=  0.30000E-03 )\n");
    EXPECT_TRUE(glob.conv_energy_set);
    EXPECT_EQ(glob.conv_energy, -10.0);
    // Positions count from 1.
    EXPECT_EQ(cv::locg, 2);

    // The second test has a reference: the step and energy change count.
    std::tie(converged, report) = test({1e-4, -2e-4}, {5.0, 5.0}, -10.5);
    EXPECT_FALSE(converged);
    EXPECT_TRUE(contains(report, " ENERGY CHANGE           =     0.5000000000E+00 (REQUEST=  "
                                 "0.10000E-05 )\n MAXIMUM GEOMETRY CHANGE =     0.5000000000E+01"))
        << report;
    // The reference moves even when the test fails, so the next energy differs from it by 5e-7,
    // within 1e-6.
    EXPECT_EQ(glob.conv_energy, -10.5);
    std::tie(converged, report) = test({1e-4, -2e-4}, {1e-4, 1e-4}, -10.5 + 5e-7);
    EXPECT_TRUE(converged);
}

// Two cases separate the criteria: gradients of 4e-4 pass the limit of 4.5e-4 for the largest
// element but fail the rms limit of 3e-4, and with code 190 the same gradients pass despite a step
// and an energy change of 1.0.
TEST_F(Convergence, Verdicts) {
    struct Case {
        const char* what;
        std::vector<double> gradient, step;
        double energy;
        bool testene;
        int icoord;
        bool converged;
    };
    // Each case runs after a first test at energy 0 that set the reference.
    const std::vector<Case> cases = {
        {"all met", {1e-5, 1e-5}, {1e-5, 1e-5}, 1e-7, true, 0, true},
        {"energy change too large", {1e-5, 1e-5}, {1e-5, 1e-5}, 1e-5, true, 0, false},
        {"energy not judged without testene", {1e-5, 1e-5}, {1e-5, 1e-5}, 1e-5, false, 0, true},
        {"step too large", {1e-5, 1e-5}, {2e-3, 0.0}, 0.0, true, 0, false},
        {"rms gradient too large", {4e-4, 4e-4}, {0.0, 0.0}, 0.0, true, 0, false},
        {"instanton: largest gradient alone", {4e-4, 4e-4}, {1.0, 1.0}, 1.0, true, 190, true},
        {"instanton: largest gradient fails", {5e-4, 0.0}, {0.0, 0.0}, 0.0, true, 190, false},
        {"NaN gradient element", {1e-5, nan}, {0.0, 0.0}, 0.0, true, 0, false},
        {"NaN step element", {1e-5, 1e-5}, {nan, 0.0}, 0.0, true, 0, false},
        {"NaN energy", {1e-5, 1e-5}, {0.0, 0.0}, nan, true, 0, false},
        {"exactly at the tolerance", {4.5e-4}, {0.0}, 0.0, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        vnt_global::vnt_global_reset();
        // The fixture runs SetUp once per test, not per table row, so it is repeated here; it also
        // sets icoord to 0, which is why the case's code is assigned afterwards.
        SetUp();
        glob.icoord = c.icoord;
        test(std::vector<double>(c.gradient.size(), 0.0), std::vector<double>(c.step.size(), 0.0),
             0.0);
        EXPECT_EQ(test(c.gradient, c.step, c.energy, c.testene).first, c.converged);
        // NaN equals nothing, itself included, so that row cannot be compared. Without testene the
        // reference stays at the 0.0 of the first test.
        if (!std::isnan(c.energy))
            EXPECT_EQ(glob.conv_energy, c.testene ? c.energy : 0.0);
    }
}

TEST_F(Convergence, WithoutReferenceAndWithoutTestEnergyOnlyTheGradientDecides) {
    auto [converged, report] = test({1e-5}, {9.0}, 3.0, false);
    EXPECT_TRUE(converged);
    EXPECT_FALSE(glob.conv_energy_set);
    EXPECT_EQ(test({1e-3}, {0.0}, 3.0, false).first, false);
}

TEST_F(Convergence, HandedOverVectors) {
    const std::vector<double> g = {0.0, -3e-5, nan, 3e-5}, s = {1e-6, 0.0, 0.0, 0.0};
    // Only the first two entries count: the NaN in third place would otherwise spoil the rms
    // value, which is sqrt((0 + 9e-10) / 2). The caption is cut to 30 characters.
    cv::convergence_set_info("dimer rotation, a caption longer than thirty", 2, -1.0, g, s);
    EXPECT_EQ(cv::message, "dimer rotation, a caption long");
    EXPECT_TRUE(cv::texternal);
    EXPECT_EQ(cv::valg, 3e-5);
    EXPECT_EQ(cv::locg, 2);
    EXPECT_NEAR(cv::valrmsg, std::sqrt(9e-10 / 2), 1e-20);
    // The handed-over vectors are judged, not the record's (whose gradient is huge).
    bool converged = false;
    glob.nivar = 1;
    vnt_allocate::allocate_r1(glob.igradient, 1);
    vnt_allocate::allocate_r1(glob.step, 1);
    glob.igradient(1) = 1.0;
    const auto o = run_guarded("given", [&] { cv::convergence_test(1, true, converged); });
    EXPECT_TRUE(converged);
    EXPECT_FALSE(cv::texternal);
    EXPECT_EQ(glob.conv_energy, -1.0);

    // Largest component ignoring NaN; all NaN gives NaN.
    cv::convergence_set_info("", 2, 0.0, std::vector<double>{nan, nan}, s);
    EXPECT_TRUE(std::isnan(cv::valg));

    // Length 0 never converges.
    cv::convergence_set_info("empty", 0, 0.0, {}, {});
    // With no elements the search keeps its starting value, the lowest double, which lies below
    // any tolerance; the NaN rms is what cannot pass a comparison.
    EXPECT_EQ(cv::valg, std::numeric_limits<double>::lowest());
    EXPECT_EQ(cv::locg, 0);
    EXPECT_TRUE(std::isnan(cv::valrmsg));
    run_guarded("empty", [&] { cv::convergence_test(1, true, converged); });
    EXPECT_FALSE(converged);
}

TEST_F(Convergence, SilentAtPrintLevelZero) {
    vnt_global::printl = 0;
    test({0.0}, {0.0}, 2.0);
    auto [converged, report] = test({0.0}, {0.0}, 2.5);
    EXPECT_EQ(report, "");
    // Gradient and step are zero, so the energy change of 0.5 alone decides; silence affects
    // neither the verdict nor the stored reference.
    EXPECT_FALSE(converged);
    EXPECT_EQ(glob.conv_energy, 2.5);
}

TEST_F(Convergence, GetAndFailures) {
    test({1e-5}, {0.0}, -7.25);
    double v = 0.0;
    cv::convergence_get("TOLG", v);
    EXPECT_EQ(v, 4.5e-4);
    cv::convergence_get("VALE", v);
    EXPECT_EQ(v, -7.25);
    struct Case {
        const char* message;
        std::function<void()> call;
    };
    // Names are case-sensitive, so "vale" stops although "VALE" was accepted above. The negative
    // tolerance stays in the record after its case, which does not disturb the last one, as that
    // only sets a label.
    const std::vector<Case> cases = {
        {"Wrong name in conv_get",
         [&] {
             double x;
             cv::convergence_get("vale", x);
         }},
        {"Convergence tolerance < 0",
         [&] {
             glob.tolerance = -1e-9;
             bool c;
             cv::convergence_test(1, true, c);
         }},
        {"Wrong label in vnt_task_set_l", [] { vnt_task_module::vnt_task_set_l("DONE", true); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const auto o = run_guarded("fail", c.call);
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, "VANTOR ERROR:\n" + std::string(c.message) + "\n"));
    }
}

} // namespace
} // namespace zarku
