// The starting instanton path: input geometries spread over the images and interpolated,
// images about a midpoint along a direction, the images of a Hessian file, the time steps and
// their sum rule, the reactant energy, the refusals; the integer queries.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/qts_support.h"
#include "zarku/src/vantor/vnt_qts_files.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::column_of;
using testing::contains;
using testing::image_of;
using testing::line_point;
using testing::Qts_input;
using testing::run_guarded;
using testing::Vec;
using vnt_global::glob;
using vnt_neb::neb;
using vnt_qts::qts;

// Runs in a fresh folder and goes back afterwards.
class In_folder {
public:
    // The destructor goes back even when a failed ASSERT leaves the test early, so later tests
    // start from the original folder. Files that vnt_coords_init looks up by bare name, such as
    // qts_reactant.txt, are then those of this folder.
    explicit In_folder(const std::string& name)
        : here_(fs::current_path()), dir_(testing::scratch_dir(name)) {
        fs::current_path(dir_);
    }
    ~In_folder() { fs::current_path(here_); }
    const fs::path& dir() const { return dir_; }

private:
    // Declaration order matters: members are initialised in this order, so here_ holds the
    // starting folder before scratch_dir is called and before the constructor body changes folder.
    fs::path here_, dir_;
};

// The size check guards the indexing of want below. A failed ASSERT returns from this helper
// alone; the calling test goes on.
void expect_near(const Vec& got, const Vec& want, double tol, const std::string& what) {
    ASSERT_EQ(got.size(), want.size()) << what;
    for (std::size_t k = 0; k < got.size(); ++k)
        EXPECT_NEAR(got[k], want[k], tol) << what << " entry " << k;
}

// In atomic units hbar is 1, so beta times hbar is 1/(k T), about 1053 at 300 K. It is formed
// independently of vnt_neb::beta_hbar, which expect_sum_rule compares with it.
double beta_hbar(double temperature) {
    return 1.0 / (temperature * vnt_constants::constant("KBOLTZ_AU"));
}

// Two links are checked: the steps add up to the module's beta_hbar, and that value belongs to the
// temperature now in glob. The second one matters when a file has replaced the input temperature,
// as in the stored path test.
void expect_sum_rule(const std::string& what) {
    const double bh = vnt_neb::beta_hbar;
    EXPECT_NEAR(testing::sum_rule(qts.dtau.flat()), bh, 1e-14 * bh) << what;
    EXPECT_NEAR(bh, beta_hbar(glob.temperature), 1e-12 * bh) << what;
}

// There is one step more than there are images, and dtau counts from 1: four images give five
// entries of beta_hbar/8.
void expect_constant_steps(const std::string& what) {
    const double step = vnt_neb::beta_hbar / (2.0 * neb.nimage);
    for (std::int32_t j = 1; j <= neb.nimage + 1; ++j)
        EXPECT_NEAR(qts.dtau(j), step, 1e-15 * step) << what << " dtau " << j;
}

// "qts_hessian.txt" of the given images (energies, one geometry each, Hessians diag(h, 2h, 3h)
// in the mass-weighted variables) with path positions, and "qts_reactant.txt".
void write_hessian_file(const std::vector<Vec>& images, const Vec& energies, double h,
                        const Vec& positions) {
    // Coordinates and Hessians are packed image after image, in the order of the energies. The
    // file also takes glob.temperature, so the tests call this after qts_record.
    const auto ni = static_cast<std::int32_t>(images.size());
    Vec x, hess, dist = positions;
    for (const Vec& g : images)
        x.insert(x.end(), g.begin(), g.end());
    for (std::int32_t i = 0; i < ni; ++i)
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                hess.push_back(r == c ? h * (r + 1) : 0.0);
    // The file wants one position more than it has images, so an empty list is replaced by that
    // many entries of -1: two of them for a single image.
    if (dist.empty())
        dist.assign(static_cast<std::size_t>(ni) + 1, -1.0);
    write_qts_hessian(1, ni, 3, glob.temperature, energies, x, hess, -1.0, dist, "");
}

// The geometry equals the input `left`; the energy is what the tests vary, and it should come back
// as qts.e_rs.
void write_reactant_file(double energy) {
    const Vec coords = {-1.0, 0.0, 0.0}, eig = {1e-5, 2e-5, 3e-5};
    write_qts_reactant(1, 3, energy, coords, eig, "");
}

