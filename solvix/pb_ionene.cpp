// The mobile-ion charge of every point of a solved level and its mobile-ion energy: the whole
// grid at the finest level, at a coarser level what lies outside the next finer grid, with the
// coarse points on that grid's boundary shell weighted by how much of them it leaves outside.
#include <algorithm>
#include <cmath>
#include <string>

#include "kestro/core/fatal.h"
#include "solvix/pb_nlsolver.h"

namespace kestro::pb_nlsolver {

namespace {

[[noreturn]] void refuse(const std::string& what) {
    fatal_line(" PB Bomb in pb_ionene(): " + what);
}

std::size_t entry(std::int32_t l) {
    return static_cast<std::size_t>(l - 1);
}

// Each table must hold the levels read.
void check_tables(std::int32_t need, std::span<const double> savgox, std::span<const double> savgoy,
                  std::span<const double> savgoz, std::span<const std::int32_t> savxm,
                  std::span<const std::int32_t> savym, std::span<const std::int32_t> savzm,
                  std::span<const double> savh) {
    const std::size_t n = static_cast<std::size_t>(need);
    for (const auto& [size, name] :
         {std::pair{savgox.size(), "savgox"}, std::pair{savgoy.size(), "savgoy"},
          std::pair{savgoz.size(), "savgoz"}, std::pair{savxm.size(), "savxm"},
          std::pair{savym.size(), "savym"}, std::pair{savzm.size(), "savzm"},
          std::pair{savh.size(), "savh"}})
        if (size < n)
            refuse(std::string(name) + " holds " + std::to_string(size) + " levels, " +
                   std::to_string(n) + " needed");
    for (std::size_t l = 0; l < n; ++l)
        if (!(savh[l] > 0) || !std::isfinite(savh[l]))
            refuse("the level " + std::to_string(l + 1) + " grid spacing must be positive");
}

// The finer grid's ends in this grid's index coordinates along one axis: the shell indices and
// the fractions of the end cells that lie inside the finer grid.
struct Axis {
    std::int64_t i1, i2;
    double w1, w2;
};

// Refused unless both ends fall on points 1 .. n of this grid.
Axis shell_axis(double go_c, double go_f, std::int32_t n_f, double hc, double hf, std::int64_t n,
                std::int32_t lvl, const char* name) {
    const double g1 = (0.5 * (hf - hc) + go_f - go_c) / hc;
    const double g2 = g1 + n_f * hf / hc;
    const double f1 = std::floor(g1), f2 = std::floor(g2);
    if (!(f1 >= 1) || !(f2 <= static_cast<double>(n)) || !(f1 <= f2))
        refuse("the level " + std::to_string(lvl + 1) + " grid reaches outside the level " +
               std::to_string(lvl) + " grid along " + name);
    return Axis{static_cast<std::int64_t>(f1), static_cast<std::int64_t>(f2), (f1 + 1) - g1,
                g2 - f2};
}

} // namespace

void ion_ene(std::int32_t nfocus, std::int32_t lvl, std::span<const double> savgox,
             std::span<const double> savgoy, std::span<const double> savgoz,
             std::span<const std::int32_t> savxm, std::span<const std::int32_t> savym,
             std::span<const std::int32_t> savzm, std::span<const double> savh,
             std::span<const double> phi, std::span<const double> a, std::span<const double> c,
             std::span<const double> ion, double& e_ion) {
    if (lvl < 1 || lvl >= nfocus)
        refuse("no finer level above level " + std::to_string(lvl) + " of " +
               std::to_string(nfocus));
    check_tables(lvl + 1, savgox, savgoy, savgoz, savxm, savym, savzm, savh);
    const std::size_t L = entry(lvl), F = entry(lvl + 1);
    const double hc = savh[L], hf = savh[F];
    const std::int64_t nx = savxm[L], ny = savym[L], nz = savzm[L], nxny = nx * ny;
    const std::size_t points = static_cast<std::size_t>(std::max<std::int64_t>(nxny * nz, 0));
    if (nx < 1 || ny < 1 || nz < 1 || phi.size() < points || a.size() < points ||
        c.size() < points || ion.size() < points)
        refuse("the level " + std::to_string(lvl) + " arrays do not hold its " +
               std::to_string(nx) + " x " + std::to_string(ny) + " x " + std::to_string(nz) +
               " points");
    Axis x = shell_axis(savgox[L], savgox[F], savxm[F], hc, hf, nx, lvl, "x");
    Axis y = shell_axis(savgoy[L], savgoy[F], savym[F], hc, hf, ny, lvl, "y");
    Axis z = shell_axis(savgoz[L], savgoz[F], savzm[F], hc, hf, nz, lvl, "z");
    const double f = factor;
    // -u(p): the stored ad is -a/2 here.
    auto minus_u = [&](std::int64_t i, std::int64_t j, std::int64_t k) {
        const std::size_t p = static_cast<std::size_t>(i - 1 + nx * (j - 1) + nxny * (k - 1));
        return phi[p] * a[p] + f * (c[p] - 1) * ion[p];
    };
    double e = e_ion;
    auto add = [&](std::int64_t i, std::int64_t j, std::int64_t k, double w) {
        e -= w * minus_u(i, j, k);
    };
    // Everything outside the shell planes on some axis counts in full: this level alone holds
    // the ions there.
    for (std::int64_t k = 1; k <= nz; ++k)
        for (std::int64_t j = 1; j <= ny; ++j) {
            const bool in_yz = k >= z.i1 && k <= z.i2 && j >= y.i1 && j <= y.i2;
            for (std::int64_t i = 1; i <= nx; ++i)
                if (!in_yz || i < x.i1 || i > x.i2)
                    add(i, j, k, 1.0);
        }
    for (std::int64_t j = y.i1 + 1; j <= y.i2 - 1; ++j)
        for (std::int64_t k = z.i1 + 1; k <= z.i2 - 1; ++k) {
            add(x.i1, j, k, 1 - x.w1);
            add(x.i2, j, k, 1 - x.w2);
        }
    for (std::int64_t i = x.i1 + 1; i <= x.i2 - 1; ++i)
        for (std::int64_t k = z.i1 + 1; k <= z.i2 - 1; ++k) {
            add(i, y.i1, k, 1 - y.w1);
            add(i, y.i2, k, 1 - y.w2);
        }
    for (std::int64_t i = x.i1 + 1; i <= x.i2 - 1; ++i)
        for (std::int64_t j = y.i1 + 1; j <= y.i2 - 1; ++j) {
            add(i, j, z.i1, 1 - z.w1);
            add(i, j, z.i2, 1 - z.w2);
        }
    for (std::int64_t i = x.i1 + 1; i <= x.i2 - 1; ++i) {
        add(i, y.i1, z.i1, 1 - y.w1 * z.w1);
        add(i, y.i1, z.i2, 1 - y.w1 * z.w2);
        add(i, y.i2, z.i1, 1 - y.w2 * z.w1);
        add(i, y.i2, z.i2, 1 - y.w2 * z.w2);
    }
    for (std::int64_t j = y.i1 + 1; j <= y.i2 - 1; ++j) {
        add(x.i1, j, z.i1, 1 - x.w1 * z.w1);
        add(x.i1, j, z.i2, 1 - x.w1 * z.w2);
        add(x.i2, j, z.i1, 1 - x.w2 * z.w1);
        add(x.i2, j, z.i2, 1 - x.w2 * z.w2);
    }
    for (std::int64_t k = z.i1 + 1; k <= z.i2 - 1; ++k) {
        add(x.i1, y.i1, k, 1 - x.w1 * y.w1);
        add(x.i1, y.i2, k, 1 - x.w1 * y.w2);
        add(x.i2, y.i1, k, 1 - x.w2 * y.w1);
        add(x.i2, y.i2, k, 1 - x.w2 * y.w2);
    }
    for (Axis* ax : {&x, &y, &z})
        if (ax->i1 == ax->i2) {
            ax->w1 -= 0.5;
            ax->w2 -= 0.5;
        }
    for (const bool up_x : {false, true})
        for (const bool up_y : {false, true})
            for (const bool up_z : {false, true})
                add(up_x ? x.i2 : x.i1, up_y ? y.i2 : y.i1, up_z ? z.i2 : z.i1,
                    1 - (up_x ? x.w2 : x.w1) * (up_y ? y.w2 : y.w1) * (up_z ? z.w2 : z.w1));
    e_ion = e;
}

void pb_ionene(std::int32_t nfocus, std::int32_t lvl, std::span<const double> savgox,
               std::span<const double> savgoy, std::span<const double> savgoz,
               std::span<const std::int32_t> savxm, std::span<const std::int32_t> savym,
               std::span<const std::int32_t> savzm, std::span<const double> savh,
               std::span<const double> phi, std::span<double> ioncrg, double& e_ion,
               double& e_osm) {
    if (lvl < 1 || lvl > nfocus)
        refuse("level " + std::to_string(lvl) + " is not one of the " + std::to_string(nfocus) +
               " focusing levels");
    check_tables(lvl < nfocus ? lvl + 1 : lvl, savgox, savgoy, savgoz, savxm, savym, savzm, savh);
    const std::int64_t N = xmymzm;
    if (static_cast<std::int64_t>(phi.size()) < N || static_cast<std::int64_t>(ioncrg.size()) < N)
        refuse("phi or ioncrg holds fewer than the level's " + std::to_string(N) + " points");
    const double h = savh[entry(lvl)];
    double* const a = ad.at(1);
    double* const c = ad1.at(1);
    const double* const ion = iv.at(1);
    for (std::int64_t i = 0; i < N; ++i) {
        const std::size_t p = static_cast<std::size_t>(i);
        a[i] *= h;
        ioncrg[p] = -a[i];
        c[i] = std::cosh(phi[p] * ion[i] * ktinv);
    }
    factor = factor * h / ktinv;
    if (lvl == nfocus) {
        double e1 = 0, e2 = 0;
        for (std::int64_t i = 0; i < N; ++i) {
            e1 += phi[static_cast<std::size_t>(i)] * a[i];
            e2 += ion[i] * (c[i] - 1);
        }
        e1 *= 0.5;
        e2 *= -factor;
        e_osm += e2;
        e_ion += e1 + e2;
        return;
    }
    for (std::int64_t i = 0; i < N; ++i)
        a[i] *= -0.5;
    const std::size_t n = static_cast<std::size_t>(N);
    ion_ene(nfocus, lvl, savgox, savgoy, savgoz, savxm, savym, savzm, savh, phi, {a, n}, {c, n},
            {ion, n}, e_ion);
}

} // namespace kestro::pb_nlsolver
