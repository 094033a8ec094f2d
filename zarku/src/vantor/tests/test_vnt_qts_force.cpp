// The action of a discretised instanton path and its gradient against central differences, the
// axis of the lowest mode after the rotation against the finite-difference Hessian of the
// action, the turn cases of the rotation, the translation gradient and the report files.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/qts_support.h"
#include "zarku/src/vantor/vnt_formstep.h"
#include "zarku/src/vantor/vnt_lbfgs.h"
#include "zarku/src/vantor/vnt_linalg.h"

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

// Enters a scratch folder for as long as the object lives and returns to the previous one in the
// destructor, also when an assertion leaves the test early. Declared inside a loop, it gives each
// pass its own change of folder. here_ must stay declared before dir_, so that the old folder is
// noted first.
class In_folder {
public:
    explicit In_folder(const std::string& name)
        : here_(fs::current_path()), dir_(testing::scratch_dir(name)) {
        fs::current_path(dir_);
    }
    ~In_folder() { fs::current_path(here_); }
    const fs::path& dir() const { return dir_; }

private:
    fs::path here_, dir_;
};

// Returns an empty vector for a file that cannot be opened, so callers check the size before they
// index.
std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    return lines;
}

// The one potential behind these tests. energy() gives the value alone, for the reference action;
// the call operator also fills the gradient, for the code under test.
const Double_well well;

// The discretised action over beta hbar of mass-weighted path variables y (image after image),
// written from its definition: kinetic links between neighbours, each image's energy weighted by
// the time steps on both sides.
double action(const Vec& y, const Vec& dtau, double bh) {
    // There is one step more than images: dtau[i] comes before image i and dtau[i + 1] after it.
    // Summed over the path, inner steps count twice and the two end steps once, and that sum is
    // bh. A constant energy E with no motion therefore gives exactly E.
    const std::size_t N = dtau.size() - 1;
    const double sm = std::sqrt(testing::hydrogen_mass());
    double s = 0.0;
    for (std::size_t i = 0; i < N; ++i) {
        Vec x(3);
        for (int k = 0; k < 3; ++k)
            x[static_cast<std::size_t>(k)] = y[3 * i + static_cast<std::size_t>(k)] / sm;
        s += (dtau[i] + dtau[i + 1]) * well.energy(x);
        if (i + 1 < N)
            for (std::size_t k = 0; k < 3; ++k) {
                // The link between images i and i + 1 spans dtau[i + 1]. The term is d * d / dtau
                // without the usual half, because the closed path runs over each link twice, there
                // and back.
                const double d = y[3 * (i + 1) + k] - y[3 * i + k];
                s += d * d / dtau[i + 1];
            }
    }
    return s / bh;
}

// Energies and plain mass-weighted gradients of every image at glob.icoords, their Cartesian
// geometries into the image columns.
void evaluate_path() {
    // The path variables are y = sm * x, so the geometry is y / sm and, by the chain rule, the
    // gradient in y is g / sm. Only the potential enters here; the kinetic links are added by the
    // code under test. It must run again after each change of glob.icoords, or the energies and
    // gradients belong to the old path.
    const double sm = std::sqrt(testing::hydrogen_mass());
    for (std::int32_t i = 1; i <= neb.nimage; ++i) {
        const Vec y = image_of(glob.icoords, i);
        Vec x(3), g(3);
        for (int k = 0; k < 3; ++k)
            x[static_cast<std::size_t>(k)] = y[static_cast<std::size_t>(k)] / sm;
        neb.ene(i) = well(x, g);
        for (int k = 0; k < 3; ++k) {
            // The gradient array runs image after image from index 1, so the first component of
            // image 2 is at 3 * 1 + 0 + 1 = 4.
            glob.igradient(3 * (i - 1) + k + 1) = g[static_cast<std::size_t>(k)] / sm;
            neb.xcoords_img(k + 1, i) = x[static_cast<std::size_t>(k)];
        }
    }
}

