// The Hessians of instanton images and of the half-path action: the action Hessian against
// central differences of the action gradient, the spread of one Hessian from the middle of the
// path, the whole-path Hessian file with its mass check, and a run that forms every image's
// Hessian by finite differences, from per-image files or from the engine.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <functional>
#include <limits>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "zarku/src/vantor/tests/qts_support.h"
#include "zarku/src/vantor/vnt_engine.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_hessian.h"
#include "zarku/src/vantor/vnt_qts_files.h"
#include "zarku/src/vantor/vnt_qts_hessian.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::Double_well;
using testing::image_of;
using testing::Qts_input;
using testing::run_guarded;
using testing::Vec;
using vnt_global::glob;
using vnt_neb::neb;
using vnt_qts::qts;

using testing::In_folder;

const Double_well well;

double sqrt_mass() {
    return std::sqrt(testing::hydrogen_mass());
}

// The well's Hessian in mass-weighted variables at the Cartesian point x (3 x 3 by columns).
Vec well_hessian(const Vec& x) {
    const double u = x[0] / well.a, m = testing::hydrogen_mass();
    Vec h(9, 0.0);
    h[0] = well.V0 * (12.0 * u * u - 4.0) / (well.a * well.a) / m;
    h[4] = h[8] = well.k / m;
    return h;
}

// Energies and plain gradients of every image at glob.icoords, the image columns following.
void evaluate_path() {
    const double sm = sqrt_mass();
    for (std::int32_t i = 1; i <= neb.nimage; ++i) {
        const Vec y = image_of(glob.icoords, i);
        Vec x(3), g(3);
        for (std::size_t k = 0; k < 3; ++k)
            x[k] = y[k] / sm;
        neb.ene(i) = well(x, g);
        for (std::size_t k = 0; k < 3; ++k) {
            glob.igradient(3 * (i - 1) + static_cast<std::int64_t>(k) + 1) = g[k] / sm;
            neb.xcoords_img(static_cast<std::int64_t>(k) + 1, i) = x[k];
        }
    }
}

