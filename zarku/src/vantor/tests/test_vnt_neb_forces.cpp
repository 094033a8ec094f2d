// The force pass of an elastic band on hand-made paths of plain variables: energy-weighted
// tangents, projection and springs, freezing at the tolerance, the climbing image's tangent and
// inverted gradient, the endpoint variants and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "zarku/src/vantor/tests/neb_support.h"
#include "zarku/src/vantor/vnt_convergence.h"

namespace zarku {
namespace {

using testing::contains;
using testing::image_of;
using testing::run_guarded;
using testing::Vec;
using vnt_global::glob;
using vnt_neb::neb;

// A band whose path images sit at `images` (two variables each) with `energies` and true
// gradients `gradients` (zero when empty); the climbing slot follows them.
void band(const std::vector<Vec>& images, const Vec& energies,
          const std::vector<Vec>& gradients = {}, std::int32_t icoord = 100) {
    // The set-up is asked for one image more than the path has, so that the last slot stays free
    // for a climbing image. Two images therefore make a band of three, and seven leave slot 8.
    const auto n = static_cast<std::int32_t>(images.size());
    testing::path_record(testing::plain_path(images.front(), {images.back()}, icoord, n + 1));
    ASSERT_EQ(run_guarded("band", [] { vnt_coords_init(); }).status, 0);
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::size_t k = static_cast<std::size_t>(i - 1);
        for (std::int32_t v = 0; v < 2; ++v) {
            const auto vs = static_cast<std::size_t>(v);
            // Images and variables are numbered from 1 and stored flat, two entries per image: the
            // second variable of image 3 goes to 2 * 2 + 1 + 1 = 6.
            glob.icoords(2 * (i - 1) + v + 1) = images[k][vs];
            const double g = gradients.empty() ? 0.0 : gradients[k][vs];
            // The gradient is stored twice because the force pass rewrites igradient in place with
            // the projected one, as the tests read it back from there.
            neb.grad_true(2 * (i - 1) + v + 1) = g;
            glob.igradient(2 * (i - 1) + v + 1) = g;
        }
        neb.ene(i) = energies[k];
    }
    std::fill(glob.step.flat().begin(), glob.step.flat().end(), 0.0);
}

// A refused band comes back as a non-zero status with the message in the report, so callers check
// the status before they read any tangent or gradient.
testing::Outcome pass(const std::string& name) {
    return run_guarded(name, [] { vnt_neb_improved_tangent_neb(); });
}

// Needs two components that are not both zero; a zero vector would give NaN, which no EXPECT_NEAR
// accepts.
Vec unit(Vec v) {
    const double l = std::hypot(v[0], v[1]);
    return {v[0] / l, v[1] / l};
}

void expect_near(const Vec& got, const Vec& want, double tol, const std::string& what) {
    // A size mismatch has to end the helper here, since the loop indexes both vectors by the size
    // of the first.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], tol) << what << " entry " << k;
}

double dot(const Vec& a, const Vec& b) {
    return a[0] * b[0] + a[1] * b[1];
}

TEST(NebForces, ThreeImagesShareOneSegmentAndRequestAClimbingImage) {
    // The only segment is (3, 4) with length 5, so both endpoints must get the tangent (0.6, 0.8).
    band({{0, 0}, {3, 4}}, {0.0, 1.0});
    const auto o = pass("three images");
    ASSERT_EQ(o.status, 0) << o.report;
    expect_near(image_of(neb.tangent, 1), {0.6, 0.8}, 1e-15, "image 1");
    expect_near(image_of(neb.tangent, 2), {0.6, 0.8}, 1e-15, "image 2");
    EXPECT_EQ(neb.climb_request, 1);
    EXPECT_EQ(neb.cycle, 1);
    EXPECT_TRUE(contains(o.report, "No climbing image used in cycle       1\n")) << o.report;
    vnt_coords_destroy();
}

TEST(NebForces, TangentWeightsFollowTheEnergiesOfTheNeighbours) {
    // Image 2 of a bent path: backward segment (1, 0), forward segment (1, 2).
    struct Case {
        const char* name;
        Vec energies;
        double forward, backward; // weights of the two segments
    };
    // At an extremum the larger of the two energy differences goes to the segment towards the
    // higher neighbour. For energies 1, 4, 2 the differences are 3 behind and 2 ahead; the image
    // ahead is higher, so forward weighs 3 and backward 2. With equal energies both differences
    // vanish and would leave no direction, hence the plain sum of the segments.
    const std::vector<Case> cases = {
        {"rising", {0.0, 1.0, 3.0}, 1.0, 0.0},
        {"falling", {3.0, 1.0, 0.0}, 0.0, 1.0},
        {"maximum, higher ahead", {1.0, 4.0, 2.0}, 3.0, 2.0},
        {"maximum, higher behind", {2.0, 4.0, 1.0}, 2.0, 3.0},
        {"minimum", {2.0, 0.0, 5.0}, 5.0, 2.0},
        {"all equal", {1.0, 1.0, 1.0}, 1.0, 1.0},
    };
    const Vec back = {1.0, 0.0}, fwd = {1.0, 2.0};
    for (const Case& c : cases) {
        band({{0, 0}, {1, 0}, {2, 2}}, c.energies);
        ASSERT_EQ(pass(c.name).status, 0) << c.name;
        // Normalising makes only the ratio of the weights count: 3 * (1, 2) + 2 * (1, 0) = (5, 6),
        // divided by the square root of 61.
        const Vec want = unit(
            {c.forward * fwd[0] + c.backward * back[0], c.forward * fwd[1] + c.backward * back[1]});
        expect_near(image_of(neb.tangent, 2), want, 1e-15, c.name);
        // An endpoint has a single segment, so its tangent is the same for every set of energies.
        expect_near(image_of(neb.tangent, 1), unit(back), 1e-15, c.name);
        expect_near(image_of(neb.tangent, 3), unit(fwd), 1e-15, c.name);
        vnt_coords_destroy();
    }
}

TEST(NebForces, EnergiesRisingAlongThePathGiveForwardTangents) {
    std::vector<Vec> images;
    Vec energies;
    for (int k = 0; k < 7; ++k) {
        images.push_back({std::cos(0.3 * k), std::sin(0.3 * k) + 0.1 * k * k});
        // The squares 0, 1, 4 up to 36 rise strictly, so no interior image is an extremum and none
        // mixes its two segments.
        energies.push_back(k * k);
    }
    band(images, energies);
    ASSERT_EQ(pass("rising").status, 0);
    for (int k = 2; k <= 6; ++k) {
        // k counts images from 1 while the vector starts at 0, so a is image k itself and b the
        // next one. The loop stops at 6 because image 7 has no segment ahead.
        const Vec& a = images[static_cast<std::size_t>(k - 1)];
        const Vec& b = images[static_cast<std::size_t>(k)];
        expect_near(image_of(neb.tangent, k), unit({b[0] - a[0], b[1] - a[1]}), 1e-14,
                    "image " + std::to_string(k));
    }
    vnt_coords_destroy();
}

TEST(NebForces, AnImageFreezesAtTheToleranceAndNotAboveIt) {
    // A straight path along x: the perpendicular gradient is the y component exactly.
    const double tol = 1e-3;
    for (double factor : {1.0, 1.0 + 1e-12}) {
        // The second factor puts the gradient just above the tolerance, which shows that the
        // comparison includes equality. The large x components, 5 and -2, lie along the path and
        // must not keep an image from freezing.
        const double gy = tol * factor;
        band({{0, 0}, {1, 0}, {2.5, 0}, {3, 0}}, {0, 1, 2, 3},
             {{0.1, 0.1}, {5.0, gy}, {-2.0, -0.5}, {0.1, 0.1}});
        ASSERT_DOUBLE_EQ(neb.freeze_tol, tol);
        ASSERT_EQ(pass("freeze").status, 0);
        const bool at = factor == 1.0;
        EXPECT_EQ(neb.frozen(2) != 0, at) << factor;
        // The spring term is 0.01 times the length behind minus the length ahead, here -0.005. A
        // step against this gradient moves image 2 towards its more distant neighbour and evens
        // out the spacing. A frozen image loses this term too, so its whole gradient is zero.
        const double spring = 0.01 * (1.0 - 1.5);
        expect_near(image_of(glob.igradient, 2), at ? Vec{0.0, 0.0} : Vec{spring, gy}, 1e-15,
                    "image 2");
        EXPECT_FALSE(neb.frozen(3));
        expect_near(image_of(glob.igradient, 3), {0.01 * (1.5 - 0.5), -0.5}, 1e-15, "image 3");
        vnt_coords_destroy();
    }
}

// A bent path of seven images, the climbing image (slot 8) one from image 5 and two from
// image 6.
std::vector<Vec> bent_path() {
    return {{-6, 5}, {-4.5, 4}, {-3, 3}, {-2, 1}, {0, 0}, {3, 0}, {4, 3}};
}

void add_climbing_image(const Vec& at, const Vec& gradient, double energy) {
    // Relies on band having run, since nimage counts the climbing slot: with seven path images it
    // is 8, base is 14 and the entries are 15 and 16.
    const std::int32_t base = 2 * (neb.nimage - 1);
    for (std::int32_t v = 0; v < 2; ++v) {
        glob.icoords(base + v + 1) = at[static_cast<std::size_t>(v)];
        glob.igradient(base + v + 1) = gradient[static_cast<std::size_t>(v)];
        neb.grad_true(base + v + 1) = gradient[static_cast<std::size_t>(v)];
    }
    neb.ene(neb.nimage) = energy;
    neb.frozen(neb.nimage) = 0;
    // Only a starting value: the pass works out the closest image itself, and the next test
    // expects 5 here afterwards.
    neb.climb_near = 1;
}

TEST(NebForces, ClimbingTangentWeighsTheTwoClosestImagesCrosswise) {
    band(bent_path(), {0, 1, 2, 5, 9, 7, 1});
    add_climbing_image({1, 0}, {0.3, 0.2}, 9.5);
    const auto o = pass("climbing tangent");
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_EQ(neb.climb_near, 5);
    // The two tangents differ, which makes the weights visible: image 5 is the energy maximum and
    // mixes its segments to the direction (16, -2), while image 6 lies on the falling side and has
    // (1, 0).
    const Vec t5 = image_of(neb.tangent, 5), t6 = image_of(neb.tangent, 6);
    // Each tangent is weighted by the squared distance to the other image. The distances are 1 to
    // image 5 and 2 to image 6, so t5 gets 4 and t6 gets 1, and the closer image dominates.
    expect_near(image_of(neb.tangent, 8), unit({4 * t5[0] + t6[0], 4 * t5[1] + t6[1]}), 1e-15,
                "climbing image");
    EXPECT_TRUE(contains(o.report, "Climbing image in cycle       1 is closest to image    5 "
                                   "(next:    6)\n"))
        << o.report;
    vnt_coords_destroy();
}

TEST(NebForces, ClimbingImageClimbsAlongItsTangent) {
    // On a straight path the climbing tangent is the path direction (1, 0): g = 3 t + u with
    // u = (0, 2) becomes -3 t + u; its F_tang is 3, its F_perp sqrt((|u|^2 + 36) / 2).
    band({{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}}, {0, 2, 5, 3, 1});
    add_climbing_image({2.2, 0}, {3.0, 2.0}, 5.5);
    vnt_global::printl = 4;
    const auto o = pass("climbing gradient");
    ASSERT_EQ(o.status, 0) << o.report;
    // The five path images fill the first ten entries, so the climbing image starts at offset 10.
    const auto g = glob.igradient.flat().subspan(10, 2);
    EXPECT_DOUBLE_EQ(g[0], -3.0);
    EXPECT_DOUBLE_EQ(g[1], 2.0);
    // The climbing image at x = 2.2 is closest to image 3 at x = 2, which gives the 3 and the
    // distance 0.2; 5.5 is its energy.
    const std::string cimg = kestro::ffmt::format(
        "(a,i4,f15.7,3f10.5)", {"Cimg", 3, 5.5, 3.0, std::sqrt((4.0 + 36.0) / 2.0), 0.2});
    EXPECT_TRUE(contains(o.report, cimg)) << cimg << "\n" << o.report;
    // The convergence test judges the climbing image by its plain gradient.
    EXPECT_DOUBLE_EQ(vnt_convergence::valg, 3.0);
    EXPECT_TRUE(contains(o.report, "NEB Report\n"));
    // Four unit segments between the path images; the climbing image in the last slot adds nothing
    // to the length.
    EXPECT_TRUE(contains(o.report, "Total path length    4.00000\n")) << o.report;
    vnt_coords_destroy();
}

TEST(NebForces, WithoutSpringsTheInteriorGradientIsPerpendicularToThePath) {
    // A fixed seed keeps the band the same from run to run.
    std::mt19937 random(7);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<Vec> images, gradients;
    Vec energies;
    for (int k = 0; k < 9; ++k) {
        // The x values advance by 1 with a shift of at most 0.3 each, so neighbours stay at least
        // 0.4 apart and cannot coincide.
        images.push_back({k + 0.3 * u(random), std::sin(k) + 0.3 * u(random)});
        gradients.push_back({u(random), u(random)});
        energies.push_back(u(random));
    }
    // The tens digit selects the endpoint mode: 100 is mode 0 and 110 is mode 1.
    for (std::int32_t icoord : {100, 110}) {
        band(images, energies, gradients, icoord);
        neb.spring = 0.0;
        // With a positive tolerance an image could freeze, and its zeroed gradient would pass the
        // perpendicularity check trivially.
        neb.freeze_tol = 0.0;
        ASSERT_EQ(pass("perpendicular").status, 0);
        for (int k = 2; k <= 8; ++k)
            EXPECT_NEAR(dot(image_of(glob.igradient, k), image_of(neb.tangent, k)), 0.0, 1e-12)
                << icoord << " image " << k;
        // Mode 1 takes the endpoints' component along their own tangent out as well; mode 0
        // leaves them as evaluated.
        for (int k : {1, 9}) {
            const double along = dot(image_of(glob.igradient, k), image_of(neb.tangent, k));
            if (icoord == 110)
                EXPECT_NEAR(along, 0.0, 1e-12) << "endpoint " << k;
            else
                EXPECT_EQ(image_of(glob.igradient, k), gradients[static_cast<std::size_t>(k - 1)]);
        }
        vnt_coords_destroy();
    }
}

TEST(NebForces, FrozenEndpointsAndAllFrozenPaths) {
    // Mode 2: the endpoints are frozen whatever their gradient.
    band({{0, 0}, {1, 0.5}, {2, 0}}, {0, 1, 0}, {{1, 1}, {1, 1}, {1, 1}}, 120);
    ASSERT_EQ(pass("mode 2").status, 0);
    EXPECT_TRUE(neb.frozen(1));
    EXPECT_TRUE(neb.frozen(3));
    EXPECT_EQ(image_of(glob.igradient, 1), (Vec{0, 0}));
    // Mode 2 depends on freezing to hold the endpoints, so the same band is refused once freezing
    // is switched off.
    neb.tfreeze = false;
    const auto o = pass("mode 2 without freezing");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "NEB: mode=2 and tfreeze=false is invalid")) << o.report;

    // Every image converged and no climbing image: the next convergence test succeeds.
    band({{0, 0}, {1, 0.5}, {2, 0}}, {0, 1, 0}, {{1e-5, 0}, {0, 1e-5}, {0, 0}});
    glob.conv_energy = 1.0;
    glob.conv_energy_set = true;
    glob.tolerance_e = 1e-6;
    // No gradient exceeds 1e-5, far below the freeze tolerance of 1e-3, so all three images
    // freeze.
    const auto all = pass("all frozen");
    ASSERT_EQ(all.status, 0) << all.report;
    EXPECT_TRUE(contains(all.report, "All images are frozen and no climbing image exists.\n"));
    EXPECT_EQ(neb.all_frozen, 1);
    // Starts as false so that the true expected below can come only from the convergence test.
    bool converged = false;
    const auto test =
        run_guarded("test", [&] { vnt_convergence::convergence_test(1, false, converged); });
    ASSERT_EQ(test.status, 0) << test.report;
    EXPECT_TRUE(converged) << test.report;
    vnt_coords_destroy();
}

TEST(NebForces, CoincidentNeighboursAreRefusedByName) {
    // Images 2 and 3 share the point (1, 1). The segment between them has zero length and no
    // direction, so no unit tangent can be formed from it.
    band({{0, 0}, {1, 1}, {1, 1}, {2, 0}}, {0, 1, 2, 0});
    const auto o = pass("coincident");
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, " NEB images           2 and           3 coincide")) << o.report;
}

} // namespace
} // namespace zarku