// A path of nimage images about the barrier top at a fraction of the crossover temperature.
void set_up_path(std::int32_t nimage, double fraction, double distort = 0.6) {
    // The fraction multiplies the crossover temperature, so 0.7 sets the run 30 per cent below it.
    // The assertion at the end returns from this function, which must therefore stay void.
    Qts_input q;
    q.geometries = {{0.0, 0.05, 0.0}, {1.0, 0.0, 0.0}};
    q.nimage = nimage;
    q.distort = distort;
    q.temperature = fraction * well.crossover();
    testing::qts_record(q);
    const auto o = run_guarded("path", [] { vnt_coords_init(); });
    ASSERT_EQ(o.status, 0) << o.report;
}

// A copy indexed from 0 with nimage + 1 entries, in the order action() expects.
Vec dtau_vec() {
    return Vec(qts.dtau.flat().begin(), qts.dtau.flat().end());
}

TEST(QtsAction, GradientMatchesCentralDifferences) {
    struct Case {
        std::int32_t nimage;
        bool unequal;
    };
    // Short and long paths, with equal and unequal steps. Unequal steps matter because a gradient
    // that mixed up the steps before and after an image would still pass with equal ones.
    for (const Case c : {Case{4, false}, Case{10, false}, Case{10, true}, Case{4, true}}) {
        In_folder folder("gradient");
        set_up_path(c.nimage, 0.7);
        if (c.unequal) {
            // Steps that differ and still keep the sum rule.
            double s = 0.0;
            // The sine keeps the raw steps between 0.7 and 1.3, so they are positive. The ends are
            // added once and the inner steps twice; five equal steps of 1 would give s = 1 + 2 + 2
            // + 2 + 1 = 8. Dividing by s then makes the weighted sum beta_hbar again.
            for (std::int32_t j = 1; j <= c.nimage + 1; ++j) {
                qts.dtau(j) = 1.0 + 0.3 * std::sin(1.7 * j);
                s += (j == 1 || j == c.nimage + 1) ? qts.dtau(j) : 2.0 * qts.dtau(j);
            }
            for (double& d : qts.dtau.flat())
                d *= vnt_neb::beta_hbar / s;
        }
        evaluate_path();
        qts_gradient_etos(qts.path_grad.flat());
        const Vec y(glob.icoords.flat().begin(), glob.icoords.flat().end());
        const Vec dt = dtau_vec();
        const double bh = vnt_neb::beta_hbar;
        // The tolerance is relative, and the factor bh appears because action() returns the action
        // already divided by beta hbar.
        EXPECT_NEAR(qts.S_ins / bh, action(y, dt, bh), 1e-12 * std::abs(action(y, dt, bh)));
        double largest = 0.0, worst = 0.0;
        for (std::size_t k = 0; k < y.size(); ++k) {
            const double h = 1e-3;
            Vec up = y, down = y;
            up[k] += h;
            down[k] -= h;
            const double fd = (action(up, dt, bh) - action(down, dt, bh)) / (2 * h);
            largest = std::max(largest, std::abs(fd));
            // The worst error is set against the largest component of the gradient, not against
            // its own component, since components near zero would make a relative error
            // meaningless.
            worst = std::max(worst, std::abs(fd - qts.path_grad.flat()[k]));
        }
        EXPECT_LT(worst, 1e-8 * largest) << "N = " << c.nimage << (c.unequal ? " unequal" : "");
        // Clears the state before the next case allocates a path with another number of images.
        testing::reset_optimiser();
    }
}

// Second differences of the action: its Hessian over all path variables.
std::vector<double> action_hessian(const Vec& y, const Vec& dt, double bh) {
    // Works out the upper triangle with four actions per pair and mirrors it. For 6 images m is
    // 18, which means 171 pairs and 684 actions, so it suits short paths.
    const std::size_t m = y.size();
    std::vector<double> H(m * m);
    const double h = 1e-2;
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i; j < m; ++j) {
            // Both shifts act on the same copy. For i equal to j they add up: at(h, -h) is the
            // undisplaced action and at(h, h) lies 2h away, so the formula becomes the ordinary
            // second difference with step 2h.
            auto at = [&](double a, double b) {
                Vec z = y;
                z[i] += a;
                z[j] += b;
                return action(z, dt, bh);
            };
            const double v =
                (at(h, h) - at(h, -h) - at(-h, h) + at(-h, -h)) / (4 * h * h);
            H[i + m * j] = H[j + m * i] = v;
        }
    return H;
}

