// Whole instanton searches on a hydrogen atom in a quartic double well (harmonic across it):
// below the crossover temperature the path converges to a closed orbit whose tunnelling energy
// lies between the reactant energy and the barrier top and which spreads further the colder it
// is; the stored-path road of the Hessian jobs reads "qts_coords.txt".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "zarku/src/vantor/tests/qts_support.h"
#include "zarku/src/vantor/vnt_qts_files.h"

namespace zarku {
namespace {

namespace fs = std::filesystem;
using testing::contains;
using testing::Double_well;
using testing::Vec;
using vnt_global::glob;
using vnt_qts::qts;

const Double_well well;

// The model engine on one hydrogen atom, keeping the path handed back after each translation
// and the images of the last path evaluated undisplaced (the rotation evaluates displaced
// copies of it).
class Well_engine : public testing::Model_engine {
public:
    Well_engine() : Model_engine({0.0, 0.05, 0.0}, well, true) {
        given_sizes = Vnt_engine::Sizes{3, 4, 3};
    }
    std::vector<Vec> last_path;
    std::vector<Vec> undisplaced;

    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& e,
                      std::span<double> g, std::int32_t image, std::int32_t kiter,
                      std::int32_t& status, int& ierr) override {
        Model_engine::get_gradient(nvar, coords, e, g, image, kiter, status, ierr);
        if (qts.status != 1)
            return;
        const auto i = static_cast<std::size_t>(vnt_neb::neb.iimage);
        if (undisplaced.size() < i)
            undisplaced.resize(i);
        undisplaced[i - 1].assign(coords.begin(), coords.begin() + nvar);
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

struct Search {
    testing::Job job;
    std::vector<Vec> path;     // evaluated last at status 1
    std::vector<Vec> reported; // handed back with the report files
    double etunnel = 0.0;
};

// An instanton search on the well: the path spread from the start along x, the hydrogen mass.
void instanton_options(Vnt_params& p, double fraction, std::int32_t nimage, double tolerance) {
    testing::one_hydrogen_instanton(p);
    glob.iopt = 3;
    glob.nimage = nimage;
    glob.temperature = fraction * well.crossover();
    glob.distort = 0.6;
    glob.tolerance = tolerance;
    glob.max_cycles = 2000;
    glob.max_energies = 1000000;
}

Search search(double fraction, std::int32_t nimage, double tolerance) {
    Well_engine engine;
    engine.limit = 2000;
    engine.options = [=](Vnt_params& p) {
        instanton_options(p, fraction, nimage, tolerance);
        vnt_global::printf = 4;
    };
    Search s;
    s.job = testing::run_job("qts search", engine);
    s.path = engine.undisplaced;
    s.reported = engine.last_path;
    s.etunnel = qts.etunnel;
    return s;
}

// Root mean square of the gradient of the discretised action over beta hbar (equal steps),
// by central differences in the mass-weighted variables.
double action_gradient(const std::vector<Vec>& path, double temperature) {
    const double sm = std::sqrt(testing::hydrogen_mass());
    const double bh = 1.0 / (temperature * 1.3806504e-23 / 4.3597439428956295e-18);
    const std::size_t N = path.size();
    const double dt = bh / (2.0 * N);
    Vec y;
    for (const Vec& x : path)
        for (double v : x)
            y.push_back(v * sm);
    auto action = [&](const Vec& z) {
        double s = 0.0;
        for (std::size_t i = 0; i < N; ++i) {
            const Vec x = {z[3 * i] / sm, z[3 * i + 1] / sm, z[3 * i + 2] / sm};
            s += 2.0 * dt * well.energy(x);
            if (i + 1 < N)
                for (std::size_t k = 0; k < 3; ++k)
                    s += std::pow(z[3 * (i + 1) + k] - z[3 * i + k], 2) / dt;
        }
        return s / bh;
    };
    double sum = 0.0;
    for (std::size_t k = 0; k < y.size(); ++k) {
        Vec up = y, down = y;
        up[k] += 1e-3;
        down[k] -= 1e-3;
        sum += std::pow((action(up) - action(down)) / 2e-3, 2);
    }
    return std::sqrt(sum / static_cast<double>(y.size()));
}

// Imaginary-time period of the orbit at energy e in the inverted well (between the turning
// points about the barrier top), from x = x_t sin(t).
double period(double e) {
    const double m = testing::hydrogen_mass();
    const double xt = std::sqrt(1.0 - std::sqrt(e / well.V0));
    const int n = 200000;
    double s = 0.0;
    for (int j = 0; j < n; ++j) {
        const double t = -1.5707963267948966 + (j + 0.5) * 3.141592653589793 / n;
        const double x = xt * std::sin(t);
        const Vec p = {x, 0.0, 0.0};
        s += std::sqrt(m / (2.0 * (well.energy(p) - e))) * xt * std::cos(t);
    }
    return 2.0 * s * 3.141592653589793 / n;
}

double spread(const std::vector<Vec>& path) {
    double lo = 1e300, hi = -1e300;
    for (const Vec& x : path) {
        lo = std::min(lo, x[0]);
        hi = std::max(hi, x[0]);
    }
    return hi - lo;
}

TEST(QtsSearch, InstantonBelowTheCrossoverTemperature) {
    const double tolerance = 1e-6;
    const Search cold = search(0.7, 12, tolerance);
    ASSERT_EQ(cold.job.outcome.status, 0) << cold.job.outcome.report;
    ASSERT_TRUE(contains(cold.job.outcome.report, "GEOMETRY OPTIMIZED AFTER"))
        << cold.job.outcome.report;
    ASSERT_EQ(cold.path.size(), 12u);
    ASSERT_EQ(cold.reported.size(), 12u);
    // Between the reactant (0) and the barrier top.
    EXPECT_GT(cold.etunnel, 0.0);
    EXPECT_LT(cold.etunnel, well.V0);

    const Search warm = search(0.9, 12, tolerance);
    ASSERT_EQ(warm.job.outcome.status, 0) << warm.job.outcome.report;
    ASSERT_TRUE(contains(warm.job.outcome.report, "GEOMETRY OPTIMIZED AFTER"));
    EXPECT_LT(spread(warm.path), spread(cold.path));
    EXPECT_GT(warm.etunnel, cold.etunnel);
    // The translation inverts one component of the action gradient, so its root mean square
    // is the action gradient's; the converged orbit takes beta hbar in the inverted well at
    // the tunnelling energy (to the discretisation of twelve images).
    for (const Search* s : {&cold, &warm}) {
        const double T = (s == &cold ? 0.7 : 0.9) * well.crossover();
        const double bh = 1.0 / (T * 1.3806504e-23 / 4.3597439428956295e-18);
        const double rms = action_gradient(s->path, T);
        EXPECT_LT(rms, tolerance / 1.5);
        EXPECT_NEAR(period(s->etunnel), bh, 0.02 * bh);
        std::printf("action gradient rms %.3e, period %.6e against beta hbar %.6e\n", rms,
                    period(s->etunnel), bh);
    }
    std::printf("spread %.6f (0.7 Tc) %.6f (0.9 Tc); etunnel %.6e %.6e\n", spread(cold.path),
                spread(warm.path), cold.etunnel, warm.etunnel);
    EXPECT_TRUE(fs::exists(cold.job.folder / "qtsinfo"));
    EXPECT_TRUE(fs::exists(cold.job.folder / "qtspath.xyz"));
    EXPECT_TRUE(fs::exists(cold.job.folder / "etunnel"));
    EXPECT_TRUE(fs::exists(cold.job.folder / "qts_coords.txt"));
}

// The engine on the well, keeping every point it evaluates.
class Recording_well : public Well_engine {
public:
    std::vector<Vec> points;
    void get_gradient(std::int32_t nvar, std::span<const double> coords, double& e,
                      std::span<double> g, std::int32_t image, std::int32_t kiter,
                      std::int32_t& status, int& ierr) override {
        points.emplace_back(coords.begin(), coords.begin() + nvar);
        Well_engine::get_gradient(nvar, coords, e, g, image, kiter, status, ierr);
    }
};

// One search in `folder` (which keeps the files of an earlier one), at most `limit` steps,
// with restart files after every evaluation.
testing::Outcome search_in(const fs::path& folder, Recording_well& engine, int limit, int restart) {
    engine.limit = limit;
    engine.options = [=](Vnt_params& p) {
        instanton_options(p, 0.7, 6, 1e-6);
        vnt_global::printf = 0;
        glob.dump = 1;
        glob.restart = restart;
    };
    testing::reset_optimiser();
    const auto here = fs::current_path();
    fs::current_path(folder);
    int ierr = 0;
    const testing::Outcome o =
        testing::run_guarded("qts restart", [&] { dl_find(ierr, 1, engine); });
    fs::current_path(here);
    return o;
}

// The restart files hold the path, its energies and gradients, not the rotation state of the
// instanton: a resumed search starts from the stopped path and reaches the instanton of one
// uninterrupted search, by its own road after the first path evaluation.
TEST(QtsSearch, StoppedSearchResumesAndReachesTheSameInstanton) {
    const std::size_t nimage = 6;
    Recording_well whole;
    const testing::Outcome w = search_in(testing::scratch_dir("qts_whole"), whole, 2000, 0);
    ASSERT_EQ(w.status, 0) << w.report;
    ASSERT_TRUE(contains(w.report, "GEOMETRY OPTIMIZED AFTER")) << w.report;
    const int steps = vnt_stat::stat.steps;
    const double etunnel = qts.etunnel;
    ASSERT_EQ(whole.undisplaced.size(), nimage);
    for (const int k : {2, steps / 2}) {
        SCOPED_TRACE("stopped after step " + std::to_string(k));
        const fs::path folder = testing::scratch_dir("qts_stopped");
        Recording_well first;
        ASSERT_EQ(search_in(folder, first, k, 0).status, 0);
        const std::size_t done = first.points.size();
        ASSERT_LT(done + nimage, whole.points.size());
        Recording_well rest;
        const testing::Outcome r = search_in(folder, rest, 2000, 1);
        ASSERT_EQ(r.status, 0) << r.report;
        EXPECT_TRUE(contains(r.report, "This run has been restarted from files.")) << r.report;
        ASSERT_TRUE(contains(r.report, "GEOMETRY OPTIMIZED AFTER")) << r.report;
        ASSERT_GE(rest.points.size(), nimage);
        for (std::size_t i = 0; i < nimage - 1; ++i)
            for (std::size_t c = 0; c < 3; ++c)
                ASSERT_NEAR(rest.points[i][c], whole.points[i + done][c], 1e-12)
                    << "evaluation " << i + done + 1;
        EXPECT_NEAR(qts.etunnel, etunnel, 1e-6 * std::abs(etunnel));
        // A closed orbit of the action, as the uninterrupted search's (its soft mode along the
        // orbit leaves the images free to the tolerance).
        ASSERT_EQ(rest.undisplaced.size(), nimage);
        EXPECT_LT(action_gradient(rest.undisplaced, 0.7 * well.crossover()), 1e-6 / 1.5);
    }
}

} // namespace
} // namespace zarku
