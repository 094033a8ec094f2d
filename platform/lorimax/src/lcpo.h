// The LCPO estimate of each atom's solvent-accessible surface: its sphere's area and the areas its
// neighbours' spheres cut off it, in pairs and in overlapping triples, weighted by four numbers of
// its element, hybridisation and number of bonded heavy atoms. Hydrogens carry no surface.
#pragma once

#include "lorimax/box.h"
#include "lorimax/topology.h"
#include "pair_grid.h"

#include <span>
#include <vector>

namespace lorimax::lcpo {

struct Params {
    double radius = 0.0; // 0: no surface (hydrogens)
    double p1 = 0.0, p2 = 0.0, p3 = 0.0, p4 = 0.0;
};

// The parameters of an atom of the topology from its element and bonds.
Params params_of(const Topology& top, int atom);

struct Work {
    Pair_grid grid;
    std::vector<int> start, nb;  // each atom's neighbours, from start[i]
    std::vector<double> dxyz, a; // their displacements and the areas they cut off the atom
    std::vector<double> big;     // spheres' centres (atoms with a surface)
};

// Areas (Å²) into `area`: xyz 3 values an atom, the probe's radius added to each; the minimum
// image when `box` has one.
void areas(std::span<const double> xyz, std::span<const Params> params, double probe,
           const Box& box, Work& work, std::span<double> area);

} // namespace lorimax::lcpo
