// Whole elastic-band runs on the Mueller-Brown surface between its two upper minima: the
// climbing image ends on the saddle (refined here by Newton's method) and the other images where
// the band's forces balance, close to the steepest-descent path traced from the saddle; a run
// stopped part-way and restarted from its files walks the rest of the uninterrupted run's path.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/model_engine.h"
#include "zarku/src/vantor/vnt_global.h"
#include "zarku/src/vantor/vnt_neb.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using vnt_global::glob;
using Vec = std::vector<double>;
using P2 = std::array<double, 2>;

const P2 minimum_a = {-0.558, 1.442}, minimum_b = {-0.050, 0.467};

P2 gradient(const P2& x) {
    Vec g(2);
    testing::muller_brown(x, g);
    return {g[0], g[1]};
}

double energy(const P2& x) {
    Vec g(2);
    return testing::muller_brown(x, g);
}

// Central-difference Hessian of the analytic gradient.
std::array<P2, 2> hessian(const P2& x) {
    const double h = 1e-6;
    std::array<P2, 2> H{};
    for (int j = 0; j < 2; ++j) {
        P2 up = x, down = x;
        up[static_cast<std::size_t>(j)] += h;
        down[static_cast<std::size_t>(j)] -= h;
        const P2 gu = gradient(up), gd = gradient(down);
        for (int i = 0; i < 2; ++i)
            H[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                (gu[static_cast<std::size_t>(i)] - gd[static_cast<std::size_t>(i)]) / (2 * h);
    }
    return H;
}

P2 newton_stationary_point(P2 x) {
    for (int it = 0; it < 50; ++it) {
        const auto H = hessian(x);
        const P2 g = gradient(x);
        const double det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
        x[0] -= (H[1][1] * g[0] - H[0][1] * g[1]) / det;
        x[1] -= (-H[1][0] * g[0] + H[0][0] * g[1]) / det;
    }
    return x;
}

// The steepest-descent path from one minimum over the saddle to the other: its two halves traced
// with small RK4 steps of unit speed from points just off the saddle along the unstable mode.
std::vector<P2> steepest_descent_path(const P2& saddle) {
    const auto H = hessian(saddle);
    const double tr = H[0][0] + H[1][1], det = H[0][0] * H[1][1] - H[0][1] * H[1][0];
    const double lowest = tr / 2 - std::sqrt(tr * tr / 4 - det);
    P2 mode = {H[0][1], lowest - H[0][0]};
    const double l = std::hypot(mode[0], mode[1]);
    mode = {mode[0] / l, mode[1] / l};
    auto direction = [](const P2& x) {
        const P2 g = gradient(x);
        const double n = std::hypot(g[0], g[1]);
        return P2{-g[0] / n, -g[1] / n};
    };
    std::vector<P2> path;
    for (double sign : {-1.0, 1.0}) {
        if (sign > 0) {
            std::reverse(path.begin(), path.end());
            path.push_back(saddle);
        }
        P2 x = {saddle[0] + sign * 1e-4 * mode[0], saddle[1] + sign * 1e-4 * mode[1]};
        const double h = 1e-3;
        for (int step = 0; step < 20000; ++step) {
            path.push_back(x);
            const P2 k1 = direction(x);
            const P2 k2 = direction({x[0] + h / 2 * k1[0], x[1] + h / 2 * k1[1]});
            const P2 k3 = direction({x[0] + h / 2 * k2[0], x[1] + h / 2 * k2[1]});
            const P2 k4 = direction({x[0] + h * k3[0], x[1] + h * k3[1]});
            const double e = energy(x);
            x = {x[0] + h / 6 * (k1[0] + 2 * k2[0] + 2 * k3[0] + k4[0]),
                 x[1] + h / 6 * (k1[1] + 2 * k2[1] + 2 * k3[1] + k4[1])};
            // Downhill until a step no longer lowers the energy: the minimum.
            if (energy(x) >= e)
                break;
        }
    }
    return path;
}

// Distance from x to the polyline through the traced points (the curve between them is
// straight to far below the tolerances here).
double distance_to(const std::vector<P2>& path, const Vec& x) {
    double best = 1e300;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        const P2 &a = path[i], &b = path[i + 1];
        const double dx = b[0] - a[0], dy = b[1] - a[1], l2 = dx * dx + dy * dy;
        const double t =
            l2 > 0 ? std::clamp(((x[0] - a[0]) * dx + (x[1] - a[1]) * dy) / l2, 0.0, 1.0) : 0.0;
        best = std::min(best, std::hypot(a[0] + t * dx - x[0], a[1] + t * dy - x[1]));
    }
    return best;
}

