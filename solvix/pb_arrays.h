// The per-atom and per-grid arrays of the Poisson-Boltzmann model. pb_init allocates the per-atom
// ones for one system, the grid set-up the grid ones; pb_free releases them all. Shapes (first
// index fastest): acrd and gcrd 3 x natom, or 3 x (0:natom) on the water-cap road (column 0 the
// cap centre); icrd 3 x natom; gcrg 8 x natom; grdcrg 3 x 8 natom; nshrt 0:natom; iex 64 x natom;
// iar1pb 4 x (0:natom).
#pragma once

#include <cstdint>

#include "kestro/core/allocatable.h"

namespace kestro::poisson_boltzmann {

// Exclusion partners one atom may have in iex.
inline constexpr int max_exclusions = 64;

inline Allocatable<double> acrd, gcrd, gcrg, acrg, qgrdcrg, cn1pb, cn2pb, cn3pb;
inline Allocatable<std::int32_t> icrd, grdcrg, nshrt, nex, iex, iar1pb, iprshrt, outflag,
    outflagorig, mapout, liveflag, realflag;

// Grid arrays of the current focusing levels (sized by the grid set-up).
inline Allocatable<double> phi, chgrd, epsx, epsy, epsz, saltgrd, ioncrg, bv, lvlset, mlvlset, zv,
    cphi, fedgex, fedgey, fedgez, xs;
inline Allocatable<std::int32_t> insas, atmsas, iepsav, iepsavx, iepsavy, iepsavz;

// Pair-list capacity, charge sums, and the switches that turn the finite-difference part off.
inline std::int64_t maxnba = 0;
inline double totcrgp = 0, totcrgn = 0, totcrg = 0;
inline std::int32_t nocharge = 0, noradius = 0, inatm = 0;

} // namespace kestro::poisson_boltzmann