// A path of nimage images about the barrier top at 0.7 of the crossover temperature, with the
// image Hessians and the optimiser's Hessian in place.
void set_up_path(std::int32_t nimage) {
    Qts_input q;
    q.geometries = {{0.0, 0.05, 0.0}, {1.0, 0.0, 0.0}};
    q.nimage = nimage;
    q.distort = 0.6;
    q.temperature = 0.7 * well.crossover();
    testing::qts_record(q);
    const auto o = run_guarded("path", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
    vnt_allocate::allocate_r3(qts.hess, 3, 3, nimage);
    vnt_hessian::hessian_allocate(glob.nivar);
}

// Steps that differ and still keep the sum rule.
void unequal_steps() {
    const std::int32_t N = neb.nimage;
    double s = 0.0;
    for (std::int32_t j = 1; j <= N + 1; ++j) {
        qts.dtau(j) = 1.0 + 0.3 * std::sin(1.7 * j);
        s += (j == 1 || j == N + 1) ? qts.dtau(j) : 2.0 * qts.dtau(j);
    }
    for (double& d : qts.dtau.flat())
        d *= vnt_neb::beta_hbar / s;
}

Vec action_gradient() {
    evaluate_path();
    qts_gradient_etos(qts.path_grad.flat());
    return Vec(qts.path_grad.flat().begin(), qts.path_grad.flat().end());
}

TEST(QtsHalfPathHessian, MatchesCentralDifferencesOfTheActionGradient) {
    struct Case {
        const char* name;
        std::int32_t nimage;
        bool unequal;
    };
    for (const Case c : {Case{"four images", 4, false}, Case{"ten, unequal steps", 10, true},
                         Case{"five, unequal steps", 5, true}}) {
        In_folder folder(c.name);
        set_up_path(c.nimage);
        if (c.unequal)
            unequal_steps();
        evaluate_path();
        for (std::int32_t i = 1; i <= c.nimage; ++i) {
            const Vec h = well_hessian(testing::column_of(i));
            std::copy(h.begin(), h.end(), qts.hess.flat().begin() + 9 * (i - 1));
        }
        // Whatever the matrix held before has no part in the action's Hessian.
        std::fill(glob.ihessian.flat().begin(), glob.ihessian.flat().end(), 7.0);
        qts.hessian_first = 1;
        const auto o = run_guarded(c.name, [] { qts_hessian_etos_halfpath(); });
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_TRUE(glob.hessian_valid) << c.name;
        EXPECT_EQ(qts.hessian_first, 0) << c.name;

        const std::int32_t n = glob.nivar;
        const double step = 1e-3;
        double largest = 0.0, worst = 0.0;
        for (std::int32_t k = 1; k <= n; ++k) {
            const double y0 = glob.icoords(k);
            glob.icoords(k) = y0 + step;
            const Vec up = action_gradient();
            glob.icoords(k) = y0 - step;
            const Vec down = action_gradient();
            glob.icoords(k) = y0;
            for (std::int32_t r = 1; r <= n; ++r) {
                const double fd =
                    (up[static_cast<std::size_t>(r - 1)] - down[static_cast<std::size_t>(r - 1)]) /
                    (2.0 * step);
                largest = std::max(largest, std::abs(fd));
                worst = std::max(worst, std::abs(glob.ihessian(r, k) - fd));
                // Only an image with itself and with its neighbours, on matching variables.
                const std::int32_t ir = (r - 1) / 3, ik = (k - 1) / 3;
                if (std::abs(ir - ik) > 1 || (ir != ik && (r - 1) % 3 != (k - 1) % 3)) {
                    EXPECT_EQ(glob.ihessian(r, k), 0.0) << c.name << " (" << r << ", " << k << ")";
                }
            }
        }
        EXPECT_LT(worst, 1e-6 * largest) << c.name;
        EXPECT_GT(largest, 0.0);
        const double bh = vnt_neb::beta_hbar;
        for (std::int32_t i = 1; i < c.nimage; ++i)
            EXPECT_DOUBLE_EQ(glob.ihessian(3 * i, 3 * i + 3), -2.0 / qts.dtau(i + 1) / bh)
                << c.name << " coupling of images " << i << " and " << i + 1;

        // The image Hessians on file for a later run.
        std::int32_t count = c.nimage;
        Vec ene(count), x(3 * count), hess(9 * count), lengths(count + 1), mass(1);
        double etunnel = 0.0;
        bool found = false;
        read_qts_hessian(1, count, 3, glob.temperature, ene, x, hess, etunnel, lengths, mass,
                         "intermediate", found);
        ASSERT_TRUE(found) << c.name;
        EXPECT_EQ(count, c.nimage);
        EXPECT_EQ(hess, Vec(qts.hess.flat().begin(), qts.hess.flat().end())) << c.name;
        vnt_coords_destroy();
        testing::reset_optimiser();
    }
}

// The optimiser's Hessian builder and Hessian transformation reach the action Hessian of an
// instanton path, the builder after updating the image Hessians from the last step.
TEST(QtsHalfPathHessian, BuiltByTheOptimisersHessianRoutines) {
    In_folder folder("routines");
    set_up_path(4);
    evaluate_path();
    for (std::int32_t i = 1; i <= 4; ++i)
        for (int r = 1; r <= 3; ++r)
            qts.hess(r, r, i) = 1e-4 * (r + i);
    const auto o =
        run_guarded("transformation", [] { vnt_coords_hessian_xtoi(glob.nvar, Vec(9, 1.0)); });
    ASSERT_EQ(o.status, 0) << o.report;
    const Vec direct(glob.ihessian.flat().begin(), glob.ihessian.flat().end());
    // Potential part of image 2's first variable, kinetic part of an interior image.
    const double bh = vnt_neb::beta_hbar;
    EXPECT_DOUBLE_EQ(glob.ihessian(4, 4),
                     ((qts.dtau(2) + qts.dtau(3)) * 3e-4 + 2.0 / qts.dtau(2) + 2.0 / qts.dtau(3)) /
                         bh);
    EXPECT_DOUBLE_EQ(glob.ihessian(1, 1),
                     ((qts.dtau(1) + qts.dtau(2)) * 2e-4 + 2.0 / qts.dtau(2)) / bh);

    // Scheme 33 with no step since the references: every update is skipped, the same matrix.
    qts.hessian_mode = 33;
    vnt_allocate::allocate_r1(qts.grad_store, glob.nivar);
    vnt_allocate::allocate_r2(qts.old_coords, 3, 4);
    vnt_allocate::allocate_r2(qts.old_grad, 3, 4);
    std::copy(glob.icoords.flat().begin(), glob.icoords.flat().end(),
              qts.old_coords.flat().begin());
    glob.microiter_mode = 0;
    bool rerun = false, converged = false;
    std::fill(glob.ihessian.flat().begin(), glob.ihessian.flat().end(), 0.0);
    const auto b = run_guarded("builder", [&] { vnt_makehessian(rerun, converged); });
    ASSERT_EQ(b.status, 0) << b.report;
    EXPECT_FALSE(rerun);
    EXPECT_EQ(Vec(glob.ihessian.flat().begin(), glob.ihessian.flat().end()), direct);
    glob.microiter_mode = 1;
    const auto m = run_guarded("micro", [&] { vnt_makehessian(rerun, converged); });
    EXPECT_EQ(m.status, 1);
    EXPECT_TRUE(contains(m.report, "microiterative qts not implemented")) << m.report;
    vnt_coords_destroy();
    testing::reset_optimiser();
}

// A path record of nimage images of one hydrogen atom without the path set-up (which needs two
// images at least), time steps and image Hessians given.
void bare_path(std::int32_t nimage) {
    using namespace vnt_allocate;
    Qts_input q;
    q.geometries = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
    q.nimage = nimage;
    testing::qts_record(q);
    const std::int32_t n = 3;
    neb.nimage = nimage;
    neb.varperimage = n;
    glob.nivar = n * nimage;
    allocate_i1(neb.cstart, nimage);
    allocate_i1(neb.cend, nimage);
    for (std::int32_t i = 1; i <= nimage; ++i) {
        neb.cstart(i) = (i - 1) * n + 1;
        neb.cend(i) = i * n;
    }
    allocate_r1(neb.ene, nimage);
    allocate_r2(neb.xcoords_img, 3, nimage);
    allocate_r1(qts.dtau, nimage + 1);
    allocate_r1(qts.path_length, nimage + 1);
    allocate_r3(qts.hess, n, n, nimage);
    allocate_r2(qts.hess_work, n, n);
    allocate_r2(qts.old_coords, n, nimage);
    allocate_r2(qts.old_grad, n, nimage);
    allocate_r1(qts.grad_store, glob.nivar);
    for (auto* a : {&glob.icoords, &glob.igradient, &glob.step, &glob.iweight})
        allocate_r1(*a, glob.nivar);
    vnt_hessian::hessian_allocate(glob.nivar);
    vnt_neb::beta_hbar = 100.0;
    for (std::int32_t j = 1; j <= nimage + 1; ++j)
        qts.dtau(j) = 100.0 / (2.0 * nimage);
}

TEST(QtsHalfPathHessian, OneImageAddsTheTurningStepOnly) {
    In_folder folder("one image");
    bare_path(1);
    qts.dtau(1) = 30.0;
    qts.dtau(2) = 70.0;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            qts.hess(r, c, 1) = 1e-3 * (r + c);
    const auto o = run_guarded("one image", [] { qts_hessian_etos_halfpath(); });
    ASSERT_EQ(o.status, 0) << o.report;
    for (int r = 1; r <= 3; ++r)
        for (int c = 1; c <= 3; ++c)
            EXPECT_DOUBLE_EQ(glob.ihessian(r, c),
                             (100.0 * 1e-3 * (r + c) + (r == c ? 2.0 / 70.0 : 0.0)) / 100.0)
                << r << ", " << c;
    EXPECT_TRUE(fs::exists("qts_hessian_intermediate.txt"));
    testing::reset_optimiser();
}

TEST(QtsHalfPathHessian, RefusesStepsThatAreNotPositive) {
    for (const double bad : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
        In_folder folder("bad step");
        bare_path(3);
        qts.dtau(3) = bad;
        const auto o = run_guarded("bad step", [] { qts_hessian_etos_halfpath(); });
        EXPECT_EQ(o.status, 1);
        EXPECT_TRUE(contains(o.report, "time step dtau(3) is not a positive number")) << o.report;
        testing::reset_optimiser();
    }
}

// (target, source) of every "Updating hessian" line.
std::vector<std::pair<int, int>> updates_in(const std::string& report) {
    std::vector<std::pair<int, int>> pairs;
    const std::regex line(R"(Updating hessian\s+(\d+)\s+from image\s+(\d+)\s+\(classical\))");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line);
         it != std::sregex_iterator(); ++it)
        pairs.emplace_back(std::stoi((*it)[1]), std::stoi((*it)[2]));
    return pairs;
}