// A refusal comes back as a nonzero status with its message in the report instead of ending the
// test program. The set-up fills global state, so callers clear it: vnt_coords_destroy after a
// success, reset_optimiser after a refusal.
testing::Outcome set_up(const std::string& name) {
    return run_guarded(name, [] { vnt_coords_init(); });
}

// `middle` lies off the line from left to right, whose midpoint is (0, 0.1, -0.05). A path that
// ignored the third input would therefore fail the comparison.
const Vec left = {-1.0, 0.0, 0.0}, right = {1.0, 0.2, -0.1}, middle = {0.1, 0.5, 0.0};

TEST(QtsPath, InputImagesAreSpreadAndInterpolated) {
    struct Case {
        const char* name;
        std::vector<Vec> inputs;
        std::int32_t nimage;
        // Image numbers count from 1 and the inputs are spaced evenly: three inputs over seven
        // images are (7 - 1)/(3 - 1) = 3 apart, hence 1, 4, 7.
        std::vector<std::int32_t> target; // image of each input
    };
    const std::vector<Case> cases = {
        {"two inputs, ten images", {left, right}, 10, {1, 10}},
        {"three inputs, seven images", {left, middle, right}, 7, {1, 4, 7}},
        {"three inputs, three images", {left, middle, right}, 3, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        In_folder folder(c.name);
        Qts_input q;
        q.geometries = c.inputs;
        q.nimage = c.nimage;
        testing::qts_record(q);
        const auto o = set_up(c.name);
        ASSERT_EQ(o.status, 0) << c.name << "\n" << o.report;
        // Every input lands on its image, never below its own slot; the rest lie on the
        // straight line between the inputs around them.
        for (std::size_t k = 0; k + 1 < c.target.size(); ++k) {
            const std::int32_t a = c.target[k], b = c.target[k + 1];
            EXPECT_GE(a, static_cast<std::int32_t>(k) + 1) << c.name;
            for (std::int32_t i = a; i <= b; ++i) {
                // The cast keeps this from being an integer division, which would give 0
                // everywhere but at the end. Between images 1 and 4, image 2 gets f = 1/3. An
                // inner input is checked twice, as the end of one stretch (f = 1) and the start of
                // the next (f = 0).
                const double f = static_cast<double>(i - a) / (b - a);
                expect_near(column_of(i), line_point(c.inputs[k], c.inputs[k + 1], f), 1e-13,
                            std::string(c.name) + " image " + std::to_string(i));
                // Variables: the mass-weighted Cartesians of the image.
                Vec y = column_of(i);
                // One factor serves all three components because the single atom is a hydrogen.
                for (double& v : y)
                    v *= std::sqrt(testing::hydrogen_mass());
                expect_near(image_of(glob.icoords, i), y, 1e-10,
                            std::string(c.name) + " variables " + std::to_string(i));
            }
        }
        // Tolerance zero: the current geometry must be the first input exactly, not an
        // interpolated copy of it.
        expect_near(Vec(glob.xcoords.flat().begin(), glob.xcoords.flat().end()), left, 0.0,
                    c.name);
        expect_sum_rule(c.name);
        expect_constant_steps(c.name);
        // The lowest finite double marks a reactant energy that was not read, so that an energy of
        // 0.0 remains a valid value, as in the shaped steps below.
        EXPECT_EQ(qts.e_rs, -std::numeric_limits<double>::max()) << c.name;
        EXPECT_TRUE(contains(o.report, "No file qts_reactant.txt present, no reactant energy used"))
            << c.name;
        EXPECT_EQ(qts.status, 1);
        EXPECT_EQ(qts.image_status, 1);
        EXPECT_EQ(qts.hessian_mode, 33);
        EXPECT_EQ(qts.hessian_update, 0);
        EXPECT_FALSE(qts.hess.allocated());
        // The axis: the unit central-difference tangent.
        EXPECT_NEAR(testing::distance(Vec(qts.tau.flat().begin(), qts.tau.flat().end()),
                                      Vec(qts.tau.size(), 0.0)),
                    1.0, 1e-14);
        // The optimiser's state is global, so it has to be released before the next case sets up
        // its own path.
        vnt_coords_destroy();
        EXPECT_FALSE(qts.tau.allocated());
    }
}

TEST(QtsPath, SurplusFramesGiveWayInTheMiddle) {
    In_folder folder("surplus");
    Qts_input q;
    // Five frames for four images: frames 2 to 4 take frames 3 to 5, the first three are used.
    q.geometries = {left};
    // The frames lie at x = -0.6, -0.2, 0.2, 0.6 and 1.0, after the first geometry at -1.
    for (int f = 1; f <= 5; ++f)
        q.geometries.push_back({-1.0 + 0.4 * f, 0.0, 0.0});
    q.nimage = 4;
    testing::qts_record(q);
    const auto o = set_up("surplus");
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.report, "Warning: too may frames input in qTS. The middle    1 frames "
                                   "will be removed"))
        << o.report;
    // Image 1 is the first geometry. Dropping frame 2 (-0.2) leaves -0.6, 0.2, 0.6 and 1.0 for
    // three remaining images, so the last frame finds no place either.
    const double want[] = {-1.0, -0.6, 0.2, 0.6};
    for (std::int32_t i = 1; i <= 4; ++i)
        EXPECT_NEAR(column_of(i)[0], want[i - 1], 1e-15) << "image " << i;
    vnt_coords_destroy();
}

