// Set-up of an elastic band: refusals, the frames placed along the path and the images between
// them interpolated, the switch to Cartesians after an internal-coordinate set-up, the weights,
// the per-image files, the bend angle and the string fit.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "zarku/src/vantor/tests/neb_support.h"
#include "zarku/src/vantor/vnt_store.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::column_of;
using testing::contains;
using testing::image_of;
using testing::line_point;
using testing::Path_input;
using testing::plain_path;
using testing::run_guarded;
using testing::Vec;
using vnt_global::glob;
using vnt_neb::neb;

void expect_near(const Vec& got, const Vec& want, double tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], tol) << what << " entry " << k;
}

TEST(NebSetup, RefusalsNameTheirReason) {
    struct Case {
        const char* name;
        Path_input input;
        const char* message;
        bool direct = false; // vnt_neb_init called with the code itself
    };
    const Vec a = {0.0, 0.0}, b = {1.0, 0.5};
    const std::vector<Case> cases = {
        {"two images", plain_path(a, {b}, 100, 2), "More than 2 images have to be used in NEB"},
        {"no frames", plain_path(a, {}, 100, 10), "Second set of coordinates required for NEB!"},
        {"icoord 160", plain_path(a, {b}, 160, 10), "Mode in NEB has to be 0-5"},
        {"icoord 99", plain_path(a, {b}, 99, 10), "Wrong icoord in NEB", true},
        {"icoord 200", plain_path(a, {b}, 200, 10), "Wrong icoord in NEB", true},
        {"coordinate system 5", plain_path(a, {b}, 105, 10),
         "Coordinate type  5 not supported in NEB"},
        {"start on end", plain_path(a, {{0.0005, 0.0}}, 100, 10),
         "Start and endpoint too close in NEB"},
    };
    for (const Case& c : cases) {
        testing::path_record(c.input);
        const std::int32_t code = c.input.icoord, nimage = c.input.nimage;
        const auto o = run_guarded(c.name, [&] {
            if (c.direct)
                vnt_neb_init(nimage, code);
            else
                vnt_coords_init();
        });
        EXPECT_EQ(o.status, 1) << c.name;
        EXPECT_TRUE(contains(o.report, std::string("VANTOR ERROR:\n") + c.message + "\n"))
            << c.name << "\n"
            << o.report;
        EXPECT_FALSE(contains(o.report, "clean up failed")) << c.name;
        EXPECT_FALSE(glob.icoords.allocated()) << c.name;
    }
}

TEST(NebSetup, SurplusFramesAreCutAndTheClimbingSlotCopiesTheStart) {
    Path_input p;
    p.start = {0.0, 0.0};
    for (int f = 1; f <= 9; ++f)
        p.frames.push_back({0.1 * f, 0.02 * f * f});
    testing::path_record(p);
    const auto o = run_guarded("nine frames", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.report, "Warning: too many frames input in NEB. Only the first   8 "
                                   "frames are used\n"))
        << o.report;
    EXPECT_EQ(neb.nimage, 10);
    EXPECT_EQ(neb.varperimage, 2);
    EXPECT_EQ(glob.nivar, 20);
    expect_near(image_of(glob.icoords, 1), p.start, 0.0, "image 1");
    for (int k = 2; k <= 9; ++k)
        expect_near(image_of(glob.icoords, k), p.frames[static_cast<std::size_t>(k - 2)], 0.0,
                    "image " + std::to_string(k));
    expect_near(column_of(10), p.start, 0.0, "climbing slot");
    EXPECT_TRUE(neb.frozen(10));
    for (int k = 1; k <= 9; ++k)
        EXPECT_FALSE(neb.frozen(k)) << k;
    EXPECT_EQ(neb.climb_near, 0);
    EXPECT_DOUBLE_EQ(neb.freeze_tol, 1e-3);
    EXPECT_DOUBLE_EQ(neb.climb_tol, 3e-3);
    vnt_coords_destroy();
}