// One Hessian for the whole path spreads from the middle image outward, each image updated from
// the last one that was, over a quadratic surface g = A y + b shared by all images: every updated
// image meets the secant condition against its source.
TEST(QtsImageHessians, OneHessianSpreadsFromTheMiddle) {
    using Pairs = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        std::int32_t nimage;
        int same_as_middle; // an image placed on the middle image: its update is skipped
        Pairs order;
    };
    const std::vector<Case> cases = {
        {"five images", 5, 0, {{3, 3}, {2, 3}, {1, 2}, {3, 3}, {4, 3}, {5, 4}}},
        {"four images", 4, 0, {{2, 2}, {1, 2}, {3, 3}, {4, 3}}},
        {"one image", 1, 0, {{1, 1}, {1, 1}}},
        {"five, image 2 on image 3", 5, 2, {{3, 3}, {2, 3}, {1, 3}, {3, 3}, {4, 3}, {5, 4}}},
    };
    const double A[3][3] = {{0.02, 0.003, 0.0}, {0.003, 0.015, 0.001}, {0.0, 0.001, 0.01}};
    const double b[3] = {0.001, -0.002, 0.0005};
    for (const Case& c : cases) {
        In_folder folder(c.name);
        bare_path(c.nimage);
        vnt_global::printl = 4;
        glob.max_updates = 2147483647;
        vnt_hessian::minstep = 1e-12;
        glob.inithessian = 0;
        const std::int32_t N = c.nimage;
        auto grad = [&](const Vec& y) {
            Vec g(3);
            for (int r = 0; r < 3; ++r)
                g[r] = b[r] + A[r][0] * y[0] + A[r][1] * y[1] + A[r][2] * y[2];
            return g;
        };
        const Vec y_ref = {-0.3, 0.1, 0.05};
        const Vec g_ref = grad(y_ref);
        std::vector<Vec> y(static_cast<std::size_t>(N));
        for (std::int32_t i = 1; i <= N; ++i) {
            Vec& v = y[static_cast<std::size_t>(i - 1)];
            v = {0.1 * i, 0.02 * i * i, -0.01 * i};
            if (i == c.same_as_middle)
                v = {0.1 * 3, 0.02 * 9, -0.01 * 3};
            const Vec g = grad(v);
            for (int r = 1; r <= 3; ++r) {
                glob.icoords(3 * (i - 1) + r) = v[r - 1];
                qts.grad_store(3 * (i - 1) + r) = g[r - 1];
                qts.old_coords(r, i) = y_ref[r - 1];
                qts.old_grad(r, i) = g_ref[r - 1];
                qts.hess(r, r, i) = 0.05;
            }
        }
        qts.hessian_mode = 31;
        qts.hessian_first = 1;
        std::int32_t need = 7;
        const auto o = run_guarded(c.name, [&] { vnt_qts_get_hessian(need); });
        ASSERT_EQ(o.status, 0) << o.report;
        EXPECT_EQ(need, 0);
        EXPECT_EQ(qts.hessian_first, 0) << c.name;
        const Pairs got = updates_in(o.report);
        EXPECT_EQ(got, c.order) << c.name << "\n" << o.report;

        // The secant condition of each applied update, against its source's reference then.
        for (std::size_t p = 0; p < got.size(); ++p) {
            const auto [t, s] = got[p];
            // Second visits of an image in the other sweep start from its own new reference.
            const bool repeat = std::find(got.begin(), got.begin() + static_cast<long>(p),
                                          got[p]) != got.begin() + static_cast<long>(p);
            if (repeat || t == c.same_as_middle)
                continue;
            const Vec& yt = y[static_cast<std::size_t>(t - 1)];
            const Vec ys = t == s ? y_ref : y[static_cast<std::size_t>(s - 1)];
            const Vec gt = grad(yt), gs = t == s ? g_ref : grad(ys);
            for (int r = 1; r <= 3; ++r) {
                double hs = 0.0;
                for (int k = 1; k <= 3; ++k)
                    hs += qts.hess(r, k, t) * (yt[k - 1] - ys[k - 1]);
                EXPECT_NEAR(hs, gt[r - 1] - gs[r - 1], 1e-14) << c.name << " image " << t;
                EXPECT_EQ(qts.old_coords(r, t), yt[r - 1]) << c.name << " image " << t;
            }
        }
        if (c.same_as_middle > 0) {
            // Skipped: the middle image's Hessian, copied, and the old reference kept.
            for (int r = 1; r <= 3; ++r) {
                for (int k = 1; k <= 3; ++k)
                    EXPECT_EQ(qts.hess(r, k, c.same_as_middle), qts.hess(r, k, 3));
                EXPECT_EQ(qts.old_coords(r, c.same_as_middle), y_ref[r - 1]);
            }
            EXPECT_TRUE(contains(o.report, "Step too small. Skipping hessian update"));
        }
        testing::reset_optimiser();
    }
}

