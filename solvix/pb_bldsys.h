// The charge grid and the ion-accessibility map of one focusing level (layout in pb_grid_maps.h).
#pragma once

#include <cstdint>
#include <span>

namespace kestro::poisson_boltzmann {

// Adds each atom's eight corner charges gcrg (8 per atom) to chgrd at the corners of its cell
// icrd (3 per atom, the lower corner); in ligand mode on the finest level only the real atoms.
// A cell not wholly inside the interior grid ends the run through mexit(6, 1).
void pb_crggrd(std::int32_t natom, std::int32_t first, std::int32_t last, std::int32_t xm,
               std::int32_t ym, std::int32_t zm, std::span<const std::int32_t> icrd,
               std::span<const double> gcrg, std::span<double> chgrd);

// saltgrd = 1 where an ion can reach (no atom sphere of radius radi + iprob, no membrane slab
// widened by iprob), 0 elsewhere; insas and atmsas (extended grid) are left as work maps.
struct Ion_map_input {
    std::int32_t cap_mode = 0, natom = 0, membraneopt = 0;
    double mzmin = 0, mzmax = 0; // membrane slab, grid units
    double iprob = 0, h = 0;
    std::int32_t xm = 0, ym = 0, zm = 0;
    std::span<const std::int32_t> outflag;
    std::span<const double> gcrd; // 3 per atom, grid units
    std::span<const double> radi; // A
};
void pb_ionmap(const Ion_map_input& in, std::span<std::int32_t> atmsas,
               std::span<std::int32_t> insas, std::span<double> saltgrd);

} // namespace kestro::poisson_boltzmann

namespace kestro::poisson_boltzmann {

// Boundary grid points of the current level and their owners into iepsav (4 per point); returns
// nbnd. Solute flags 0, 1, 2 next to solvent flags -1, -2 (or the reverse) mark a point.
struct Level_grid {
    std::int32_t xm = 0, ym = 0, zm = 0;
    double h = 0, gox = 0, goy = 0, goz = 0;
};
std::int32_t epsbnd(bool verbose, std::int32_t cap_mode, std::int32_t sasopt, std::int32_t level,
                    std::int32_t nfocus, const Level_grid& g, double dprob,
                    std::span<const std::int32_t> atmsas, std::span<const std::int32_t> insas,
                    std::span<std::int32_t> iepsav);

// Signed grid-unit distances to the surface in a band of two points about each boundary point,
// for the points of lvlset (extended grid) still at +-9999. rad: the radii (A) that built the
// flags; gcrd: atom positions in grid units.
void assignlvlset(const Level_grid& g, std::int32_t nbnd, double dprob, std::span<const double> rad,
                  std::span<const double> gcrd, std::span<const std::int32_t> iepsav,
                  std::span<const std::int32_t> atmsas, std::span<const std::int32_t> insas,
                  std::span<double> lvlset);

// The molecular surface area (A^2) from the boundary edges (calc_sa1) or from the boundary points
// and the permittivity jump (calc_sa2); each writes " Total molecular surface" and returns it.
struct Edge_lists {
    std::int32_t nbndx = 0, nbndy = 0, nbndz = 0;
    std::span<const std::int32_t> iepsavx, iepsavy, iepsavz; // 4 per edge
};
double calc_sa1(std::span<const double> acrd, const Level_grid& g, const Edge_lists& e,
                std::int32_t sasopt);
double calc_sa2(std::span<const double> acrd, const Level_grid& g, std::int32_t nbnd,
                std::span<const std::int32_t> iepsav, std::int32_t smoothopt, double epsin,
                double epsout, std::span<const double> epsx, std::span<const double> epsy,
                std::span<const double> epsz);

} // namespace kestro::poisson_boltzmann