TEST(NebSetup, TwoGeometriesAreJoinedByAStraightLine) {
    Path_input p;
    p.start = {-0.5, 1.5};
    p.frames = {{0.6, 0.05}};
    testing::path_record(p);
    const auto o = run_guarded("two images", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
    for (int k = 1; k <= 9; ++k) {
        const Vec want = line_point(p.start, p.frames[0], (k - 1) / 8.0);
        expect_near(image_of(glob.icoords, k), want, 1e-15, "image " + std::to_string(k));
        expect_near(column_of(k), want, 1e-15, "column " + std::to_string(k));
    }
    vnt_coords_destroy();
}

// Frames on the x axis at the given distances from the start, the last one the end (length 1):
// images (1-based) that end up given, and whether image 3 was dropped.
struct Placement {
    const char* name;
    Vec at;
    std::vector<std::pair<int, double>> given; // image, position along the axis
    bool dropped;
};

TEST(NebSetup, InputImagesSharingATargetKeepTheirPlaceOrAreDropped) {
    const std::vector<Placement> cases = {
        // Both aim at image 4; image 3 (first) stays on 3 as nothing aims there.
        {"kept at its own place",
         {0.40, 0.42, 1.0},
         {{1, 0.0}, {3, 0.42}, {4, 0.40}, {9, 1.0}},
         false},
        // Both aim at image 3: image 3 itself aims there and is dropped, image 2 takes it.
        {"dropped", {0.24, 0.26, 1.0}, {{1, 0.0}, {3, 0.24}, {9, 1.0}}, true},
        // Distinct targets: each frame moves to its own.
        {"spread", {0.26, 0.74, 1.0}, {{1, 0.0}, {3, 0.26}, {7, 0.74}, {9, 1.0}}, false},
    };
    for (const Placement& c : cases) {
        Path_input p;
        p.start = {0.0, 0.0};
        for (double x : c.at)
            p.frames.push_back({x, 0.0});
        testing::path_record(p);
        vnt_global::printl = 4;
        const auto o = run_guarded(c.name, [] { vnt_coords_init(); });
        ASSERT_EQ(o.status, 0) << c.name << "\n" << o.report;
        EXPECT_EQ(contains(o.report, "Dropping input image   3 because there are too may input "
                                     "images in this area\n"),
                  c.dropped)
            << c.name << "\n"
            << o.report;
        for (std::size_t g = 0; g < c.given.size(); ++g) {
            const auto [image, x] = c.given[g];
            EXPECT_TRUE(contains(o.report, kestro::ffmt::format("(a,i3,a)", {"Image", image,
                                                                             " is obtained from "
                                                                             "input"})))
                << c.name << " image " << image;
            EXPECT_NEAR(image_of(glob.icoords, image)[0], x, 1e-15) << c.name << " " << image;
            // Images between two given ones lie evenly between them.
            if (g + 1 < c.given.size()) {
                const auto [up, xu] = c.given[g + 1];
                for (int k = image + 1; k < up; ++k)
                    EXPECT_NEAR(image_of(glob.icoords, k)[0],
                                x + (xu - x) * (k - image) / (up - image), 1e-14)
                        << c.name << " interpolated " << k;
            }
        }
        vnt_coords_destroy();
    }
}

TEST(NebSetup, CartesianWeightsFollowTheFrozenComponentsOfEachAtom) {
    Path_input p;
    p.atoms = true;
    p.icoord = 100;
    p.nimage = 4;
    p.codes = {0, -1, -3, -23};
    p.weights = {1.0, 2.0, 3.0, 4.0};
    p.start = {0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 3};
    p.frames = {{0.5, 0, 0, 3, 0, 0, 0, 3.5, 0, 0, 0, 3.5}};
    testing::path_record(p);
    const auto o = run_guarded("weights", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_EQ(neb.varperimage, 6);
    EXPECT_EQ(glob.nivar, 24);
    for (int i = 1; i <= 4; ++i)
        EXPECT_EQ(image_of(glob.iweight, i), (Vec{1, 1, 1, 3, 3, 4})) << "image " << i;
    // The frozen atom stays where the start has it in every image.
    for (int i = 1; i <= 3; ++i) {
        const Vec c = column_of(i);
        expect_near(Vec(c.begin() + 3, c.begin() + 6), {3, 0, 0}, 1e-12,
                    "frozen atom of image " + std::to_string(i));
    }
    vnt_coords_destroy();
}

// Water (bohr) and the same molecule bent further.
const Vec water = {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, -0.45, 1.74, 0.0};
const Vec bent_water = {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, 0.3, 1.77, 0.0};

TEST(NebSetup, PathBuiltInInternalCoordinatesContinuesInCartesians) {
    struct Case {
        const char* name;
        Path_input input;
        std::int32_t icoord_after;
        std::int32_t varperimage_after;
    };
    const std::vector<Case> cases = {
        {"HDLC", testing::atom_path(water, {bent_water}, 131, 5, {1, 1, 1}), 100, 9},
        {"DLC, three variables become nine",
         testing::atom_path(water, {bent_water}, 133, 5, {1, 1, 1}), 100, 9},
        {"plain variables", plain_path({0.0, 0.0}, {{1.0, 0.5}}, 130, 5), 100, 2},
    };
    for (const Case& c : cases) {
        testing::path_record(c.input);
        const auto o = run_guarded(c.name, [] { vnt_coords_init(); });
        ASSERT_EQ(o.status, 0) << c.name << "\n" << o.report;
        EXPECT_TRUE(contains(o.report, "Initial path set. Switching to Cartesian coordinates.\n"))
            << c.name;
        EXPECT_EQ(glob.icoord, c.icoord_after) << c.name;
        EXPECT_EQ(neb.varperimage, c.varperimage_after) << c.name;
        EXPECT_EQ(neb.coreperimage, c.varperimage_after) << c.name;
        EXPECT_EQ(glob.nivar, 5 * c.varperimage_after) << c.name;
        EXPECT_EQ(glob.nicore, glob.nivar) << c.name;
        EXPECT_TRUE(neb.to_cartesian) << c.name;
        for (double w : glob.iweight.flat())
            EXPECT_EQ(w, 1.0) << c.name;
        // The interpolated images lie between the two ends: the middle one bends half-way.
        if (c.input.atoms) {
            const Vec mid = column_of(3);
            const double r = std::hypot(mid[6] - mid[0], mid[7] - mid[1]);
            EXPECT_NEAR(r, std::hypot(water[6], water[7]), 0.02) << c.name;
            EXPECT_EQ(column_of(5), water) << c.name; // the climbing slot
        }
        vnt_coords_destroy();
        EXPECT_FALSE(glob.icoords.allocated());
    }
}

TEST(NebSetup, ImageFilesExistForTheFirstThreeHundredImages) {
    Path_input p;
    p.atoms = true;
    p.nimage = 350;
    p.start = {-1, 0, 0, 1, 0, 0};
    p.frames = {{-1.5, 0, 0, 1.5, 0, 0}};
    testing::path_record(p);
    vnt_global::printf = 4;
    const fs::path folder = testing::scratch_dir("neb files");
    const auto here = fs::current_path();
    fs::current_path(folder);
    const auto o = run_guarded("files", [] { vnt_coords_init(); });
    fs::current_path(here);
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(fs::exists(folder / "neb_0001.xyz"));
    EXPECT_TRUE(fs::exists(folder / "neb_0300.xyz"));
    EXPECT_FALSE(fs::exists(folder / "neb_0301.xyz"));
    EXPECT_FALSE(fs::exists(folder / "neb_0350.xyz"));
    vnt_coords_destroy();
    for (int unit = 1001; unit <= 1300; ++unit)
        ASSERT_FALSE(kestro::units::is_open(unit)) << unit;
    // Image 150 of the straight path holds its one geometry.
    const auto rows = testing::xyz_rows(folder / "neb_0150.xyz", 0);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_NEAR(rows[1][0], (1.0 + 0.5 * 149.0 / 348.0) * 0.529177210903, 1e-5)
        << testing::file_text(folder / "neb_0150.xyz");
}

// A path of three images of two variables with the given positions, steps zero.
void three_images(const Vec& x1, const Vec& x2, const Vec& x3) {
    testing::path_record(plain_path({-5, -5}, {{5, 5}}, 100, 4));
    ASSERT_EQ(run_guarded("three", [] { vnt_coords_init(); }).status, 0);
    const auto q = glob.icoords.flat();
    for (std::size_t k = 0; k < 2; ++k) {
        q[k] = x1[k];
        q[2 + k] = x2[k];
        q[4 + k] = x3[k];
    }
    std::fill(glob.step.flat().begin(), glob.step.flat().end(), 0.0);
}

TEST(NebSetup, AngleOfAStraightPathIsZeroAndOfAReversalPi) {
    three_images({0, 0}, {1, 1}, {2, 2});
    double straight = -1.0;
    angle(1, 2, 2, 3, straight);
    EXPECT_EQ(straight, 0.0);
    three_images({0, 0}, {1, 1}, {0, 0});
    double back = -1.0;
    angle(1, 2, 2, 3, back);
    EXPECT_NEAR(back, vnt_global::pi, 1e-12);
    // The pending step counts: image 2 moved off the line makes a right angle.
    three_images({0, 0}, {1, 0}, {1, 1});
    double right = -1.0;
    angle(1, 2, 2, 3, right);
    EXPECT_NEAR(right, vnt_global::pi / 2, 1e-12);
    vnt_coords_destroy();
}

// A path of n images (plain variables) at the given positions, steps zero, none frozen.
void path_at(const std::vector<Vec>& images) {
    const auto n = static_cast<std::int32_t>(images.size());
    testing::path_record(plain_path(images.front(), {images.back()}, 100, n + 1));
    ASSERT_EQ(run_guarded("path", [] { vnt_coords_init(); }).status, 0);
    for (std::int32_t i = 1; i <= n; ++i) {
        const auto q = glob.icoords.flat().subspan(static_cast<std::size_t>(2 * (i - 1)), 2);
        std::copy(images[static_cast<std::size_t>(i - 1)].begin(),
                  images[static_cast<std::size_t>(i - 1)].end(), q.begin());
    }
    std::fill(glob.step.flat().begin(), glob.step.flat().end(), 0.0);
}

TEST(NebString, ImagesOffTheStringAreMovedToEqualArcLength) {
    // Seven images evenly on a line (the spline through them is the line itself), image 3
    // displaced far off it and left out of the fit: it returns to its place on the line, the
    // others stay.
    std::vector<Vec> images;
    for (int k = 0; k < 7; ++k)
        images.push_back({0.2 + 0.5 * k, -0.1 + 0.25 * k});
    const Vec image3 = images[2];
    images[2] = {5.0, -3.0};
    path_at(images);
    std::vector<std::uint8_t> reset(7, 0);
    reset[2] = 1;
    const auto o = run_guarded("reset", [&] { string_reparametrise(reset); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.log, "Image   3 is reset to string\n")) << o.log;
    EXPECT_TRUE(contains(o.log, " Number of images considered for the string:           6\n"))
        << o.log;
    for (int k = 1; k <= 7; ++k) {
        Vec moved = image_of(glob.icoords, k);
        const Vec s = image_of(glob.step, k);
        for (std::size_t v = 0; v < 2; ++v)
            moved[v] += s[v];
        expect_near(moved, k == 3 ? image3 : images[static_cast<std::size_t>(k - 1)], 1e-8,
                    "image " + std::to_string(k));
    }
    vnt_coords_destroy();
}

// Length along a cubic spline between two parameters: five-point Gauss-Legendre on sixteen
// panels of every spline piece between them (the speed is smooth within a piece).
double arc_between(double from, double to, const std::function<Vec(double)>& velocity,
                   double knot_spacing) {
    static constexpr std::array<double, 5> node = {0.0, 0.5384693101056831, -0.5384693101056831,
                                                   0.9061798459386640, -0.9061798459386640};
    static constexpr std::array<double, 5> weight = {0.5688888888888889, 0.4786286704993665,
                                                     0.4786286704993665, 0.2369268850561891,
                                                     0.2369268850561891};
    double total = 0.0;
    for (double lo = from; lo < to;) {
        const double hi = std::min(to, (std::floor(lo / knot_spacing + 1e-12) + 1) * knot_spacing);
        const double h = (hi - lo) / 16;
        for (int p = 0; p < 16; ++p)
            for (std::size_t q = 0; q < 5; ++q) {
                const Vec v = velocity(lo + h * (p + 0.5 + 0.5 * node[q]));
                total += 0.5 * h * weight[q] * std::hypot(v[0], v[1]);
            }
        lo = hi;
    }
    return total;
}

TEST(NebString, UnevenImagesOnACurveEndEvenlySpaced) {
    // Nine images bunched towards one end of a quarter circle are moved along the spline through
    // them. The string measures its length by chords between 300 points of the spline, read
    // linearly between them: in that measure the moved images are evenly spaced to rounding,
    // on either side of a frozen image, which stays where it is. Along the spline's own arc
    // length they are even to the resolution of those 300 points.
    struct Case {
        const char* name;
        std::int32_t frozen; // 0: none
    };
    for (const Case& c : {Case{"no image frozen", 0}, Case{"image 4 frozen", 4}}) {
        SCOPED_TRACE(c.name);
        std::vector<Vec> images;
        for (int k = 0; k < 9; ++k) {
            const double u = std::pow(k / 8.0, 2.0) * std::acos(-1.0) / 2;
            images.push_back({std::cos(u), std::sin(u)});
        }
        path_at(images);
        if (c.frozen > 0)
            neb.frozen(c.frozen) = 1;
        std::vector<std::uint8_t> reset(9, 0);
        ASSERT_EQ(run_guarded("curve", [&] { string_reparametrise(reset); }).status, 0);

        // The spline through the old images, as the routine fitted it.
        namespace bs = vnt_bspline;
        bs::spline_init(9, 2);
        Vec s(9), y(9);
        for (int j = 0; j < 2; ++j) {
            for (int k = 0; k < 9; ++k) {
                s[static_cast<std::size_t>(k)] = k / 8.0;
                y[static_cast<std::size_t>(k)] =
                    images[static_cast<std::size_t>(k)][static_cast<std::size_t>(j)];
            }
            bs::spline_create(j + 1, s, y);
        }
        // Value, first and second derivative of the curve at t.
        auto curve = [&](double t) {
            std::array<Vec, 3> r{Vec(2), Vec(2), Vec(2)};
            for (std::size_t j = 0; j < 2; ++j)
                bs::spline_get(static_cast<std::int32_t>(j) + 1, t, r[0][j], r[1][j], r[2][j]);
            return r;
        };
        std::vector<double> grid(300, 0.0);
        for (std::size_t m = 1; m < grid.size(); ++m)
            grid[m] = grid[m - 1] + testing::distance(curve(static_cast<double>(m) / 299)[0],
                                                      curve(static_cast<double>(m - 1) / 299)[0]);
        auto grid_length = [&](double t) {
            const double h = t * 299;
            const auto i = std::min<std::size_t>(static_cast<std::size_t>(h), 298);
            return grid[i] + (h - static_cast<double>(i)) * (grid[i + 1] - grid[i]);
        };

        // The parameter of each moved image: the nearest of 3000 points of the curve, then
        // Newton's method on (y(t) - x)·y'(t) = 0.
        std::vector<double> at;
        for (std::int32_t k = 1; k <= 9; ++k) {
            Vec moved = image_of(glob.icoords, k);
            const Vec st = image_of(glob.step, k);
            for (std::size_t v = 0; v < 2; ++v)
                moved[v] += st[v];
            if (k == c.frozen) {
                EXPECT_EQ(testing::distance(st, {0.0, 0.0}), 0.0) << "frozen image moved";
            }
            double t = 0.0;
            for (int m = 1; m <= 3000; ++m)
                if (testing::distance(curve(m / 3000.0)[0], moved) <
                    testing::distance(curve(t)[0], moved))
                    t = m / 3000.0;
            for (int it = 0; it < 30; ++it) {
                const auto r = curve(t);
                const Vec &p = r[0], &d1 = r[1], &d2 = r[2];
                const double f = (p[0] - moved[0]) * d1[0] + (p[1] - moved[1]) * d1[1];
                const double df = d1[0] * d1[0] + d1[1] * d1[1] + (p[0] - moved[0]) * d2[0] +
                                  (p[1] - moved[1]) * d2[1];
                t = std::clamp(t - f / df, 0.0, 1.0);
            }
            EXPECT_LT(testing::distance(curve(t)[0], moved), 1e-12) << "image " << k << " off";
            at.push_back(t);
        }
        if (c.frozen > 0) {
            EXPECT_NEAR(at[static_cast<std::size_t>(c.frozen - 1)], (c.frozen - 1) / 8.0, 1e-12);
        }

        // Wanted positions: even shares between the ends and the frozen image, in the grid's
        // measure and in the arc length of the curve.
        auto velocity = [&](double t) { return curve(t)[1]; };
        std::vector<double> arc(9, 0.0);
        for (std::size_t k = 1; k < 9; ++k)
            arc[k] = arc[k - 1] + arc_between(at[k - 1], at[k], velocity, 1.0 / 8);
        const std::vector<std::size_t> anchors =
            c.frozen > 0 ? std::vector<std::size_t>{0, static_cast<std::size_t>(c.frozen - 1), 8}
                         : std::vector<std::size_t>{0, 8};
        double worst_grid = 0.0, worst_arc = 0.0;
        for (std::size_t a = 0; a + 1 < anchors.size(); ++a) {
            const std::size_t lo = anchors[a], hi = anchors[a + 1];
            const double g_lo = grid_length(at[lo]), g_hi = grid_length(at[hi]);
            for (std::size_t k = lo; k <= hi; ++k) {
                const double f = static_cast<double>(k - lo) / static_cast<double>(hi - lo);
                worst_grid = std::max(worst_grid,
                                      std::abs(grid_length(at[k]) - ((1 - f) * g_lo + f * g_hi)));
                worst_arc =
                    std::max(worst_arc, std::abs(arc[k] - ((1 - f) * arc[lo] + f * arc[hi])));
            }
        }
        bs::spline_destroy();
        EXPECT_LT(worst_grid, 1e-8 * grid[299]);
        // The chords and the reading between grid points leave a few 1e-6 of the length here.
        EXPECT_LT(worst_arc, 1e-5 * arc[8]);
        vnt_coords_destroy();
    }
}

TEST(NebString, TangentOfAStraightStringIsItsDirection) {
    std::vector<Vec> images;
    for (int k = 0; k < 5; ++k)
        images.push_back({1.0 + 0.3 * (k + 0.1 * k * k), 2.0 + 0.4 * (k + 0.1 * k * k)});
    path_at(images);
    ASSERT_EQ(run_guarded("tangent", [] { string_get_tau(); }).status, 0);
    for (int k = 1; k <= 5; ++k)
        expect_near(image_of(neb.tangent, k), {0.6, 0.8}, 1e-12, "image " + std::to_string(k));
    vnt_coords_destroy();
}

} // namespace
} // namespace zarku