// "qts_hessian.txt" read whole (inithessian 5): masses within 1e-7 keep the Hessians; beyond,
// every image's Hessian is brought to the run's masses (which changes nothing measurable for
// 2e-7 and doubles the Hessian of a deuterium file for hydrogen); without masses nothing is
// compared.
TEST(QtsImageHessians, WholeFileWithItsMassCheck) {
    struct Case {
        const char* name;
        double file_mass_factor; // file mass over run mass, then the difference below added
        double difference;
        bool strip_masses = false;
        std::int32_t images_in_file = 2;
        bool no_file = false;
        const char* message = nullptr;
    };
    const double deuterium = 2.01410177785 / testing::hydrogen_amu;
    const std::vector<Case> cases = {
        {"same masses", 1.0, 0.0},
        {"1e-7 apart", 1.0, 1e-7},
        {"2e-7 apart", 1.0, 2e-7},
        {"deuterium file", deuterium, 0.0},
        {"no masses", deuterium, 0.0, true},
        {"three images", 1.0, 0.0, false, 3, false,
         "Wrong number of images read from qts_hessian.txt"},
        {"no file", 1.0, 0.0, false, 2, true, "Error reading qts_hessian.txt"},
    };
    for (const Case& c : cases) {
        In_folder folder(c.name);
        bare_path(2);
        glob.inithessian = 5;
        vnt_global::printl = 6;
        const double run_mass = glob.mass(1);
        double file_mass = run_mass * c.file_mass_factor + c.difference;
        // The difference as the check computes it, at the edge for 1e-7.
        while (c.difference > 0.0 && c.difference < 1.5e-7 && file_mass - run_mass > 1e-7)
            file_mass = std::nextafter(file_mass, 0.0);
        const std::int32_t ni = c.images_in_file;
        Vec ene(ni), x(3 * ni), hess(9 * ni), lengths(ni + 1);
        for (std::int32_t i = 0; i < ni; ++i) {
            ene[i] = 0.001 * (i + 1);
            x[3 * i] = 0.3 * i;
            lengths[i] = 1.5 * i;
            for (int r = 0; r < 3; ++r)
                hess[9 * i + 4 * r] = 1e-3 * (r + 1 + i);
        }
        lengths[ni] = 9.0;
        if (!c.no_file) {
            glob.mass(1) = file_mass;
            write_qts_hessian(1, ni, 3, glob.temperature, ene, x, hess, 0.25, lengths, "");
            glob.mass(1) = run_mass;
        }
        if (c.strip_masses) {
            const std::string text = testing::file_text("qts_hessian.txt");
            testing::write_file("qts_hessian.txt", text.substr(0, text.find(" Masses in au")));
        }
        std::int32_t need = 7;
        const auto o = run_guarded(c.name, [&] { vnt_qts_get_hessian(need); });
        if (c.message) {
            EXPECT_EQ(o.status, 1) << c.name;
            EXPECT_TRUE(contains(o.report, std::string("VANTOR ERROR:\n") + c.message + "\n"))
                << c.name << "\n"
                << o.report;
            testing::reset_optimiser();
            continue;
        }
        ASSERT_EQ(o.status, 0) << c.name << "\n" << o.report;
        EXPECT_EQ(need, 0);
        EXPECT_TRUE(glob.hessian_valid) << c.name;
        EXPECT_EQ(neb.ene(2), 0.002);
        EXPECT_EQ(neb.xcoords_img(1, 2), 0.3);
        EXPECT_EQ(qts.etunnel, 0.25);
        EXPECT_EQ(qts.path_length(3), 9.0);
        const bool converted = std::abs(file_mass - run_mass) > 1e-7 && !c.strip_masses;
        EXPECT_EQ(contains(o.report, "Mass of atom            1  differs from Hessian file."),
                  converted)
            << c.name << "\n"
            << o.report;
        // The conversion reports the atoms it weights anew.
        EXPECT_EQ(contains(o.report, "Number of non-frozen atoms"), converted) << c.name;
        for (std::int32_t i = 1; i <= 2; ++i)
            for (int r = 1; r <= 3; ++r) {
                const double read = hess[9 * (i - 1) + 4 * (r - 1)];
                if (converted) {
                    // One atom: H m_file = H' m_run; the conversion passes over changes below
                    // 1e-5 amu.
                    const double amu = vnt_constants::constant("AMU");
                    const double scale =
                        std::abs(file_mass - run_mass) / amu > 1e-5 ? file_mass / run_mass : 1.0;
                    EXPECT_NEAR(qts.hess(r, r, i), read * scale, 1e-13 * read) << c.name;
                } else {
                    EXPECT_EQ(qts.hess(r, r, i), read) << c.name;
                }
            }
        testing::reset_optimiser();
    }
}

