// LMOD through its request loop over a rugged function, each requested minimisation served by
// XMIN: the library's minima, their order and separation, the trajectory, the seed, failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "drive.h"

namespace {

using qltmin_test::xmin;

// A wide bowl with ripples: minima near every multiple of pi along each coordinate.
double rugged(const std::vector<double>& x, std::vector<double>& g) {
    double e = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        e += x[i] * x[i] / 20 - std::cos(2 * x[i]);
        g[i] = x[i] / 10 + 2 * std::sin(2 * x[i]);
    }
    return e;
}

// Recomputes the gradient from the coordinates, so the checks do not lean on values the library
// reports.
double rms_gradient(const double* x, std::size_t n) {
    std::vector<double> v(x, x + n), g(n);
    rugged(v, g);
    double s = 0;
    for (const double c : g)
        s += c * c;
    return std::sqrt(s / n);
}

// The defaults switch the energy window off with 0 and use method 1, which can accept uphill
// moves. Steps of 2 to 5 compare with a ripple spacing of about pi, so a move can reach a
// neighbouring minimum.
struct Options {
    std::int32_t iterations = 12, total = 6, explored = 3, free = 6, conflib_size = 4;
    double window = 0, separation = 0.5;
    std::int32_t recalc = 3, arnoldi = 0, restart = 5, pool = 3, mc = 1;
    double temperature = 1.5, step_min = 2, step_max = 5;
    std::int32_t moves = 0, ligands = 0, lig_freq = 1, lig_moves = 0, seed = 314159, verbosity = 0;
};

struct Lmod_result {
    std::int32_t status = 0;
    std::vector<std::int32_t> requests;
    std::vector<double> conflib, trajectory, x;
};

Lmod_result lmod(Options o, std::vector<double> x, double grms) {
    Lmod_result r;
    const std::size_t n = x.size();
    std::int32_t natom = static_cast<std::int32_t>(n / 3), spare = 0, request = 0;
    // One slot more than conflib_size, and one frame per iteration plus the start, which matches
    // what the library writes at a verbosity other than 5.
    r.conflib.assign(n * (o.conflib_size + 1), 0.0);
    r.trajectory.assign(n * (o.iterations + 1), 0.0);
    double e = 0, calls = 0;
    std::vector<double> g(n, -1.0);
    for (;;) {
        lmodc_(&o.iterations, &o.total, &o.explored, &o.free, &natom, x.data(), &e, g.data(),
               &o.conflib_size, &o.window, &o.separation, r.conflib.data(), r.trajectory.data(),
               &o.recalc, &o.arnoldi, &o.restart, &o.pool, &o.mc, &o.temperature, &o.step_min,
               &o.step_max, &o.moves, &o.ligands, nullptr, nullptr, &o.lig_freq, &o.lig_moves,
               nullptr, nullptr, nullptr, nullptr, nullptr, &o.seed, &o.verbosity, &calls, &spare,
               &request, &r.status);
        r.requests.push_back(request);
        if (r.status < 0 || request == 0)
            break;
        EXPECT_TRUE(request == 5 || request == 7) << request;
        // XMIN runs to its end inside one LMOD request. This works because the two entry points
        // keep separate state.
        if (xmin(rugged, x, 2, 3, grms, 2000).status != 0)
            ADD_FAILURE() << "XMIN failed";
        // Evaluated after xmin has changed x in place, so LMOD receives the energy of the minimum.
        e = rugged(x, g);
    }
    r.x = x;
    return r;
}

// Two atoms, so distances are averaged over 2 and gradients over 6.
const std::vector<double> start = {2.5, -1.0, 0.7, 4.0, 0.2, -3.3};

TEST(Lmod, KeepsDistinctMinimaLowestFirst) {
    const Options o;
    const auto r = lmod(o, start, 1e-6);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.requests.front(), 7);
    EXPECT_EQ(r.requests.back(), 0);
    // The whole sequence is one 7, twelve 5s and the closing 0, because rejected moves use up
    // iterations too.
    EXPECT_EQ(std::count(r.requests.begin(), r.requests.end(), 5), o.iterations);
    const std::size_t n = start.size();
    std::vector<double> energies;
    // The library returns no count of filled slots, so the test relies on the twelve iterations
    // finding four separate minima.
    for (int k = 0; k < o.conflib_size; ++k) {
        const double* c = r.conflib.data() + k * n;
        ASSERT_LT(rms_gradient(c, n), 1e-6) << "slot " << k + 1;
        std::vector<double> v(c, c + n), g(n);
        energies.push_back(rugged(v, g));
        for (int j = 0; j < k; ++j) {
            // Same measure as the library's own: squared differences summed over coordinates and
            // divided by the number of atoms.
            double s = 0;
            for (std::size_t i = 0; i < n; ++i)
                s += std::pow(c[i] - r.conflib[j * n + i], 2);
            EXPECT_GE(std::sqrt(s / (n / 3)), o.separation);
        }
    }
    EXPECT_TRUE(std::is_sorted(energies.begin(), energies.end()));
    // The search went below the minimum nearest the start.
    std::vector<double> first(r.trajectory.begin(), r.trajectory.begin() + n), g(n);
    EXPECT_LE(energies.front(), rugged(first, g));
    // Every frame holds the search's current minimum.
    for (int f = 0; f <= o.iterations; ++f)
        EXPECT_LT(rms_gradient(r.trajectory.data() + f * n, n), 1e-6) << "frame " << f;
}

// Exact equality holds because a new run resets the whole search state, including the random
// engine. The second half shows that another seed takes another path.
TEST(Lmod, TheSeedDecides) {
    Options o;
    const auto a = lmod(o, start, 1e-6), b = lmod(o, start, 1e-6);
    EXPECT_EQ(a.conflib, b.conflib);
    EXPECT_EQ(a.trajectory, b.trajectory);
    o.seed = 7;
    EXPECT_NE(lmod(o, start, 1e-6).trajectory, a.trajectory);
}

TEST(Lmod, QuenchOnlyGoesDownhill) {
    Options o;
    // Method 2 accepts a new minimum only when its energy does not rise.
    o.mc = 2;
    const auto r = lmod(o, start, 1e-6);
    const std::size_t n = start.size();
    // High enough for the first frame to pass.
    double last = 1e300;
    for (int f = 0; f <= o.iterations; ++f) {
        std::vector<double> v(r.trajectory.begin() + f * n, r.trajectory.begin() + (f + 1) * n),
            g(n);
        const double e = rugged(v, g);
        // Equality must be allowed, since a rejected move repeats the previous frame.
        EXPECT_LE(e, last + 1e-12);
        last = e;
    }
}

// Each failing run must stop with its own status, and the last run, with valid options, must still
// succeed, showing that nothing carries over.
TEST(Lmod, FailuresAndBadArguments) {
    qltmin_fail_next(2, -4);
    EXPECT_EQ(lmod(Options{}, start, 1e-6).status, -4);
    Options o;
    o.step_min = 6; // above the largest step
    EXPECT_EQ(lmod(o, start, 1e-6).status, -2);
    // Restores the valid step range, so that the empty library is the only bad argument.
    o = Options{};
    o.conflib_size = 0;
    EXPECT_EQ(lmod(o, start, 1e-6).status, -2);
    EXPECT_EQ(lmod(Options{}, start, 1e-6).status, 0);
}

} // namespace