TEST(QtsPath, DistortionSpreadsImagesAboutTheMidpoint) {
    In_folder folder("distortion");
    Qts_input q;
    // With distort set, the first geometry is the midpoint and the second a direction. Its length
    // of 5 is divided out, giving the unit vector (0.6, 0.8, 0).
    q.geometries = {{0.0, 0.0, 0.0}, {3.0, 4.0, 0.0}};
    q.nimage = 4;
    q.distort = 0.5;
    testing::qts_record(q);
    const auto o = set_up("distortion");
    ASSERT_EQ(o.status, 0) << o.report;
    const Vec unit = {0.6, 0.8, 0.0};
    // These are -cos(pi (i - 1/2)/4) for i = 1 to 4, which crowds the images towards the ends.
    // Image 1 has x = -0.92388 * 0.5 * 0.6 = -0.27716.
    const double along[] = {-0.9238795325112867, -0.3826834323650898, 0.3826834323650898,
                            0.9238795325112867};
    for (std::int32_t i = 1; i <= 4; ++i) {
        Vec want(3);
        for (int k = 0; k < 3; ++k)
            want[static_cast<std::size_t>(k)] = along[i - 1] * 0.5 * unit[static_cast<std::size_t>(k)];
        expect_near(column_of(i), want, 1e-14, "image " + std::to_string(i));
    }
    expect_sum_rule("distortion");
    expect_constant_steps("distortion");
    vnt_coords_destroy();
}

TEST(QtsPath, HessianFileGivesThePath) {
    const std::vector<Vec> images = {{-0.9, 0.0, 0.0}, {-0.4, 0.1, 0.0}, {0.2, 0.1, 0.0},
                                     {0.8, 0.0, 0.0}};
    const Vec energies = {0.001, 0.006, 0.008, 0.002}, positions = {0.5, 10.0, 40.0, 60.0, 70.0};
    {
        In_folder folder("full file");
        Qts_input q;
        // These inputs differ from the images in the file, so the comparison below shows that the
        // file's path replaces the interpolated one.
        q.geometries = {left, right};
        q.nimage = 4;
        testing::qts_record(q);
        write_hessian_file(images, energies, 1e-3, positions);
        const auto o = set_up("full file");
        ASSERT_EQ(o.status, 0) << o.report;
        for (std::int32_t i = 1; i <= 4; ++i)
            expect_near(column_of(i), images[static_cast<std::size_t>(i - 1)], 1e-14,
                        "image " + std::to_string(i));
        EXPECT_FALSE(contains(o.report, "Calculating dtau"));
        expect_sum_rule("full file");
        expect_constant_steps("full file");
        vnt_coords_destroy();
    }
    {
        // Energy-shaped steps: widest where the energy is lowest, the sum rule kept.
        In_folder folder("shaped steps");
        Qts_input q;
        q.geometries = {left, right};
        q.nimage = 4;
        // A spring of 1 asks for energy-shaped steps. They need the energies of all images and the
        // reactant energy, so both files must be there before set_up.
        q.spring = 1.0;
        testing::qts_record(q);
        write_hessian_file(images, energies, 1e-3, positions);
        write_reactant_file(0.0);
        const auto o = set_up("shaped steps");
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_TRUE(contains(o.report, "Calculating dtau"));
        EXPECT_EQ(qts.e_rs, 0.0);
        expect_sum_rule("shaped steps");
        // Step 3, the middle one of five, lies between images 2 and 3, the two highest in energy
        // (0.006 and 0.008). Steps 1 and 5 belong to the low ends of the path.
        EXPECT_GT(qts.dtau(1), qts.dtau(3));
        EXPECT_GT(qts.dtau(5), qts.dtau(3));
        vnt_coords_destroy();
    }
    {
        // One image with Hessians needed: every image holds its Hessian, the path runs along
        // its lowest mode (x here, the smallest diagonal entry).
        In_folder folder("one image");
        Qts_input q;
        q.geometries = {left, right};
        q.nimage = 4;
        q.iopt = 10;
        q.distort = 0.5;
        testing::qts_record(q);
        write_hessian_file({{0.0, 0.0, 0.0}}, {0.01}, 1e-3, {});
        const auto o = set_up("one image");
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_EQ(qts.hessian_mode, 31);
        EXPECT_EQ(qts.hessian_first, 1);
        ASSERT_TRUE(qts.hess.allocated());
        for (std::int32_t i = 1; i <= 4; ++i) {
            for (int r = 1; r <= 3; ++r)
                for (int c = 1; c <= 3; ++c)
                    EXPECT_EQ(qts.hess(r, c, i), r == c ? 1e-3 * r : 0.0) << "image " << i;
            const Vec x = column_of(i);
            // The sign of an eigenvector is arbitrary, so the path may run either way along x and
            // the magnitude is compared: 0.5 cos(pi/8) for the end images, 0.5 cos(3 pi/8) for the
            // inner ones.
            EXPECT_NEAR(std::abs(x[0]), i == 1 || i == 4 ? 0.4619397662556434 : 0.1913417161825449,
                        1e-12);
            // Exact zeros show that the direction comes from the Hessian's mode and not from the
            // input `right`, which has y and z components.
            EXPECT_EQ(x[1], 0.0);
            EXPECT_EQ(x[2], 0.0);
        }
        expect_sum_rule("one image");
        vnt_coords_destroy();
    }
}