TEST(QtsRotation, AxisEndsOnTheLowestModeOfTheAction) {
    In_folder folder("rotation");
    set_up_path(6, 0.7, 0.9);
    // An angle in degrees, small enough that the axis has to be converged instead of being
    // accepted as the path tangent.
    glob.rotation_tolerance = 0.5;
    const Vec y(glob.icoords.flat().begin(), glob.icoords.flat().end());
    int evaluations = 0;
    std::int32_t recompute = 1, found = 0;
    // The exchange a driver has with the rotation: evaluate the path at glob.icoords, clear
    // recompute, and call. The routine sets recompute to 1 when it has moved glob.icoords and
    // needs a new gradient there. The limit of 500 keeps a rotation that does not converge from
    // running for ever.
    while (recompute == 1 && evaluations < 500) {
        evaluate_path();
        recompute = 0;
        ++evaluations;
        run_guarded("rotation step", [&] { vnt_qts_trans_force(recompute, found); });
    }
    ASSERT_EQ(recompute, 0) << "no convergence after " << evaluations << " evaluations";
    // At least three passes mean that the rotation asked for a new gradient twice or more, so the
    // starting axis was not simply accepted.
    EXPECT_GT(evaluations, 2);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(qts.status, 1);
    // Back at the undisplaced path.
    for (std::size_t k = 0; k < y.size(); ++k)
        EXPECT_EQ(glob.icoords.flat()[k], y[k]);

    const std::size_t m = y.size();
    // Built from the action alone, independently of the rotation's own gradients, at the
    // undisplaced path saved before the loop.
    const auto H = action_hessian(y, dtau_vec(), vnt_neb::beta_hbar);
    Vec evals(m), evecs(m * m);
    vnt_matrix_diagonalise(static_cast<std::int32_t>(m), H, evals, evecs);
    double c = 0.0;
    // The first m entries of evecs are the vector of the lowest eigenvalue. Its sign is arbitrary,
    // hence the absolute value below; 0.999 allows an angle of about 2.6 degrees between the two
    // axes.
    for (std::size_t k = 0; k < m; ++k)
        c += evecs[k] * qts.tau.flat()[k];
    EXPECT_GT(std::abs(c), 0.999) << "lowest eigenvalue " << evals[0] << ", next " << evals[1];

    // The translation gradient: the action gradient with its component along the axis
    // inverted.
    const auto g = glob.igradient.flat(), g0 = qts.grad_mid.flat(), t = qts.tau.flat();
    double s = 0.0;
    for (std::size_t k = 0; k < m; ++k)
        s += g0[k] * t[k];
    // Subtracting twice the projection turns the component s along the axis into s - 2s = -s and
    // leaves the rest as it was. A step against this gradient thus climbs along the axis and
    // descends across it. The relation needs an axis of length 1.
    for (std::size_t k = 0; k < m; ++k)
        EXPECT_NEAR(g[k], g0[k] - 2 * s * t[k], 1e-15 * (1 + std::abs(g0[k])));
    testing::reset_optimiser();
}

TEST(QtsRotation, ToleranceOfNinetyDegreesTranslatesAlongTheTangent) {
    In_folder folder("no rotation");
    set_up_path(5, 0.7);
    glob.rotation_tolerance = 90.0;
    // The second call sees a path that has moved, so it passes only if the tangent is built again
    // from the new coordinates.
    for (int call = 0; call < 2; ++call) {
        evaluate_path();
        const Vec y(glob.icoords.flat().begin(), glob.icoords.flat().end());
        std::int32_t recompute = 0, found = 0;
        vnt_qts_trans_force(recompute, found);
        EXPECT_EQ(recompute, 0);
        EXPECT_EQ(qts.status, 1);
        // The central-difference tangent, normalised over the whole path.
        Vec tangent(y.size());
        const std::size_t N = 5;
        for (std::size_t i = 0; i < N; ++i) {
            // The ends have a neighbour on one side and use themselves for the other. With five
            // images, image 0 gets half of y1 - y0, image 2 half of y3 - y1, and image 4 half of
            // y4 - y3.
            const std::size_t a = i == 0 ? 0 : i - 1, b = i + 1 == N ? N - 1 : i + 1;
            for (std::size_t k = 0; k < 3; ++k)
                tangent[3 * i + k] = 0.5 * (y[3 * b + k] - y[3 * a + k]);
        }
        // The distance to the zero vector is the length over the whole path, so the images share
        // one normalisation and keep their relative weights.
        const double l = testing::distance(tangent, Vec(y.size(), 0.0));
        double s = 0.0;
        for (std::size_t k = 0; k < y.size(); ++k) {
            EXPECT_NEAR(qts.tau.flat()[k], tangent[k] / l, 1e-15);
            s += qts.path_grad.flat()[k] * qts.tau.flat()[k];
        }
        for (std::size_t k = 0; k < y.size(); ++k)
            EXPECT_NEAR(glob.igradient.flat()[k],
                        qts.path_grad.flat()[k] - 2 * s * qts.tau.flat()[k], 1e-15);
        // A step down the translation gradient.
        for (std::size_t k = 0; k < y.size(); ++k)
            glob.icoords.flat()[k] -= 10.0 * glob.igradient.flat()[k];
    }
    testing::reset_optimiser();
}

