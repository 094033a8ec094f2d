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
