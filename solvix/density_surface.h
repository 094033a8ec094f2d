// Options of the atomic-density level-set surface, set by pb_read, and the calls the dielectric
// builder makes into the density surface and the interface geometry.
#pragma once

#include <cstdint>
#include <span>

#include "solvix/pb_bldsys.h"

namespace kestro::density_surface {

inline std::int32_t mlses_rdfeature = 0, mlses_rdfunction = 0, mlses_bench = 0, mlses_opt = 0,
                    bench_opt = 0, grad_opt = 0;

// What the density surface of one level is built from: options, the grid, the probe radius and
// the cut-off in grid units, the membrane slab (grid units along z), atom positions (grid units,
// 3 per atom) and radii (A).
struct Density_level {
    std::int32_t eneopt = 0, membraneopt = 0, ipb = 0, natom = 0, poretype = 0;
    bool outlvlset = false, outmlvlset = false;
    poisson_boltzmann::Level_grid g;
    double prob = 0, cutfd = 0, mzmin = 0, mzmax = 0, poreradi = 0;
    std::span<const double> gcrd, radip3;
};

// Flags every node +1 (solute) or -1 and fills the level sets (the membrane's with memmap).
void density_lvlset(const Density_level& in, std::span<std::int32_t> insas,
                    std::span<std::int32_t> memmap, std::span<double> lvlset,
                    std::span<double> mlvlset);
// The atoms near each boundary point of the density surface.
void bndatm(const Density_level& in, std::int32_t nbnd, std::span<const std::int32_t> iepsav,
            std::span<const double> lvlset);
// The irregular grid points of the interface and their geometry.
void irreg_init(const poisson_boltzmann::Level_grid& g, std::int32_t nbnd,
                std::span<const std::int32_t> insas, std::span<const std::int32_t> iepsav,
                std::span<const double> lvlset);
void num_irreg_grd(const poisson_boltzmann::Level_grid& g, std::int32_t nbnd,
                   std::span<const std::int32_t> iepsav, std::span<const double> lvlset);

} // namespace kestro::density_surface

namespace kestro::poisson_boltzmann {

// Clears the membrane points of pores through the slab (mzmin, mzmax, grid units) from memmap.
void findpore(const Level_grid& g, double mzmin, double mzmax, std::span<const std::int32_t> insas,
              std::span<std::int32_t> memmap);

} // namespace kestro::poisson_boltzmann
