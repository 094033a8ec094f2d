// The charge-view energy of the nonlinear equation: every charge the solved grid implies (the
// atoms' and ions' charges screened by their local permittivity, the induced boundary charges
// and the charges that stand for the potential outside the box) with the grid's charges,
// summed as one lattice convolution.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_grid_maps.h"

namespace kestro::poisson_boltzmann {

// sum_p q(p) sum_p' source(p') G(p - p') / h over an interior grid, G the lattice Green's
// function (1/r beyond the table), by a zero-padded FFT.
double lattice_convolution(const Grid_dims& g, double h, std::span<const double> source,
                           std::span<const double> q);

struct Charge_view_grid {
    Grid_dims g;
    double h = 1, epsin = 0, epsout = 0; // permittivities times eps0
    std::span<const double> phi, chgrd, ioncrg;
    std::span<const std::int32_t> insas; // extended grid
    std::int32_t nbnd = 0;
    std::span<const std::int32_t> iepsav;
};

// The energy in kcal/mol, with the osmotic ionic term e_osm (grid unit); always reported.
double pb_cvene(const Charge_view_grid& in, double e_osm);

} // namespace kestro::poisson_boltzmann