// The second half of a rotation step on a quadratic action with Hessian H in the plane of tau
// = (1, 0) and theta = (0, 1): the fit of the curvature is exact there.
struct Turn {
    // The entries of H: htt along tau, hqq along theta and htq between them, with phi_1 the trial
    // angle from tau towards theta.
    double htt, htq, hqq, phi_1;
};

// Sets up the state that the first half of a rotation step would leave, for two images with one
// variable each, runs the second half, and returns the new axis. The elements not assigned, such
// as tau(2), theta(1) and the midpoint arrays, have to be zero after allocation for the plane to
// be as described.
Vec turn(const Turn& t) {
    vnt_qts::qts_reset();
    neb.nimage = 2;
    neb.varperimage = 1;
    glob.nivar = 2;
    glob.delta = 0.4;
    glob.rotation_tolerance = 1.0;
    vnt_global::pi = 3.141592653589793;
    using namespace vnt_allocate;
    deallocate_r1(glob.icoords);
    allocate_r1(glob.icoords, 2);
    for (auto* a : {&qts.tau, &qts.theta, &qts.tau_trial, &qts.grad_mid, &qts.path_grad,
                    &qts.coords_mid})
        allocate_r1(*a, 2);
    qts.tau(1) = 1.0;
    qts.theta(2) = 1.0;
    qts.tau_trial(1) = std::cos(t.phi_1);
    qts.tau_trial(2) = std::sin(t.phi_1);
    // On a quadratic surface with zero gradient at the midpoint, the gradient at the displaced end
    // is delta * H * tau_trial, and these two lines are its components.
    qts.path_grad(1) = glob.delta * (t.htt * qts.tau_trial(1) + t.htq * qts.tau_trial(2));
    qts.path_grad(2) = glob.delta * (t.htq * qts.tau_trial(1) + t.hqq * qts.tau_trial(2));
    // The curvature along tau is tau H tau = htt, and half its slope with the angle at zero is tau
    // H theta = htq. Together with the gradient at phi_1 they determine the fit.
    qts.C_Tau = t.htt;
    qts.b_1 = t.htq;
    qts.phi_1 = t.phi_1;
    std::int32_t recompute = 0, done = 0;
    vnt_qts_min_phi_part2(recompute, done);
    EXPECT_EQ(recompute, 1);
    EXPECT_EQ(qts.status, 2);
    // With the midpoint at zero the new end point is delta times the turned axis. This shows that
    // the coordinates were moved along with tau, ready for the gradient that recompute asks for.
    EXPECT_NEAR(glob.icoords(1), glob.delta * qts.tau(1), 1e-15);
    return {qts.tau(1), qts.tau(2)};
}

// Unit eigenvector of the lower eigenvalue of [[a, b], [b, c]].
Vec lowest(double a, double b, double c) {
    // From (a - l) v0 + b v1 = 0 the vector is (b, l - a). For 2, 0.5, -1 this gives l = -1.081
    // and the direction (0.5, -3.081). b must not be zero when a is the lower entry, or the result
    // is 0 / 0.
    const double l = 0.5 * (a + c) - std::sqrt(0.25 * (a - c) * (a - c) + b * b);
    const double n = std::hypot(b, l - a);
    return {b / n, (l - a) / n};
}