TEST(QtsPath, RefusalsNameTheirReason) {
    struct Case {
        const char* name;
        Qts_input input;
        bool hessian_file = false; // two of four images
        bool reactant = false;
        const char* message;
    };
    Qts_input same;
    same.geometries = {left, left};
    Qts_input same_distorted = same;
    same_distorted.distort = 0.3;
    Qts_input shaped;
    shaped.geometries = {left, right};
    shaped.spring = 1.0;
    shaped.nimage = 4;
    Qts_input distort_three;
    distort_three.geometries = {left, middle, right};
    distort_three.distort = 0.3;
    // Each shaped case lacks exactly one requirement, so its message cannot come from another
    // check: the first two have the reactant but not all energies, the last has all four energies
    // but no reactant.
    const std::vector<Case> cases = {
        {"equal inputs", same, false, false, "Start and endpoint too close in qTS search"},
        {"equal inputs, distorted", same_distorted, false, false,
         "Start and endpoint too close in qTS search"},
        {"distortion of three", distort_three, false, false,
         "Distort can only be used in qTS if only two images are defined, coords being the "
         "midpoint, coords2 the direction"},
        {"shaped, no files", shaped, false, true,
         "Energy-shaped time steps need the energies of all images from qts_hessian.txt"},
        {"shaped, two of four", shaped, true, true,
         "Energy-shaped time steps need the energies of all images from qts_hessian.txt"},
        {"shaped, no reactant", shaped, true, false,
         "Energy-shaped time steps need the reactant energy from qts_reactant.txt"},
    };
    for (const Case& c : cases) {
        In_folder folder(c.name);
        testing::qts_record(c.input);
        if (c.hessian_file) {
            // The choice hangs on the case's name. If the name is changed here or in the table
            // alone, two images are written and the refusal names the missing energies instead of
            // the reactant.
            const bool all = std::string(c.name) == "shaped, no reactant";
            std::vector<Vec> images = {left, middle};
            Vec energies = {0.001, 0.004}, positions = {0.5, 10.0, 20.0};
            if (all) {
                images = {left, middle, right, {1.5, 0.0, 0.0}};
                energies = {0.001, 0.004, 0.003, 0.001};
                positions = {0.5, 10.0, 20.0, 30.0, 31.0};
            }
            write_hessian_file(images, energies, 1e-3, positions);
        }
        if (c.reactant)
            write_reactant_file(0.0);
        const auto o = set_up(c.name);
        EXPECT_EQ(o.status, 1) << c.name;
        // Matching the heading before the message and the line end after it requires the whole
        // message, not just a part of it.
        EXPECT_TRUE(contains(o.report, std::string("VANTOR ERROR:\n") + c.message + "\n"))
            << c.name << "\n"
            << o.report;
        testing::reset_optimiser();
    }
}

