// The seven-point system of the linear PB equation in the layout of each solver option.
#include "solvix/pb_grid_maps.h"
#include "solvix/pb_lsolver.h"
#include "solvix/pb_stencil.h"

namespace kestro::pb_lsolver {

namespace {

using poisson_boltzmann::Grid_dims;

using pb_stencil::Edges;
using pb_stencil::feedepsintoad;
using pb_stencil::feedepsintoam;

// The value multiplies a point's entry in the ion map to give its share of the diagonal. The grid
// spacing enters squared because the rows hold bare edge values, as if the whole equation had been
// multiplied by h squared.
double ionic_factor() {
    return l_epsout * (l_pbkappa * l_h) * (l_pbkappa * l_h);
}

// Here ad points at element 1 of the diagonal, so index 0 is grid point 1. With l_pbkappa zero the
// ion map is not read at all. The call has to come after the edge sums are stored, since it adds
// to what is there.
void add_ionic(double* ad, std::span<const double> saltgrd) {
    if (l_pbkappa == 0)
        return;
    const double c = ionic_factor();
    for (std::int64_t n = 0; n < l_xmymzm; ++n)
        ad[n] += c * saltgrd[static_cast<std::size_t>(n)];
}

void setupper(double* am1, double* am2, double* am3) {
    pb_stencil::setupper(Grid_dims{l_xm, l_ym, l_zm}, am1, am2, am3);
}

// The couplings across the periodic boundary moved to the point on the lower face.
void setupper2(double* am1, double* am2, double* am3, double* am4, double* am5, double* am6) {
    // All six pointers stand at element 1, so the offsets count from 0. Each coupling is copied
    // before its old place is cleared. The clearing matters because row n reads am1(n-1): with xm
    // = 4, row 5 reads am1(4), and a value left there would tie the end of one grid line to the
    // start of the next.
    const std::int64_t xm = l_xm, P = l_xmym, N = l_xmymzm;
    // With xm = 4 the first pass moves am1[3] to am4[0], the second am1[7] to am4[4].
    for (std::int64_t n = 0; n < N; n += xm) {
        am4[n] = am1[n + xm - 1];
        am1[n + xm - 1] = 0;
    }
    // The last line of each plane goes to the first line of the same plane. With xm = 4 and ym =
    // 3, am2[8 + i] moves to am5[i] in plane 0.
    for (std::int64_t k = 0; k < l_zm; ++k)
        for (std::int64_t i = 0; i < xm; ++i) {
            am5[k * P + i] = am2[k * P + (l_ym - 1) * xm + i];
            am2[k * P + (l_ym - 1) * xm + i] = 0;
        }
    // The top plane starts at N - P, and its couplings go to the bottom plane.
    for (std::int64_t n = 0; n < P; ++n) {
        am6[n] = am3[N - P + n];
        am3[N - P + n] = 0;
    }
}

// Clears the P elements 1 - P to 0. Row n reads am3(n-P), which for the first plane falls in this
// stretch, so zeros there let the solvers use one formula for all rows. The array must have been
// allocated from 1 - P.
void zero_lower_guard(Vec& a) {
    a.fill(1 - l_xmym, 0, 0.0);
}

// The span counts from 0 and l_bv from 1. Elements of l_bv below 1 are left alone; where they
// exist the caller clears them.
void copy_bv(std::span<const double> bv) {
    for (std::int64_t n = 1; n <= l_xmymzm; ++n)
        l_bv(n) = bv[static_cast<std::size_t>(n - 1)];
}

// System for the non-periodic case of option 1, whose arrays carry a spare plane below the grid,
// above it or both. The spare planes are zeroed so that neighbour reads off the grid add nothing.
void assemble_iccg(const Edges& e, std::span<const double> bv, std::span<const double> saltgrd) {
    const std::int64_t N = l_xmymzm, P = l_xmym;
    feedepsintoam(e, l_am1.at(1), l_am2.at(1), l_am3.at(1));
    for (Vec* a : {&l_am1, &l_am2, &l_am3})
        a->fill(N + 1, N + P, 0.0);
    // The diagonal is built from the edge maps and not from am1 to am3, so what setupper does to
    // those arrays later does not alter it.
    feedepsintoad(e, l_ad.at(1));
    add_ionic(l_ad.at(1), saltgrd);
    for (Vec* a : {&l_am1, &l_am2, &l_am3})
        zero_lower_guard(*a);
    setupper(l_am1.at(1), l_am2.at(1), l_am3.at(1));
    l_ad.fill(N + 1, N + P, 0.0);
    zero_lower_guard(l_bv);
    copy_bv(bv);
    zero_lower_guard(l_pv);
    l_pv.fill(N + 1, N + P, 0.0);
    l_tv.fill(0.0);
    l_zv.fill(0.0);
    // The whole array starts at one, including the plane below the grid, unlike the other work
    // arrays, which start at zero.
    l_rd.fill(1.0);
}

// Periodic case of option 1, held in three-dimensional arrays. Clearing them first zeroes the
// layer at index 0 and leaves pl_am4 to pl_am6 zero everywhere but on the lower faces filled at
// the end.
void assemble_piccg(const Edges& e, std::span<const double> bv, std::span<const double> saltgrd) {
    for (Grid3* a : {&pl_ad, &pl_am1, &pl_am2, &pl_am3, &pl_am4, &pl_am5, &pl_am6, &pl_bv, &pl_tv,
                     &pl_zv, &pl_pv, &pl_rd})
        a->fill(0.0);
    const Grid_dims& g = e.g;
    std::int64_t n = 1;
    for (std::int32_t k = 1; k <= l_zm; ++k)
        for (std::int32_t j = 1; j <= l_ym; ++j)
            for (std::int32_t i = 1; i <= l_xm; ++i, ++n) {
                // Inverse of the linear index: row n of pl_ind gives back i, j and k. With xm = 4
                // and ym = 3, n = 6 gives (2, 2, 1).
                pl_ind(n, 1) = i;
                pl_ind(n, 2) = j;
                pl_ind(n, 3) = k;
            }
    n = 0;
    for (std::int32_t k = 1; k <= l_zm; ++k)
        for (std::int32_t j = 1; j <= l_ym; ++j)
            for (std::int32_t i = 1; i <= l_xm; ++i, ++n)
                pl_bv(i, j, k) = bv[static_cast<std::size_t>(n)];
    for (std::int32_t k = 1; k <= l_zm; ++k)
        for (std::int32_t j = 1; j <= l_ym; ++j)
            for (std::int32_t i = 1; i <= l_xm; ++i) {
                pl_am1(i, j, k) = e.x[static_cast<std::size_t>(g.x_edge(i, j, k))];
                pl_am2(i, j, k) = e.y[static_cast<std::size_t>(g.y_edge(i, j, k))];
                pl_am3(i, j, k) = e.z[static_cast<std::size_t>(g.z_edge(i, j, k))];
                // The diagonal is the sum of all six edges around the point. At i = 1 the lower
                // edge is x_edge(0, j, k), read from the map and not from pl_am1, whose layer 0 is
                // zero.
                pl_ad(i, j, k) = e.x[static_cast<std::size_t>(g.x_edge(i, j, k))] +
                                 e.x[static_cast<std::size_t>(g.x_edge(i - 1, j, k))] +
                                 e.y[static_cast<std::size_t>(g.y_edge(i, j, k))] +
                                 e.y[static_cast<std::size_t>(g.y_edge(i, j - 1, k))] +
                                 e.z[static_cast<std::size_t>(g.z_edge(i, j, k))] +
                                 e.z[static_cast<std::size_t>(g.z_edge(i, j, k - 1))];
            }
    // pl_iv is not among the arrays cleared above; it gets its values only when there is an ionic
    // term.
    if (l_pbkappa != 0) {
        const double c = ionic_factor();
        n = 0;
        for (std::int32_t k = 1; k <= l_zm; ++k)
            for (std::int32_t j = 1; j <= l_ym; ++j)
                for (std::int32_t i = 1; i <= l_xm; ++i, ++n)
                    pl_iv(i, j, k) = c * saltgrd[static_cast<std::size_t>(n)];
        for (std::int32_t k = 1; k <= l_zm; ++k)
            for (std::int32_t j = 1; j <= l_ym; ++j)
                for (std::int32_t i = 1; i <= l_xm; ++i)
                    pl_ad(i, j, k) += pl_iv(i, j, k);
    }
    // setoutter: the couplings across the periodic boundary at the lower-face point.
    for (std::int32_t k = 1; k <= l_zm; ++k)
        for (std::int32_t j = 1; j <= l_ym; ++j) {
            // Copy first, then clear: with l_xm = 4 the edge leaving point 4 becomes pl_am4(1, j,
            // k), and pl_am1(4, j, k) no longer couples to anything beyond the face.
            pl_am4(1, j, k) = pl_am1(l_xm, j, k);
            pl_am1(l_xm, j, k) = 0;
        }
    for (std::int32_t k = 1; k <= l_zm; ++k)
        for (std::int32_t i = 1; i <= l_xm; ++i) {
            pl_am5(i, 1, k) = pl_am2(i, l_ym, k);
            pl_am2(i, l_ym, k) = 0;
        }
    for (std::int32_t j = 1; j <= l_ym; ++j)
        for (std::int32_t i = 1; i <= l_xm; ++i) {
            pl_am6(i, j, 1) = pl_am3(i, j, l_zm);
            pl_am3(i, j, l_zm) = 0;
        }
}

// System for option 3. The coupling arrays end at N here, so only their lower plane is cleared,
// while l_pv has a spare plane at both ends. l_bv starts at 1 and must not be given to
// zero_lower_guard.
void assemble_cg(const Edges& e, std::span<const double> bv, std::span<const double> saltgrd) {
    const std::int64_t N = l_xmymzm, P = l_xmym;
    feedepsintoam(e, l_am1.at(1), l_am2.at(1), l_am3.at(1));
    feedepsintoad(e, l_ad.at(1));
    add_ionic(l_ad.at(1), saltgrd);
    for (Vec* a : {&l_am1, &l_am2, &l_am3})
        zero_lower_guard(*a);
    // Both branches change am1 to am3 in place, and only the periodic one has l_am4 to l_am6
    // allocated.
    if (l_bcopt == 10)
        setupper2(l_am1.at(1), l_am2.at(1), l_am3.at(1), l_am4.at(1), l_am5.at(1), l_am6.at(1));
    else
        setupper(l_am1.at(1), l_am2.at(1), l_am3.at(1));
    copy_bv(bv);
    zero_lower_guard(l_pv);
    l_pv.fill(N + 1, N + P, 0.0);
}

// System for option 4. In the periodic case the couplings across the boundary stay in am1 to am3
// at the upper face, and pl_ind3d supplies the wrapped neighbour's index instead.
void assemble_sor(const Edges& e, std::span<const double> bv, std::span<const double> saltgrd) {
    feedepsintoam(e, l_am1.at(1), l_am2.at(1), l_am3.at(1));
    feedepsintoad(e, l_ad.at(1));
    add_ionic(l_ad.at(1), saltgrd);
    if (l_bcopt == 10) {
        const std::int32_t xm = l_xm, ym = l_ym, zm = l_zm;
        for (std::int32_t k = 0; k <= zm + 1; ++k)
            for (std::int32_t j = 0; j <= ym + 1; ++j)
                for (std::int32_t i = 0; i <= xm + 1; ++i) {
                    // Wraps the shell around the grid onto the opposite face. With xm = 4, i = 0
                    // gives 3 % 4 + 1 = 4, i = 5 gives 8 % 4 + 1 = 1, and i = 3 stays 3. Adding xm
                    // first keeps the left operand of % from going negative.
                    const std::int32_t ip = (xm + i - 1) % xm + 1, jp = (ym + j - 1) % ym + 1,
                                       kp = (zm + k - 1) % zm + 1;
                    pl_ind3d(i, j, k) = ip + xm * (jp - 1) + l_xmym * (kp - 1);
                    // Shell points have no row of their own; their n would fall outside 1..N or on
                    // another point's row, so only grid points enter pl_ind.
                    if (i >= 1 && i <= xm && j >= 1 && j <= ym && k >= 1 && k <= zm) {
                        const std::int64_t n =
                            i + std::int64_t{xm} * (j - 1) + std::int64_t{l_xmym} * (k - 1);
                        pl_ind(n, 1) = i;
                        pl_ind(n, 2) = j;
                        pl_ind(n, 3) = k;
                    }
                }
    } else {
        for (Vec* a : {&l_am1, &l_am2, &l_am3})
            zero_lower_guard(*a);
        setupper(l_am1.at(1), l_am2.at(1), l_am3.at(1));
    }
    copy_bv(bv);
}

} // namespace

void init_array(std::int32_t solvopt, std::span<const double> epsx, std::span<const double> epsy,
                std::span<const double> epsz, std::span<const double> bv,
                std::span<const double> saltgrd, std::span<const double> xs) {
    // Edges is built from the sizes init_param stored, so the maps must belong to that same grid.
    const Edges e{epsx, epsy, epsz, Grid_dims{l_xm, l_ym, l_zm}};
    const bool periodic = l_bcopt == 10;
    switch (solvopt) {
    case 1:
        if (periodic)
            assemble_piccg(e, bv, saltgrd);
        else
            assemble_iccg(e, bv, saltgrd);
        break;
    case 2:
        // This branch takes the raw maps because it builds coarser levels too, and it alone uses
        // xs.
        assemble_multigrid(epsx, epsy, epsz, bv, saltgrd, xs);
        break;
    case 3:
        assemble_cg(e, bv, saltgrd);
        break;
    case 4:
        assemble_sor(e, bv, saltgrd);
        break;
    default:
        break;
    }
}

} // namespace kestro::pb_lsolver