// Largest component of the gradient at interior image i of `path` perpendicular to the tangent
// of the band: the segment towards the higher neighbour where the energy rises or falls through
// the image, else both segments weighted by the energy differences.
double perpendicular_gradient(const std::vector<Vec>& path, std::size_t i) {
    auto at = [&](std::size_t k) { return P2{path[k][0], path[k][1]}; };
    const double em = energy(at(i - 1)), e0 = energy(at(i)), ep = energy(at(i + 1));
    const P2 back = {path[i][0] - path[i - 1][0], path[i][1] - path[i - 1][1]};
    const P2 ahead = {path[i + 1][0] - path[i][0], path[i + 1][1] - path[i][1]};
    P2 t{};
    if (ep > e0 && e0 > em) {
        t = ahead;
    } else if (ep < e0 && e0 < em) {
        t = back;
    } else {
        const double up = std::abs(ep - e0), down = std::abs(em - e0);
        const double big = std::max(up, down), small = std::min(up, down);
        const double wa = ep >= em ? big : small, wb = ep >= em ? small : big;
        t = {wa * ahead[0] + wb * back[0], wa * ahead[1] + wb * back[1]};
    }
    const double l = std::hypot(t[0], t[1]);
    t = {t[0] / l, t[1] / l};
    const P2 g = gradient(at(i));
    const double p = g[0] * t[0] + g[1] * t[1];
    return std::max(std::abs(g[0] - p * t[0]), std::abs(g[1] - p * t[1]));
}

// The model engine, keeping every evaluation with the image it belongs to and the path images
// handed back after each force pass.
class Path_engine : public testing::Model_engine {
public:
    using Model_engine::Model_engine;
    struct Evaluation {
        std::int32_t image = 0;
        Vec x;
        double energy = 0.0;
    };
    std::vector<Evaluation> log;
    std::vector<Vec> last_path;

    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& e,
                      std::span<double> g, std::int32_t image, std::int32_t kiter,
                      std::int32_t& status, int& ierr) override {
        Model_engine::get_gradient(nvar, coords, e, g, image, kiter, status, ierr);
        log.push_back({vnt_neb::neb.iimage, Vec(coords.begin(), coords.begin() + nvar), e});
    }
    void put_coords(std::int32_t nvar, std::int32_t mode, double, std::span<const double> coords,
                    std::int32_t) override {
        if (mode >= 0)
            return;
        const auto i = static_cast<std::size_t>(-mode);
        if (last_path.size() < i)
            last_path.resize(i);
        last_path[i - 1].assign(coords.begin(), coords.begin() + nvar);
    }
};

Path_engine muller_brown_band(int limit, int dump, int restart) {
    Path_engine e({minimum_a[0], minimum_a[1]}, testing::muller_brown);
    e.given_sizes = Vnt_engine::Sizes{2, 2, 0};
    e.limit = limit;
    e.options = [=](Vnt_params& p) {
        p.nframe = 1;
        p.coords2[0] = minimum_b[0];
        p.coords2[1] = minimum_b[1];
        glob.icoord = 100;
        glob.nimage = 10;
        glob.iopt = 3;
        glob.tolerance = 0.01;
        glob.max_step = 0.05;
        glob.max_cycles = 1000;
        glob.max_energies = 100000;
        glob.dump = dump;
        glob.restart = restart;
    };
    return e;
}

