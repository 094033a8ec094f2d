// Maps a user looks at, made from the per-site solvent distributions of a solution: the
// intramolecular correlation of the solvent molecules, the molecular reconstruction of water
// (the hydrogen map carried onto the oxygen frame) and the smeared solvent electron density.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "rism/rism3d.h"
#include "rism/safemem.h"

namespace kestro::rism3d_c {

// omega(i, b, a), i = 1..nr: the intramolecular correlation of sites a and b at k = (i - 1) dk
// of the solvent grid; the sum over the copies of b in a's molecule of j0(k d), 0 across species.
// Ends the run when the solvent holds no usable species layout or site coordinates.
safemem::Tracked3<double> rism3d_intramolecular(const Rism3d& self);

// In place on a (guv-layout point, site) map: every column masked by H(g - 0.2), then site 2
// replaced by its sphere average over the intramolecular distances to site `target`, times
// g of `target`. The map must have the shape of guv.
void rism3d_map_site_to_site_flat(Rism3d& self, safemem::Tracked2<double>& map,
                                  std::int32_t target);
// The same on an (x, y, z, site) map, after checking that the solvent allows the reconstruction.
void rism3d_map_site_to_site_3d(Rism3d& self, safemem::Tracked4<double>& map, std::int32_t target);

// Overwrites `electron_map` with the smeared electron density of solvent site `site` (1-based):
// `rdf` the site's electron radial distribution on spacing `dr`, `ne` its electron count, `rhov`
// its bulk number density. The map takes the grid's shape.
void createelectrondensitymap(Rism3d& solver, std::int32_t site, std::span<const double> rdf,
                              double dr, std::int32_t ne, double rhov,
                              safemem::Tracked3<double>& electron_map);

// The kernel of the electron map, over flat arrays.
struct Electron_offset {
    std::int32_t dx, dy, dz;
    double weight; // rdf(n) times the voxel volume
};
// Voxel offsets within 2 Å whose radial-distribution entry exists, in x-fastest order of the
// offset box; (0, 0, 0) is not one of them.
std::vector<Electron_offset> electron_neighbourhood(const rism3d_grid_c::Rism3d_grid& grid,
                                                    std::span<const double> rdf, double dr);
struct Electron_smear {
    std::span<const double> source; // g rho where g is above the threshold, else 0
    std::array<std::int32_t, 3> counts;
    bool periodic;
    double self_weight; // electrons kept on the site's own voxel, Ne - sum of the weights
    std::span<const Electron_offset> offsets;
};
// out(q) = self_weight source(q) + sum over offsets of weight source(q - offset); offsets that
// leave a non-periodic box carry nothing, periodic ones wrap.
void smear_electrons(const Electron_smear& in, std::span<double> out);

} // namespace kestro::rism3d_c
