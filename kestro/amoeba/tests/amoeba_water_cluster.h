// Test support: water clusters as AMOEBA topologies (the fixture water's multipoles and frames for
// each water, water polarizabilities, masked pairs within each water) and the waters of the
// 64-water fixture.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/amoeba/tests/amoeba_water_box.h"

namespace kestro::testing {

// The waters at xyz (O, H, H each) as a topology: the fixture water's local multipoles and frames
// for each, polarizabilities 0.837 (O) and 0.496 (H) A^3, and the three masked pairs of each water
// (O-H class 1, H-H class 2) with weights that tell the two dipole sets apart.
inline Amoeba_system water_cluster(const std::vector<double>& xyz, double box) {
    const Amoeba_system one = read_amoeba_params(peer_file("water.params"), true);
    Amoeba_system s;
    std::vector<long long> masked;
    std::vector<double> alpha;
    const int waters = static_cast<int>(xyz.size() / 9);
    for (int w = 0; w < waters; ++w) {
        const long long first = 3LL * w + 1;
        for (int a = 0; a < 3; ++a) {
            s.names.push_back(one.names[a]);
            s.residues.push_back("W" + std::to_string(w + 1));
            s.masses.push_back(one.masses[a]);
            alpha.push_back(a == 0 ? 0.837 : 0.496);
        }
        s.multipoles.local.insert(s.multipoles.local.end(), one.multipoles.local.begin(),
                                  one.multipoles.local.end());
        for (auto d : one.multipoles.frame_defs) {
            for (const int k : {0, 2, 3})
                d[k] += first - 1;
            s.multipoles.frame_defs.push_back(d);
        }
        s.excluded.push_back({first + 1, first + 2});
        s.excluded.push_back({first + 2});
        s.excluded.push_back({});
        masked.insert(masked.end(),
                      {first, first + 1, 1, first, first + 2, 1, first + 1, first + 2, 2});
    }
    s.xyz = xyz;
    s.box = {box, box, box};
    const long long n = s.natom();
    s.extra = {{"AMOEBA_POLARIZABILITY_NUM_LIST", "(10I8)", int_lines({n})},
               {"AMOEBA_POLARIZABILITY_LIST", "(5E16.8)", real_lines(alpha)},
               {"AMOEBA_ADJUST_NUM_LIST", "(10I8)",
                int_lines({static_cast<long long>(masked.size() / 3)})},
               {"AMOEBA_ADJUST_LIST", "(10I8)", int_lines(masked)}};
    const std::vector<double> zero(9, 0.0), polar = {0, 0.5, 0, 0, 0, 0, 0, 0, 0},
                                            mutual = {1, 0.8, 1, 1, 1, 1, 1, 1, 1};
    const std::pair<const char*, const std::vector<double>*> weights[] = {{"VDW", &zero},
                                                                          {"MPOLE", &zero},
                                                                          {"DIRECT", &zero},
                                                                          {"POLAR", &polar},
                                                                          {"MUTUAL", &mutual}};
    for (const auto& [name, w] : weights)
        s.extra.push_back(
            {"AMOEBA_ADJUST_" + std::string(name) + "_WEIGHTS_LIST", "(5E16.8)", real_lines(*w)});
    return s;
}

// The first `waters` waters of the 64-water fixture, in its 24 A cube.
inline std::vector<double> fixture_waters(int waters) {
    std::vector<double> xyz = read_vdw_water("water64.vdw").xyz;
    xyz.resize(9 * static_cast<std::size_t>(waters));
    return xyz;
}

} // namespace kestro::testing
