// The seven-point system of the nonlinear PB equation in the layout of each solver option: the
// couplings, the dielectric diagonal ad1 and the diagonal linearised at zero potential
// ad = ad1 + factor1 iv; the Newton and multigrid options also place the starting potential and
// start from its residual.
#include <string>
#include <vector>

#include "kestro/core/fatal.h"
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_mg_transfer.h"
#include "solvix/pb_nlsolver.h"
#include "solvix/pb_stencil.h"

namespace kestro::pb_nlsolver {

namespace {

using poisson_boltzmann::Grid_dims;
using pb_stencil::Edges;

// ad1 = the six-edge sum, then ad = ad1 + factor1 iv.
void pb_initad(const Edges& e, double* a, double* a1, const double* ion) {
    pb_stencil::feedepsintoad(e, a1);
    for (std::int64_t n = 0; n < xmymzm; ++n)
        a[n] = a1[n] + factor1 * ion[n];
}

void copy_in(std::span<const double> from, double* to) {
    for (std::int64_t n = 0; n < xmymzm; ++n)
        to[n] = from[static_cast<std::size_t>(n)];
}

// Couplings from index first (1 - P or 1 + P) with the guard plane below them zero and the upper
// faces cleared; the diagonals and the ion map from index 1.
void build(const Edges& e, std::span<const double> saltgrd, std::int64_t first) {
    copy_in(saltgrd, iv.at(1));
    pb_stencil::feedepsintoam(e, am1.at(first), am2.at(first), am3.at(first));
    pb_initad(e, ad.at(1), ad1.at(1), iv.at(1));
    for (Vec* a : {&am1, &am2, &am3})
        a->fill(first - xmym, first - 1, 0.0);
    pb_stencil::setupper(e.g, am1.at(first), am2.at(first), am3.at(first));
}

System system_at(std::int64_t first) {
    return System{am1.at(first), am2.at(first), am3.at(first), ad1.at(1), iv.at(1)};
}

void assemble_newton(const Edges& e, std::span<const double> xs, std::span<const double> saltgrd,
                     std::span<const double> rhs) {
    const std::int64_t P = xmym;
    for (Vec* a : {&am1, &am2, &am3, &ad, &ad1, &rv, &bv, &pv, &tv, &zv, &rd, &zzv, &xv, &xcorr})
        a->fill(0.0);
    copy_in(xs.subspan(static_cast<std::size_t>(P)), xv.at(P + 1));
    build(e, saltgrd, P + 1);
    for (auto [to, from] : {std::pair{&sav_am1, &am1}, std::pair{&sav_am2, &am2},
                            std::pair{&sav_am3, &am3}, std::pair{&sav_ad, &ad}})
        for (std::int64_t n = from->first(); n <= from->last(); ++n)
            (*to)(n) = (*from)(n);
    if (npbstep == 1) {
        copy_in(rhs, bv.at(P + 1));
        return;
    }
    const System s{sav_am1.at(P + 1), sav_am2.at(P + 1), sav_am3.at(P + 1), ad1.at(1), iv.at(1)};
    resid(s, xv.at(P + 1), rhs.data(), bv.at(P + 1), sav_ad.at(1));
}

using pb_transfer::Extent;

// Level l's first point in an array from index 1 (an empty level may start one past its end).
double* at_level(Vec& a, std::int32_t start) {
    return a.at(1) + (start - 1);
}

Extent level_extent(std::int32_t l) {
    return Extent{mg_size(1, l), mg_size(2, l), mg_size(3, l)};
}

void refuse_levels(const char* what) {
    fatal_line(std::string(" ") + what + " Failed because of incorrect dimension");
}

void assemble_multigrid(const Edges& e, std::span<const double> xs,
                        std::span<const double> saltgrd, std::span<const double> rhs,
                        double epsout) {
    const std::int32_t L = mg_nlevel;
    // Levels out of ratio are refused before any work.
    for (std::int32_t l = 2; l <= L; ++l)
        if (!pb_transfer::in_ratio(level_extent(l), level_extent(l - 1), false))
            refuse_levels("Restriction of eps map");
    const std::int64_t P = xmym, N = xmymzm;
    for (Vec* a : {&am1, &am2, &am3, &ad, &ad1, &iv, &bv, &rv, &zv, &xv, &xcorr})
        a->fill(0.0);
    copy_in(xs.subspan(static_cast<std::size_t>(P)), xv.at(P + 1));
    build(e, saltgrd, P + 1);
    for (std::int64_t n = 1; n <= N; ++n)
        bz(n) = ad(n) - ad1(n);
    if (npbstep == 1) {
        copy_in(rhs, bv.at(1));
    } else {
        // The ionic term goes to scratch: the level-1 diagonal keeps ad1 + bz.
        std::vector<double> g(static_cast<std::size_t>(N));
        resid(system_at(P + 1), xv.at(P + 1), rhs.data(), bv.at(1), g.data());
    }
    const std::int64_t H = mg_index(L + 1) - 1;
    std::vector<double> lx(static_cast<std::size_t>(H)), ly(lx.size()), lz(lx.size());
    pb_stencil::feedepsintoam(e, lx.data(), ly.data(), lz.data());
    auto map = [&](std::vector<double>& m, std::int32_t l) { return m.data() + (mg_index(l) - 1); };
    double f = factor1;
    for (std::int32_t l = 2; l <= L; ++l) {
        pb_transfer::restrict_eps_map(map(lx, l - 1), map(ly, l - 1), map(lz, l - 1),
                                      level_extent(l - 1), map(lx, l), map(ly, l), map(lz, l),
                                      level_extent(l), false);
        const std::int32_t j = mg_index(l);
        pb_transfer::restrict_iv(at_level(iv, mg_index(l - 1)), level_extent(l - 1),
                                 at_level(iv, j), level_extent(l), false);
        f *= 4;
        const std::int32_t c = mg_index_ext(l) + mg_size(1, l) * mg_size(2, l);
        pb_transfer::set_am_ad(map(lx, l), map(ly, l), map(lz, l), at_level(iv, j),
                               at_level(am1, c), at_level(am2, c), at_level(am3, c),
                               at_level(ad, j), at_level(ad1, j), at_level(bz, j), level_extent(l),
                               f, epsout, false);
    }
}

} // namespace

void init_array(std::span<const double> xs, std::span<const double> epsx,
                std::span<const double> epsy, std::span<const double> epsz,
                std::span<const double> saltgrd, std::span<const double> rhs, std::int32_t solvopt,
                double epsout) {
    const Edges e{epsx, epsy, epsz, Grid_dims{xm, ym, zm}};
    switch (solvopt) {
    case 1:
        assemble_newton(e, xs, saltgrd, rhs);
        break;
    case 2:
        assemble_multigrid(e, xs, saltgrd, rhs, epsout);
        break;
    case 3:
    case 4:
    case 5:
    case 6:
        zv.fill(0.0);
        if (solvopt == 3)
            for (Vec* a : {&pv, &tv, &rv})
                a->fill(0.0);
        if (solvopt == 6)
            tv.fill(0.0);
        copy_in(rhs, bv.at(1));
        build(e, saltgrd, 1);
        break;
    default:
        for (Vec* a : {&am1, &am2, &am3, &ad, &ad1, &iv, &bv, &rv, &pv, &tv, &zv, &xv, &xcorr})
            a->fill(0.0);
        copy_in(xs.subspan(static_cast<std::size_t>(xmym)), xv.at(xmym + 1));
        {
            const std::vector<double> none(static_cast<std::size_t>(xmymzm), 0.0);
            build(e, none, 1);
        }
        break;
    }
}

} // namespace kestro::pb_nlsolver