TEST(QtsRotation, TurnCases) {
    // Both units are captured for the whole test, because turn() calls the rotation directly and
    // not through run_guarded.
    testing::Captured_unit screen(kestro::units::run_log, "turns");
    testing::Captured_unit report(vnt_global::stdout_unit, "turns report");
    // The fitted extremum is the maximum (a_1 > 0): turned by -pi/2 onto the minimum.
    {
        // Here a_1 = (2 + 1) / 2 = 1.5, so the fitted angle of about 0.161 is a maximum. Turned by
        // -pi/2, the axis becomes (sin p, -cos p), about (0.160, -0.987).
        const Turn t{2.0, 0.5, -1.0, -0.5 * std::atan(0.5 / 2.0)};
        const Vec tau = turn(t);
        const Vec v = lowest(2.0, 0.5, -1.0);
        EXPECT_NEAR(std::abs(tau[0] * v[0] + tau[1] * v[1]), 1.0, 1e-12);
        const double p = 0.5 * std::atan(0.5 / 1.5);
        EXPECT_NEAR(tau[0], std::sin(p), 1e-12);
        EXPECT_NEAR(tau[1], -std::cos(p), 1e-12);
    }
    // The fitted minimum more than pi/2 from the trial angle: moved by pi towards it.
    {
        // Here a_1 is -1.5 and the fitted angle about -0.099, already the minimum. It lies 1.599
        // from the trial angle 1.5, just over pi/2 = 1.571, so pi is added and both components
        // change sign.
        const Turn t{-1.0, 0.3, 2.0, 1.5};
        const Vec tau = turn(t);
        const double p = 0.5 * std::atan(0.3 / -1.5);
        EXPECT_NEAR(tau[0], -std::cos(p), 1e-12);
        EXPECT_NEAR(tau[1], -std::sin(p), 1e-12);
        const Vec v = lowest(-1.0, 0.3, 2.0);
        EXPECT_NEAR(std::abs(tau[0] * v[0] + tau[1] * v[1]), 1.0, 1e-12);
    }
    // And when the trial angle lies more than pi/2 below: moved by -pi.
    {
        // The mirror image of the case before: the fitted angle is about 0.099 and the trial angle
        // -1.5, so pi is subtracted. Adding or subtracting pi gives the same components.
        const Turn t{-1.0, -0.3, 2.0, -1.5};
        const Vec tau = turn(t);
        const double p = 0.5 * std::atan(-0.3 / -1.5);
        EXPECT_NEAR(tau[0], -std::cos(p), 1e-12);
        EXPECT_NEAR(tau[1], -std::sin(p), 1e-12);
    }
    const std::string text = report.text();
    EXPECT_TRUE(contains(text, "Expected curvature at dimer minimum       ")) << text;
    testing::reset_optimiser();
}

TEST(QtsRotation, MemoryOfTheRotationHistory) {
    // The expected memory is the smaller of the rotation limit and the number of path variables.
    // Three images have 9 variables, so 10 is reduced to 9; five have 15, so 10 and 4 stay as they
    // are.
    for (const auto& [rotations, nimage, want] :
         std::vector<std::array<std::int32_t, 3>>{{10, 3, 9}, {10, 5, 10}, {4, 5, 4}}) {
        In_folder folder("memory");
        Qts_input q;
        q.geometries = {{0.0, 0.0, 0.0}, {1.0, 0.0, 0.0}};
        q.nimage = nimage;
        testing::qts_record(q);
        glob.max_rotations = rotations;
        ASSERT_EQ(run_guarded("memory", [] { vnt_coords_init(); }).status, 0);
        // The history has to be selected before its size can be read, and it is deselected again
        // before vnt_coords_destroy() removes it.
        vnt_lbfgs_select("dimer rotation", false);
        EXPECT_EQ(lbfgs_module::lbfgs->nmem, want);
        EXPECT_EQ(lbfgs_module::lbfgs->nvar, 3 * nimage);
        vnt_lbfgs_deselect();
        vnt_coords_destroy();
        // Starts as true, so the query has to report the removal itself.
        bool exists = true;
        vnt_lbfgs_exists("dimer rotation", exists);
        EXPECT_FALSE(exists);
        testing::reset_optimiser();
    }
}

