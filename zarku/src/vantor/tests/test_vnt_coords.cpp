// The coordinate layer's dispatch on the coordinate code: Cartesian set-up with frozen
// components and weights, distortion of the start geometry, the branches not built yet, the
// codes that do not exist, and a failure during the clean-up of a failure.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_coords.h"
#include "zarku/src/vantor/vnt_fail.h"

namespace zarku {
namespace {

using testing::contains;
using testing::run_guarded;
using vnt_global::glob;
using Vec = std::vector<double>;

// Four atoms with per-atom weights 1..4 and the given codes, optionally one frame of coords2.
void record(const std::vector<std::int32_t>& codes, std::int32_t icoord, const Vec& frame = {}) {
    testing::reset_optimiser();
    vnt_global::printl = 2;
    const std::int32_t nat = static_cast<std::int32_t>(codes.size());
    Vec coords(3 * codes.size());
    for (std::size_t i = 0; i < coords.size(); ++i)
        coords[i] = 0.3 * static_cast<double>(i) + 0.1;
    Vec coords2 = frame;
    for (std::int32_t i = 1; i <= nat; ++i)
        coords2.push_back(i);
    std::vector<std::int32_t> spec = codes;
    spec.resize(2 * codes.size(), 0);
    glob.atom_input = true;
    glob.icoord = icoord;
    glob.nimage = 1;
    glob.ncons = glob.nconn = 0;
    vnt_global::Glob_input in;
    in.nvarin = 3 * nat;
    in.nvarin2 = static_cast<std::int32_t>(coords2.size());
    in.nspec = static_cast<std::int32_t>(spec.size());
    in.coords = coords;
    in.coords2 = coords2;
    in.spec = spec;
    in.nframe = frame.empty() ? 0 : 1;
    in.nweight = nat;
    vnt_global::vnt_allocate_glob(in);
}

Vec values(const vnt_allocate::Real1& a) {
    return Vec(a.flat().begin(), a.flat().end());
}

TEST(CoordinateDispatch, CartesianVariablesLeaveFrozenComponentsOut) {
    record({0, -1, -2, -23}, 0);
    const auto o = run_guarded("cartesian", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_EQ(glob.nivar, 6);
    EXPECT_EQ(glob.nicore, 6);
    EXPECT_EQ(values(glob.iweight), (Vec{1.0, 1.0, 1.0, 3.0, 3.0, 4.0}));
    // The forward transformation takes x, y, z of atom 1, y, z of atom 3 and z of atom 4.
    bool rerun = true, skip = true;
    std::int32_t image = 0;
    vnt_coords_xtoi(rerun, skip, image);
    EXPECT_FALSE(rerun);
    EXPECT_FALSE(skip);
    EXPECT_EQ(image, 1);
    const Vec x(glob.xcoords.flat().begin(), glob.xcoords.flat().end());
    EXPECT_EQ(values(glob.icoords), (Vec{x[0], x[1], x[2], x[7], x[8], x[11]}));
    vnt_coords_destroy();
    EXPECT_FALSE(glob.icoords.allocated());
}

TEST(CoordinateDispatch, DistortionMovesTheStartAlongTheFrame) {
    struct Case {
        const char* name;
        double distort;
        bool relative;
    };
    for (const Case& c : {Case{"towards", 0.05, false}, Case{"reversed", -0.05, false},
                          Case{"relative frame", 0.05, true}}) {
        // Frame 1: the start plus 0.1 along x of atom 1 (or that direction itself).
        Vec frame(6, 0.0);
        for (std::size_t i = 0; i < 6 && !c.relative; ++i)
            frame[i] = 0.3 * static_cast<double>(i) + 0.1;
        frame[0] += 0.1;
        record({0, 0}, 0, frame);
        glob.distort = c.distort;
        glob.coords2_relative = c.relative;
        const Vec start(glob.xcoords.flat().begin(), glob.xcoords.flat().end());
        const auto o = run_guarded("distort", [] { vnt_coords_init(); });
        ASSERT_EQ(o.status, 0) << c.name << o.report;
        for (std::size_t i = 0; i < 6; ++i) {
            const double moved = i == 0 ? c.distort : 0.0;
            EXPECT_NEAR(glob.xcoords.flat()[i], start[i] + moved, 1e-14) << c.name << i;
            EXPECT_NEAR(glob.xcoords2.flat()[i], start[i] + moved, 1e-14) << c.name << i;
        }
        vnt_coords_destroy();
    }
}

TEST(CoordinateDispatch, DistortionAlongNothingIsSkipped) {
    record({0, 0}, 0);
    const Vec frame(glob.xcoords.flat().begin(), glob.xcoords.flat().end()); // the start itself
    record({0, 0}, 0, frame);
    glob.distort = 0.05;
    const Vec start(glob.xcoords.flat().begin(), glob.xcoords.flat().end());
    const auto o = run_guarded("zero distortion", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.report, "Distortion direction has zero length")) << o.report;
    EXPECT_EQ(Vec(glob.xcoords.flat().begin(), glob.xcoords.flat().end()), start);
    vnt_coords_destroy();
}

TEST(CoordinateDispatch, CodesThatDoNotExistOrAreNotBuiltStop) {
    struct Case {
        std::int32_t icoord;
        std::vector<std::int32_t> codes;
        const char* message;
    };
    const std::vector<Case> cases = {
        {5, {0, 0}, "Coordinate type error"},
        {15, {0, 0}, "Coordinate type error"},
        {99, {0, 0}, "Coordinate type error"},
        {300, {0, 0}, "Coordinate type error"},
        {-1, {0, 0}, "Coordinate type error"},
        // Paths are set up by the band's own code, which wants more than one image.
        {120, {0, 0}, "More than 2 images have to be used in NEB"},
        {190, {0, 0}, "More than 2 images have to be used in NEB"},
        {206, {0, 0}, "Wrong coordinate type in dimer"},
        // Pure internal coordinates check the atoms first.
        {3, {0, 0, -1}, "Frozen atoms are not permitted when using pure internals"},
        {3, {1, 2, 2}, "All atoms must belong to the same residue for pure internals"},
    };
    for (const Case& c : cases) {
        record(c.codes, c.icoord);
        const auto o = run_guarded("refused", [] { vnt_coords_init(); });
        EXPECT_EQ(o.status, 1) << c.icoord;
        EXPECT_TRUE(contains(o.report, std::string("VANTOR ERROR:\n") + c.message))
            << c.icoord << "\n"
            << o.report;
        // Nothing was set up, so the clean-up has nothing to fail on.
        EXPECT_FALSE(contains(o.report, "clean up failed")) << c.icoord;
    }
}

TEST(CoordinateDispatch, HessianOfOtherSearchTypesIsRefused) {
    for (std::int32_t icoord : {11, 200}) {
        record({0}, 0);
        glob.icoord = icoord;
        const auto o = run_guarded("hessian", [] {
            std::vector<double> h(9, 0.0);
            vnt_coords_hessian_xtoi(3, h);
        });
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, "Hessian transformation error")) << o.report;
    }
    // Cartesian: frozen x of atom 1 drops row and column 1.
    record({-2}, 0);
    run_guarded("init", [] { vnt_coords_init(); });
    vnt_allocate::allocate_r2(glob.ihessian, 2, 2);
    const std::vector<double> h = {1, 2, 3, 2, 4, 5, 3, 5, 6};
    vnt_coords_hessian_xtoi(3, h);
    EXPECT_EQ(Vec(glob.ihessian.flat().begin(), glob.ihessian.flat().end()), (Vec{4, 5, 5, 6}));
}

TEST(CoordinateDispatch, FailureDuringCleanUpIsReportedOnce) {
    record({0, 0}, 0);
    run_guarded("init", [] { vnt_coords_init(); });
    glob.icoord = 5; // the layer can no longer be taken down
    const auto o = run_guarded("cleanup", [] { vnt_fail("first failure"); });
    EXPECT_EQ(o.status, 1);
    const auto first = o.report.find("first failure");
    const auto second = o.report.find("VANTOR ERROR:\nCoordinate type error");
    const auto last = o.report.find("\nvnt_fail: clean up failed\n");
    ASSERT_NE(first, std::string::npos) << o.report;
    ASSERT_NE(second, std::string::npos) << o.report;
    ASSERT_NE(last, std::string::npos) << o.report;
    EXPECT_LT(first, second);
    EXPECT_LT(second, last);
    EXPECT_EQ(o.report.find("clean up failed", last + 20), std::string::npos);
}

} // namespace
} // namespace zarku