TEST(NebPath, ClimbingImageReachesTheMuellerBrownSaddle) {
    Path_engine engine = muller_brown_band(400, 0, 0);
    const auto job = testing::run_job("mueller brown band", engine);
    ASSERT_EQ(job.outcome.status, 0) << job.outcome.report;
    ASSERT_TRUE(contains(job.outcome.report, "GEOMETRY OPTIMIZED AFTER")) << job.outcome.report;

    const P2 saddle = newton_stationary_point({-0.822, 0.624});
    EXPECT_NEAR(saddle[0], -0.822, 1e-3);
    EXPECT_NEAR(saddle[1], 0.624, 1e-3);
    EXPECT_NEAR(energy(saddle), -40.66, 0.01);

    const Path_engine::Evaluation* climbing = nullptr;
    for (const auto& e : engine.log)
        if (e.image == 10)
            climbing = &e;
    ASSERT_NE(climbing, nullptr) << "no climbing image was evaluated";
    EXPECT_NEAR(climbing->x[0], saddle[0], 1e-3);
    EXPECT_NEAR(climbing->x[1], saddle[1], 1e-3);
    EXPECT_NEAR(climbing->energy, energy(saddle), 0.01);

    const std::vector<P2> path = steepest_descent_path(saddle);
    ASSERT_EQ(engine.last_path.size(), 9u);
    // Every interior image sits where the band's forces balance: its gradient perpendicular to
    // the band's own tangent is below twice the freeze tolerance (the gradients along the band
    // are of order 100). With the tangent taken from the chord to the higher neighbour, nine
    // images follow the bend below the upper minimum only to a few hundredths; a band of nine
    // relaxed until its springs spread the images evenly lies 0.06 off there.
    for (std::size_t i = 1; i + 1 < engine.last_path.size(); ++i) {
        SCOPED_TRACE("image " + std::to_string(i + 1) + " at " +
                     std::to_string(engine.last_path[i][0]) + " " +
                     std::to_string(engine.last_path[i][1]));
        EXPECT_LT(perpendicular_gradient(engine.last_path, i), 0.02);
        EXPECT_LT(distance_to(path, engine.last_path[i]), 0.04);
    }
    // The endpoints stay at their minima.
    EXPECT_LT(
        std::hypot(engine.last_path[0][0] - minimum_a[0], engine.last_path[0][1] - minimum_a[1]),
        0.01);
    EXPECT_LT(
        std::hypot(engine.last_path[8][0] - minimum_b[0], engine.last_path[8][1] - minimum_b[1]),
        0.01);
    EXPECT_TRUE(fs::exists(job.folder / "nebinfo"));
    EXPECT_TRUE(fs::exists(job.folder / "path.inc"));
}

// One job in `folder`, which keeps the files of earlier jobs there.
testing::Outcome run_in(const fs::path& folder, Path_engine& engine) {
    testing::reset_optimiser();
    const auto here = fs::current_path();
    fs::current_path(folder);
    int ierr = 0;
    const auto o = testing::run_guarded("restart", [&] { dl_find(ierr, 1, engine); });
    fs::current_path(here);
    return o;
}

TEST(NebPath, RestartedBandContinuesOnTheSamePath) {
    Path_engine whole = muller_brown_band(30, 0, 0);
    const fs::path alone = testing::scratch_dir("whole band");
    ASSERT_EQ(run_in(alone, whole).status, 0);
    for (int k : {3, 12}) {
        SCOPED_TRACE("stopped after " + std::to_string(k) + " cycles");
        const fs::path folder = testing::scratch_dir("stopped band");
        Path_engine first = muller_brown_band(k, 1, 0);
        ASSERT_EQ(run_in(folder, first).status, 0);
        ASSERT_TRUE(fs::exists(folder / "vnt_neb.chk"));
        Path_engine rest = muller_brown_band(30, 0, 1);
        const auto r = run_in(folder, rest);
        ASSERT_EQ(r.status, 0) << r.report;
        ASSERT_EQ(first.log.size() + rest.log.size(), whole.log.size()) << r.report;
        for (std::size_t i = 0; i < rest.log.size(); ++i) {
            const auto& want = whole.log[i + first.log.size()];
            ASSERT_EQ(rest.log[i].image, want.image) << "evaluation " << i;
            for (std::size_t c = 0; c < 2; ++c)
                ASSERT_NEAR(rest.log[i].x[c], want.x[c], 1e-10) << "evaluation " << i;
        }
    }
}

} // namespace
} // namespace zarku