TEST(QtsAction, DegeneratePathsStopNamingTheImages) {
    In_folder folder("degenerate");
    set_up_path(4, 0.7);
    // All images on one point: no axis.
    for (std::int32_t i = 2; i <= 4; ++i)
        for (std::int32_t k = 1; k <= 3; ++k)
            glob.icoords(3 * (i - 1) + k) = glob.icoords(k);
    // Every difference between neighbours is zero, so the tangent has length zero and could not be
    // normalised. The run has to stop with the range of images instead of carrying on with an
    // undefined axis.
    auto o = run_guarded("collapsed", [] { qts_tau_from_path(); });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "images 1 to 4 coincide")) << o.report;
    testing::reset_optimiser();

    // A zero end segment.
    set_up_path(4, 0.7);
    // At 90 degrees the call goes straight to the translation, so the coinciding images are met in
    // the first call.
    glob.rotation_tolerance = 90.0;
    // Offset 9 is image 4 and offset 6 is image 3, so the last image is laid on its neighbour.
    // This comes before evaluate_path() to keep energies and coordinates in step.
    for (std::int32_t k = 1; k <= 3; ++k)
        glob.icoords(9 + k) = glob.icoords(6 + k);
    evaluate_path();
    std::int32_t recompute = 0, found = 0;
    o = run_guarded("end segment", [&] { vnt_qts_trans_force(recompute, found); });
    EXPECT_EQ(o.status, 1);
    EXPECT_TRUE(contains(o.report, "images 4 and 3 coincide")) << o.report;
    testing::reset_optimiser();
}

