// The image cycle of an elastic band: frozen images passed over, kinked stretches put back on a
// line, the climbing image's spawn, the restart file's refusals and the streams the clean-up
// closes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "lib/ffmt.h"
#include "lib/units.h"
#include "zarku/src/vantor/tests/neb_support.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::column_of;
using testing::contains;
using testing::image_of;
using testing::run_guarded;
using testing::Vec;
using vnt_global::glob;
using vnt_neb::neb;

// A band of plain variables with its path images at `images`, columns and variables alike.
void band(const std::vector<Vec>& images, const Vec& energies = {}) {
    // The record asks for one slot more than there are path images: the last slot belongs to the
    // climbing image and stays inactive until one is spawned. So line(7) gives eight slots, and
    // neb.nimage is 8.
    const auto n = static_cast<std::int32_t>(images.size());
    testing::path_record(testing::plain_path(images.front(), {images.back()}, 100, n + 1));
    ASSERT_EQ(run_guarded("band", [] { vnt_coords_init(); }).status, 0);
    // Only the path images are filled in, over whatever vnt_coords_init interpolated between the
    // two ends; the extra slot keeps what the set-up gave it.
    for (std::int32_t i = 1; i <= n; ++i)
        for (std::int32_t v = 1; v <= 2; ++v) {
            const double x =
                images[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(v - 1)];
            // The variables lie image after image, two to an image: variable 2 of image 3 is entry
            // 2 * 2 + 2 = 6.
            glob.icoords(2 * (i - 1) + v) = x;
            neb.xcoords_img(v, i) = x;
            neb.ene(i) = energies.empty() ? 0.0 : energies[static_cast<std::size_t>(i - 1)];
        }
    // Zero steps mean that any step found after a check was put there by the check or by the test
    // itself.
    std::fill(glob.step.flat().begin(), glob.step.flat().end(), 0.0);
}

// Evenly spaced points on a straight line, so image i sits at (i - 1, 0.5 * (i - 1)) and no image
// counts as a kink.
std::vector<Vec> line(int n) {
    std::vector<Vec> images;
    for (int k = 0; k < n; ++k)
        images.push_back({1.0 * k, 0.5 * k});
    return images;
}

TEST(NebCycle, FrozenImagesArePassedOver) {
    band(line(7)); // slot 8 inactive
    neb.frozen(4) = neb.frozen(5) = 1;
    // Ones everywhere, so that the zeros expected for images 4 and 5 can only come from the call.
    std::fill(glob.igradient.flat().begin(), glob.igradient.flat().end(), 1.0);
    neb.iimage = 3;
    // The point (2, 1) is image 3 of the line, as if the engine had just evaluated it; the energy
    // and gradient below complete that evaluation.
    glob.xcoords(1, 1) = 2.0;
    glob.xcoords(1, 2) = 1.0;
    glob.energy = -3.0;
    glob.xgradient(1, 1) = 0.25;
    glob.xgradient(1, 2) = -0.5;
    std::int32_t more = 0, next = 0;
    ASSERT_EQ(run_guarded("after 3", [&] { vnt_neb_xtoi(more, next); }).status, 0);
    // Images 4 and 5 are skipped, so the cycle goes on at image 6, whose geometry is already laid
    // out in xcoords for the next evaluation.
    EXPECT_EQ(more, 1);
    EXPECT_EQ(next, 6);
    EXPECT_EQ(neb.iimage, 6);
    EXPECT_EQ(neb.ene(3), -3.0);
    EXPECT_EQ(image_of(neb.grad_true, 3), (Vec{0.25, -0.5}));
    EXPECT_EQ(image_of(glob.igradient, 4), (Vec{0, 0}));
    EXPECT_EQ(image_of(glob.igradient, 5), (Vec{0, 0}));
    EXPECT_EQ(Vec(glob.xcoords.flat().begin(), glob.xcoords.flat().end()), column_of(6));

    // Image 7 is the last active one. With slot 8 frozen nothing is left to evaluate, so this call
    // ends the cycle: it runs the force pass and points next back to image 1.
    neb.iimage = 7;
    const Vec seventh = column_of(7);
    std::copy(seventh.begin(), seventh.end(), glob.xcoords.flat().begin());
    const auto last = run_guarded("after 7", [&] { vnt_neb_xtoi(more, next); });
    ASSERT_EQ(last.status, 0) << last.report;
    EXPECT_EQ(more, 0);
    EXPECT_EQ(next, 1);
    EXPECT_EQ(neb.iimage, 8);
    EXPECT_EQ(neb.cycle, 1); // the force pass ran
    vnt_coords_destroy();
}