// An engine over the double well that hands out the exact Hessian when asked to.
class Well_engine : public testing::Model_engine {
public:
    explicit Well_engine(bool hessians)
        : Model_engine(
              {0.0, 0.0, 0.0},
              [](std::span<const double> x, std::span<double> g) { return well(x, g); }, true),
          hessians_(hessians) {}
    int hessian_calls = 0;
    void get_hessian(std::int32_t, std::span<const double> coords, std::span<double> h,
                     std::int32_t& status) override {
        ++hessian_calls;
        status = 1;
        if (!hessians_)
            return;
        const Vec mw = well_hessian(Vec(coords.begin(), coords.begin() + 3));
        for (std::size_t k = 0; k < 9; ++k)
            h[k] = mw[k] * testing::hydrogen_mass();
        status = 0;
    }

private:
    bool hessians_;
};

// Images of a stored path along x for a Hessian-only run.
const std::vector<double> stored_x = {-0.25, 0.0, 0.25, 0.5};

void write_stored_path() {
    const std::int32_t N = static_cast<std::int32_t>(stored_x.size());
    Vec ene, x, dtau(N + 1, 300.0), length;
    for (std::int32_t i = 0; i < N; ++i) {
        const Vec xi = {stored_x[i], 0.0, 0.0};
        ene.push_back(well.energy(xi));
        x.insert(x.end(), xi.begin(), xi.end());
        length.push_back(0.25 * i * sqrt_mass());
    }
    length.push_back(length.back());
    write_qts_coords(1, N, 3, 150.0, 1.0, 2.0, 2.5, ene, x, dtau, 0.0, length);
}

