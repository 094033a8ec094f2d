// Test support: water clusters as AMOEBA topologies (the fixture water's multipoles and frames for
// each water, water polarizabilities, masked pairs within each water) and the waters of the
// 64-water fixture.
#pragma once

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "kestro/amoeba/amoeba_adjust.h"
#include "kestro/amoeba/amoeba_induced.h"
#include "kestro/amoeba/amoeba_multipoles.h"
#include "kestro/amoeba/tests/amoeba_term_fixture.h"
#include "kestro/amoeba/tests/amoeba_topology.h"
#include "kestro/amoeba/tests/amoeba_water_box.h"

namespace kestro::testing {

// The waters at xyz (O, H, H each) as a topology: the fixture water's local multipoles and frames
// for each, polarizabilities 0.837 (O) and 0.496 (H) A^3, and the three masked pairs of each water
// (O-H class 1, H-H class 2) with weights that tell the two dipole sets apart, or with the peer's
// (`peer_weights`: no permanent or polarizing interaction inside a water, full mutual ones).
inline Amoeba_system water_cluster(const std::vector<double>& xyz, double box,
                                   bool peer_weights = false) {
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
    const std::vector<double> zero(9, 0.0),
        polar = peer_weights ? zero : std::vector<double>{0, 0.5, 0, 0, 0, 0, 0, 0, 0},
        mutual = peer_weights ? std::vector<double>(9, 1.0)
                              : std::vector<double>{1, 0.8, 1, 1, 1, 1, 1, 1, 1};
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

// The cluster's multipole, masked-pair and polarizability sections read from its topology (the
// list's exclusions are the topology's).
inline void read_cluster_sections(const Amoeba_system& s, const Water_list& list) {
    const int n = s.natom();
    Open_amoeba_topology top(s);
    const auto [status, log] = stop_of([&] {
        const int unit = amoeba_topology_unit;
        ASSERT_EQ(amoeba_multipoles::am_mpole_readparm(unit, n), 1);
        ASSERT_EQ(amoeba_adjust::am_adjust_readparm(unit, n, list.numex, list.natex), 1);
        ASSERT_EQ(amoeba_induced::am_induced_readparm(unit, n, s.masses), 1);
    });
    ASSERT_EQ(status, -1) << log;
}

// A system of the peer's particle-mesh fixture (tests/data/amoeba_peer/*.pme): waters, or a
// molecule with its masked pairs (i, j, class) and their weight tables by kind ("vdw", "mpole",
// "direct", "polar", "mutual"; 9 classes each).
struct Peer_pme {
    double box = 0, cut = 0, beta = 0;
    int grid = 0, order = 0;
    std::vector<double> xyz, alpha, dipoles, forces; // A, A^3, e A, kcal/(mol A)
    double energy = 0;                               // kcal/mol
    std::vector<long long> adjust;                   // 3 per masked pair
    std::map<std::string, std::vector<double>> weights;
    double vacuum_permanent = 0; // kcal/mol: the permanent multipoles without cell or cut-off
};

inline Peer_pme read_peer_pme(const std::string& name) {
    std::ifstream in(peer_file(name));
    EXPECT_TRUE(in.good()) << name;
    Peer_pme p;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string key;
        l >> key;
        int i = 0;
        double x = 0, y = 0, z = 0, a = 0;
        if (key == "box") {
            l >> p.box;
        } else if (key == "cut") {
            l >> p.cut;
        } else if (key == "beta") {
            l >> p.beta;
        } else if (key == "grid") {
            l >> p.grid;
        } else if (key == "order") {
            l >> p.order;
        } else if (key == "energy") {
            l >> p.energy;
        } else if (key == "vacuum_permanent") {
            l >> p.vacuum_permanent;
        } else if (key == "atom" && (l >> i >> x >> y >> z >> a)) {
            p.xyz.insert(p.xyz.end(), {x, y, z});
            p.alpha.push_back(a);
        } else if (key == "dipole" && (l >> i >> x >> y >> z)) {
            p.dipoles.insert(p.dipoles.end(), {x, y, z});
        } else if (key == "force" && (l >> i >> x >> y >> z)) {
            p.forces.insert(p.forces.end(), {x, y, z});
        } else if (key == "adjust") {
            long long a = 0, b = 0, c = 0;
            l >> a >> b >> c;
            p.adjust.insert(p.adjust.end(), {a, b, c});
        } else if (key == "weights") {
            std::string kind;
            l >> kind;
            auto& w = p.weights[kind];
            for (double v = 0; l >> v;)
                w.push_back(v);
        }
    }
    return p;
}

// The fixture's system as a topology: its waters (the peer's weights), or, for a file with masked
// pairs, the molecule of `params` (its multipoles and frames) at the file's positions with the
// peer's polarizabilities, the masked pairs as the topology's exclusions and its adjust list.
inline Amoeba_system peer_pme_system(const Peer_pme& p, const std::string& params = "") {
    if (p.adjust.empty())
        return water_cluster(p.xyz, p.box, true);
    Amoeba_system s = read_amoeba_params(peer_file(params), true);
    EXPECT_EQ(s.xyz.size(), p.xyz.size()) << params;
    s.xyz = p.xyz;
    s.box = {p.box, p.box, p.box};
    const long long n = s.natom();
    s.excluded.assign(static_cast<std::size_t>(n), {});
    for (std::size_t k = 0; k < p.adjust.size(); k += 3)
        s.excluded[static_cast<std::size_t>(p.adjust[k] - 1)].push_back(p.adjust[k + 1]);
    s.extra = {{"AMOEBA_POLARIZABILITY_NUM_LIST", "(10I8)", int_lines({n})},
               {"AMOEBA_POLARIZABILITY_LIST", "(5E16.8)", real_lines(p.alpha)},
               {"AMOEBA_ADJUST_NUM_LIST", "(10I8)",
                int_lines({static_cast<long long>(p.adjust.size() / 3)})},
               {"AMOEBA_ADJUST_LIST", "(10I8)", int_lines(p.adjust)}};
    for (const char* kind : {"VDW", "MPOLE", "DIRECT", "POLAR", "MUTUAL"}) {
        std::string key = kind;
        std::transform(key.begin(), key.end(), key.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        const auto w = p.weights.find(key);
        EXPECT_TRUE(w != p.weights.end() && w->second.size() == 9) << key;
        if (w != p.weights.end())
            s.extra.push_back({"AMOEBA_ADJUST_" + std::string(kind) + "_WEIGHTS_LIST", "(5E16.8)",
                               real_lines(w->second)});
    }
    return s;
}

// Each axis's mean force subtracted from every atom's (3 reals per atom).
inline void remove_mean_force(std::vector<double>& f) {
    const std::size_t n = f.size() / 3;
    for (std::size_t c = 0; c < 3; ++c) {
        double mean = 0;
        for (std::size_t i = 0; i < n; ++i)
            mean += f[3 * i + c] / static_cast<double>(n);
        for (std::size_t i = 0; i < n; ++i)
            f[3 * i + c] -= mean;
    }
}

} // namespace kestro::testing