// "qts_coords.txt" of nimage images along x, cut before its "Delta Tau" section.
void write_stored_path(std::int32_t nimage, double temperature) {
    // The steps of 1.0 are placeholders: they stand in the section that is cut off below, so they
    // cannot reach the reader.
    Vec ene, x, dtau(static_cast<std::size_t>(nimage) + 1, 1.0), length(dtau.size(), 0.5);
    for (std::int32_t i = 1; i <= nimage; ++i) {
        ene.push_back(0.001 * i);
        x.insert(x.end(), {-0.5 + 0.25 * i, 0.0, 0.0});
    }
    // The three numbers after the temperature are S_0, S_pot and their total S_0/2 + S_pot = 2.5.
    // S_0 = 1 is not the action of these images, so the test can tell a recomputed value from a
    // copied one.
    write_qts_coords(1, nimage, 3, temperature, 1.0, 2.0, 2.5, ene, x, dtau, 0.0, length);
    const std::string text = testing::file_text("qts_coords.txt");
    const auto cut = text.find(" Delta Tau");
    // Without this check a missing heading would go unnoticed: substr with npos keeps the whole
    // text, steps included.
    ASSERT_NE(cut, std::string::npos);
    testing::write_file("qts_coords.txt", text.substr(0, cut));
}

TEST(QtsPath, HessianJobsReadTheStoredPath) {
    {
        In_folder folder("stored path");
        Qts_input q;
        q.geometries = {left, right};
        q.nimage = 4;
        q.iopt = 12;
        q.temperature = 1.0; // the file's temperature replaces it
        testing::qts_record(q);
        write_stored_path(4, 150.0);
        const auto o = set_up("stored path");
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_TRUE(contains(o.report, "Warning, dtau not read from file, setting as constant"))
            << o.report;
        EXPECT_EQ(glob.temperature, 150.0);
        expect_sum_rule("stored path");
        expect_constant_steps("stored path");
        // The kinetic action of the stored images with those steps: three links of 0.25 bohr.
        const double link = 0.25 * 0.25 * testing::hydrogen_mass();
        // The closed path runs over its three links there and back, hence the factor 2; each pass
        // over a link adds mass * distance^2 / step.
        EXPECT_NEAR(qts.S_0, 3 * 2.0 * link / qts.dtau(2), 1e-12 * qts.S_0);
        for (std::int32_t i = 1; i <= 4; ++i) {
            // Exact equality holds only if the file's text carries enough digits to restore each
            // double.
            EXPECT_EQ(column_of(i)[0], -0.5 + 0.25 * i);
            EXPECT_EQ(neb.ene(i), 0.001 * i);
        }
        EXPECT_EQ(qts.hessian_mode, 0);
        EXPECT_EQ(qts.hessian_update, 0);
        EXPECT_TRUE(qts.hess.allocated());
        EXPECT_FALSE(qts.old_grad.allocated());
        vnt_coords_destroy();
    }
    {
        In_folder folder("other count");
        Qts_input q;
        q.geometries = {left, right};
        q.nimage = 4;
        q.iopt = 12;
        testing::qts_record(q);
        // Five stored images against nimage = 4: the mismatch must be refused, not cut down or
        // interpolated.
        write_stored_path(5, 150.0);
        const auto o = set_up("other count");
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report,
                             "VANTOR ERROR:\nNumber of images in the file qts_coords.txt is "
                             "inconsistent\n"))
            << o.report;
        testing::reset_optimiser();
    }
}

TEST(QtsPath, IntegerQueriesByLabel) {
    vnt_qts::qts_reset();
    qts.image_status = 3;
    vnt_qts::taskfarm_mode = 2;
    std::int32_t v = 0;
    // Trailing blanks in a label are ignored, while the lower-case label below is refused.
    vnt_qts_get_int("IMAGE_STATUS  ", v);
    EXPECT_EQ(v, 3);
    vnt_qts_get_int("TASKFARM_MODE", v);
    EXPECT_EQ(v, 2);
    // A value that no query here returns, so the last check shows that a refused query leaves its
    // output argument untouched.
    v = -7;
    const auto o = run_guarded("lower case", [&] { vnt_qts_get_int("image_status", v); });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "Wrong label in vnt_qts_get_int")) << o.report;
    EXPECT_EQ(v, -7);
    // The values set above are global and would otherwise remain for the tests that follow.
    vnt_qts::qts_reset();
}

} // namespace
} // namespace zarku