TEST(NebCycle, KinkedStretchesArePutBackOnALine) {
    // Images 4, 5 and 6 fold back (bends above 90 degrees); image 7 is straight.
    const std::vector<Vec> images = {{0, 0},     {1, 0},     {2, 0},     {3, 0},
                                     {2.5, 0.1}, {3.5, 0.2}, {3.0, 0.3}, {2.0, 0.5}};
    struct Case {
        const char* name;
        std::int32_t climb_near;
        std::vector<std::pair<int, int>> stretches;
    };
    // Each stretch is straightened between its unkinked neighbours. Images 4 to 6 go on the line
    // from image 3 to image 7; with image 5 as the climbing image they split, and image 4 goes
    // between 3 and 5, image 6 between 5 and 7.
    const std::vector<Case> cases = {
        {"one stretch", 0, {{4, 6}}},
        {"split at the climbing image", 5, {{4, 4}, {6, 6}}},
    };
    for (const Case& c : cases) {
        band(images);
        neb.climb_near = c.climb_near;
        const auto o = run_guarded(c.name, [] { vnt_neb_checkstep(); });
        ASSERT_EQ(o.status, 0) << o.report;
        std::string lines;
        for (const auto& [from, to] : c.stretches) {
            lines += kestro::ffmt::list_directed({"-------- Path corrections -----------"}) + "\n";
            lines += kestro::ffmt::list_directed({"Resetting images", from, " to ", to}) + "\n";
        }
        // The whole log is compared, so a stretch too many, a missing one or another order fails
        // too.
        EXPECT_EQ(o.log, lines) << c.name;
        for (const auto& [from, to] : c.stretches) {
            // The anchors are images from - 1 and to + 1, which are from - 2 and to when counted
            // from zero.
            const Vec a = images[static_cast<std::size_t>(from - 2)];
            const Vec b = images[static_cast<std::size_t>(to)];
            for (int j = from; j <= to; ++j) {
                // The correction is made through the step, so the place to check is coordinates
                // plus step.
                Vec moved = image_of(glob.icoords, j);
                const Vec s = image_of(glob.step, j);
                moved[0] += s[0];
                moved[1] += s[1];
                // For the stretch 4 to 6 the fractions are 1/4, 2/4 and 3/4, which puts image 4 at
                // (2.25, 0.075); a single image goes halfway.
                const Vec want =
                    testing::line_point(a, b, static_cast<double>(j - from + 1) / (to - from + 2));
                EXPECT_NEAR(moved[0], want[0], 1e-15) << c.name << " image " << j;
                EXPECT_NEAR(moved[1], want[1], 1e-15) << c.name << " image " << j;
            }
        }
        if (c.climb_near == 5) {
            // The climbing image anchors both stretches and must not be moved itself, although it
            // is kinked.
            EXPECT_EQ(image_of(glob.step, 5), (Vec{0, 0}));
        }
        vnt_coords_destroy();
    }
}

TEST(NebCycle, FrozenImagesTakeNoStep) {
    // A straight band needs no path correction, so image 3 keeps its step of 0.1 and only the
    // frozen slots are zeroed.
    band(line(4));
    std::fill(glob.step.flat().begin(), glob.step.flat().end(), 0.1);
    neb.frozen(2) = 1;
    ASSERT_EQ(run_guarded("frozen", [] { vnt_neb_checkstep(); }).status, 0);
    EXPECT_EQ(image_of(glob.step, 2), (Vec{0, 0}));
    EXPECT_EQ(image_of(glob.step, 5), (Vec{0, 0})); // the inactive climbing slot
    EXPECT_EQ(image_of(glob.step, 3), (Vec{0.1, 0.1}));
    vnt_coords_destroy();
}

TEST(NebCycle, ClimbingImageIsSpawnedAtTheTopOfTheParabola) {
    struct Case {
        const char* name;
        std::vector<Vec> images;
        Vec energies;
        bool spawned;
        Vec at;
        const char* line;
    };
    // The parabola goes through the highest image and its two neighbours. For energies 5, 9, 8 its
    // top lies (5 - 8) / (2 * (5 - 18 + 8)) = 0.3 past image 3, at x = 2.3; for 8, 9, 5 it lies
    // 0.3 before it. Three equal energies have no curvature to divide by, and the image itself is
    // taken.
    const std::vector<Case> cases = {
        {"between images 3 and 4",
         line(5),
         {0, 5, 9, 8, 1},
         true,
         {2.3, 1.15},
         "Initial climbing image is  70.0% of image    3 and  30.0% of image    4\n"},
        {"before image 3",
         line(5),
         {0, 8, 9, 5, 1},
         true,
         {1.7, 0.85},
         "Initial climbing image is  30.0% of image    2 and  70.0% of image    3\n"},
        {"three equal energies",
         line(5),
         {5, 5, 5, 5, 0},
         true,
         {1, 0.5},
         "Initial climbing image is identical to image   2\n"},
        {"maximum at the first endpoint",
         line(5),
         {9, 5, 3, 2, 1},
         false,
         {},
         "No climbing image spawned because the energy maximum is an endpoint of the path\n"},
        {"no interior image",
         line(2),
         {0, 1},
         false,
         {},
         "No climbing image spawned because the energy maximum is an endpoint of the path\n"},
    };
    for (const Case& c : cases) {
        band(c.images, c.energies);
        vnt_global::printl = 4;
        neb.climb_request = 1;
        neb.iimage = neb.nimage;
        std::int32_t status = 0;
        const auto o = run_guarded(c.name, [&] { vnt_neb_itox(status); });
        ASSERT_EQ(o.status, 0) << c.name << "\n" << o.report;
        EXPECT_TRUE(contains(o.report, c.line)) << c.name << "\n" << o.report;
        // Spawning shows as the last slot being unfrozen. Without an interior maximum the slot
        // stays frozen and the request is dropped, while status is 1 in both cases.
        EXPECT_EQ(neb.frozen(neb.nimage) == 0, c.spawned) << c.name;
        EXPECT_EQ(neb.climb_request, c.spawned ? 1 : 0) << c.name;
        EXPECT_EQ(status, 1) << c.name;
        if (c.spawned) {
            // The new image must be in the optimiser's variables and in the coordinate columns
            // alike, or the next evaluation would be at another point than the one being
            // optimised.
            const Vec q = image_of(glob.icoords, neb.nimage), x = column_of(neb.nimage);
            for (std::size_t v = 0; v < 2; ++v) {
                EXPECT_NEAR(q[v], c.at[v], 1e-14) << c.name;
                EXPECT_NEAR(x[v], c.at[v], 1e-14) << c.name;
            }
        }
        EXPECT_FALSE(contains(o.log, "tampered")) << c.name;
        vnt_coords_destroy();
    }
}