TEST(QtsFiles, ReportFilesFollowTheirLayout) {
    In_folder folder("reports");
    set_up_path(5, 0.7);
    // A variable of the program that shares its name with the C function. It is raised so that the
    // call below leaves the files read here.
    vnt_global::printf = 4;
    glob.rotation_tolerance = 90.0;
    evaluate_path();
    std::int32_t recompute = 0, found = 0;
    const auto o = run_guarded("reports", [&] { vnt_qts_trans_force(recompute, found); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_TRUE(contains(o.report, "Tunnelling energy ")) << o.report;

    const auto info = lines_of("qtsinfo");
    // Eight lines come before the image rows, which fill indices 8 to 12, and four follow them.
    // The size is asserted because the checks below index directly.
    ASSERT_EQ(info.size(), 12u + 5u);
    const double bh = vnt_neb::beta_hbar;
    char buf[64];
    std::snprintf(buf, sizeof buf, "# S_0:   %20.10f", qts.S_0);
    EXPECT_EQ(info[0], buf);
    std::snprintf(buf, sizeof buf, "# Etunnel from those:          %18.10f",
                  (qts.S_pot - qts.S_0 / 2) / bh);
    EXPECT_EQ(info[3], buf);
    EXPECT_EQ(info[5], "# Unit of path length: mass-weighted Cartesians (sqrt(m_e)*Bohr)");
    EXPECT_EQ(info[6], "");
    for (std::int32_t i = 1; i <= 5; ++i) {
        const std::string& l = info[static_cast<std::size_t>(7 + i)];
        // A row is a field of 10 characters and four of 17. The second of the four starts at 10 +
        // 17 = 27 and holds the energy, the third at 44 and holds the time step.
        ASSERT_EQ(l.size(), 10u + 4 * 17u) << l;
        EXPECT_NEAR(std::stod(l.substr(27, 17)), neb.ene(i), 1e-10);
        EXPECT_NEAR(std::stod(l.substr(44, 17)), qts.dtau(i), 1e-10);
    }
    // Path lengths: the mass-weighted distances between images, the ends extrapolated.
    for (std::int32_t i = 2; i <= 5; ++i)
        EXPECT_NEAR(qts.path_length(i) - qts.path_length(i - 1),
                    testing::distance(image_of(glob.icoords, i), image_of(glob.icoords, i - 1)),
                    1e-12);
    EXPECT_EQ(info[13].substr(0, 1), "#");
    // The row after the last image is as long as an image row, 78 characters: 1 + 9 makes the
    // first field, and 34 is the width of two columns.
    EXPECT_EQ(info[13].size(), 1u + 9 + 34 + 2 * 17);

    const auto path = lines_of("qtspath.xyz");
    EXPECT_EQ(path.size(), 5u);
    EXPECT_EQ(lines_of("qtspath2.xyz").size(), 10u);

    // "etunnel": the arc length at each image and the geometric-mean estimates, whose median
    // is the tunnelling energy.
    const auto et = lines_of("etunnel");
    ASSERT_FALSE(et.empty());
    EXPECT_EQ(et[0], " #r(iimage), tunnelling energy");
    std::vector<double> eps;
    double arc = 0.0;
    // Only images with neighbours on both sides give an estimate. dl and dr belong to the steps
    // dtau(k) and dtau(k + 1), and dl * dr over their product is the squared geometric mean of the
    // two speeds. Half of it is subtracted from the potential, as energy conservation in imaginary
    // time requires.
    for (std::int32_t k = 2; k <= 4; ++k) {
        const double dl = testing::distance(image_of(glob.icoords, k - 1), image_of(glob.icoords, k));
        const double dr = testing::distance(image_of(glob.icoords, k), image_of(glob.icoords, k + 1));
        arc += dl;
        eps.push_back(neb.ene(k) - 0.5 * dl * dr / (qts.dtau(k) * qts.dtau(k + 1)));
    }
    // Five images give three estimates, so the median is the middle one after sorting.
    std::sort(eps.begin(), eps.end());
    EXPECT_NEAR(qts.etunnel, eps[1], 1e-15);
    // Blocks: the action estimate (3 lines), four segment averages, three geometric and three
    // arithmetic means, the median at both ends.
    ASSERT_EQ(et.size(), 3u + 1 + 1 + 4 + 1 + 1 + 3 + 1 + 1 + 3 + 1 + 1 + 2 + 1);
    EXPECT_EQ(et[4], " # Average energy");
    EXPECT_EQ(et[10], " # geometric mean");
    EXPECT_EQ(et[15], " # arithmetic mean");
    EXPECT_EQ(et[20], " #r(iimage), tunnelling energy: median of geometric mean");
    EXPECT_EQ(et.back(), "");
    {
        std::istringstream line(et[1]);
        // r starts at 1, so an empty line, which leaves it unchanged, cannot pass for an arc
        // length of 0.
        double r = 1.0, e = 0.0;
        line >> r >> e;
        EXPECT_EQ(r, 0.0);
        EXPECT_NEAR(e, (qts.S_pot - qts.S_0 / 2) / bh, 1e-12);
        std::istringstream last(et[22]);
        last >> r >> e;
        // The loop above added up the segments from image 1 to image 4, so the last one is added
        // here to give the full length.
        EXPECT_NEAR(r, arc + testing::distance(image_of(glob.icoords, 4), image_of(glob.icoords, 5)), 1e-12);
        EXPECT_EQ(e, qts.etunnel);
    }
    EXPECT_TRUE(fs::exists("qts_coords.txt"));
    testing::reset_optimiser();
}

TEST(QtsAction, TwoImagesKeepTheTunnellingEnergy) {
    In_folder folder("two images");
    set_up_path(4, 0.7);
    // The same record cut to two images.
    neb.nimage = 2;
    // Six variables are two images of three. The steps need three places, and with equal steps the
    // ends count once and the middle one twice, hence beta_hbar / 4.
    glob.nivar = 6;
    vnt_allocate::deallocate_r1(qts.dtau);
    vnt_allocate::allocate_r1(qts.dtau, 3);
    for (double& d : qts.dtau.flat())
        d = vnt_neb::beta_hbar / 4;
    vnt_global::printf = 4;
    // With two images there is no inner image and so no estimate to take a median of. This value
    // has to survive the call, which reports that it made no estimate.
    qts.etunnel = 0.0042;
    evaluate_path();
    const auto o = run_guarded("two", [] { qts_gradient_etos(qts.path_grad.flat()); });
    ASSERT_EQ(o.status, 0) << o.report;
    EXPECT_EQ(qts.etunnel, 0.0042);
    EXPECT_TRUE(contains(o.report, "Tunnelling energy not estimated")) << o.report;
    // Restores the image count the record was set up with before it is torn down.
    neb.nimage = 4;
    testing::reset_optimiser();
}

// Per image a quadratic surface g = A_i y + b: after the update each image's Hessian maps its
// step onto its gradient change (the secant condition of every update formula), and the
// image's reference moves to the new point; an image that did not move keeps both.
TEST(QtsHessian, ImageHessiansMeetTheSecantCondition) {
    for (const std::int32_t formula : {1, 3}) {
        In_folder folder("update");
        set_up_path(3, 0.7);
        glob.hessian_update = formula;
        // The largest 32-bit integer, so that the limit on updates is not reached, while the tiny
        // minstep lets the steps of a few hundredths count as movement.
        glob.max_updates = 2147483647;
        vnt_hessian::minstep = 1e-12;
        vnt_hessian::iupd = 0;
        using namespace vnt_allocate;
        allocate_r3(qts.hess, 3, 3, 3);
        allocate_r2(qts.old_coords, 3, 3);
        allocate_r2(qts.old_grad, 3, 3);
        allocate_r1(qts.grad_store, 9);
        // Symmetric in r and c, as a Hessian is, and different for each image, so that using
        // another image's data would show. For image 1 the diagonal is 3, 4, 5 and the rest 0.4 to
        // 0.6, which keeps the surface convex.
        auto A = [](std::int32_t i, int r, int c) {
            return r == c ? 1.0 + i + r : 0.1 * (r + c + i);
        };
        for (std::int32_t i = 1; i <= 3; ++i) {
            for (int r = 1; r <= 3; ++r) {
                // The starting Hessian differs from A, so the secant condition does not hold until
                // the update has been made.
                qts.hess(r, r, i) = 2.0;
                qts.old_coords(r, i) = 0.1 * r - 0.05 * i;
                glob.icoords(3 * (i - 1) + r) =
                    i == 2 ? qts.old_coords(r, i) : qts.old_coords(r, i) + 0.02 * (r + i);
            }
            // A second loop, because the gradients need all three coordinates of the image. The
            // constant 0.3 * r is in both gradients and cancels in their difference, which leaves
            // A times the step.
            for (int r = 1; r <= 3; ++r) {
                double g0 = 0.3 * r, g1 = 0.3 * r;
                for (int c = 1; c <= 3; ++c) {
                    g0 += A(i, r, c) * qts.old_coords(c, i);
                    g1 += A(i, r, c) * glob.icoords(3 * (i - 1) + c);
                }
                qts.old_grad(r, i) = g0;
                qts.grad_store(3 * (i - 1) + r) = g1;
            }
        }
        const Vec old2 = {qts.old_coords(1, 2), qts.old_coords(2, 2), qts.old_coords(3, 2)};
        // Copies taken beforehand, since the update moves the references and the old step could
        // not be formed afterwards.
        Vec before_coords(qts.old_coords.flat().begin(), qts.old_coords.flat().end());
        Vec before_grads(qts.old_grad.flat().begin(), qts.old_grad.flat().end());
        run_guarded("update", [] { vnt_qts_update_hessian(); });
        // The images that moved. The Hessian times the step from the old reference must give the
        // gradient change, and the reference must then equal the new point exactly, being a copy.
        for (std::int32_t i : {1, 3}) {
            for (int r = 1; r <= 3; ++r) {
                double hs = 0.0;
                for (int c = 1; c <= 3; ++c)
                    hs += qts.hess(r, c, i) *
                          (glob.icoords(3 * (i - 1) + c) - before_coords[3 * (i - 1) + c - 1]);
                EXPECT_NEAR(hs, qts.grad_store(3 * (i - 1) + r) - before_grads[3 * (i - 1) + r - 1],
                            1e-12)
                    << "formula " << formula << " image " << i;
                EXPECT_EQ(qts.old_coords(r, i), glob.icoords(3 * (i - 1) + r));
                EXPECT_EQ(qts.old_grad(r, i), qts.grad_store(3 * (i - 1) + r));
            }
        }
        // Image 2 has a step of zero, for which a secant formula would divide by zero. Its
        // reference and the diagonal of its Hessian must be as they were.
        for (int r = 1; r <= 3; ++r) {
            EXPECT_EQ(qts.old_coords(r, 2), old2[static_cast<std::size_t>(r - 1)]);
            EXPECT_EQ(qts.old_grad(r, 2), before_grads[3 + r - 1]);
            EXPECT_EQ(qts.hess(r, r, 2), 2.0);
        }
        testing::reset_optimiser();
    }
}

} // namespace
} // namespace zarku
