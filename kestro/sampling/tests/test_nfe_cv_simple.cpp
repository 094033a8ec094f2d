// ANGLE, TORSION and DISTANCE through the dispatcher: central differences of the values against
// the forces on random geometries and on the gas-phase dipeptide, plain and in a periodic box
// with smoothing lengths 1 and 0.1; the periodic distance across a face of the cell; the set-up
// checks and the prints.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "kestro/sampling/nfe_colvar.h"
#include "kestro/sampling/nfe_cv_simple.h"
#include "kestro/sampling/tests/gradient_check.h"
#include "kestro/sampling/tests/nfe_test_system.h"
#include "lib/tests/unit_capture.h"

namespace {

using namespace kestro;
namespace cv = nfe_colvar;
namespace t = nfe_colvar_type;
using kestro::testing::colvar_record;
using kestro::testing::exit_status_of;
using kestro::testing::expect_consistent;
using kestro::testing::Nfe_atoms;
using kestro::testing::start_coordinates;
using kestro::testing::Unit_capture;

// The torsion gradient keeps a 1e-8 term under its root, which shifts it by about
// 0.5e-8 / sin^2: random geometries keep sin^2 above 0.1 so the check sees the gradient itself.
bool too_planar(double phi) {
    return std::sin(phi) * std::sin(phi) < 0.1;
}

struct Setup {
    const char* name;
    std::int32_t type;
    std::vector<std::int32_t> atoms;
    bool periodic;
    std::optional<std::vector<double>> r;
};

std::vector<Setup> setups(std::int32_t a, std::int32_t b, std::int32_t c, std::int32_t d) {
    return {
        {"ANGLE", 1, {a, b, c}, false, std::nullopt},
        {"TORSION", 2, {a, b, c, d}, false, std::nullopt},
        {"DISTANCE", 3, {a, d}, false, std::nullopt},
        {"DISTANCE, periodic, d0 = 1", 3, {a, d}, true, std::nullopt},
        {"DISTANCE, periodic, d0 = 0.1", 3, {a, d}, true, std::vector<double>{0.1}},
    };
}

void run_setups(const std::vector<Setup>& list, const std::vector<double>& x, double box) {
    for (const Setup& s : list) {
        SCOPED_TRACE(s.name);
        if (s.periodic)
            Nfe_atoms::cubic_box(box);
        else
            run_options::boxi.ntb = 0;
        t::Colvar_t c = colvar_record(s.type, s.atoms, s.r);
        cv::colvar_bootstrap(c, 1, {});
        expect_consistent(c, x);
        cv::colvar_cleanup(c);
    }
}

TEST(NfeCvSimple, ForcesMatchCentralDifferencesOnRandomGeometries) {
    Nfe_atoms atoms(6);
    std::mt19937 gen(4242);
    std::uniform_real_distribution<double> u(0.0, 6.0);
    for (int trial = 0; trial < 10; ++trial) {
        SCOPED_TRACE(trial);
        std::vector<double> x(18);
        for (double& v : x)
            v = u(gen);
        // Atoms 2, 4, 5, 6: far enough from collinear for a well-conditioned check.
        const auto p = [&](int k) {
            return nfe_colvar_math::Vec3{x[3 * k - 3], x[3 * k - 2], x[3 * k - 1]};
        };
        const double a1 = nfe_colvar_math::angle(p(2), p(4), p(5));
        const double a2 = nfe_colvar_math::angle(p(4), p(5), p(6));
        const double phi = nfe_colvar_math::torsion(p(2), p(4), p(5), p(6));
        if (std::min({a1, a2, 3.14159 - a1, 3.14159 - a2}) < 0.15 || too_planar(phi))
            continue;
        // A 7 A cell: the atoms see several images within a few smoothing lengths.
        run_setups(setups(2, 4, 5, 6), x, 7.0);
    }
}

TEST(NfeCvSimple, ForcesMatchCentralDifferencesOnTheDipeptide) {
    const std::vector<double> x = start_coordinates("ala2_gas");
    ASSERT_EQ(x.size(), 66u);
    Nfe_atoms atoms(22);
    // The backbone torsion C-N-CA-C and its angles; the distance of the two caps' carbons.
    run_setups(setups(5, 7, 9, 15), x, 12.0);
    run_setups({{"DISTANCE caps", 3, {2, 19}, false, std::nullopt},
                {"DISTANCE caps, periodic", 3, {2, 19}, true, std::vector<double>{1.0}}},
               x, 12.0);
}

TEST(NfeCvSimple, PeriodicDistanceAcrossAFace) {
    Nfe_atoms atoms(2);
    Nfe_atoms::cubic_box(30.0);
    const std::vector<double> x = {0.5, 10, 10, 29.5, 10, 10};
    const nfe_colvar_math::Vec3 r1{0.5, 10, 10}, r2{29.5, 10, 10};
    // 1 - ln(1 + 26 tiny terms) at d0 = 1; closer to 1 (to rounding) as d0 shrinks.
    const double at_one = nfe_cv_distance::pbc_distance(r1, r2, 1.0);
    EXPECT_LT(at_one, 1.0);
    EXPECT_GT(at_one, 1.0 - 1.0e-10);
    double gap = 1.0 - at_one;
    for (const double d0 : {0.5, 0.1, 0.01}) {
        SCOPED_TRACE(d0);
        const double d = nfe_cv_distance::pbc_distance(r1, r2, d0);
        EXPECT_LE(std::fabs(1.0 - d), gap);
        gap = std::fabs(1.0 - d);
    }
    EXPECT_NEAR(gap, 0.0, 1.0e-14);

    // The single real 0.0 chooses the plain distance, and its print has no periodic line.
    t::Colvar_t plain = colvar_record(3, {1, 2}, std::vector<double>{0.0});
    cv::colvar_bootstrap(plain, 1, {});
    EXPECT_DOUBLE_EQ(cv::colvar_value(plain, x), 29.0);
    {
        Unit_capture out(66);
        cv::colvar_print(plain, 66);
        EXPECT_EQ(out.text(), " NFE :   type = 'DISTANCE'\n NFE :   atoms = (1 [A1], 2 [A2])\n");
    }
    // No reals: d0 = 1 is created and printed.
    t::Colvar_t smooth = colvar_record(3, {1, 2});
    cv::colvar_bootstrap(smooth, 1, {});
    ASSERT_TRUE(smooth.r.has_value());
    EXPECT_EQ(*smooth.r, std::vector<double>{1.0});
    EXPECT_NEAR(cv::colvar_value(smooth, x), nfe_cv_distance::pbc_distance(r1, r2, 1.0), 1e-15);
    {
        Unit_capture out(66);
        cv::colvar_print(smooth, 66);
        EXPECT_EQ(out.text(), " NFE :   type = 'DISTANCE'\n"
                              " NFE :     (between the closest PBC images smoothed with d0 = "
                              "1.000 A)\n NFE :   atoms = (1 [A1], 2 [A2])\n");
    }
    // More than one real in a box is refused; without a box any reals are ignored.
    t::Colvar_t two = colvar_record(3, {1, 2}, std::vector<double>{1.0, 2.0});
    {
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(two, 4, {}); }), 1);
        EXPECT_EQ(log.text(), " ** NFE-Error ** : CV #4 (DISTANCE) : unexpected number of reals "
                              "(at most 1 is possible)\n");
    }
    run_options::boxi.ntb = 0;
    cv::colvar_bootstrap(two, 4, {});
    EXPECT_DOUBLE_EQ(cv::colvar_value(two, x), 29.0);
    // Without a box the periodic distance is the plain one.
    EXPECT_DOUBLE_EQ(nfe_cv_distance::pbc_distance(r1, r2, 1.0), 29.0);
}