TEST(NebCycle, RestartFileOfAnotherPathIsRefused) {
    const fs::path folder = testing::scratch_dir("neb checkpoint");
    const auto here = fs::current_path();
    // The restart file is written to and read from the working directory, so the test moves to a
    // scratch folder and back.
    fs::current_path(folder);
    band(line(5), {0, 1, 3, 1, 0});
    neb.iimage = 4;
    neb.climb_near = 3;
    neb.frozen(2) = 1;
    // Copied now, because the band is destroyed before the file is read back.
    const Vec energies(neb.ene.flat().begin(), neb.ene.flat().end());
    ASSERT_EQ(run_guarded("write", [] { vnt_checkpoint_neb_write(); }).status, 0);
    vnt_coords_destroy();

    // A fresh band of the same size has zero energies and nothing set by hand, so the values
    // checked below come from the file.
    band(line(5));
    bool ok = false;
    const auto same = run_guarded("same", [&] { vnt_checkpoint_neb_read(ok); });
    EXPECT_TRUE(ok) << same.report;
    EXPECT_EQ(neb.iimage, 4);
    EXPECT_EQ(neb.climb_near, 3);
    EXPECT_TRUE(neb.frozen(2));
    EXPECT_EQ(Vec(neb.ene.flat().begin(), neb.ene.flat().end()), energies);
    vnt_coords_destroy();

    // Seven slots against the six in the file. The flag ok is still true from the read before, so
    // the refusal has to clear it.
    band(line(6));
    const auto other = run_guarded("other", [&] { vnt_checkpoint_neb_read(ok); });
    fs::current_path(here);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(
        contains(other.report, "Checkpoint reading WARNING: Different numbers of NEB images\n"))
        << other.report;
    EXPECT_EQ(neb.iimage, 1); // nothing of the file taken
    vnt_coords_destroy();
}

TEST(NebCycle, CleanUpClosesTheImageStreamsOnly) {
    const fs::path folder = testing::scratch_dir("neb streams");
    const auto here = fs::current_path();
    fs::current_path(folder);
    // With 320 images there are more images than the 300 units from 1001 to 1300. A clean-up that
    // counted images instead of units would run on to 1320 and close unit 1301 as well.
    testing::path_record(testing::plain_path({0, 0}, {{1, 1}}, 100, 320));
    vnt_global::printf = 4;
    ASSERT_EQ(run_guarded("open", [] { vnt_coords_init(); }).status, 0);
    // A stream of someone else's beyond the image streams stays open.
    ASSERT_TRUE(kestro::units::open(1301, "other.txt", kestro::units::Status::replace,
                                    kestro::units::Form::formatted,
                                    kestro::units::Position::rewind));
    EXPECT_TRUE(kestro::units::is_open(1001));
    EXPECT_TRUE(kestro::units::is_open(1300));
    vnt_coords_destroy();
    for (int unit = 1001; unit <= 1300; ++unit)
        ASSERT_FALSE(kestro::units::is_open(unit)) << unit;
    EXPECT_TRUE(kestro::units::is_open(1301));
    kestro::units::close(1301);

    // A failure closes them as well.
    testing::path_record(testing::plain_path({0, 0}, {{1, 1}}, 100, 20));
    vnt_global::printf = 4;
    // No vnt_coords_destroy is called by the test here: the streams of the 20 images, units 1001
    // to 1020, must be closed on the way out of the failure.
    const auto o = run_guarded("failure", [] {
        vnt_coords_init();
        std::fill(glob.icoords.flat().begin(), glob.icoords.flat().end(), 0.0);
        vnt_neb_improved_tangent_neb(); // every image at one point: refused
    });
    fs::current_path(here);
    EXPECT_EQ(o.status, 1);
    for (int unit = 1001; unit <= 1020; ++unit)
        ASSERT_FALSE(kestro::units::is_open(unit)) << unit;
}

} // namespace
} // namespace zarku