struct Hessian_run {
    testing::Outcome outcome;
    int calls = 0;                 // calls of the transformation, one per evaluation
    std::vector<Vec> first_points; // the geometry at the first call of each image
};

// A run that only forms the image Hessians of the stored path, the main loop's part played
// here: evaluate at glob.xcoords, transform, again while the transformation asks for it.
Hessian_run hessian_only_run(const std::string& name, std::int32_t inithessian, Vnt_engine* engine,
                             const std::function<void()>& before = {}) {
    Qts_input q;
    q.geometries = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
    q.nimage = static_cast<std::int32_t>(stored_x.size());
    q.iopt = 12;
    testing::qts_record(q);
    glob.inithessian = inithessian;
    glob.delta = 1e-3;
    write_stored_path();
    if (before)
        before();
    vnt_global::printl = 4;
    Hessian_run run;
    vnt_engine::set_current(engine);
    run.outcome = run_guarded(name, [&] {
        vnt_coords_init();
        vnt_hessian::twopoint = glob.inithessian == 0 || glob.inithessian == 2;
        vnt_hessian::hessian_allocate(glob.nivar);
        bool rerun = true, skip = false;
        std::int32_t image = 1, last_status = 0;
        while (rerun && run.calls < 1000) {
            const auto x = glob.xcoords.flat().first(3);
            if (qts.image_status != last_status) {
                run.first_points.emplace_back(x.begin(), x.end());
                last_status = qts.image_status;
            }
            glob.energy = well(x, glob.xgradient.flat().first(3));
            vnt_coords_xtoi(rerun, skip, image);
            ++run.calls;
        }
    });
    vnt_engine::set_current(nullptr);
    return run;
}

// "Finite-difference Hessian: calculation" lines: (number, total, image).
std::vector<std::array<int, 3>> progress_in(const std::string& report) {
    std::vector<std::array<int, 3>> lines;
    const std::regex line(
        R"(Finite-difference Hessian: calculation\s+(\d+) of\s+(\d+), image\s+(\d+))");
    for (auto it = std::sregex_iterator(report.begin(), report.end(), line);
         it != std::sregex_iterator(); ++it)
        lines.push_back({std::stoi((*it)[1]), std::stoi((*it)[2]), std::stoi((*it)[3])});
    return lines;
}

void expect_exact_hessians(const std::string& what, double tol) {
    for (std::int32_t i = 1; i <= neb.nimage; ++i) {
        const Vec h = well_hessian({stored_x[static_cast<std::size_t>(i - 1)], 0.0, 0.0});
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(qts.hess.flat()[9 * (i - 1) + k], h[k], tol * 1e-4)
                << what << " image " << i << " entry " << k;
    }
}