TEST(NfeCvSimple, SetUpChecksTheAtomLists) {
    Nfe_atoms atoms(2304);
    const auto error = [](const std::string& m) { return "\n ** NFE-Error ** : " + m + "\n\n"; };
    struct Case {
        std::int32_t type;
        std::vector<std::int32_t> atoms;
        std::string log;
    };
    const std::vector<Case> cases = {
        {1, {5, 6, 0}, error("CV #2 (ANGLE) : integer #3 (0) is out of range [1, 2304]")},
        {1, {5, 6}, error("CV #2 (ANGLE) : unexpected number of integers (2 instead of 3)")},
        {2, {1, 2, 3, 2}, error("CV #2 (TORSION) : integers #2 and #4 are equal (2)")},
        {3, {1, 2305}, error("CV #2 (DISTANCE) : integer #2 (2305) is out of range [1, 2304]")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        t::Colvar_t r = colvar_record(c.type, c.atoms);
        Unit_capture log(6);
        EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(r, 2, {}); }), 1);
        EXPECT_EQ(log.text(), c.log);
    }
    t::Colvar_t none;
    none.type = 1;
    Unit_capture log(6);
    EXPECT_EQ(exit_status_of([&] { cv::colvar_bootstrap(none, 2, {}); }), 1);
    EXPECT_EQ(log.text(), error("CV #2 (ANGLE) : no integers found"));
}

} // namespace
