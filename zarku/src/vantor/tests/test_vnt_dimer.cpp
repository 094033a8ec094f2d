// The dimer search on model surfaces: the Müller-Brown saddles in every rotation mode with the
// axis against the lowest curvature of the surface and the evaluations each mode spends, the
// random start axis (a planar molecule keeps it in its plane), the translation gradient and the
// curvature against a quadratic surface's Hessian, the refusals and the checkpoint file.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/dimer_engine.h"
#include "zarku/src/vantor/vnt_dimer.h"
#include "zarku/src/vantor/vnt_task.h"

namespace zarku {
namespace {

using testing::contains;
using testing::Dimer_engine;
using testing::run_job;
using vnt_dimer::dimer;
using vnt_global::glob;
using Vec = std::vector<double>;

struct Saddle {
    double x, y, energy;
};
const std::array<Saddle, 2> muller_brown_saddles = {
    {{-0.822, 0.624, -40.66}, {0.212, 0.293, -72.25}}};

// Plain variables with one frame: the start axis, taken as a direction.
void start_axis(Dimer_engine& engine, Vec axis) {
    const auto n = static_cast<std::int32_t>(axis.size());
    engine.given_sizes = Vnt_engine::Sizes{n, n, 0};
    auto previous = engine.options;
    engine.options = [axis, previous](Vnt_params& p) {
        p.nframe = 1;
        p.coords2_relative_flag = 1;
        std::copy(axis.begin(), axis.end(), p.coords2.begin());
        if (previous)
            previous(p);
    };
}

double cosine(const Vec& a, const std::array<double, 2>& b) {
    return (a[0] * b[0] + a[1] * b[1]) / std::hypot(a[0], a[1]);
}

// Per translation cycle: evaluations at the endpoint (status 2) and at trial endpoints (3).
struct Cycle {
    int endpoints = 0;
    int trials = 0;
};
std::vector<Cycle> cycles(const Dimer_engine& engine) {
    std::vector<Cycle> c;
    for (const auto& e : engine.log) {
        if (e.dimer_status == 1)
            c.emplace_back();
        else if (!c.empty())
            (e.dimer_status == 2 ? c.back().endpoints : c.back().trials) += 1;
    }
    return c;
}

TEST(Dimer, EveryRotationModeFindsBothMullerBrownSaddlesAlongTheLowestCurvature) {
    for (int mode : {0, 1, 2})
        for (const Saddle& s : muller_brown_saddles) {
            SCOPED_TRACE("rotation mode " + std::to_string(mode) + " saddle " +
                         std::to_string(s.x));
            const double t = 0.5; // radians: the start lies 0.05 off the saddle
            Dimer_engine engine({s.x + 0.05 * std::cos(t), s.y + 0.05 * std::sin(t)},
                                testing::muller_brown);
            engine.options = [mode](Vnt_params&) {
                glob.icoord = 200 + 10 * mode;
                glob.tolerance = 1e-3;
                glob.max_step = 0.02;
                glob.delta = 1e-3;
                glob.rotation_tolerance = 1.0;
                glob.max_cycles = 500;
            };
            // 30 degrees off the lowest curvature at the start: the rotation has work to do,
            // and the curvature along it is negative (the optimiser turns the axis slowly
            // in mode 0; from a positive curvature the translation climbs away first).
            const auto l = testing::lowest_mode(
                testing::muller_brown, {s.x + 0.05 * std::cos(t), s.y + 0.05 * std::sin(t)});
            const double c30 = std::cos(0.5236), s30 = std::sin(0.5236);
            start_axis(engine, {c30 * l[0] - s30 * l[1], s30 * l[0] + c30 * l[1]});
            const auto job = run_job("mb", engine);
            if (job.outcome.status != 0 || !vnt_task_module::tconverged) {
                ADD_FAILURE() << "not converged at " << engine.last_evaluated[0] << " "
                              << engine.last_evaluated[1] << " after " << engine.evaluations;
                continue;
            }
            const Vec& last = engine.last_evaluated;
            EXPECT_NEAR(last[0], s.x, 1e-3);
            EXPECT_NEAR(last[1], s.y, 1e-3);
            Vec g(2);
            EXPECT_NEAR(testing::muller_brown(last, g), s.energy, 0.01);

            // The transition mode handed to the engine is the axis of the last rotation.
            const Vec axis = engine.last_put(2);
            ASSERT_EQ(axis.size(), 2u);
            const auto lowest = testing::lowest_mode(testing::muller_brown, {last[0], last[1]});
            EXPECT_GT(std::abs(cosine(axis, lowest)), 0.999);
            EXPECT_TRUE(contains(job.outcome.report, "Curvature after dimer rotation:"));
            EXPECT_FALSE(contains(job.outcome.report, "Initial dimer direction randomised"));

            const std::vector<Cycle> c = cycles(engine);
            ASSERT_GE(c.size(), 2u);
            int trials = 0;
            for (std::size_t k = 0; k + 1 < c.size(); ++k) {
                trials += c[k].trials;
                if (mode == 0) {
                    // The optimiser turns the axis: one endpoint a cycle, no trials.
                    EXPECT_EQ(c[k].endpoints, 1) << k;
                    EXPECT_EQ(c[k].trials, 0) << k;
                } else if (mode == 1) {
                    // Each trial rotation costs an endpoint and a trial evaluation.
                    EXPECT_GE(c[k].endpoints, c[k].trials) << k;
                    EXPECT_LE(c[k].endpoints, c[k].trials + 1) << k;
                } else {
                    // Later rotations extrapolate the endpoint gradient.
                    EXPECT_EQ(c[k].endpoints, 1) << k;
                }
            }
            if (mode > 0)
                EXPECT_GT(trials, 0);
            // The last cycle is the converged midpoint alone.
            EXPECT_EQ(c.back().endpoints + c.back().trials, 0);
        }
}

TEST(Dimer, RandomStartTurnsTheAxisItselfAndRepeats) {
    std::vector<std::vector<Vec>> paths;
    for (int run = 0; run < 2; ++run) {
        Dimer_engine engine({-0.8, 0.6}, testing::muller_brown);
        engine.options = [](Vnt_params&) {
            glob.icoord = 200;
            glob.tolerance = 1e-3;
            glob.max_step = 0.02;
            glob.delta = 1e-3;
        };
        const auto job = run_job("random", engine);
        ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
        EXPECT_TRUE(contains(job.outcome.report, "Dimer direction randomised"));
        // The run report says so too.
        EXPECT_TRUE(contains(job.outcome.report, "Initial dimer direction randomised"))
            << job.outcome.report;
        // Rotation mode 0 without an axis rotates by trial rotations.
        int trials = 0;
        for (const auto& e : engine.log)
            trials += e.dimer_status == 3 ? 1 : 0;
        EXPECT_GT(trials, 0);
        std::vector<Vec> path;
        for (const auto& e : engine.log)
            path.push_back(e.x);
        paths.push_back(path);
    }
    EXPECT_EQ(paths[0], paths[1]);
}

// Five atoms; the random start axis of each layout, read at the first evaluation.
TEST(Dimer, PlanarMoleculeKeepsTheRandomAxisInItsPlane) {
    const double s = 1.0 / std::sqrt(3.0);
    const std::array<double, 3> normal = {s, s, s};
    struct Case {
        const char* name;
        Vec atoms;
        bool planar;
    };
    // In the plane x + y + z = 0: u = (1,-1,0)/sqrt2, v = (1,1,-2)/sqrt6.
    auto in_plane = [](double a, double b) {
        const double r2 = std::sqrt(2.0), r6 = std::sqrt(6.0);
        return Vec{a / r2 + b / r6, -a / r2 + b / r6, -2.0 * b / r6};
    };
    Vec plane;
    for (const auto& [a, b] :
         {std::pair{0.0, 0.0}, {2.1, 0.3}, {-0.4, 2.2}, {-2.0, -1.1}, {1.5, -2.4}}) {
        const Vec p = in_plane(a, b);
        plane.insert(plane.end(), p.begin(), p.end());
    }
    Vec bent = plane;
    bent[14] += 0.5; // the fifth atom leaves the plane
    Vec collinear = plane;
    for (int k = 0; k < 3; ++k)
        collinear[6 + k] = 2.0 * collinear[3 + k]; // atoms 1, 2, 3 on one line
    const std::vector<Case> cases = {
        {"planar", plane, true}, {"bent", bent, false}, {"collinear", collinear, false}};
    for (const Case& c : cases) {
        Dimer_engine engine(c.atoms, testing::lennard_jones, true);
        engine.options = [](Vnt_params&) {
            glob.icoord = 210;
            vnt_global::printl = 0;
            glob.max_cycles = 1;
        };
        Vec direction;
        engine.before = [&](int evaluation) {
            if (evaluation == 1)
                direction.assign(glob.xcoords2.flat().begin(), glob.xcoords2.flat().end());
        };
        const auto job = run_job(c.name, engine);
        ASSERT_EQ(direction.size(), 15u) << c.name << job.outcome.report;
        double largest_normal = 0.0, length = 0.0;
        for (int a = 0; a < 5; ++a) {
            double along = 0.0;
            for (int k = 0; k < 3; ++k) {
                along += normal[k] * direction[3 * a + k];
                length += direction[3 * a + k] * direction[3 * a + k];
            }
            largest_normal = std::max(largest_normal, std::abs(along));
        }
        EXPECT_GT(length, 0.1) << c.name;
        EXPECT_EQ(contains(job.outcome.log, "Random direction after planarising:"), c.planar)
            << c.name << "\n"
            << job.outcome.log;
        if (c.planar)
            EXPECT_LT(largest_normal, 1e-12) << c.name;
        else
            EXPECT_GT(largest_normal, 1e-3) << c.name;
    }
}

// A quadratic surface of known Hessian: the curvature along the axis is N.H.N, and the
// translation gradient turns the midpoint gradient's component along the axis over (negative
// curvature) or keeps only that component, reversed (positive curvature).
TEST(Dimer, CurvatureAndTranslationGradientFollowTheHessian) {
    for (double k0 : {-2.0, 3.0}) {
        SCOPED_TRACE("curvature along x " + std::to_string(k0));
        const std::vector<double> k = {k0, 5.0};
        Dimer_engine engine({0.3, -0.2}, testing::quadratic(k, {0.0, 0.0}));
        engine.options = [](Vnt_params&) {
            glob.icoord = 210;
            glob.max_step = 0.05;
            glob.delta = 1e-2;
            glob.max_cycles = 4;
        };
        start_axis(engine, {1.0, 0.4});
        Vec midpoint_gradient;
        int checked = 0;
        engine.before = [&](int) {
            if (dimer.status != 1 || glob.xcoords.flat().empty())
                return;
            if (!midpoint_gradient.empty()) {
                const auto n = dimer.axis.flat();
                const double c = k[0] * n[0] * n[0] + k[1] * n[1] * n[1];
                EXPECT_NEAR(dimer.curvature, c, 1e-9);
                const double s = n[0] * midpoint_gradient[0] + n[1] * midpoint_gradient[1];
                for (int i = 0; i < 2; ++i) {
                    const double want =
                        dimer.curvature > 0.0 ? -s * n[i] : midpoint_gradient[i] - 2.0 * s * n[i];
                    EXPECT_NEAR(glob.igradient(i + 1), want, 1e-12) << i;
                }
                ++checked;
            }
            midpoint_gradient = {k[0] * glob.xcoords.flat()[0], k[1] * glob.xcoords.flat()[1]};
        };
        const auto job = run_job("quadratic", engine);
        EXPECT_EQ(job.outcome.status, 0) << job.outcome.report;
        EXPECT_GE(checked, 2);
    }
}

TEST(Dimer, RotationReportsWithoutATrialRotation) {
    const auto l = testing::lowest_mode(testing::muller_brown, {-0.8, 0.6});
    struct Case {
        const char* name;
        testing::Surface surface;
        Vec axis;
        int max_rotations;
        std::vector<std::string> lines;
    };
    const std::vector<Case> cases = {
        // An axis along an eigenvector: no rotation gradient, so no direction to turn to and
        // no curvature change (C' = 0).
        {"eigenvector",
         testing::quadratic({-1.0, 4.0}, {0.0, 0.0}),
         {1.0, 0.0},
         10,
         {"Dimer rotation converged after    0 steps"}},
        // 45 degrees off the lowest curvature.
        {"no rotations",
         testing::muller_brown,
         {l[0] - l[1], l[0] + l[1]},
         0,
         {"Dimer rotation not converged after    0 steps",
          "Dimer rotation terminated, maximum number of rotations reached"}},
    };
    for (const Case& c : cases) {
        Dimer_engine engine({-0.8, 0.6}, c.surface);
        const int max_rotations = c.max_rotations;
        engine.options = [max_rotations](Vnt_params&) {
            glob.icoord = 220;
            glob.max_rotations = max_rotations;
            glob.max_cycles = 3;
            glob.max_step = 0.01;
        };
        start_axis(engine, c.axis);
        double derivative = 1.0;
        engine.before = [&](int) {
            if (dimer.status == 1 && dimer.rotation_count == 0 && engine.log.size() > 1)
                derivative = dimer.curvature_derivative;
        };
        const auto job = run_job(c.name, engine);
        EXPECT_EQ(job.outcome.status, 0) << c.name << job.outcome.report;
        for (const std::string& line : c.lines)
            EXPECT_TRUE(contains(job.outcome.report, line)) << c.name << "\n" << job.outcome.report;
        for (const auto& e : engine.log)
            EXPECT_NE(e.dimer_status, 3) << c.name;
        if (std::string(c.name) == "eigenvector")
            EXPECT_EQ(derivative, 0.0);
    }
}

TEST(Dimer, RefusesWhatGivesNoAxis) {
    struct Case {
        const char* name;
        std::function<void(Vnt_params&)> options;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"equal geometries",
         [](Vnt_params& p) {
             glob.icoord = 210;
             p.nframe = 1;
             p.coords2[0] = -0.8;
             p.coords2[1] = 0.6;
         },
         "Input dimer distance too small!"},
        {"unknown system",
         [](Vnt_params& p) {
             glob.icoord = 217;
             p.nframe = 1;
         },
         "Wrong coordinate type in dimer"},
    };
    for (const Case& c : cases) {
        Dimer_engine engine({-0.8, 0.6}, testing::muller_brown);
        engine.given_sizes = Vnt_engine::Sizes{2, 2, 0};
        engine.options = c.options;
        const auto job = run_job(c.name, engine);
        EXPECT_EQ(job.outcome.status, 1) << c.name;
        EXPECT_TRUE(contains(job.outcome.report, std::string("VANTOR ERROR:\n") + c.message))
            << c.name << "\n"
            << job.outcome.report;
        EXPECT_FALSE(contains(job.outcome.report, "clean up failed")) << c.name;
        EXPECT_EQ(engine.evaluations, 0) << c.name;
    }
}

// The file of a search within its rotation: read back into a scrambled record, refused for
// another size and when cut short.
TEST(Dimer, CheckpointRoundTrip) {
    Dimer_engine engine({-0.8, 0.6}, testing::muller_brown);
    engine.options = [](Vnt_params&) {
        glob.icoord = 210;
        glob.max_cycles = 3;
    };
    start_axis(engine, {1.0, 1.0});
    bool done = false;
    std::string failure;
    engine.before = [&](int) {
        if (done || dimer.status != 3)
            return;
        done = true;
        vnt_checkpoint_dimer_write();
        const vnt_dimer::Dimer_type& d = dimer;
        const auto status = d.status;
        const double curvature = d.curvature, angle = d.rotation_angle;
        const Vec axis(d.axis.flat().begin(), d.axis.flat().end());
        const Vec mid(d.midpoint_cartesian.flat().begin(), d.midpoint_cartesian.flat().end());
        const Vec before(d.endpoint_gradient_before.flat().begin(),
                         d.endpoint_gradient_before.flat().end());
        dimer.status = 7;
        dimer.curvature = dimer.rotation_angle = 0.0;
        std::fill(dimer.axis.flat().begin(), dimer.axis.flat().end(), 0.0);
        std::fill(dimer.midpoint_cartesian.flat().begin(), dimer.midpoint_cartesian.flat().end(),
                  0.0);
        std::fill(dimer.endpoint_gradient_before.flat().begin(),
                  dimer.endpoint_gradient_before.flat().end(), 0.0);
        bool ok = false;
        vnt_checkpoint_dimer_read(ok);
        if (!ok || dimer.status != status || dimer.curvature != curvature ||
            dimer.rotation_angle != angle ||
            Vec(dimer.axis.flat().begin(), dimer.axis.flat().end()) != axis ||
            Vec(dimer.midpoint_cartesian.flat().begin(), dimer.midpoint_cartesian.flat().end()) !=
                mid ||
            Vec(dimer.endpoint_gradient_before.flat().begin(),
                dimer.endpoint_gradient_before.flat().end()) != before)
            failure += "round trip differs; ";

        ++dimer.nivar;
        vnt_checkpoint_dimer_read(ok);
        --dimer.nivar;
        if (ok)
            failure += "another size was read; ";
        // Cut inside the arrays record.
        const auto size = std::filesystem::file_size("vnt_dimer.chk");
        std::filesystem::resize_file("vnt_dimer.chk", size - 40);
        vnt_checkpoint_dimer_read(ok);
        if (ok)
            failure += "a cut file was read; ";
        std::filesystem::remove("vnt_dimer.chk");
        vnt_checkpoint_dimer_read(ok);
        if (ok)
            failure += "a missing file was read; ";
    };
    const auto job = run_job("checkpoint", engine);
    EXPECT_EQ(job.outcome.status, 0) << job.outcome.report;
    ASSERT_TRUE(done);
    EXPECT_EQ(failure, "");
    for (const char* warning :
         {"Checkpoint reading WARNING: Different numbers of variables per dimer image",
          "Checkpoint reading WARNING: Error",
          "Checkpoint reading WARNING: File vnt_dimer.chk not "
          "found"})
        EXPECT_TRUE(contains(job.outcome.report, warning)) << warning << "\n" << job.outcome.report;
}

// A record read back with its axis length held: each step of the optimiser-turned axis is
// rescaled so that the endpoint stays the dimer distance from the midpoint.
TEST(Dimer, HeldAxisLengthKeepsTheEndpointAtTheDistance) {
    Dimer_engine engine({-0.8, 0.6}, testing::muller_brown);
    engine.options = [](Vnt_params&) {
        glob.icoord = 200;
        glob.delta = 1e-2;
        glob.max_step = 0.01;
        glob.max_cycles = 6;
    };
    start_axis(engine, {1.0, 0.2});
    Vec midpoint;
    std::vector<double> lengths;
    engine.before = [&](int) {
        if (dimer.status == 1) {
            dimer.fixed_axis_length = true;
            midpoint = glob.xcoords.flat().size() == 2
                           ? Vec(glob.xcoords.flat().begin(), glob.xcoords.flat().end())
                           : Vec{};
        } else if (dimer.status == 2 && !midpoint.empty()) {
            lengths.push_back(
                std::hypot(glob.xcoords(1, 1) - midpoint[0], glob.xcoords(1, 2) - midpoint[1]));
        }
    };
    const auto job = run_job("held axis", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    EXPECT_TRUE(contains(job.outcome.log, "Distance scaled from")) << job.outcome.log;
    ASSERT_GE(lengths.size(), 4u);
    for (double l : lengths)
        EXPECT_NEAR(l, 1e-2, 1e-12);
}

TEST(Dimer, ExtrapolatedGradientIsExactForAQuadraticSurface) {
    // On a quadratic surface the gradient at the endpoint is linear in the endpoint, so the
    // extrapolation from the angles 0 and phi1 to phi is exact.
    const double h[2][2] = {{-1.5, 0.7}, {0.7, 2.0}};
    const Vec mid = {0.2, -0.1};
    const double d = 0.01, phi1 = 0.3, phi = 0.8;
    const Vec n = {1.0, 0.0}, theta = {0.0, 1.0};
    auto gradient = [&](const Vec& x) {
        return Vec{h[0][0] * x[0] + h[0][1] * x[1], h[1][0] * x[0] + h[1][1] * x[1]};
    };
    auto endpoint = [&](double a) {
        return Vec{mid[0] + d * (std::cos(a) * n[0] + std::sin(a) * theta[0]),
                   mid[1] + d * (std::cos(a) * n[1] + std::sin(a) * theta[1])};
    };
    const Vec g0 = gradient(mid), before = gradient(endpoint(0.0));
    Vec after = gradient(endpoint(phi1));
    vnt_dimer_extrapolate_gradient(2, phi1, phi, g0, before, after);
    const Vec want = gradient(endpoint(phi));
    for (int i = 0; i < 2; ++i)
        EXPECT_NEAR(after[i], want[i], 1e-14) << i;
}

} // namespace
} // namespace zarku