TEST(QtsImageHessians, HessianOnlyRunByTwoPointDifferences) {
    In_folder folder("two point");
    const auto run = hessian_only_run("two point", 2, nullptr);
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.report;
    const int N = 4, V = 3;
    EXPECT_EQ(run.calls, (2 * V + 1) * N);
    EXPECT_EQ(qts.image_status, N + 1);
    const auto progress = progress_in(run.outcome.report);
    ASSERT_EQ(progress.size(), static_cast<std::size_t>((2 * V + 1) * N));
    for (std::size_t k = 0; k < progress.size(); ++k) {
        EXPECT_EQ(progress[k][0], static_cast<int>(k) + 1);
        EXPECT_EQ(progress[k][1], (2 * V + 1) * N);
        EXPECT_EQ(progress[k][2], static_cast<int>(k) / (2 * V + 1) + 1);
    }
    // Each image's cycle starts at the image itself.
    ASSERT_EQ(run.first_points.size(), static_cast<std::size_t>(N));
    for (int i = 0; i < N; ++i)
        EXPECT_EQ(run.first_points[i], (Vec{stored_x[i], 0.0, 0.0})) << "image " << i + 1;
    expect_exact_hessians("two point", 1e-6);
    // Each image's file holds what the run keeps.
    vnt_global::printl = 0;
    for (std::int32_t i = 1; i <= N; ++i) {
        std::int32_t one = 1;
        Vec ene(1), x(3), hess(9), lengths(2), mass(1);
        double etunnel = 0.0;
        bool found = false;
        read_qts_hessian(1, one, 3, glob.temperature, ene, x, hess, etunnel, lengths, mass,
                         "image" + std::to_string(i), found);
        ASSERT_TRUE(found) << "qts_hessian_image" << i << ".txt";
        EXPECT_EQ(one, 1);
        EXPECT_EQ(hess,
                  Vec(qts.hess.flat().begin() + 9 * (i - 1), qts.hess.flat().begin() + 9 * i));
        EXPECT_EQ(x[0], stored_x[static_cast<std::size_t>(i - 1)]);
    }
    vnt_coords_destroy();
    testing::reset_optimiser();
}

TEST(QtsImageHessians, HessianOnlyRunFromTheEngine) {
    In_folder folder("engine");
    Well_engine engine(true);
    const auto run = hessian_only_run("engine", 0, &engine);
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.report;
    EXPECT_EQ(run.calls, 4);
    EXPECT_EQ(engine.hessian_calls, 4);
    EXPECT_TRUE(contains(run.outcome.report, "Calculating analytic Hessian for image    3"));
    expect_exact_hessians("engine", 1e-12);
    EXPECT_TRUE(fs::exists("qts_hessian_image4.txt"));
    vnt_coords_destroy();
    testing::reset_optimiser();
}

// inithessian 6 with files for images 2 and 4 only and an engine without Hessians: those two
// are read (one call each), the others take one-point differences, the engine is asked once.
TEST(QtsImageHessians, HessianOnlyRunWithFilesForSomeImages) {
    In_folder folder("some files");
    Well_engine engine(false);
    const Vec marked = {1e-5, 0.0, 0.0, 0.0, 2e-5, 0.0, 0.0, 0.0, 3e-5};
    const auto run = hessian_only_run("some files", 6, &engine, [&] {
        for (const std::int32_t i : {2, 4}) {
            const Vec e = {-0.5}, x = {stored_x[static_cast<std::size_t>(i - 1)], 0.0, 0.0},
                      l = {0.0, 1.0};
            write_qts_hessian(1, 1, 3, 150.0, e, x, marked, 0.0, l, "image" + std::to_string(i));
        }
    });
    ASSERT_EQ(run.outcome.status, 0) << run.outcome.report;
    const int V = 3;
    EXPECT_EQ(run.calls, 2 * (V + 1) + 2);
    EXPECT_EQ(engine.hessian_calls, 1);
    const std::string& report = run.outcome.report;
    EXPECT_TRUE(contains(report, "External Hessian not available, using two point FD."));
    EXPECT_TRUE(contains(report, "Hessian of image    2 read from file"));
    EXPECT_TRUE(contains(report, "Hessian of image    4 read from file"));
    EXPECT_FALSE(contains(report, "Hessian of image    1 read from file"));
    // The printed total stays that of two-point differences; a read image counts as 2 V + 1.
    const auto progress = progress_in(report);
    ASSERT_EQ(progress.size(), static_cast<std::size_t>(2 * (V + 1)));
    EXPECT_EQ(progress.front(), (std::array<int, 3>{1, 28, 1}));
    EXPECT_EQ(progress[4], (std::array<int, 3>{5 + 2 * V + 1, 28, 3}));
    for (std::int32_t i : {2, 4})
        EXPECT_EQ(Vec(qts.hess.flat().begin() + 9 * (i - 1), qts.hess.flat().begin() + 9 * i),
                  marked)
            << "image " << i;
    EXPECT_EQ(neb.ene(2), -0.5);
    for (std::int32_t i : {1, 3}) {
        const Vec h = well_hessian({stored_x[static_cast<std::size_t>(i - 1)], 0.0, 0.0});
        // One-point differences: off by about half the step times the third derivative.
        for (int k = 0; k < 9; k += 4)
            EXPECT_NEAR(qts.hess.flat()[9 * (i - 1) + k], h[k], 1e-3 * std::abs(h[0]))
                << "image " << i;
    }
    vnt_coords_destroy();
    testing::reset_optimiser();
}

