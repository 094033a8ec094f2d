// Test grids of the nonlinear solver module: edge maps, right-hand side, ion map and starting
// potential of a small grid, its dense form and a dense Newton solve of its grid equations.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "solvix/pb_grid_maps.h"
#include "solvix/pb_nlsolver.h"
#include "solvix/tests/dense_solve.h"

namespace kestro::testing::nl {

using namespace kestro::pb_nlsolver;
using kestro::poisson_boltzmann::Grid_dims;
using kestro::testing::dsysv_solve;
using kestro::testing::max_rel_diff;

inline constexpr double eps0 = 5.727708488333222e-7, kboltz = 0.8314464651330843, mm = 6.022e-7;

// Edge maps, right-hand side, ion map and starting potential of an xm x ym x zm grid, with
// permittivities in the unit of eps0 and the ionic strength as a number density per A^3.
struct Grid {
    Grid_dims g;
    double h = 0.5, temp = 300, istrng = 150 * mm, valence = 1;
    std::vector<double> epsx, epsy, epsz, bv, salt, xs;
    Grid(std::int32_t xm, std::int32_t ym, std::int32_t zm, double eps)
        : g{xm, ym, zm}, epsx(sz(g.x_edge_count()), eps), epsy(sz(g.y_edge_count()), eps),
          epsz(sz(g.z_edge_count()), eps), bv(sz(g.interior_count()), 0.0),
          salt(sz(g.interior_count()), 1.0), xs(sz(g.interior_count() + 2 * xm * ym), 0.0) {}
    static std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }
    std::int32_t n() const { return static_cast<std::int32_t>(g.interior_count()); }
    std::int32_t p() const { return static_cast<std::int32_t>(g.xm * g.ym); }
    std::size_t at(std::int64_t i, std::int64_t j, std::int64_t k) const {
        return sz(g.interior(i, j, k));
    }

    void setup(std::int32_t solvopt, std::int32_t npbstep = 1, std::int32_t maxitn = 1000) {
        init_param(static_cast<std::int32_t>(g.xm), static_cast<std::int32_t>(g.ym),
                   static_cast<std::int32_t>(g.zm), p(), n(), maxitn, npbstep, 1, valence, h,
                   kboltz, temp, istrng, 1.9, 1.95);
        allocate_array(solvopt);
        init_array(xs, epsx, epsy, epsz, salt, bv, solvopt, 80 * eps0);
    }
    // Newton-ICCG from xs; returns the grid potential, the arrays freed.
    std::vector<double> newton(double accept = 1e-12, std::int32_t npbstep = 1,
                               std::int32_t maxitn = 1000) {
        setup(1, npbstep, maxitn);
        pb_nticcg(xs, bv, accept);
        deallocate_array(1);
        return {xs.begin() + p(), xs.begin() + p() + n()};
    }

    // The linear part of the grid equations as a dense matrix: A x = ad1 x - S(x).
    std::vector<double> dense() const {
        const std::int64_t N = g.interior_count();
        std::vector<double> a(sz(N * N), 0.0);
        auto el = [&](std::int64_t r, std::int64_t s) -> double& { return a[sz(r + N * s)]; };
        for (std::int64_t k = 1; k <= g.zm; ++k)
            for (std::int64_t j = 1; j <= g.ym; ++j)
                for (std::int64_t i = 1; i <= g.xm; ++i) {
                    const std::int64_t r = g.interior(i, j, k);
                    const double ex1 = epsx[sz(g.x_edge(i, j, k))],
                                 ey1 = epsy[sz(g.y_edge(i, j, k))],
                                 ez1 = epsz[sz(g.z_edge(i, j, k))];
                    el(r, r) = epsx[sz(g.x_edge(i - 1, j, k))] + ex1 +
                               epsy[sz(g.y_edge(i, j - 1, k))] + ey1 +
                               epsz[sz(g.z_edge(i, j, k - 1))] + ez1;
                    if (i < g.xm)
                        el(r, g.interior(i + 1, j, k)) = el(g.interior(i + 1, j, k), r) = -ex1;
                    if (j < g.ym)
                        el(r, g.interior(i, j + 1, k)) = el(g.interior(i, j + 1, k), r) = -ey1;
                    if (k < g.zm)
                        el(r, g.interior(i, j, k + 1)) = el(g.interior(i, j, k + 1), r) = -ez1;
                }
        return a;
    }
    double fac() const { return 2 * istrng * h * h / valence; }
    double kt() const { return valence / (kboltz * temp); }
    // F(x) = A x + fac sinh(kt iv x) - bv.
    std::vector<double> residual(const std::vector<double>& a, const std::vector<double>& x) const {
        const std::size_t N = x.size();
        std::vector<double> f(N);
        for (std::size_t r = 0; r < N; ++r) {
            double s = fac() * std::sinh(kt() * salt[r] * x[r]) - bv[r];
            for (std::size_t c = 0; c < N; ++c)
                s += a[r + N * c] * x[c];
            f[r] = s;
        }
        return f;
    }
};

inline double l1(const std::vector<double>& v) {
    double s = 0;
    for (double x : v)
        s += std::abs(x);
    return s;
}

// Newton's method on the full sinh equations with a dense symmetric solve per step, the step
// halved until the residual falls.
inline std::vector<double> dense_newton(const Grid& s) {
    const std::vector<double> a = s.dense();
    const std::size_t N = s.bv.size();
    std::vector<double> x(N, 0.0), f = s.residual(a, x);
    for (int step = 0; step < 500 && l1(f) > 1e-14 * l1(s.bv); ++step) {
        std::vector<double> j = a, minus_f(N);
        for (std::size_t r = 0; r < N; ++r) {
            j[r + N * r] += s.fac() * s.kt() * s.salt[r] * std::cosh(s.kt() * s.salt[r] * x[r]);
            minus_f[r] = -f[r];
        }
        const std::vector<double> dx = dsysv_solve(j, minus_f);
        bool better = false;
        for (double t = 1; t > 1e-12 && !better; t /= 2) {
            std::vector<double> y(N);
            for (std::size_t r = 0; r < N; ++r)
                y[r] = x[r] + t * dx[r];
            std::vector<double> fy = s.residual(a, y);
            if (l1(fy) < l1(f)) {
                x = y;
                f = fy;
                better = true;
            }
        }
        if (!better) // rounding level reached
            break;
    }
    return x;
}

// Random permittivities between eps_lo and 80, ion map 0 or 1, charges up to q e per point.
inline Grid random_grid(std::int32_t n, unsigned seed, double eps_lo = 2.0, double q = 0.5) {
    Grid s(n, n, n, 0.0);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> e(eps_lo, 80.0), b(-q, q), u(0.0, 1.0);
    for (auto* m : {&s.epsx, &s.epsy, &s.epsz})
        for (double& v : *m)
            v = e(rng) * eps0;
    for (std::size_t i = 0; i < s.bv.size(); ++i) {
        s.bv[i] = b(rng) / s.h;
        s.salt[i] = u(rng) < 2.0 / 3.0 ? 1.0 : 0.0;
    }
    return s;
}

struct Release_module : ::testing::Test {
    void TearDown() override {
        release_all();
        level = 0;
    }
};

} // namespace kestro::testing::nl
