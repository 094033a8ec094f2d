// Test systems for the SEBOMD records: atoms, coordinates and residues loaded straight into the
// records, from a shipped topology and restart or from generated water clusters.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "kestro/terms/tests/test_gb_system.h"
#include "sebomd/se_records.h"
#include "xjq/tests/real_size_systems.h"

namespace kestro::sebomd::testing {

struct Se_system {
    std::vector<std::int32_t> atnum;
    std::vector<double> xyz;             // 3 per atom, Å
    std::vector<std::int32_t> res_first; // res_count + 1 entries, the last natoms + 1
};

// A shipped system: atomic numbers and residues of its topology, coordinates of its restart.
inline Se_system shipped_system(const std::string& name) {
    const std::string dir = std::string(KESTRO_TEST_DATA) + "/" + name;
    Se_system s;
    s.atnum = gb_test::ints(dir + "/system.top", "ATOMIC_NUMBER");
    s.res_first = gb_test::ints(dir + "/system.top", "RESIDUE_POINTER");
    s.res_first.push_back(static_cast<std::int32_t>(s.atnum.size()) + 1);
    s.xyz = gb_test::coordinates(dir + "/system.crd", static_cast<int>(s.atnum.size()));
    return s;
}

// Atoms of the given atomic numbers on the x axis at the given positions, one residue each.
inline Se_system on_a_line(const std::vector<std::int32_t>& z, const std::vector<double>& x) {
    Se_system s;
    for (std::size_t i = 0; i < z.size(); ++i) {
        s.atnum.push_back(z[i]);
        s.xyz.insert(s.xyz.end(), {x[i], 0, 0});
        s.res_first.push_back(static_cast<std::int32_t>(i) + 1);
    }
    s.res_first.push_back(static_cast<std::int32_t>(z.size()) + 1);
    return s;
}

// n waters (O, H, H, one residue each) on a jittered cubic grid of the given spacing.
inline Se_system water_cluster(int n, double spacing, unsigned seed) {
    Se_system s;
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    const int side = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
    for (int w = 0; w < n; ++w) {
        const double o[3] = {spacing * (w % side) + jitter(gen),
                             spacing * ((w / side) % side) + jitter(gen),
                             spacing * (w / (side * side)) + jitter(gen)};
        s.res_first.push_back(3 * w + 1);
        const double h[2][3] = {{0.9572, 0, 0}, {-0.2400, 0.9266, 0}};
        s.atnum.push_back(8);
        s.xyz.insert(s.xyz.end(), o, o + 3);
        for (const auto& d : h) {
            s.atnum.push_back(1);
            for (int k = 0; k < 3; ++k)
                s.xyz.push_back(o[k] + d[k]);
        }
    }
    s.res_first.push_back(3 * n + 1);
    return s;
}

// A system of the shared test sets (water clusters of the box, the trialanine).
inline Se_system from_atoms(const qm_systems::Atoms& a) {
    return {a.z, a.xyz, a.res_first};
}

// The system into se_fulsys, se_xyzcrd and se_resdef, with the output on unit 6.
inline void load(const Se_system& s) {
    se_fit_atoms(static_cast<std::int32_t>(s.atnum.size()));
    se_fit_residues(static_cast<std::int32_t>(s.res_first.size()) - 1);
    se_fulsys.natoms = static_cast<std::int32_t>(s.atnum.size());
    for (std::size_t i = 0; i < s.atnum.size(); ++i)
        se_fulsys.atnum[i] = s.atnum[i];
    for (std::size_t k = 0; k < s.xyz.size(); ++k)
        se_xyzcrd.xyz[k] = s.xyz[k];
    se_resdef.res_count = static_cast<std::int32_t>(s.res_first.size()) - 1;
    for (std::size_t r = 0; r < s.res_first.size(); ++r)
        se_resdef.res_first[r] = s.res_first[r];
    se_parproc.iout = 6;
}

} // namespace kestro::sebomd::testing