TEST(QtsImageHessians, HessianOnlyRunRefusesOtherInitialHessians) {
    for (const std::int32_t inithessian : {1, 3, 4}) {
        In_folder folder("refused");
        const auto run = hessian_only_run("refused", inithessian, nullptr);
        EXPECT_EQ(run.outcome.status, 1) << inithessian;
        EXPECT_EQ(run.calls, 0) << inithessian;
        EXPECT_TRUE(contains(run.outcome.report,
                             "VANTOR ERROR:\nQTS rate calculation only possible for "
                             "inithessian 0, 2, or 6\n"))
            << inithessian << "\n"
            << run.outcome.report;
        testing::reset_optimiser();
    }
}

// A whole rate-only job: the main loop evaluates the stored path's images and the displaced
// points of their two-point cycles, (2 V + 1) per image, then the rate follows.
TEST(QtsImageHessians, RateOnlyJobFormsEveryImagesHessian) {
    fs::path stored;
    {
        testing::reset_optimiser();
        In_folder folder("stored path");
        write_stored_path();
        stored = fs::current_path() / "qts_coords.txt";
    }
    testing::Model_engine engine(
        {stored_x[0], 0.0, 0.0},
        [](std::span<const double> x, std::span<double> g) { return well(x, g); }, true);
    engine.given_sizes = Vnt_engine::Sizes{3, 4, 3};
    engine.options = [&](Vnt_params& p) {
        fs::copy_file(stored, "qts_coords.txt", fs::copy_options::overwrite_existing);
        testing::one_hydrogen_instanton(p);
        glob.iopt = 12;
        glob.nimage = static_cast<std::int32_t>(stored_x.size());
        glob.inithessian = 2;
        glob.delta = 1e-3;
        glob.nzero = 0;
        glob.temperature = 150.0;
        vnt_global::printl = 4;
    };
    const auto job = testing::run_job("rate-only job", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    const int N = static_cast<int>(stored_x.size()), V = 3;
    EXPECT_EQ(engine.evaluations, (2 * V + 1) * N);
    const auto progress = progress_in(job.outcome.report);
    ASSERT_EQ(progress.size(), static_cast<std::size_t>((2 * V + 1) * N));
    EXPECT_EQ(progress.back(), (std::array<int, 3>{(2 * V + 1) * N, (2 * V + 1) * N, N}));
    // Each image's file holds the well's Hessian at that image.
    const auto here = fs::current_path();
    fs::current_path(job.folder);
    vnt_global::printl = 0;
    for (std::int32_t i = 1; i <= N; ++i) {
        std::int32_t one = 1;
        Vec ene(1), x(3), hess(9), lengths(2), mass(1);
        double etunnel = 0.0;
        bool found = false;
        read_qts_hessian(1, one, 3, 150.0, ene, x, hess, etunnel, lengths, mass,
                         "image" + std::to_string(i), found);
        ASSERT_TRUE(found) << "qts_hessian_image" << i << ".txt";
        const Vec h = well_hessian({stored_x[static_cast<std::size_t>(i - 1)], 0.0, 0.0});
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_NEAR(hess[k], h[k], 1e-10) << "image " << i << " entry " << k;
    }
    fs::current_path(here);
    testing::reset_optimiser();
}

} // namespace
} // namespace zarku
