// Test support: whole AMOEBA waters for dynamics: the fixture water's bond and Urey-Bradley terms
// (tests/data/amoeba_peer/water.params), its H-O-H bend, the buffered van der Waals parameters of
// the 64-water fixture (water64.vdw), and the multipoles, polarizabilities and masked pairs of
// the water cluster with the peer's weights.
#pragma once

#include <string>
#include <vector>

#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/amoeba/tests/amoeba_water_box.h"
#include "kestro/amoeba/tests/amoeba_water_cluster.h"

namespace kestro::testing {

// The force field's water bend: 48.70 kcal/mol/rad^2 about 108.50 degrees on the sextic table of
// the dipeptide's bends. On the fixture water it gives the peer's AmoebaAngle energy
// (water.peer: 0.66035 kcal/mol).
inline void add_water_bend(Amoeba_system& s, int waters) {
    s.valence.tables["angle"] = {0.0, 0.0, 1.0, -0.014, 5.6e-05, -7e-07, 2.2e-08};
    for (int w = 0; w < waters; ++w)
        s.valence.entries["angle"].push_back(
            {3.0 * w + 2, 3.0 * w + 1, 3.0 * w + 3, 48.70, 108.50});
}

// The van der Waals sections of the first `natom` atoms of the fixture (types, parents and
// reduction weights, buffer constants, mixed radii and depths).
inline std::vector<Topology_section> vdw_parameter_sections(const Vdw_water& w, int natom) {
    std::vector<long long> types(w.type.begin(), w.type.begin() + natom),
        parents(w.parent.begin(), w.parent.begin() + natom);
    const std::vector<double> weights(w.weight.begin(), w.weight.begin() + natom);
    std::vector<double> radii, depths;
    for (int q = 1; q <= w.ntypes; ++q)
        for (int p = 1; p <= w.ntypes; ++p) {
            radii.push_back(w.mixed.at({p, q})[0]);
            depths.push_back(w.mixed.at({p, q})[1]);
        }
    return {{"AMOEBA_VDW_ATOM_TYPES_NUM_LIST", "(10I8)", int_lines({natom})},
            {"AMOEBA_VDW_ATOM_TYPES_LIST", "(10I8)", int_lines(types)},
            {"AMOEBA_VDW_ATOM_PARENT_LIST", "(10I8)", int_lines(parents)},
            {"AMOEBA_VDW_PARENT_COORD_WEIGHT_LIST", "(3E24.16)", exact_lines(weights)},
            {"AMOEBA_VDW_BUFFER_DELTA", "(3E24.16)", exact_lines({w.delta})},
            {"AMOEBA_VDW_BUFFER_GAMMA", "(3E24.16)", exact_lines({w.gamma})},
            {"AMOEBA_VDW_PARAMS_NUM_LIST", "(10I8)", int_lines({w.ntypes})},
            {"AMOEBA_VDW_MIXED_RADII_LIST", "(3E24.16)", exact_lines(radii)},
            {"AMOEBA_VDW_MIXED_EPSILONS_LIST", "(3E24.16)", exact_lines(depths)}};
}

// The first `waters` waters of the 64-water fixture in its 24 A cube, every AMOEBA term on.
inline Amoeba_system water_model(int waters) {
    const Vdw_water w = read_vdw_water("water64.vdw");
    std::vector<double> xyz = w.xyz;
    xyz.resize(9 * static_cast<std::size_t>(waters));
    Amoeba_system s = water_cluster(xyz, w.box, true);
    const Amoeba_system one = read_amoeba_params(peer_file("water.params"));
    s.bond.table = one.bond.table;
    s.ureyb.table = one.ureyb.table;
    for (int k = 0; k < waters; ++k) {
        for (auto e : one.bond.entries) {
            e.i += 3 * k;
            e.j += 3 * k;
            s.bond.entries.push_back(e);
        }
        for (auto e : one.ureyb.entries) {
            e.i += 3 * k;
            e.j += 3 * k;
            s.ureyb.entries.push_back(e);
        }
    }
    add_water_bend(s, waters);
    const auto vdw = vdw_parameter_sections(w, s.natom());
    s.extra.insert(s.extra.end(), vdw.begin(), vdw.end());
    return s;
}

} // namespace kestro::testing
