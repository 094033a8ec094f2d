// The seven-point couplings and dielectric diagonal of one grid from its edge maps (layout in
// pb_grid_maps.h), shared by the assembly of the linear and the nonlinear solver module. The
// arrays are passed at grid point 1 and hold x fastest.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_grid_maps.h"

namespace kestro::pb_stencil {

struct Edges {
    std::span<const double> x, y, z;
    poisson_boltzmann::Grid_dims g;
};

// am1..am3 at the grid points = the edge constants of each point's upper edges.
inline void feedepsintoam(const Edges& e, double* am1, double* am2, double* am3) {
    std::int64_t n = 0;
    for (std::int64_t k = 1; k <= e.g.zm; ++k)
        for (std::int64_t j = 1; j <= e.g.ym; ++j)
            for (std::int64_t i = 1; i <= e.g.xm; ++i, ++n) {
                am1[n] = e.x[static_cast<std::size_t>(e.g.x_edge(i, j, k))];
                am2[n] = e.y[static_cast<std::size_t>(e.g.y_edge(i, j, k))];
                am3[n] = e.z[static_cast<std::size_t>(e.g.z_edge(i, j, k))];
            }
}

// ad = the sum of the six edges of each point, boundary edges included.
inline void feedepsintoad(const Edges& e, double* ad) {
    std::int64_t n = 0;
    for (std::int64_t k = 1; k <= e.g.zm; ++k)
        for (std::int64_t j = 1; j <= e.g.ym; ++j)
            for (std::int64_t i = 1; i <= e.g.xm; ++i, ++n) {
                double s = e.x[static_cast<std::size_t>(e.g.x_edge(i, j, k))];
                s += e.x[static_cast<std::size_t>(e.g.x_edge(i - 1, j, k))];
                s += e.y[static_cast<std::size_t>(e.g.y_edge(i, j, k))];
                s += e.y[static_cast<std::size_t>(e.g.y_edge(i, j - 1, k))];
                s += e.z[static_cast<std::size_t>(e.g.z_edge(i, j, k))];
                s += e.z[static_cast<std::size_t>(e.g.z_edge(i, j, k - 1))];
                ad[n] = s;
            }
}

// Couplings through the upper faces set to zero.
inline void setupper(const poisson_boltzmann::Grid_dims& g, double* am1, double* am2,
                     double* am3) {
    const std::int64_t xm = g.xm, P = g.xm * g.ym, N = P * g.zm;
    for (std::int64_t n = xm - 1; n < N; n += xm)
        am1[n] = 0;
    for (std::int64_t k = 0; k < g.zm; ++k)
        for (std::int64_t i = 0; i < xm; ++i)
            am2[k * P + (g.ym - 1) * xm + i] = 0;
    for (std::int64_t n = N - P; n < N; ++n)
        am3[n] = 0;
}

} // namespace kestro::pb_stencil
